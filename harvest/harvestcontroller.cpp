#include "harvestcontroller.h"

#include "batchsaver.h"
#include "gbktext.h"
#include "harvestwords.h"
#include "modelqueue.h"
#include "pageparser.h"

#include <QPointer>

namespace {

const QString kNextPage = QStringLiteral("下一页");

// Whether `href` is an address of the site the harvest could load itself.
bool isSiteAddress(const QString &href, const QString &host)
{
    const QUrl url(href);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && linkStaysOnHost(href, host);
}

} // namespace

HarvestController::HarvestController(HarvestBrowser &browser, ModelQueue &queue, BatchSaver &saver,
                                     CompanyBatch &companies, StockBatch &stocks, const QString &siteUrl,
                                     QObject *parent)
    : QObject(parent),
      m_browser(browser),
      m_saver(saver),
      m_companies(companies),
      m_stocks(stocks),
      m_siteHost(QUrl(siteUrl).host()),
      m_walk(queue, siteUrl),
      m_requests(browser),
      m_save(saver, companies, stocks),
      m_pushback(browser, m_commons, m_walk, m_requests, m_stopFlag),
      m_withheld(m_commons, m_walk, siteUrl)
{
    m_followNext = PageParser::followRule(kNextPage);
    m_followNext.host = m_siteHost;
    m_browser.setPageHandler([this](const PageFetch &fetch) { pageFetched(fetch); });
    connect(&m_pushback, &SitePushback::paused, this, &HarvestController::paused);
    connect(&m_pushback, &SitePushback::resumed, this, &HarvestController::resumed);
    connect(&m_pushback, &SitePushback::modelPassedOver, this, &HarvestController::modelPassedOver);
    connect(&m_pushback, &SitePushback::modelTaken, this, &HarvestController::modelTaken);
    connect(&m_pushback, &SitePushback::failed, this, &HarvestController::fail);
    connect(&m_pushback, &SitePushback::modelDue, this,
            [this] { fail(HarvestFailure::of([this] { loadCurrentModel(true); })); });
    m_stepRetry.setSingleShot(true);
    connect(&m_stepRetry, &QTimer::timeout, this, [this] { goOn(m_stepMarks); });
}

void HarvestController::shareCommonsWith(const HarvestController &other)
{
    m_commons = other.m_commons;
    m_pushback.shareCommons(m_commons);
    m_withheld.shareCommons(m_commons);
}

void HarvestController::setPageInterval(int ms)
{
    m_commons->pace.setMinimumMs(ms);
    m_browser.setPageInterval(m_commons->pace.intervalMs());
}

void HarvestController::fail(const HarvestFailure &failure)
{
    if (failure.isEmpty())
        return;
    const QString text = HarvestWords::failure(failure);
    if (failure.halts()) {
        // The harvest stands still with its batches kept and its model
        // unmarked. Stopped before the report, since the window's error box
        // lets timers tick meanwhile.
        m_requests.drop();
        stop();
    }
    if (m_reportError)
        m_reportError(text);
    if (failure.halts())
        emit halted(text);
}

void HarvestController::haltOn(const HarvestFailure &failure)
{
    if (failure.halts())
        fail(failure);
}

bool HarvestController::start(bool resumeOnShownPage)
{
    m_stopFlag = false;
    m_retiring = false;
    emit startButtonPressed(true);
    if (m_pushback.isPaused()) {
        // The site refused the last page: ask again at once (the user may
        // have passed the site's check meanwhile).
        m_pushback.cancel();
        m_pushback.retry();
        return true;
    }
    const QByteArray address = Gbk::fromUnicode(m_browser.documentUrl().toString()).toUpper();
    if (resumeOnShownPage && address.contains("HQEW")) {
        // Resume on the page shown: follow its "下一页" link, found by markup.
        QPointer<HarvestController> self(this);
        m_browser.takeSnapshot({}, [self](const DomSnapshot &page, const QString &error) {
            if (!self)
                return;
            if (!error.isEmpty())
                return self->fail(HarvestFailure{HarvestFailure::PageError, error});
            self->m_requests.follow(page, kNextPage, true, self->m_siteHost);
        });
        return true;
    }
    const HarvestFailure failure = HarvestFailure::of([this] {
        // A store that cannot take what the harvest finds, found out before
        // any page is loaded.
        m_saver.checkStore();
        m_walk.queue().checkStore();
        takeNextModel();
        loadCurrentModel(false);
        if (!std::exchange(m_watchdogOn, true))
            emit watchdogSwitchedOn();
    });
    fail(failure);
    return failure.isEmpty();
}

void HarvestController::stop()
{
    m_stopFlag = true;
    // Rows not saved yet stay in the batches, for the next page's save.
    m_save.cancel();
    m_stepRetry.stop();
    m_browser.cancelPendingClicks();
    // A wait ends at once; the refusal is kept for the next Start.
    m_pushback.cancel();
    emit startButtonPressed(false);
}

void HarvestController::abandon()
{
    stop();
    m_requests.dropHeld();
    m_requests.drop();
    if (std::exchange(m_reading, 0))
        ++m_completions; // its answer, should it come, stands down
}

void HarvestController::release()
{
    if (!m_requests.isHeld())
        return;
    const std::function<void()> step = m_requests.release();
    if (m_stopFlag)
        return;
    if (m_pushback.isPaused()) {
        // Refused too while held: the site answers again, so ask at once.
        m_pushback.cancel();
        m_pushback.retry();
    } else if (step) {
        haltOn(HarvestFailure::of(step));
    }
}

void HarvestController::tick()
{
    // Nothing is loaded while the harvest waits for the site, or for the
    // store, or while another page asks the site alone.
    if (m_stopFlag || m_requests.isHeld() || m_pushback.isBusy() || m_save.isWaiting() || m_stepRetry.isActive())
        return;
    if (m_retiring && m_walk.queueWaits() && !m_requests.isAwaiting())
        return fail(HarvestFailure::of([this] { retireNow(); }));
    if (m_reading) {
        // Reading is work on the page, not a stall; but a renderer that
        // never answers (a script that loops) holds the page forever.
        if (m_stall.tick(true, false) == StallWatch::Step::ReadHung) {
            m_reading = 0;
            ++m_completions; // its answer, should it come, stands down
            reloadStalledModel();
        }
        return;
    }
    if (m_walk.claimLost()) {
        // Another harvest took this one's model while the store was out of
        // reach: the model is left to it at once, so that the two never walk
        // the same pages.
        m_stall.progressed();
        m_requests.renewRenderer();
        return goOn(false);
    }
    // A load or click waiting for its turn under the shared page interval
    // is not a stall: the page stands in line, and a reload would only
    // take its turn from it.
    if (m_browser.isWaitingForTurn())
        return;
    if (m_stall.tick(false, m_walk.queueWaits()) == StallWatch::Step::Reload)
        reloadStalledModel();
}

void HarvestController::documentComplete(const QUrl &url, bool ok, const LoadOutcome &load)
{
    pageFetched(PageFetch::completed(url, ok, load));
}

PageContext HarvestController::contextOf(bool firstPage) const
{
    PageContext context;
    context.siteHost = m_siteHost;
    context.firstPage = firstPage;
    context.probe = m_withheld.probing();
    context.noResultsText = m_noResultsText;
    if (m_pushback.isPaused())
        context.pause = m_pushback.pause()->refusal;
    return context;
}

void HarvestController::pageFetched(PageFetch fetch)
{
    const std::optional<PageRequests::Asked> asked = m_requests.completed();
    if (!asked)
        return; // not asked for: a page that went on by itself, a load after Stop
    m_save.cancel(); // its rows go with this page's
    m_reading = 0;
    const quint64 generation = ++m_completions;
    fetch.loadUs = asked->loadUs;
    m_withheld.pageAsked(asked->probe);
    PageContext context = contextOf(asked->firstPage);
    context.askedAgain = asked->askedAgain;
    context.loadedAgain = asked->loadedAgain;
    const PageVerdict verdict = PageClassifier::classify(fetch, context);
    if (m_withheld.probing() && verdict.kind != PageVerdict::Read && verdict.kind != PageVerdict::LoadAgain
        && verdict.kind != PageVerdict::AskAgain) {
        // Only a page of results tells that the site gives data again.
        return suspicionStands(verdict);
    }
    switch (verdict.kind) {
    case PageVerdict::NotNow:
    case PageVerdict::Blocked:
        return refused(verdict, fetch.load);
    case PageVerdict::LeftSite:
        return; // the chain ends there, and the watchdog takes over
    case PageVerdict::AskAgain:
        return haltOn(HarvestFailure::of([&] {
            m_requests.askAgain(*asked, fetch.load.requestedUrl.toString(QUrl::FullyEncoded), true);
        }));
    case PageVerdict::LoadAgain: {
        // The page asked for, in a new renderer: a "下一页" by where its
        // link led, since its load may not have begun.
        const QString address = asked->firstPage ? m_walk.firstPageAddress()
            : isSiteAddress(asked->address, m_siteHost) ? asked->address
                                                         : fetch.requested().toString(QUrl::FullyEncoded);
        emit pageLoadedAgain(QUrl(address));
        return haltOn(HarvestFailure::of([&] { m_requests.askAgain(*asked, address, false); }));
    }
    case PageVerdict::Read:
        break;
    default:
        // Nothing to read: a page the site does not have, or none came.
        return pageRead(generation, fetch, asked->firstPage, verdict);
    }
    m_reading = generation;
    m_stall.readStarted();
    // The next page loads while this one is parsed and saved: the read
    // clicks "下一页" itself where the step after the page will follow it.
    QPointer<HarvestController> self(this);
    const bool firstPage = asked->firstPage;
    m_browser.read(fetch, PageParser::captureRules(!m_noResultsText.isEmpty()), mayFollowNext() && !m_withheld.probing() ? &m_followNext : nullptr,
                   [self, generation, firstPage](const PageFetch &read) {
                       if (!self)
                           return;
                       if (self->m_reading == generation)
                           self->m_reading = 0;
                       self->pageRead(generation, read, firstPage, std::nullopt);
                   });
}

void HarvestController::refused(const PageVerdict &verdict, const LoadOutcome &load)
{
    // A load stopped at its time limit may have left its renderer busy
    // with what arrived: the next one starts in a new one.
    if (load.timedOut)
        m_requests.renewRenderer();
    waitFor(verdict.refusal);
}

void HarvestController::waitFor(const SiteRefusal &refusal)
{
    // The harvest waits for the site: a wait is no stall, and the page
    // asked after it has the watchdog's whole time.
    m_stall.progressed();
    m_pushback.refuse(refusal);
}

void HarvestController::pageRead(quint64 generation, const PageFetch &fetch, bool firstPage,
                                 std::optional<PageVerdict> known)
{
    // A newer page completed while this one was read: that one reads the
    // document now shown.
    if (generation != m_completions)
        return;
    if (!fetch.readError.isEmpty()) {
        // What became of the page (its renderer's end, a reload) is the
        // next completion's to tell.
        m_requests.awaitCompletionAgain();
        return fail(HarvestFailure{HarvestFailure::PageError, fetch.readError});
    }
    PageReport report;
    report.model = m_withheld.probing() ? m_withheld.probeModel() : m_walk.model();
    report.url = fetch.url();
    report.loaded = fetch.documentShown;
    report.httpStatus = fetch.load.httpStatus;
    report.loadUs = fetch.loadUs;
    report.snapshotUs = fetch.readUs;
    if (!known) {
        // What the read tells before the page is parsed: a document over
        // the size cap was not read, and is no page without results.
        const PageVerdict unread = PageClassifier::classify(fetch, contextOf(firstPage));
        if (unread.kind != PageVerdict::Read)
            known = unread;
    }
    const qsizetype companiesBefore = m_companies.size(), stocksBefore = m_stocks.size();
    QElapsedTimer step;
    step.start();
    PageParser::Fields fields;
    HarvestFailure failure;
    if (!known)
        failure = HarvestFailure::of(
            [&] { PageParser::parse(fetch.page, m_companies, m_stocks, [this] { m_stall.progressed(); }, &fields); });
    report.parseUs = step.nsecsElapsed() / 1000;
    report.blocks = int(m_companies.size() - companiesBefore);
    const QByteArray fingerprint = ModelWalk::fingerprint(m_companies, companiesBefore, m_stocks, stocksBefore);
    const PageVerdict verdict = known ? *known : PageClassifier::classify(fetch, contextOf(firstPage), report.blocks);
    if (verdict.kind == PageVerdict::NotThePage)
        return m_requests.awaitCompletionAgain(); // nothing was read of it: the watchdog waits for it
    report.gone = verdict.kind == PageVerdict::Gone;
    if (verdict.kind == PageVerdict::Results && failure.isEmpty() && !m_withheld.probing()) {
        if (const std::optional<FieldWatch::Change> change = m_commons->fields.pageRead(fields)) {
            // Blocks without the fields they are stored by: the site may
            // have changed. Nothing of the page is stored; it is asked again.
            m_companies.resize(companiesBefore);
            m_stocks.resize(stocksBefore);
            SiteRefusal changed;
            changed.kind = SiteRefusal::ChangedPage;
            changed.address = fetch.requested();
            changed.shownUrl = fetch.url();
            changed.detail = HarvestWords::changedPageDetail(*change);
            return waitFor(changed);
        }
    }
    // The site answered: a wait ends now, whatever the store does next.
    if (verdict.siteAnswered() && (!m_withheld.probing() || verdict.kind == PageVerdict::Results))
        m_pushback.answered(verdict.kind == PageVerdict::Results);
    PageSave::Rows rows;
    if (failure.isEmpty()) {
        step.restart();
        failure = m_save.saveNow(rows);
        report.saveUs = step.nsecsElapsed() / 1000;
    }
    if (failure.isEmpty())
        return pageSaved(fetch, verdict, report, firstPage, fingerprint, rows);
    // A failure that may heal (a team store that restarted, a lock held too
    // long) keeps the batches: they are saved again soon, and with them any
    // later page's.
    fail(failure);
    if (failure.halts() || m_stopFlag)
        return;
    if (fetch.page.followedLink() >= 0)
        return m_requests.adoptFollowed(fetch.page); // the next page's save stores these rows too
    QPointer<HarvestController> self(this);
    m_save.saveLater(
        rows,
        [self, fetch, verdict, report, firstPage, fingerprint](const PageSave::Rows &saved) {
            if (self)
                self->pageSaved(fetch, verdict, report, firstPage, fingerprint, saved);
        },
        [self](const HarvestFailure &halt) {
            if (self)
                self->fail(halt);
        });
}

void HarvestController::pageSaved(const PageFetch &fetch, const PageVerdict &verdict, PageReport report,
                                  bool firstPage, const QByteArray &fingerprint, const PageSave::Rows &rows)
{
    report.suppliersStored = rows.suppliers;
    report.stocksStored = rows.stocks;
    report.rowsRefused = rows.refused;
    if (verdict.isRefusal())
        return m_withheld.probing() ? suspicionStands(verdict) : refused(verdict, fetch.load);
    if (verdict.kind == PageVerdict::GiveUp)
        emit modelGivenUp(m_walk.model(), verdict.giveUp);
    const bool found = verdict.kind == PageVerdict::Results;
    const WithheldData::Step step = m_withheld.pageHandled(verdict, firstPage, m_stopFlag);
    fail(step.failure);
    switch (step.next) {
    case WithheldData::Step::Recheck:
        emit pageHandled(report);
        if (!m_stopFlag)
            haltOn(HarvestFailure::of([this] { loadCurrentModel(false); }));
        return;
    case WithheldData::Step::Wait:
        if (!step.failure.halts())
            waitFor(step.refusal);
        return;
    case WithheldData::Step::Walk:
        break;
    }
    const bool repeated = found && m_walk.pageRead(fingerprint);
    emit pageHandled(report);
    afterPage(found, repeated, fetch.page);
}

void HarvestController::afterPage(bool found, bool repeated, const DomSnapshot &page)
{
    if (m_stopFlag) {
        // Stopped while the page was read: its "下一页", clicked already, is
        // a page loading at Stop, parsed and saved when it completes.
        if (page.followedLink() >= 0)
            m_requests.adoptFollowed(page);
        return;
    }
    // The model was left to another harvest while its page loaded: this
    // page holds none and waits for the queue.
    const bool heldNoModel = m_walk.queueWaits();
    if (m_commons->pageLimit > 0 && ++m_commons->pagesHandled >= m_commons->pageLimit) {
        if (!found && !heldNoModel)
            fail(HarvestFailure::of([this] { m_walk.markRun(); }));
        stop();
        emit pageLimitReached();
        return;
    }
    if (heldNoModel) {
        if (m_retiring)
            fail(HarvestFailure::of([this] { retireNow(); }));
        return;
    }
    if (!found)
        return goOn(true);
    // A page met before in this walk: its "下一页" leads round in a circle.
    if (repeated)
        return;
    // Without one, the last page of the chain: the watchdog takes over.
    m_requests.follow(page, kNextPage, false, m_siteHost);
}

void HarvestController::suspicionStands(const PageVerdict &verdict)
{
    const std::optional<HarvestPause> pause = m_pushback.pause();
    if (const std::optional<SiteRefusal> still = m_withheld.probeFailed(pause ? std::optional(pause->refusal) : std::nullopt))
        return waitFor(*still);
    if (verdict.isRefusal())
        waitFor(verdict.refusal);
}

void HarvestController::goOn(bool mark)
{
    const HarvestFailure failure = HarvestFailure::of([this, mark] {
        if (mark)
            m_walk.markRun();
        goOnToNextModel();
    });
    if (failure.isEmpty() || failure.halts() || m_stopFlag) {
        m_stepWait.reset();
        return fail(failure);
    }
    // The store failed in a way that may heal (a team store that
    // restarted): asked again soon, and told once.
    const int wait = m_stepWait.next();
    if (wait == StoreWait::kFirstMs)
        fail(failure);
    m_stepMarks = mark;
    m_stepRetry.start(wait);
}

void HarvestController::reloadStalledModel()
{
    m_stall.readStarted();
    m_requests.renewRenderer(); // the page may be stuck in its renderer
    if (m_walk.queueWaits()) {
        // The rest of the cycle is in other harvests' hands: the queue is
        // asked again each round.
        return haltOn(HarvestFailure::of([this] { loadCurrentModel(true); }));
    }
    if (m_walk.giveUpDue()) {
        // The model holds the harvest: it counts as a page without blocks.
        emit modelGivenUp(m_walk.model(), ModelGiveUp{ModelGiveUp::Stalled, kGiveUpReloads});
        return goOn(true);
    }
    m_walk.reloading();
    haltOn(HarvestFailure::of([this] { loadCurrentModel(false); }));
}

void HarvestController::takeNextModel()
{
    if (m_walk.takeNext())
        emit modelTaken(m_walk.model());
}

void HarvestController::goOnToNextModel()
{
    if (m_retiring)
        return retireNow();
    const int cycles = m_walk.queue().cyclesBegun();
    takeNextModel();
    if (const std::optional<SiteRefusal> emptyCycle = m_withheld.modelTaken(cycles, m_walk.queue().cyclesBegun()))
        return waitFor(*emptyCycle);
    loadCurrentModel(false);
}

void HarvestController::retireNow()
{
    m_retiring = false;
    m_stopFlag = true;
    m_requests.drop();
    m_save.cancel();
    m_stepRetry.stop();
    m_browser.cancelPendingClicks();
    m_pushback.cancel();
    m_walk.leave();
    emit retired();
    // Another page may take the model now; a claim that cannot be given up
    // lapses.
    m_walk.queue().letGo();
}

void HarvestController::loadCurrentModel(bool askQueueWhenWaiting)
{
    if (m_walk.queueWaits()) {
        if (!askQueueWhenWaiting)
            return;
        takeNextModel();
        if (m_walk.queueWaits())
            return;
    }
    m_requests.load(m_walk.firstPageAddress(), true);
}

bool HarvestController::mayFollowNext() const
{
    return !m_stopFlag && !m_requests.isHeld() && !m_commons->atLastPage() && !m_walk.queueWaits();
}
