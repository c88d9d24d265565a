#pragma once

#include "appsettings.h"

#include <QString>
#include <QStringList>

// What the program was asked to do on its command line:
//   zorvex [--database URL] [--site-url URL] [--maker-url URL]
//          [--init-db [--models FILE]] [--add-models FILE] [--harvest [--max-pages N]]
//          [--status] [--help] [--version]
struct CommandLine
{
    enum class Mode { Window, InitDb, AddModels, Harvest, Status, Help, Version };

    Mode mode = Mode::Window;
    AppSettings settings;
    QString modelsFile; // --init-db only; empty: the bundled list
    QString addModelsFile; // --add-models: the models added to an existing store's queue
    int maxPages = -1;  // --harvest only; -1: no limit
    int pageIntervalMs = 0; // --harvest only: the least time between two page loads
    int emptyRun = 10;      // --harvest only: models without results in a row that look like a verification page
    int pagesAtOnce = 0;    // --harvest only: pages harvested at once; 0: found by the harvest
    QString noResultsText;  // --harvest only: the text of the site's own page without results
};

struct ParsedCommandLine
{
    CommandLine command;
    QString error; // empty when the arguments were understood

    bool ok() const { return error.isEmpty(); }
};

// The exit status for arguments the program does not understand.
constexpr int kUsageExitStatus = 2;

// `arguments` are the words after the program name. Options take their value
// as the next word or after "=" ("--max-pages=5").
ParsedCommandLine parseCommandLine(const QStringList &arguments);

QString usageText();
// "zorvex" and the program's version, e.g. "zorvex 1.0.0".
QString versionText();
