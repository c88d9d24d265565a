#include "chinesetranslations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// qtbase: the standard buttons, dialogs and the text boxes' menus;
// qtwebengine: the embedded browsers' context menus.
const char *const kCatalogues[] = {"qtbase_zh_CN", "qtwebengine_zh_CN"};

} // namespace

QStringList installChineseTranslations()
{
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
