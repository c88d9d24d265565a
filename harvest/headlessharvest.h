#pragma once

#include "storelocation.h"

#include <QString>

// The harvest without a window, for servers and for checking the harvest
// without a display: the window's harvest pages, hidden browsers and watchdog,
// run in the current directory's "h.db3" or in a team store.
struct HeadlessHarvestOptions
{
    QString siteUrl;
    int maxPages = -1; // stop after this many handled pages; -1: until a signal
    int pageIntervalMs = 0; // the least time between two page loads
    int emptyRun = 10;      // see HarvestController::setEmptyRunLimit
    int pagesAtOnce = 0;    // see HarvestPool::setPagesAtOnce
    QString noResultsText;  // see HarvestController::setNoResultsText
    StoreLocation store = StoreLocation::file(QStringLiteral("h.db3"));
};

// Needs a QApplication. Prints one line per handled page on stdout, where
// the cycle stands ("本轮：已采 …") after each model done, and a
// line on stderr for each model given up or passed over, each wait the site
// imposes ("采集暂停：…") and its end ("采集继续：…"). SIGINT and SIGTERM end
// a wait at once. SIGINT and SIGTERM perform Stop: a
// page still loading is parsed and saved, then the function returns 0 as
// soon as nothing is loading; so does the page limit. Every other end is a
// failure and returns 1: the database cannot be opened, Start fails (no
// model queue, a row that is no Base64 text), or the harvest halts because
// the store cannot take what it finds, whenever that comes.
int runHeadlessHarvest(const HeadlessHarvestOptions &options);
