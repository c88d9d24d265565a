#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QUrl>

// What one handled top-level page gave, from its load to its save, and the
// harvest around it when it was told.
struct PageReport
{
    QByteArray model;          // the model being harvested (GBK)
    QUrl url;                  // the page's address
    bool loaded = true;        // false for the engine's error page, and a page the site does not have
    bool gone = false;         // the site has no such page (404, 410)
    int httpStatus = 0;        // the answer's status where the engine told it; 0: unknown
    int blocks = 0;            // result blocks found
    int suppliersStored = 0;   // rows added to Hq_Company by this page's save
    int stocksStored = 0;      // rows added to Hq_Product by this page's save
    int rowsRefused = 0;       // records the tables refused one by one (not stored)
    // Where the page's time went, in microseconds: from the request (a
    // navigation or a click) to the completion, reading the document,
    // parsing it, and saving both batches.
    qint64 loadUs = 0;
    qint64 snapshotUs = 0;
    qint64 parseUs = 0;
    qint64 saveUs = 0;
    // The harvest as a whole when the page was told: the models its pages
    // hold, how many pages it runs, and pages handled a second lately.
    int modelsUnderWay = 1;
    int pagesAtOnce = 1;
    double pagesPerSecond = 0;
};

Q_DECLARE_METATYPE(PageReport)
