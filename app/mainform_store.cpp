// The main window's store: opening it at start, a damaged file set aside when
// the user agrees, and the status bar's word on where the store is.
#include "mainform.h"

#include "damagedstore.h"
#include "database.h"
#include "databaseinit.h"

#include <QDateTime>
#include <QFileInfo>
#include <QToolButton>

void TMainForm::connectDatabase()
{
    const StoreLocation &store = m_settings.store;
    // An installed program's first start: the user gets an empty store with
    // the bundled models and can press "开始" at once.
    int queued = m_settings.userStore ? DatabaseInit::createIfMissing(store.path) : 0;
    QString keptAside;
    try {
        ADOConnection1->open(store);
    } catch (const DbError &e) {
        // A server's error names its address already.
        if (store.isPostgres())
            throw;
        if (!DamagedStore::isDamage(e)) {
            if (m_settings.perUserFolders)
                showStoreTrouble();
            // The engine's text alone does not say which file it could not
            // use. A program run from its folder makes its store with
            // --init-db there; the user's own store is made at start.
            const QString advice = m_settings.userStore ? QString()
                                                        : QStringLiteral("（还没有时可用 zorvex --init-db 创建）");
            throw DbError(QStringLiteral("无法打开数据库 %1：请确认它是 Zorvex 的数据库文件并且可以读写%2。%3")
                              .arg(store.displayName(), advice, e.text()));
        }
        // The file is no database any more: the user keeps it under another
        // name and may start again with a new store in its place.
        const QDateTime now = QDateTime::currentDateTime();
        const QString file = QFileInfo(store.path).absoluteFilePath();
        const QString aside = DamagedStore::asideName(store.path, now);
        if (!m_hooks.confirm(QStringLiteral("数据库文件 %1 已损坏，无法打开（%2）。\n\n按“确定”把它改名为 %3 "
                                            "保留下来，并在原处新建一个数据库（型号队列为常用型号）；按“取消”不做改动。")
                                 .arg(file, e.text(), QFileInfo(aside).fileName()))) {
            showStoreTrouble();
            throw DbError(QStringLiteral("数据库文件 %1 已损坏，无法使用，保持原样（%2）。").arg(file, e.text()));
        }
        try {
            keptAside = DamagedStore::setAside(store.path, now);
            queued = DatabaseInit::createIfMissing(store.path);
            ADOConnection1->open(store);
        } catch (const DbError &) {
            showStoreTrouble();
            throw;
        }
    }
    btnharvesters->setVisible(store.isPostgres());
    QString text;
    if (!keptAside.isEmpty())
        text = QStringLiteral("已把损坏的数据库改名为 %1 保留，并新建了数据库（%2 个型号）")
                   .arg(QFileInfo(keptAside).fileName())
                   .arg(queued);
    // A store that could not take the seen times is used without them;
    // the tip says what its administrator must run.
    if (!ADOConnection1->seenTimesAdvice().isEmpty()) {
        m_storeNote = QStringLiteral("不记录见到时间：数据库需要管理员添加列和表（详情见提示）");
        m_storeNoteTip = ADOConnection1->seenTimesAdvice();
    } else if (m_settings.perUserFolders) {
        m_storeNote = QStringLiteral("数据库：%1").arg(store.displayName());
        m_storeNoteTip = storePlacesText();
    }
    if (!ADOConnection1->seenTimesAdvice().isEmpty() || (text.isEmpty() && queued == 0))
        showStoreNote();
    else if (!text.isEmpty())
        showStatusNote(text, storePlacesText());
    else // true until a harvest starts
        showStatusNote(QStringLiteral("已新建数据库（%1 个型号），可以按“开始”采集").arg(queued), storePlacesText(),
                       StatusNote::StartHint);
}

void TMainForm::showStoreNote()
{
    showStatusNote(m_storeNote, m_storeNoteTip);
}

QString TMainForm::storePlacesText() const
{
    if (!m_settings.perUserFolders)
        return QStringLiteral("数据库：%1").arg(m_settings.store.displayName());
    return QStringLiteral("数据库：%1\n广告图片：%2\n导出文件：%3")
        .arg(m_settings.store.displayName(), m_settings.programFolderPath(), m_settings.exportFolderPath());
}

void TMainForm::showStoreTrouble()
{
    showStatusNote(QStringLiteral("数据库无法使用：%1").arg(m_settings.store.displayName()), storePlacesText());
}
