#include "chinesetranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// qtbase: the standard buttons, dialogs and the text boxes' menus;
// qtwebengine: the embedded browsers' context menus.
const char *const kCatalogues[] = {"qtbase_zh_CN", "qtwebengine_zh_CN"};

// Texts Qt shows whose Chinese Debian's catalogues lack. Looked up after
// the catalogues, so a later catalogue that has them wins.
class MissingQtTexts : public QTranslator
{
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        struct Text
        {
            const char *context;
            const char *source;
            const char *chinese;
        };
        // The file dialog's kind of a folder and of a drive.
        static const Text kTexts[] = {
            {"QAbstractFileIconProvider", "Folder", "文件夹"},
            {"QAbstractFileIconProvider", "Drive", "驱动器"},
        };
        if (!context || !sourceText)
            return QString();
        for (const Text &t : kTexts) {
            if (qstrcmp(context, t.context) == 0 && qstrcmp(sourceText, t.source) == 0)
                return QString::fromUtf8(t.chinese);
        }
        return QString();
    }
};

} // namespace

QLocale chineseLocale()
{
    QLocale locale(QLocale::Chinese, QLocale::China);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

QStringList installChineseTranslations()
{
    QLocale::setDefault(chineseLocale());
    // Installed first: the catalogues installed after it are asked first.
    QCoreApplication::installTranslator(new MissingQtTexts(QCoreApplication::instance()));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    QStringList missing;
    for (const char *name : kCatalogues) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLatin1String(name), folder) && QCoreApplication::installTranslator(translator))
            continue;
        delete translator;
        missing << QDir(folder).filePath(QLatin1String(name) + QLatin1String(".qm"));
    }
    return missing;
}

QString missingTranslationsText(const QStringList &missing)
{
    return QStringLiteral("未能载入 Qt 的中文译文（%1），标准按钮和菜单将显示英文：请安装 Debian 软件包 "
                          "qt6-translations-l10n（bash tools/install-deps.sh 会安装它）。")
        .arg(missing.join(QStringLiteral("、")));
}
