#pragma once

#include "harvestbrowser.h"
#include "records.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QUrl>

#include <functional>

class BatchSaver;
class ModelQueue;

// What one handled top-level page gave.
struct PageReport
{
    QByteArray model;          // the model being harvested (GBK)
    QUrl url;                  // the page's address
    bool loaded = true;        // false for the engine's error page
    int blocks = 0;            // result blocks found
    int suppliersStored = 0;   // rows added to Hq_Company by this page's save
    int stocksStored = 0;      // rows added to Hq_Product by this page's save
    // Where the page's time went, in microseconds: from the request (a
    // navigation or a click) to the completion, reading the document,
    // parsing it, and saving both batches.
    qint64 loadUs = 0;
    qint64 snapshotUs = 0;
    qint64 parseUs = 0;
    qint64 saveUs = 0;
};

// Drives the unattended harvest in the hidden browser: Start and Stop, the
// model page address, the step after every loaded page (follow "下一页" or go
// on to the next model), and the watchdog that reloads a stalled model.
// Everything runs on the user-interface thread; the watchdog's clock is
// whoever calls tick() once a second after watchdogSwitchedOn().
class HarvestController : public QObject
{
    Q_OBJECT

public:
    using ErrorReporter = std::function<void(const QString &text)>;

    static constexpr int kWatchdogLimit = 20; // ticks without progress before a reload

    HarvestController(HarvestBrowser &browser, ModelQueue &queue, BatchSaver &saver, CompanyBatch &companies,
                      StockBatch &stocks, const QString &siteUrl, QObject *parent = nullptr);

    // Failures that the window shows in its error box (Start, page handling).
    void setErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }

    // The site's base, "/ic/", the model as one percent-encoded path
    // segment, and ".Html".
    static QString modelPageAddress(const QString &siteUrl, const QByteArray &model);

    void start();
    void stop();
    // One watchdog tick.
    void tick();
    // The hidden browser finished a top-level page: parse it, save both
    // batches, then take the step after the page.
    void documentComplete(const QUrl &url, bool ok);

    qint32 idleTicks() const { return m_idleTicks; }
    QByteArray currentModel() const { return m_currentModel; }
    bool isStopped() const { return m_stopFlag; }
    bool isWatchdogOn() const { return m_watchdogOn; }
    // True while a completed page is still being read from the browser.
    bool isReadingPage() const { return m_pendingReads > 0; }

signals:
    void startButtonPressed(bool pressed);
    // The watchdog's clock must start ticking (it is never switched off).
    void watchdogSwitchedOn();
    // A top-level page was parsed, saved and its after-page step taken.
    void pageHandled(const PageReport &report);

private:
    void handlePage(quint64 generation, const QUrl &url, bool ok, qint64 loadUs, const QElapsedTimer &reading,
                    const DomSnapshot &page, const QString &error);
    void request(const QString &address);
    void click(int link, const QString &pageToken);
    void afterPage(bool found, const DomSnapshot &page);
    // Loads the current model's first page. While the queue waits for
    // other harvests, asks it again first when `askQueueWhenWaiting`.
    void loadCurrentModel(bool askQueueWhenWaiting = true);
    void fail(const QString &text);

    HarvestBrowser &m_browser;
    ModelQueue &m_queue;
    BatchSaver &m_saver;
    CompanyBatch &m_companies;
    StockBatch &m_stocks;
    QString m_siteUrl;
    ErrorReporter m_reportError;

    qint32 m_idleTicks = 0;      // idleticks
    QByteArray m_currentModel;   // curmodel
    bool m_stopFlag = false;     // stopflag
    bool m_watchdogOn = false;
    quint64 m_completions = 0;   // top-level completions seen, to drop stale reads
    int m_pendingReads = 0;
    QElapsedTimer m_sinceRequest; // since the last navigation or click
};
