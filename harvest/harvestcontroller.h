#pragma once

#include "harvestbrowser.h"
#include "harvestpace.h"
#include "modelqueue.h"
#include "records.h"
#include "siterefusal.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class BatchSaver;

// What one handled top-level page gave.
struct PageReport
{
    QByteArray model;          // the model being harvested (GBK)
    QUrl url;                  // the page's address
    bool loaded = true;        // false for the engine's error page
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
};

// A wait the site imposed on the harvest: why, and when it asks again.
struct HarvestPause
{
    SiteRefusal refusal;
    QByteArray model;   // the model whose page is asked again
    qint64 waitMs = 0;
    QDateTime retryAt;  // local time

    // "采集暂停：网站返回 429（请求过多）；12:00:04 再试（4 秒后），型号：LM358"
    QString line() const;
    // "4 秒", "2 分 5 秒", "10 分钟"
    static QString durationText(qint64 ms);
    // "采集继续：网站已恢复应答（暂停了 16 秒）"
    static QString resumedLine(qint64 pausedMs);
    // "本轮跳过型号：M（页面多次未能加载，未记为采集过）"
    static QString passedOverLine(const QByteArray &model);
};

// What the pages of one harvest share: the pace of page loads, the page
// limit and the pages handled against it, and the run of models whose first
// page showed no result block, whichever page loaded them.
struct HarvestCommons
{
    PagePace pace;
    int pageLimit = 0;
    int pagesHandled = 0;
    // Models in a row whose first page showed no block, and what the store
    // said of each; models put back once are not suspected again.
    QList<ModelQueue::Handed> emptyRun;
    QHash<QByteArray, bool> holdsStock;
    QSet<QByteArray> putBack;
};

// Drives the unattended harvest in the hidden browser: Start and Stop, the
// model page address, the step after every loaded page (follow "下一页" or go
// on to the next model), and the watchdog that reloads a stalled model or,
// while a team store's queue waits for other harvests, asks it again.
// Everything runs on the user-interface thread; the watchdog's clock is
// whoever calls tick() once a second after watchdogSwitchedOn().
class HarvestController : public QObject
{
    Q_OBJECT

public:
    using ErrorReporter = std::function<void(const QString &text)>;

    static constexpr int kWatchdogLimit = 20; // ticks without progress before a reload
    // Ticks between two questions to a team store's queue that waits for
    // other harvests (see ModelQueue::isWaiting).
    static constexpr int kWaitingPollTicks = 1;
    // Ticks a page may take to be read (its scripts may keep the renderer
    // busy) before its renderer counts as hung and the page is reloaded.
    static constexpr int kReadLimit = 60;
    // Reloads of a model without a new page of it before it is given up.
    static constexpr int kGiveUpReloads = 5;
    // Refusals of one address in a row before the next model is tried
    // instead: when that one loads, the model is passed over this cycle.
    static constexpr int kPassOverTries = 3;
    // Models in a row whose first page shows no result block, most of which
    // the store holds stock of, before the site is taken to show a
    // verification page (or a new layout) in place of its results.
    static constexpr int kDefaultEmptyRun = 10;
    // Times the address of a "下一页" whose load the engine gave up is asked
    // for again before the page counts as not loaded.
    static constexpr int kAskAgainAfterAbort = 3;
    // The wait before a page whose save failed is saved again: the first,
    // then doubled up to the longest while the store keeps failing.
    static constexpr int kFirstSaveWaitMs = 250;
    static constexpr int kLongestSaveWaitMs = 8000;

    // Whether the store holds stock lines of a model.
    using StockCheck = std::function<bool(const QByteArray &model)>;

    HarvestController(HarvestBrowser &browser, ModelQueue &queue, BatchSaver &saver, CompanyBatch &companies,
                      StockBatch &stocks, const QString &siteUrl, QObject *parent = nullptr);

    // Failures that the window shows in its error box (Start, page handling).
    void setErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }
    // Without one, a run of models without results is taken as it comes.
    void setStockCheck(StockCheck check) { m_stockCheck = std::move(check); }
    // Models in a row (see kDefaultEmptyRun); 0 switches the watch off.
    void setEmptyRunLimit(int models) { m_emptyRunLimit = qMax(0, models); }
    int emptyRunLimit() const { return m_emptyRunLimit; }
    // The least time between two page loads, in milliseconds (0: none).
    void setPageInterval(int ms);
    int pageInterval() const { return m_commons->pace.minimumMs(); }
    // The time between page loads now, eased after a refusal.
    int effectivePageInterval() const { return m_commons->pace.intervalMs(); }
    // From now on this controller is one page of the harvest `other`
    // drives: the pace, the page limit and the run of models without
    // results are theirs together.
    void shareCommonsWith(const HarvestController &other) { m_commons = other.m_commons; }

    // The site's base, "/ic/", the model as one percent-encoded path
    // segment, and ".Html".
    static QString modelPageAddress(const QString &siteUrl, const QByteArray &model);

    // False when Start failed (the failure went to the error reporter). A
    // store the harvest cannot write, or a queue without a model to
    // harvest, halts the harvest at once (see halted()).
    // With `resumeOnShownPage` false the harvest never goes on from the
    // page shown: it takes its model from the queue (a page added to a
    // harvest under way).
    bool start(bool resumeOnShownPage = true);
    // Also drops a "下一页" click still waiting for its turn.
    void stop();
    // Stops at once, dropping the page in flight unread: the harvest's
    // page limit was reached by another page.
    void abandon();
    // Stops by itself once `pages` pages were handled since the limit was
    // set; the last one's step after the page still marks a model whose
    // pages ran out, but asks for no further page. 0: no limit.
    void setPageLimit(int pages)
    {
        m_commons->pageLimit = pages;
        m_commons->pagesHandled = 0;
    }
    // While held, nothing is loaded or asked of the site: a page or click
    // due meanwhile waits for release(), which also asks a refused address
    // again at once. Another page of the harvest asks the site alone.
    void hold() { m_held = true; }
    void release();
    bool isHeld() const { return m_held; }
    // Leaves the harvest once the current model is done with (marked, or
    // given up): the queue is let go, the controller stops quietly and
    // says retired(). Without a model it leaves at the next tick.
    void retireAfterModel(bool retire = true) { m_retiring = retire; }
    bool isRetiring() const { return m_retiring; }
    // One watchdog tick. It does not count while a page is being read.
    void tick();
    // The hidden browser finished a top-level page: parse it, save both
    // batches, then take the step after the page. A page that could not be
    // loaded (`ok` false) is not read: it holds no result block. Only the
    // page of a navigation or click the controller made is harvested; a
    // page that navigates by itself is not followed.
    void documentComplete(const QUrl &url, bool ok);

    qint32 idleTicks() const { return m_idleTicks; }
    QByteArray currentModel() const { return m_currentModel; }
    bool isStopped() const { return m_stopFlag; }
    bool isWatchdogOn() const { return m_watchdogOn; }
    // True while a completed page is still being read from the browser.
    bool isReadingPage() const { return m_reading != 0; }
    // True from a navigation or click the controller made until its page
    // completes.
    bool isAwaitingPage() const { return m_awaited != 0; }
    // True while the harvest waits for the site to answer again (also while
    // stopped in such a wait: Start then asks at once).
    bool isPaused() const { return m_pause.has_value(); }
    std::optional<HarvestPause> pause() const { return m_pause; }

signals:
    void startButtonPressed(bool pressed);
    // The watchdog's clock must start ticking (it is never switched off).
    void watchdogSwitchedOn();
    // A top-level page was parsed and saved; its after-page step follows,
    // and honours a Stop made here. The read of a page already asks for its
    // "下一页" while the harvest may follow it: that page, loading at a Stop
    // made while the page was read or here, is still parsed and saved.
    void pageHandled(const PageReport &report);
    // The model held the harvest through kGiveUpReloads reloads without a
    // new page; it was marked as run and the next model taken.
    void modelGivenUp(const QByteArray &model);
    // The queue gave the next model; its first page is being loaded.
    void modelTaken(const QByteArray &model);
    // The harvest stopped by itself because it cannot go on: the store
    // cannot be written or lacks a table, or the queue holds no model to
    // harvest. `reason` also went to the error reporter.
    void halted(const QString &reason);
    // The site refused a page: nothing is loaded until `pause.retryAt`.
    // Each further refusal while waiting is told again.
    void paused(const HarvestPause &pause);
    // The site answered again: the harvest goes on.
    void resumed(qint64 pausedMs);
    // The model's pages could not be had while another model's could: it is
    // left unmarked and out of this cycle.
    void modelPassedOver(const QByteArray &model);
    // The page limit was reached on this controller's page: it stopped.
    void pageLimitReached();
    // Left the harvest after retireAfterModel().
    void retired();

private:
    // A top-level page as it completed.
    struct Completion
    {
        QUrl url;
        bool ok = true;
        LoadOutcome outcome;
        bool firstPage = false; // the current model's first page was asked for
        qint64 loadUs = 0;
    };
    void handlePage(quint64 generation, const Completion &done, const QElapsedTimer &reading,
                    const DomSnapshot &page, const QString &error);
    // The steps after a page's save: the site's push-back, the walk, the
    // report and the step after the page.
    void finishPage(const Completion &done, const PageReport &report, const DomSnapshot &page, bool found,
                    const QByteArray &fingerprint);
    // A page whose save failed in a way that may heal, saved again after a
    // wait that grows while the store keeps failing.
    struct UnsavedPage
    {
        Completion done;
        PageReport report;
        DomSnapshot page;
        bool found = false;
        QByteArray fingerprint;
    };
    void waitToSaveAgain();
    void saveAgain();
    // The site refused `refusal.address`: wait, then ask again. A status
    // refusal whose wait the site may have named is first checked for it,
    // unless `checked`.
    void refuse(SiteRefusal refusal, bool checked = false);
    // Passes the model over on trial when its address keeps failing, then
    // waits.
    void pauseFor(SiteRefusal refusal);
    void enterPause(const SiteRefusal &refusal);
    void retryRefused();
    void loadRefused(const QUrl &address);
    // A page came as asked: a wait ends, the pace relaxes, a model passed
    // over on trial stays passed over.
    void answeredWell();
    // The current model's first page showed no result block: true when the
    // run of such models says the site shows something else instead (the
    // harvest then waits).
    bool emptyRunSuspicious();
    void cancelPauseWork();
    void request(const QString &address);
    void click(int link, const QString &pageToken);
    void afterPage(bool found, bool repeated, const DomSnapshot &page);
    // Loads the current model's first page, in a fresh renderer when one is
    // due. While the queue waits for other harvests, asks it again first
    // when `askQueueWhenWaiting`; nothing is loaded while it still waits.
    void loadCurrentModel(bool askQueueWhenWaiting = true);
    void takeNextModel();
    // The current model is done with: the next one is taken and loaded, or
    // the controller leaves the harvest when it retires.
    void goOnToNextModel();
    void retireNow();
    void reloadStalledModel();
    // A step's failure: reported, and when it cannot heal the harvest halts.
    struct Failure
    {
        QString text;
        bool halts = false;
        bool isEmpty() const { return text.isEmpty(); }
    };
    static Failure attempt(const std::function<void()> &step);
    // takeNextModel(), its failure caught as attempt() does.
    Failure tryTakeNextModel();
    void fail(const Failure &failure);
    void fail(const QString &text) { fail(Failure{text}); }
    // Drops a failure the next round may heal; halts on one it cannot.
    void haltOn(const Failure &failure);
    void awaitNewRequest();
    // Whether the read of a page may click its "下一页" itself.
    bool mayFollowNext() const;
    // Whether following the link keeps the harvest on the site's host.
    bool staysOnSite(const DomLink &link) const;
    // The click of the page's read is the harvest's request.
    void adoptFollowedLink();

    HarvestBrowser &m_browser;
    ModelQueue &m_queue;
    BatchSaver &m_saver;
    CompanyBatch &m_companies;
    StockBatch &m_stocks;
    QString m_siteUrl;
    QString m_siteHost;
    DomFollowRule m_followNext; // the read's click of "下一页", on the site's host only
    ErrorReporter m_reportError;

    qint32 m_idleTicks = 0;      // idleticks
    QByteArray m_currentModel;   // curmodel
    bool m_stopFlag = false;     // stopflag
    std::shared_ptr<HarvestCommons> m_commons = std::make_shared<HarvestCommons>();
    bool m_held = false;
    std::function<void()> m_heldStep; // the load due once released
    bool m_retiring = false;
    bool m_watchdogOn = false;
    quint64 m_completions = 0;   // top-level completions seen, to drop stale reads
    quint64 m_reading = 0;       // the completion being read; 0: none
    int m_readTicks = 0;         // watchdog ticks of the read in progress
    // Pages of the current model by their records: every one seen, and
    // those of the walk since the model's first page was last loaded. A
    // "下一页" that leads back into the walk is not followed again, and only
    // a page never seen counts as progress against giving the model up.
    QSet<QByteArray> m_seenPages;
    QSet<QByteArray> m_walk;
    int m_reloads = 0;           // watchdog reloads since the model's last new page
    // The next load ends the current renderer: the page it shows may hold it.
    bool m_freshRendererDue = false;
    QElapsedTimer m_sinceRequest; // since the last navigation or click
    quint64 m_requests = 0;       // navigations and clicks made
    quint64 m_awaited = 0;        // the one whose page is awaited; 0: none
    std::optional<UnsavedPage> m_unsaved;
    QTimer m_saveRetry;
    int m_saveWaitMs = 0;         // the last wait to save again; 0 after a save went through
    int m_abortAskedAgain = 0;    // times the awaited page's address was asked again after an abort

    // The site pushing back.
    StockCheck m_stockCheck;
    int m_emptyRunLimit = kDefaultEmptyRun;
    std::optional<HarvestPause> m_pause; // the harvest waits; why and for what
    QTimer m_retryTimer;
    bool m_checking = false;      // a header check of the refused address is out
    QElapsedTimer m_pausedSince;
    RetryWait m_retryWait;
    QUrl m_refusedAddress;        // refused last, and how often in a row
    int m_addressRefusals = 0;
    // The model passed over on trial while the next one is tried.
    std::optional<ModelQueue::Handed> m_passOverTrial;
    bool m_trialTakesBack = false; // the trial only looks for a site that shows results again
    bool m_onFirstPage = false;   // the awaited page is the model's first
    QUrl m_firstPageAddress;      // of the current model
};
