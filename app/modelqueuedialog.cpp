#include "modelqueuedialog.h"

#include "database.h"
#include "modellist.h"
#include "modelsfiledialog.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <QSet>

// The queue's rows for the table: position, model, state.
class QueueTableModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_entries.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 3; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_entries.size())
            return {};
        const QueueEdits::Entry &e = m_entries.at(index.row());
        if (role == Qt::DisplayRole) {
            switch (index.column()) {
            case 0:
                return index.row() + 1;
            case 1:
                return e.model;
            default:
                return QueueEdits::stateText(e.state);
            }
        }
        if (role == Qt::ToolTipRole && e.state == QueueEdits::State::Unreadable)
            return QStringLiteral("这一行不是 Base64 文本，采集到这里会停下：请删除它");
        if (role == Qt::ForegroundRole && index.column() == 2) {
            switch (e.state) {
            case QueueEdits::State::InProgress:
                return QColor(0, 110, 0);
            case QueueEdits::State::Done:
                return QColor(Qt::gray);
            case QueueEdits::State::Unreadable:
                return QColor(Qt::red);
            case QueueEdits::State::Due:
                break;
            }
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char *const kTitles[] = {"序号", "型号", "本轮状态"};
        return section >= 0 && section < 3 ? QString::fromUtf8(kTitles[section]) : QVariant();
    }

    // The same rows in the same order keep the view's selection and
    // scrolling as they are; only their states are told anew. False when
    // the rows changed and the view starts afresh.
    bool setEntries(const QList<QueueEdits::Entry> &entries)
    {
        bool sameRows = entries.size() == m_entries.size();
        for (qsizetype i = 0; sameRows && i < entries.size(); ++i)
            sameRows = entries.at(i).row == m_entries.at(i).row;
        if (!sameRows) {
            beginResetModel();
            m_entries = entries;
            endResetModel();
            return false;
        }
        m_entries = entries;
        if (!m_entries.isEmpty())
            emit dataChanged(index(0, 0), index(int(m_entries.size()) - 1, 2));
        return true;
    }

    const QList<QueueEdits::Entry> &entries() const { return m_entries; }

private:
    QList<QueueEdits::Entry> m_entries;
};

ModelQueueDialog::ModelQueueDialog(Database &db, QueueEdits::InHand inHand, QWidget *parent, Hooks hooks)
    : QDialog(parent), m_db(db), m_inHand(std::move(inHand)), m_hooks(std::move(hooks)),
      m_model(new QueueTableModel(this)), m_table(new QTableView(this)), m_counts(new QLabel(this)),
      m_result(new QLabel(this)), m_addBox(new QPlainTextEdit(this)),
      m_add(new QPushButton(QStringLiteral("添加"), this)),
      m_import(new QPushButton(QStringLiteral("从文件导入…"), this)),
      m_remove(new QPushButton(QStringLiteral("删除"), this)),
      m_toFront(new QPushButton(QStringLiteral("移到最前"), this)),
      m_close(new QPushButton(QStringLiteral("关闭"), this)), m_refresh(new QTimer(this))
{
    setObjectName(QStringLiteral("ModelQueueDialog"));
    setWindowTitle(QStringLiteral("型号队列"));
    if (!m_hooks.confirm) {
        m_hooks.confirm = [this](const QString &text) {
            return QMessageBox::question(this, QStringLiteral("型号队列"), text) == QMessageBox::Yes;
        };
    }
    if (!m_hooks.showError) {
        m_hooks.showError = [this](const QString &text) {
            QMessageBox::warning(this, QStringLiteral("型号队列"), text);
        };
    }
    if (!m_hooks.chooseFile) {
        m_hooks.chooseFile = [this] { return chooseModelsFile(this); };
    }

    m_table->setObjectName(QStringLiteral("queueTable"));
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->setColumnWidth(0, 60);
    m_table->setColumnWidth(2, 80);
    m_table->installEventFilter(this);
    m_counts->setObjectName(QStringLiteral("queueCounts"));
    m_result->setObjectName(QStringLiteral("queueResult"));
    m_result->setWordWrap(true);
    m_addBox->setObjectName(QStringLiteral("addBox"));
    m_addBox->setPlaceholderText(QStringLiteral("每行一个型号，可以粘贴多行"));
    m_addBox->setTabChangesFocus(true);
    m_add->setObjectName(QStringLiteral("btnadd"));
    m_import->setObjectName(QStringLiteral("btnimport"));
    m_remove->setObjectName(QStringLiteral("btnremove"));
    m_toFront->setObjectName(QStringLiteral("btntofront"));
    m_close->setObjectName(QStringLiteral("btnclose"));
    m_add->setToolTip(QStringLiteral("把左边输入的型号加到队列末尾；已在队列中的不重复添加"));
    m_import->setToolTip(QStringLiteral("从文本文件（UTF-8 或 GBK，每行一个型号）添加型号"));
    m_remove->setToolTip(QStringLiteral("删除选中的型号（Delete 键）；正在采集的型号不能删除"));
    m_toFront->setToolTip(QStringLiteral("把选中的型号移到队列最前，接下来先采集"));
    m_add->setAutoDefault(false);
    m_import->setAutoDefault(false);
    m_remove->setAutoDefault(false);
    m_toFront->setAutoDefault(false);
    m_close->setAutoDefault(false);

    auto *edits = new QVBoxLayout;
    auto *addLabel = new QLabel(QStringLiteral("添加型号（每行一个）："), this);
    addLabel->setBuddy(m_addBox);
    edits->addWidget(addLabel);
    edits->addWidget(m_addBox, 1);
    auto *addRow = new QHBoxLayout;
    addRow->addWidget(m_add);
    addRow->addWidget(m_import);
    edits->addLayout(addRow);
    edits->addSpacing(12);
    edits->addWidget(new QLabel(QStringLiteral("选中的型号："), this));
    auto *selRow = new QHBoxLayout;
    selRow->addWidget(m_remove);
    selRow->addWidget(m_toFront);
    edits->addLayout(selRow);
    edits->addStretch();
    edits->addWidget(m_close, 0, Qt::AlignRight);

    auto *list = new QVBoxLayout;
    list->addWidget(m_counts);
    list->addWidget(m_table, 1);

    auto *body = new QHBoxLayout;
    body->addLayout(list, 3);
    body->addLayout(edits, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(m_result);
    resize(720, 480);

    connect(m_add, &QPushButton::clicked, this, &ModelQueueDialog::addTyped);
    connect(m_import, &QPushButton::clicked, this, &ModelQueueDialog::importFile);
    connect(m_remove, &QPushButton::clicked, this, &ModelQueueDialog::removeSelected);
    connect(m_toFront, &QPushButton::clicked, this, &ModelQueueDialog::moveSelectedToFront);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    // The states follow the harvest while the dialog is shown.
    m_refresh->setInterval(kRefreshMs);
    connect(m_refresh, &QTimer::timeout, this, &ModelQueueDialog::refresh);
    refresh();
}

ModelQueueDialog::~ModelQueueDialog() = default;

void ModelQueueDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_refresh->start();
}

void ModelQueueDialog::hideEvent(QHideEvent *event)
{
    m_refresh->stop();
    QDialog::hideEvent(event);
}

void ModelQueueDialog::refresh()
{
    QElapsedTimer took;
    took.start();
    // A long queue takes a while to read: the window keeps most of its time
    // for itself.
    const auto pace = qScopeGuard([&] { m_refresh->setInterval(int(qMax<qint64>(kRefreshMs, 10 * took.elapsed()))); });
    QList<QueueEdits::Entry> entries;
    try {
        QueueEdits edits(m_db, m_inHand);
        entries = edits.list();
    } catch (const DbError &e) {
        // Said once in the dialog, not in a box every few seconds.
        m_counts->setText(QStringLiteral("无法读取型号队列：%1").arg(e.text()));
        return;
    }
    const QSet<qint64> selected = [this] {
        const QList<qint64> rows = selectedRows();
        return QSet<qint64>(rows.cbegin(), rows.cend());
    }();
    if (!m_model->setEntries(entries)) {
        QItemSelection keep;
        for (int i = 0; i < entries.size(); ++i) {
            if (selected.contains(entries.at(i).row))
                keep.select(m_model->index(i, 0), m_model->index(i, 2));
        }
        m_table->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    }
    int counts[4] = {0, 0, 0, 0};
    for (const QueueEdits::Entry &e : entries)
        ++counts[int(e.state)];
    QString text = QStringLiteral("共 %1 个型号：已采集 %2，采集中 %3，未采集 %4")
                       .arg(entries.size())
                       .arg(counts[int(QueueEdits::State::Done)])
                       .arg(counts[int(QueueEdits::State::InProgress)])
                       .arg(counts[int(QueueEdits::State::Due)]);
    if (const int unreadable = counts[int(QueueEdits::State::Unreadable)])
        text += QStringLiteral("，无法读取 %1").arg(unreadable);
    m_counts->setText(text);
}

QList<qint64> ModelQueueDialog::selectedRows() const
{
    QList<qint64> rows;
    const QModelIndexList picked = m_table->selectionModel()->selectedRows();
    for (const QModelIndex &index : picked) {
        if (index.row() < m_model->entries().size())
            rows << m_model->entries().at(index.row()).row;
    }
    return rows;
}

void ModelQueueDialog::report(const QString &text)
{
    m_result->setText(text);
}

void ModelQueueDialog::addModels(const QStringList &models)
{
    try {
        QueueEdits edits(m_db, m_inHand);
        report(QueueEdits::addedText(edits.add(models)));
    } catch (const DbError &e) {
        m_hooks.showError(QStringLiteral("未能向型号队列添加型号：%1").arg(e.text()));
        return;
    }
    refresh();
    m_table->scrollToBottom();
}

void ModelQueueDialog::addTyped()
{
    QString why;
    const QStringList models = ModelList::parseText(m_addBox->toPlainText(), &why);
    if (!why.isEmpty()) {
        m_hooks.showError(QStringLiteral("输入的型号无法使用：%1").arg(why));
        return;
    }
    if (models.isEmpty()) {
        m_hooks.showError(QStringLiteral("没有要添加的型号：请在框中每行输入一个型号"));
        return;
    }
    addModels(models);
    m_addBox->clear();
}

void ModelQueueDialog::importFile()
{
    const QString path = m_hooks.chooseFile();
    if (path.isEmpty())
        return;
    QStringList models;
    QString error;
    if (!ModelList::readFile(path, &models, &error)) {
        m_hooks.showError(error);
        return;
    }
    addModels(models);
}

void ModelQueueDialog::removeSelected()
{
    const QList<qint64> rows = selectedRows();
    if (rows.isEmpty()) {
        report(QStringLiteral("请先在列表中选中要删除的型号"));
        return;
    }
    if (!m_hooks.confirm(QStringLiteral("从型号队列中删除选中的 %1 个型号？").arg(rows.size())))
        return;
    try {
        QueueEdits edits(m_db, m_inHand);
        report(QueueEdits::removedText(edits.remove(rows)));
    } catch (const QueueEditRefused &e) {
        m_hooks.showError(e.text());
    } catch (const DbError &e) {
        m_hooks.showError(QStringLiteral("未能从型号队列删除型号：%1").arg(e.text()));
    }
    refresh();
}

void ModelQueueDialog::moveSelectedToFront()
{
    const QList<qint64> rows = selectedRows();
    if (rows.isEmpty()) {
        report(QStringLiteral("请先在列表中选中要移到最前的型号"));
        return;
    }
    QueueEdits::Moved moved;
    try {
        QueueEdits edits(m_db, m_inHand);
        moved = edits.moveToFront(rows);
    } catch (const DbError &e) {
        m_hooks.showError(QStringLiteral("未能移动型号：%1").arg(e.text()));
        return;
    }
    report(QueueEdits::movedText(moved));
    refresh();
    // The moved rows, now the first ones, stay selected.
    if (moved.moved > 0) {
        const QItemSelection first(m_model->index(0, 0), m_model->index(moved.moved - 1, 2));
        m_table->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
    }
    m_table->scrollToTop();
}

bool ModelQueueDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Delete) {
            removeSelected();
            return true;
        }
        // Models pasted on the list go to the box, to be looked at and added.
        if (key->matches(QKeySequence::Paste)) {
            const QString text = QApplication::clipboard()->text();
            if (!text.isEmpty()) {
                QString box = m_addBox->toPlainText();
                if (!box.isEmpty() && !box.endsWith(QLatin1Char('\n')))
                    box += QLatin1Char('\n');
                m_addBox->setPlainText(box + text);
                m_addBox->moveCursor(QTextCursor::End);
            }
            m_addBox->setFocus();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
