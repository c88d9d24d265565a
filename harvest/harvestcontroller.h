#pragma once

#include "harvestbrowser.h"
#include "harvestcommons.h"
#include "harvestfailure.h"
#include "harvestpace.h"
#include "modelwalk.h"
#include "pagereport.h"
#include "pagerequests.h"
#include "pagesave.h"
#include "pageverdict.h"
#include "records.h"
#include "sitepushback.h"
#include "stallwatch.h"
#include "withhelddata.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class BatchSaver;
class ModelQueue;

// Drives one hidden page of the unattended harvest: Start and Stop, and each
// page it asks for, passed on as one value from the browser's answer to the
// report: its verdict (PageClassifier), its parse and save (PageSave), the
// site's push-back (SitePushback), the run of models without results
// (EmptyRunWatch), the walk through the queue (ModelWalk), and the watchdog
// that reloads a stalled model (StallWatch). Everything runs on the
// user-interface thread; the watchdog's clock is whoever calls tick() once a
// second after watchdogSwitchedOn().
class HarvestController : public QObject
{
    Q_OBJECT

public:
    using ErrorReporter = std::function<void(const QString &text)>;
    using StockCheck = EmptyRunWatch::StockCheck;

    static constexpr int kWatchdogLimit = StallWatch::kLimit;
    static constexpr int kWaitingPollTicks = StallWatch::kWaitingPollTicks;
    static constexpr int kReadLimit = StallWatch::kReadLimit;
    static constexpr int kGiveUpReloads = ModelWalk::kGiveUpReloads;
    static constexpr int kPassOverTries = SitePushback::kPassOverTries;
    static constexpr int kDefaultEmptyRun = EmptyRunWatch::kDefaultRun;

    HarvestController(HarvestBrowser &browser, ModelQueue &queue, BatchSaver &saver, CompanyBatch &companies,
                      StockBatch &stocks, const QString &siteUrl, QObject *parent = nullptr);

    // Failures that the window shows in its error box (Start, page handling).
    void setErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }
    // Without one, a run of models without results is taken as it comes.
    void setStockCheck(StockCheck check) { m_commons->emptyRun.setStockCheck(std::move(check)); }
    // Models in a row (see EmptyRunWatch); 0 switches the watch off.
    void setEmptyRunLimit(int models) { m_commons->emptyRun.setLimit(models); }
    // The text the site's own page without results carries; a page with
    // neither results nor it is taken for a soft block or a check at once.
    // Empty: not known.
    void setNoResultsText(const QString &text) { m_noResultsText = text; }
    // What the store's lines usually hold (see FieldWatch); shared with the
    // pages this one shares its commons with.
    void setStoreFieldShares(FieldWatch::StoreShares source) { m_commons->fields.setStoreShares(std::move(source)); }
    QString noResultsText() const { return m_noResultsText; }
    int emptyRunLimit() const { return m_commons->emptyRun.limit(); }
    // The least time between two page loads, in milliseconds (0: none).
    void setPageInterval(int ms);
    int pageInterval() const { return m_commons->pace.minimumMs(); }
    // The time between page loads now, eased after a refusal.
    int effectivePageInterval() const { return m_commons->pace.intervalMs(); }
    // From now on this controller is one page of the harvest `other`
    // drives: the pace, the page limit and the run of models without
    // results are theirs together.
    void shareCommonsWith(const HarvestController &other);

    static QString modelPageAddress(const QString &siteUrl, const QByteArray &model)
    {
        return ModelWalk::modelPageAddress(siteUrl, model);
    }

    // False when Start failed (the failure went to the error reporter). A
    // store the harvest cannot write, or a queue without a model to
    // harvest, halts the harvest at once (see halted()). With
    // `resumeOnShownPage` false the harvest never goes on from the page
    // shown: it takes its model from the queue (a page added to a harvest
    // under way).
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
    void hold() { m_requests.hold(); }
    void release();
    bool isHeld() const { return m_requests.isHeld(); }
    // Leaves the harvest once the current model is done with (marked, or
    // given up): the queue is let go, the controller stops quietly and
    // says retired(). Without a model it leaves at the next tick.
    void retireAfterModel(bool retire = true) { m_retiring = retire; }
    bool isRetiring() const { return m_retiring; }
    // One watchdog tick. It does not count while a page is being read, nor
    // while a load or click waits for its turn (see PagePace: the interval
    // eased after refusals, shared by the pages of a harvest).
    void tick();
    // A top-level page completed in the hidden browser (for an owner that
    // hears the browser itself). Only the page of a navigation or click
    // the controller made is harvested; a page that navigates by itself is
    // not followed.
    void documentComplete(const QUrl &url, bool ok, const LoadOutcome &load = LoadOutcome());

    qint32 idleTicks() const { return m_stall.idleTicks(); }
    QByteArray currentModel() const { return m_walk.model(); }
    bool isStopped() const { return m_stopFlag; }
    bool isWatchdogOn() const { return m_watchdogOn; }
    // True while a completed page is still being read from the browser.
    bool isReadingPage() const { return m_reading != 0; }
    // True from a navigation or click the controller made until its page
    // completes.
    bool isAwaitingPage() const { return m_requests.isAwaiting(); }
    // True while the harvest waits for the site to answer again (also while
    // stopped in such a wait: Start then asks at once).
    bool isPaused() const { return m_pushback.isPaused(); }
    std::optional<HarvestPause> pause() const { return m_pushback.pause(); }
    HarvestBrowser &browser() { return m_browser; }

signals:
    void startButtonPressed(bool pressed);
    // The watchdog's clock must start ticking (it is never switched off).
    void watchdogSwitchedOn();
    // A top-level page was parsed and saved; its after-page step follows,
    // and honours a Stop made here. The read of a page already asks for its
    // "下一页" while the harvest may follow it: that page, loading at a Stop
    // made while the page was read or here, is still parsed and saved.
    void pageHandled(const PageReport &report);
    // The model held the harvest (through kGiveUpReloads reloads without a
    // new page, or by taking down every renderer its page was loaded in);
    // it was marked as run and the next model taken.
    void modelGivenUp(const QByteArray &model, const ModelGiveUp &why);
    // The queue gave the next model; its first page is being loaded.
    void modelTaken(const QByteArray &model);
    // The renderer ended under a page: it is loaded again in a new one.
    void pageLoadedAgain(const QUrl &url);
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
    // The page flow: fetched, judged, read, parsed and saved, then the walk.
    void pageFetched(PageFetch fetch);
    void pageRead(quint64 generation, const PageFetch &fetch, bool firstPage, std::optional<PageVerdict> known);
    void pageSaved(const PageFetch &fetch, const PageVerdict &verdict, PageReport report, bool firstPage,
                   const QByteArray &fingerprint, const PageSave::Rows &rows);
    void afterPage(bool found, bool repeated, const DomSnapshot &page);
    PageContext contextOf(bool firstPage) const;
    // The site gave no usable page: the harvest waits, then asks again.
    void refused(const PageVerdict &verdict, const LoadOutcome &load);

    // A page asked to see whether the site gives data again had none: the
    // suspicion stands, and the harvest waits longer.
    void suspicionStands(const PageVerdict &verdict);
    // The harvest waits for the site on `refusal`, then asks again.
    void waitFor(const SiteRefusal &refusal);

    // The walk.
    void takeNextModel();
    // The current model's first page; while the queue waits for other
    // harvests, the queue is asked again first when `askQueueWhenWaiting`.
    void loadCurrentModel(bool askQueueWhenWaiting = true);
    void goOnToNextModel();
    // The current model is done with: marked (unless another harvest took
    // it), and the next one taken. A store that fails in a way that may
    // heal (a team store that restarted) is asked again soon, and a model
    // marked already is not marked again.
    void goOn(bool mark);
    void retireNow();
    void reloadStalledModel();
    bool mayFollowNext() const;

    // A step's failure: reported, and when it cannot heal the harvest halts.
    void fail(const HarvestFailure &failure);
    // Drops a failure the next round may heal; halts on one it cannot.
    void haltOn(const HarvestFailure &failure);

    HarvestBrowser &m_browser;
    BatchSaver &m_saver;
    CompanyBatch &m_companies;
    StockBatch &m_stocks;
    bool m_stopFlag = false; // stopflag
    QString m_siteHost;
    QString m_noResultsText;
    DomFollowRule m_followNext; // the read's click of "下一页", on the site's host only
    ErrorReporter m_reportError;
    std::shared_ptr<HarvestCommons> m_commons = std::make_shared<HarvestCommons>();
    ModelWalk m_walk;
    PageRequests m_requests;
    StallWatch m_stall;
    PageSave m_save;
    SitePushback m_pushback;

    WithheldData m_withheld;

    bool m_retiring = false;
    bool m_watchdogOn = false;
    quint64 m_completions = 0; // top-level completions seen, to drop stale reads
    quint64 m_reading = 0;     // the completion being read; 0: none
    // The mark and the next model, asked again while the store fails in a
    // way that may heal.
    QTimer m_stepRetry;
    StoreWait m_stepWait;
    bool m_stepMarks = false;
};
