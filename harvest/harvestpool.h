#pragma once

#include "harvestcontroller.h"
#include "pagesatonce.h"

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <vector>

class BatchSaver;
class Database;
class DbQuery;
class HarvestBrowserFactory;
class WebBrowser;

// The harvest over several hidden pages at once, for a site whose answers
// take longer than reading them. Each page is a controller of its own with
// its own browser page (in the first page's engine profile), queue, claim
// and batches, and follows its own model's chain of "下一页"; the queues
// never hand one model to two pages. The pages share the saver, the pace,
// the page limit and the watch for a verification page.
//
// When the site refuses a page, every other page holds: the refused one
// alone asks again after the wait, and the others go on once the site has
// answered it. How many pages run is PagesAtOnceTuner's: a page added
// takes the next model, a page taken away first finishes its model.
//
// With one page at a time this is the single controller, page for page.
// Each page's browser comes from a factory: the engine's pages in the
// program, a test's own without an engine.
class HarvestPool : public QObject
{
    Q_OBJECT

public:
    struct Shared
    {
        Database *db = nullptr;
        DbQuery *scratch = nullptr;
        BatchSaver *saver = nullptr;
        QString siteUrl;
    };

    // The first page harvests into `companies` and `stocks`; the pages
    // added later make their own. Each page's browser is `browsers`' (which
    // must outlive the pool), made as the page is.
    HarvestPool(const Shared &shared, HarvestBrowserFactory &browsers, CompanyBatch &companies, StockBatch &stocks,
                QObject *parent = nullptr);
    ~HarvestPool() override;

    // 0: the harvest finds its own number (1 to 4); 1 to 8: that many.
    // Takes effect at once on a harvest under way.
    void setPagesAtOnce(int pages);
    int pagesAtOnceSetting() const { return m_setting; }
    // How many pages the harvest runs now (or will at Start).
    int pagesAtOnce() const { return m_tuner.pagesAtOnce(); }
    // Pages handled a second over the last few seconds.
    double pagesPerSecond() const;

    void setErrorReporter(HarvestController::ErrorReporter reporter);
    void setStockCheck(HarvestController::StockCheck check);
    void setEmptyRunLimit(int models);
    void setNoResultsText(const QString &text);
    // What the store's lines usually hold (see FieldWatch).
    void setStoreFieldShares(FieldWatch::StoreShares source);
    QString noResultsText() const { return m_noResultsText; }
    int emptyRunLimit() const { return first().emptyRunLimit(); }
    void setPageInterval(int ms);
    int pageInterval() const { return first().pageInterval(); }
    int effectivePageInterval() const { return first().effectivePageInterval(); }
    // The total of all pages (see HarvestController::setPageLimit); pages
    // in flight on the others when it is reached are dropped unread.
    void setPageLimit(int pages) { first().setPageLimit(pages); }

    bool start();
    // Every page stops; a page in flight is still parsed and saved.
    void stop();
    void tick();
    // The first page's browser finished a top-level page (for an owner
    // that hears that browser itself).
    void documentComplete(const QUrl &url, bool ok, const LoadOutcome &load)
    {
        first().documentComplete(url, ok, load);
    }

    bool isStopped() const { return m_stopped; }
    bool isWatchdogOn() const { return first().isWatchdogOn(); }
    qint32 idleTicks() const { return first().idleTicks(); }
    // The name this harvest's claims go by (its pages add their number).
    QString harvestId() const;
    // The first page's model; see modelsInProgress() for all.
    QByteArray currentModel() const { return first().currentModel(); }
    // The models the running pages hold, the first page's first.
    QList<QByteArray> modelsInProgress() const;
    bool isReadingPage() const;
    bool isAwaitingPage() const;
    // A "下一页" click waits for its turn or its answer on some page.
    bool isClickPending() const;
    // The harvest waits for the site: the page that asks it alone waits.
    bool isPaused() const;
    std::optional<HarvestPause> pause() const;

    // The pages, the first one first (for tests).
    HarvestController &first();
    const HarvestController &first() const;
    int pageCount() const { return int(m_lanes.size()); }
    HarvestController &page(int i);
    HarvestBrowser &browserOf(int i);

signals:
    // For the harvest as a whole: Start and Stop (a page that ends the
    // harvest stops it all), the watchdog's clock, and the pause of the
    // page that asks a refusing site alone.
    void startButtonPressed(bool pressed);
    void watchdogSwitchedOn();
    void halted(const QString &reason);
    void paused(const HarvestPause &pause);
    void resumed(qint64 pausedMs);
    // What its pages tell, as they tell it; a page's report carries the
    // models under way, the pages at once and their pace when it came.
    void pageHandled(const PageReport &report);
    void modelGivenUp(const QByteArray &model, const ModelGiveUp &why);
    void modelTaken(const QByteArray &model);
    void modelPassedOver(const QByteArray &model);
    void pageLoadedAgain(const QUrl &url);
    // The number of pages at once changed, or a page left the harvest.
    void pagesChanged(int pagesAtOnce);

private:
    struct Lane;

    Lane &addLane();
    void wire(Lane &lane);
    // Runs as many pages as the tuner says: adds pages, or lets the last
    // ones finish their models and leave.
    void applyPagesAtOnce();
    void startLane(Lane &lane);
    bool isRunning(const Lane &lane) const;
    int runningPages() const;
    bool anyLane(const std::function<bool(const Lane &)> &holds) const;
    void lanePaused(Lane &lane, const HarvestPause &pause);
    void laneResumed(Lane &lane, qint64 pausedMs);
    // Every page but `except` stops at once, its page in flight unread.
    void abandonOthers(const Lane *except);
    // `lane` ended the harvest (a halt, the page limit): the others stop at
    // once. False when it had ended already.
    bool endedBy(const Lane *lane);
    static qint64 nowMs();

    Shared m_shared;
    HarvestBrowserFactory &m_browsers;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    int m_setting = 0;
    PagesAtOnceTuner m_tuner;
    HarvestController::ErrorReporter m_reportError;
    HarvestController::StockCheck m_stockCheck;
    int m_emptyRunLimit = HarvestController::kDefaultEmptyRun;
    QString m_noResultsText;
    bool m_stopped = false; // Stop was pressed, or the harvest ended by itself
    bool m_running = false; // from Start until then
    bool m_watchdogOn = false;
    // The page that asks a refusing site alone; null while none does.
    Lane *m_leader = nullptr;
};
