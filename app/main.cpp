#include "applicationsetup.h"
#include "chinesetranslations.h"
#include "commandline.h"
#include "database.h"
#include "databaseinit.h"
#include "fileplaces.h"
#include "headlessharvest.h"
#include "mainform.h"
#include "modellist.h"
#include "queueedits.h"
#include "statuscommand.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

namespace {

// Qt's own texts in Chinese; without the catalogues the program still runs.
void loadQtTexts(QTextStream &err)
{
    const QStringList missing = installChineseTranslations();
    if (!missing.isEmpty())
        err << "zorvex: " << missingTranslationsText(missing) << Qt::endl;
}

// Where an installed program keeps its files: the user's folders, for the
// store too unless the command line names a team store. The application data
// folder is made here, since the banner pictures go there from the first
// minute.
void placeFiles(AppSettings &settings, const CommandLine &command)
{
    const FilePlaces places = FilePlaces::choose(QCoreApplication::applicationDirPath(), QDir::currentPath());
    if (!places.perUser)
        return;
    QDir().mkpath(places.pictureFolder);
    settings.perUserFolders = true;
    settings.programFolder = places.pictureFolder;
    settings.exportFolder = places.exportFolder;
    if (!command.settings.store.isPostgres()) {
        settings.store = places.store;
        settings.userStore = places.storeIsUsers;
    }
}

// --add-models: the models of `file` join the queue of the existing store.
// A file that cannot be used is refused whole (status 2) before the store is
// touched; a store that is missing is not made (status 1).
int addModels(const StoreLocation &store, const QString &file, QTextStream &out, QTextStream &err)
{
    QStringList models;
    QString error;
    if (!ModelList::readFile(file, &models, &error)) {
        err << "zorvex: " << error << Qt::endl;
        return 2;
    }
    if (!store.isPostgres() && !QFileInfo::exists(store.path)) {
        err << "zorvex: 没有数据库 " << store.displayName()
            << "：--add-models 只向已有数据库的型号队列添加型号，不新建数据库（新建请用 zorvex --init-db）" << Qt::endl;
        return 1;
    }
    try {
        Database db;
        db.open(store);
        QueueEdits edits(db);
        out << QueueEdits::addedText(edits.add(models)) << Qt::endl;
    } catch (const DbError &e) {
        err << "zorvex: 未能向 " << store.displayName() << " 的型号队列添加型号：" << e.text() << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before Qt or the browser engine reads the user's folders.
    FilePlaces::ignoreRelativeXdgFolders();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parsed.ok()) {
        err << "zorvex: " << parsed.error << "\n\n" << usageText();
        return kUsageExitStatus;
    }
    const CommandLine &command = parsed.command;

    switch (command.mode) {
    case CommandLine::Mode::Help:
        out << usageText();
        return 0;

    case CommandLine::Mode::Version:
        out << versionText() << Qt::endl;
        return 0;

    case CommandLine::Mode::InitDb: {
        QCoreApplication app(argc, argv);
        loadQtTexts(err);
        return DatabaseInit::run(command.settings.store, command.modelsFile, out, err);
    }

    case CommandLine::Mode::AddModels: {
        QCoreApplication app(argc, argv);
        loadQtTexts(err);
        AppSettings settings = command.settings;
        placeFiles(settings, command);
        return addModels(settings.store, command.addModelsFile, out, err);
    }

    case CommandLine::Mode::Status: {
        QCoreApplication app(argc, argv);
        loadQtTexts(err);
        AppSettings settings = command.settings;
        placeFiles(settings, command);
        return StatusCommand::run(settings.store, out, err);
    }

    case CommandLine::Mode::Harvest: {
        // The unattended harvest needs no screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        prepareApplication();
        QApplication app(argc, argv);
        loadQtTexts(err);
        AppSettings settings = command.settings;
        placeFiles(settings, command);
        if (settings.userStore) {
            try {
                if (const int queued = DatabaseInit::createIfMissing(settings.store.path))
                    out << "已新建数据库 " << settings.store.displayName() << "，型号队列共 " << queued << " 个型号。"
                        << Qt::endl;
            } catch (const DbError &e) {
                err << "zorvex: " << e.text() << Qt::endl;
                return 1;
            }
        }
        HeadlessHarvestOptions options;
        options.siteUrl = settings.siteUrl;
        options.maxPages = command.maxPages;
        options.pageIntervalMs = command.pageIntervalMs;
        options.emptyRun = command.emptyRun;
        options.noResultsText = command.noResultsText;
        options.pagesAtOnce = command.pagesAtOnce;
        options.store = settings.store;
        return runHeadlessHarvest(options);
    }

    case CommandLine::Mode::Window:
        break;
    }

    prepareApplication();
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("zorvex"));
    loadQtTexts(err);
    AppSettings settings = command.settings;
    placeFiles(settings, command);
    TMainForm MainForm(settings);
    MainForm.show();
    return app.exec();
}
