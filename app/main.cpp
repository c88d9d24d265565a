#include "applicationsetup.h"
#include "chinesetranslations.h"
#include "commandline.h"
#include "databaseinit.h"
#include "headlessharvest.h"
#include "mainform.h"

#include <QApplication>
#include <QCoreApplication>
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

} // namespace

int main(int argc, char **argv)
{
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

    case CommandLine::Mode::InitDb: {
        QCoreApplication app(argc, argv);
        loadQtTexts(err);
        return DatabaseInit::run(command.settings.store, command.modelsFile, out, err);
    }

    case CommandLine::Mode::Harvest: {
        // The unattended harvest needs no screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        prepareApplication();
        QApplication app(argc, argv);
        loadQtTexts(err);
        HeadlessHarvestOptions options;
        options.siteUrl = command.settings.siteUrl;
        options.maxPages = command.maxPages;
        options.store = command.settings.store;
        return runHeadlessHarvest(options);
    }

    case CommandLine::Mode::Window:
        break;
    }

    prepareApplication();
    QApplication app(argc, argv);
    loadQtTexts(err);
    TMainForm MainForm(command.settings);
    MainForm.show();
    return app.exec();
}
