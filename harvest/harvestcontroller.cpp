#include "harvestcontroller.h"

#include "base64.h"
#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"
#include "modelqueue.h"
#include "pageparser.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTime>

#include <utility>

namespace {

const QString kNextPage = QStringLiteral("下一页");

// The queue holds no model to harvest: nothing would ever load.
struct NothingToHarvest
{
};

// A page by the records it gave: a page that shows the same offers again
// (a "下一页" pointing to itself, a reloaded first page) gives the same.
QByteArray pageFingerprint(const CompanyBatch &companies, qsizetype companiesFrom, const StockBatch &stocks,
                           qsizetype stocksFrom)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    auto field = [&hash](const QByteArray &value) {
        const qint32 size = qint32(value.size());
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(value);
    };
    for (qsizetype i = companiesFrom; i < companies.size(); ++i) {
        const THcompany &c = companies.at(i);
        for (const QByteArray *f : {&c.ChatId, &c.Username, &c.CmpName, &c.Phone, &c.Mobile, &c.Address, &c.Years,
                                    &c.Web})
            field(*f);
    }
    for (qsizetype i = stocksFrom; i < stocks.size(); ++i) {
        const TStock &t = stocks.at(i);
        for (const QByteArray *f : {&t.Pmodel, &t.Pproductor, &t.ProductDate, &t.PPackage, &t.Remark, &t.Username})
            field(*f);
        field(QByteArray::number(t.Pquantity));
    }
    return hash.result();
}

} // namespace

HarvestController::HarvestController(HarvestBrowser &browser, ModelQueue &queue, BatchSaver &saver,
                                     CompanyBatch &companies, StockBatch &stocks, const QString &siteUrl,
                                     QObject *parent)
    : QObject(parent),
      m_browser(browser),
      m_queue(queue),
      m_saver(saver),
      m_companies(companies),
      m_stocks(stocks),
      m_siteUrl(siteUrl)
{
    m_siteHost = QUrl(siteUrl).host();
    m_followNext = PageParser::followRule(kNextPage);
    m_followNext.host = m_siteHost;
    m_saveRetry.setSingleShot(true);
    connect(&m_saveRetry, &QTimer::timeout, this, &HarvestController::saveAgain);
    m_retryTimer.setSingleShot(true);
    // A coarse timer may fire a twentieth early: never before the site's time.
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &HarvestController::retryRefused);
}

QString HarvestController::modelPageAddress(const QString &siteUrl, const QByteArray &model)
{
    // Percent-encoding keeps a model holding "#", "?", "%", "/" or a blank
    // on its own page instead of naming another address.
    QString base = siteUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/ic/")
        + QString::fromLatin1(QUrl::toPercentEncoding(Gbk::toUnicode(model))) + QStringLiteral(".Html");
}

// Runs `step`, turning the program's own errors into their text. A store
// that cannot be used and an empty queue halt the harvest.
HarvestController::Failure HarvestController::attempt(const std::function<void()> &step)
{
    try {
        step();
    } catch (const DbError &e) {
        if (e.cannotHeal())
            return Failure{QStringLiteral("数据库无法使用，采集已停止：%1").arg(e.text()), true};
        return Failure{QStringLiteral("采集时数据库出错：%1").arg(e.text())};
    } catch (const DomError &e) {
        return Failure{e.text()};
    } catch (const Base64::DecodeError &e) {
        return Failure{QStringLiteral("型号队列中的型号无法解码（不是 Base64 文本）：%1")
                           .arg(QString::fromStdString(e.what()))};
    } catch (const NothingToHarvest &) {
        return Failure{QStringLiteral("型号队列（hqmodel 表）中没有可采集的型号，采集已停止：请先在表中加入型号"), true};
    }
    return Failure();
}

void HarvestController::fail(const Failure &failure)
{
    if (failure.isEmpty())
        return;
    if (failure.halts) {
        // Nothing the watchdog could do helps: the harvest stands still
        // with its batches kept and its model unmarked. Stopped before the
        // report, since the window's error box lets timers tick meanwhile.
        m_awaited = 0;
        stop();
    }
    if (m_reportError)
        m_reportError(failure.text);
    if (failure.halts)
        emit halted(failure.text);
}

void HarvestController::haltOn(const Failure &failure)
{
    if (failure.halts)
        fail(failure);
}

void HarvestController::awaitNewRequest()
{
    m_awaited = ++m_requests;
    m_sinceRequest.start();
}

bool HarvestController::start(bool resumeOnShownPage)
{
    m_stopFlag = false;
    m_retiring = false;
    emit startButtonPressed(true);

    if (m_pause) {
        // The site refused the last page: ask again at once (the user may
        // have passed the site's check meanwhile).
        cancelPauseWork();
        retryRefused();
        return true;
    }

    const QByteArray address = Gbk::fromUnicode(m_browser.documentUrl().toString()).toUpper();
    if (resumeOnShownPage && address.contains("HQEW")) {
        // Resume on the page shown: follow its "下一页" link, found by markup.
        QPointer<HarvestController> self(this);
        m_browser.takeSnapshot({}, [self](const DomSnapshot &page, const QString &error) {
            if (!self)
                return;
            if (!error.isEmpty()) {
                self->fail(error);
                return;
            }
            const QList<DomLink> &links = page.links();
            for (int i = 0; i < links.size(); ++i) {
                if (links.at(i).innerHTML.contains(kNextPage)) {
                    if (self->staysOnSite(links.at(i)))
                        self->click(i, page.pageToken());
                    break;
                }
            }
        });
        return true;
    }

    const Failure failure = attempt([this] {
        // A store that cannot take what the harvest finds, found out before
        // any page is loaded.
        m_saver.checkStore();
        m_queue.checkStore();
        takeNextModel();
        loadCurrentModel(false);
        if (!m_watchdogOn) {
            m_watchdogOn = true;
            emit watchdogSwitchedOn();
        }
    });
    fail(failure);
    return failure.isEmpty();
}

void HarvestController::stop()
{
    m_stopFlag = true;
    // Rows not saved yet stay in the batches, for the next page's save.
    m_saveRetry.stop();
    m_unsaved.reset();
    m_browser.cancelPendingClicks();
    // A wait ends at once; the refusal is kept for the next Start.
    cancelPauseWork();
    emit startButtonPressed(false);
}

void HarvestController::abandon()
{
    stop();
    m_heldStep = nullptr;
    m_awaited = 0;
    if (m_reading) {
        m_reading = 0;
        ++m_completions; // its answer, should it come, stands down
    }
}

void HarvestController::release()
{
    if (!m_held)
        return;
    m_held = false;
    const std::function<void()> step = std::exchange(m_heldStep, nullptr);
    if (m_stopFlag)
        return;
    if (m_pause) {
        // Refused too while held: the site answers again, so ask at once.
        cancelPauseWork();
        retryRefused();
        return;
    }
    if (step)
        haltOn(attempt(step));
}

void HarvestController::tick()
{
    // Nothing is loaded while the harvest waits for the site, or to save
    // a page again, or while another page asks the site alone.
    if (m_stopFlag || m_held || m_retryTimer.isActive() || m_checking || m_saveRetry.isActive())
        return;
    if (m_retiring && m_queue.isWaiting() && !m_awaited) {
        fail(attempt([this] { retireNow(); }));
        return;
    }
    if (m_reading) {
        // Reading is work on the page, not a stall; but a renderer that
        // never answers (a script that loops) holds the page forever.
        if (++m_readTicks > kReadLimit) {
            m_reading = 0;
            ++m_completions; // its answer, should it come, stands down
            reloadStalledModel();
        }
        return;
    }
    if (m_queue.claimLost()) {
        // Another harvest took this one's model while the store was out of
        // reach: the model is left to it, at once, so that the two never
        // walk the same pages.
        m_idleTicks = 0;
        m_freshRendererDue = true;
        fail(attempt([this] { goOnToNextModel(); }));
        return;
    }
    ++m_idleTicks;
    // While the rest of the cycle is in other harvests' hands, a model one
    // of them gives up is taken within a few seconds.
    if (m_idleTicks > (m_queue.isWaiting() ? kWaitingPollTicks : kWatchdogLimit)) {
        m_idleTicks = 0;
        reloadStalledModel();
    }
}

void HarvestController::reloadStalledModel()
{
    m_readTicks = 0;
    m_freshRendererDue = true;
    if (m_queue.isWaiting()) {
        // No model is this harvest's: the rest of the cycle is in other
        // harvests' hands, and the queue is asked again each round. A failed
        // ask waits for the next round, unless it cannot heal.
        haltOn(attempt([this] { loadCurrentModel(true); }));
        return;
    }
    if (m_reloads >= kGiveUpReloads) {
        // The model holds the harvest: it counts as a page without blocks.
        const QByteArray model = m_currentModel;
        emit modelGivenUp(model);
        fail(attempt([this] {
            m_queue.MarkModelRun(m_currentModel);
            goOnToNextModel();
        }));
        return;
    }
    ++m_reloads;
    m_walk.clear();
    // A failed reload waits for the next round. The page may be stuck in
    // its renderer, so the reload gets a new one.
    haltOn(attempt([this] { loadCurrentModel(false); }));
}

void HarvestController::takeNextModel()
{
    m_currentModel = m_queue.NextModel();
    m_seenPages.clear();
    m_walk.clear();
    m_reloads = 0;
    // While the queue waits for other harvests no model was taken.
    if (m_queue.isWaiting())
        return;
    if (m_currentModel.isEmpty())
        throw NothingToHarvest();
    emit modelTaken(m_currentModel);
}

void HarvestController::goOnToNextModel()
{
    if (m_retiring) {
        retireNow();
        return;
    }
    takeNextModel();
    loadCurrentModel(false);
}

void HarvestController::retireNow()
{
    m_retiring = false;
    m_stopFlag = true;
    m_awaited = 0;
    m_saveRetry.stop();
    m_unsaved.reset();
    m_browser.cancelPendingClicks();
    cancelPauseWork();
    m_currentModel.clear();
    m_seenPages.clear();
    m_walk.clear();
    m_reloads = 0;
    emit retired();
    // Another page may take the model now; a claim that cannot be given
    // up lapses.
    m_queue.letGo();
}

HarvestController::Failure HarvestController::tryTakeNextModel()
{
    return attempt([this] { takeNextModel(); });
}

void HarvestController::loadCurrentModel(bool askQueueWhenWaiting)
{
    // On a team store the rest of the cycle may be in other harvests' hands:
    // nothing is loaded, and the watchdog's next round asks the queue again.
    if (m_queue.isWaiting()) {
        if (!askQueueWhenWaiting)
            return;
        takeNextModel();
        if (m_queue.isWaiting())
            return;
    }
    const QString address = modelPageAddress(m_siteUrl, m_currentModel);
    m_onFirstPage = true;
    if (m_held) {
        m_heldStep = [this] { loadCurrentModel(false); };
        return;
    }
    if (m_freshRendererDue) {
        m_browser.navigateInFreshRenderer(address);
        m_freshRendererDue = false;
        awaitNewRequest();
        return;
    }
    request(address);
}

void HarvestController::request(const QString &address)
{
    if (m_held) {
        m_heldStep = [this, address] { request(address); };
        return;
    }
    m_browser.navigate(address);
    awaitNewRequest();
}

void HarvestController::click(int link, const QString &pageToken)
{
    if (m_held) {
        m_heldStep = [this, link, pageToken] { click(link, pageToken); };
        return;
    }
    m_onFirstPage = false;
    awaitNewRequest();
    const quint64 clickRequest = m_awaited;
    QPointer<HarvestController> self(this);
    m_browser.clickLink(link, pageToken, [self, clickRequest](bool clicked) {
        // The page went before the click reached it: no page follows.
        if (self && !clicked && self->m_awaited == clickRequest)
            self->m_awaited = 0;
    });
}

bool HarvestController::staysOnSite(const DomLink &link) const
{
    return linkStaysOnHost(link.href, m_siteHost);
}

bool HarvestController::mayFollowNext() const
{
    return !m_stopFlag && !m_held && !(m_commons->pageLimit > 0 && m_commons->pagesHandled + 1 >= m_commons->pageLimit) && !m_queue.isWaiting();
}

void HarvestController::adoptFollowedLink()
{
    // The page of the read's click completes after the read has answered:
    // the renderer commits it only once the reading script has ended.
    m_onFirstPage = false;
    awaitNewRequest();
}

void HarvestController::documentComplete(const QUrl &url, bool ok)
{
    // A page the controller did not ask for: the page navigated by itself
    // (a script, a refresh), or a load ended after Stop or the page limit.
    if (!m_awaited)
        return;
    m_awaited = 0;
    m_saveRetry.stop();
    m_unsaved.reset();
    const quint64 generation = ++m_completions;
    Completion done;
    done.url = url;
    done.ok = ok;
    done.outcome = m_browser.lastLoad();
    done.firstPage = m_onFirstPage;
    done.loadUs = m_sinceRequest.isValid() ? m_sinceRequest.nsecsElapsed() / 1000 : 0;
    QElapsedTimer reading;
    reading.start();
    const LoadOutcome::Kind kind = done.outcome.kind;
    // A page that failed while the harvest waits for the site is one more
    // refusal, whatever the reason.
    if (kind == LoadOutcome::HttpError || kind == LoadOutcome::ConnectionError || (!ok && m_pause)) {
        // The site refused, or never answered: not a page without results.
        m_reading = 0;
        SiteRefusal refusal;
        refusal.kind = kind == LoadOutcome::HttpError ? SiteRefusal::HttpStatus : SiteRefusal::Unreachable;
        refusal.status = done.outcome.httpStatus;
        refusal.address = done.outcome.requestedUrl.isValid() ? done.outcome.requestedUrl : url;
        refusal.shownUrl = done.outcome.finalUrl.isValid() ? done.outcome.finalUrl : url;
        if (refusal.kind == SiteRefusal::Unreachable)
            refusal.detail = SiteRefusal::connectionDetail(done.outcome.errorText);
        refuse(refusal);
        return;
    }
    const int askedAgain = std::exchange(m_abortAskedAgain, 0);
    if (!done.firstPage && !linkStaysOnHost(url.toString(), m_siteHost)) {
        // A "下一页" that led to another host after all (a script's link, a
        // redirect): not this site's stock. The chain ends there, as on a
        // page without "下一页", and the watchdog takes over.
        m_reading = 0;
        return;
    }
    if (!ok && !done.firstPage && (kind == LoadOutcome::Aborted || askedAgain > 0)
        && askedAgain < kAskAgainAfterAbort && done.outcome.requestedUrl.isValid()
        && linkStaysOnHost(done.outcome.requestedUrl.toString(), m_siteHost)) {
        // The engine gave the click's load up and none took its place: a
        // page's script that navigates as its "下一页" is clicked may end
        // the click's navigation and its own, and may still end the next
        // one while its document is shown. The address is asked for again,
        // as it is, rather than the page lost.
        m_reading = 0;
        m_abortAskedAgain = askedAgain + 1;
        request(done.outcome.requestedUrl.toString(QUrl::FullyEncoded));
        return;
    }
    if (!ok) {
        // No document came for this address: nothing to read.
        m_reading = 0;
        handlePage(generation, done, reading, DomSnapshot(), QString());
        return;
    }
    m_reading = generation;
    m_readTicks = 0;
    QPointer<HarvestController> self(this);
    auto answer = [self, generation, done, reading](const DomSnapshot &page, const QString &error) {
        if (!self)
            return;
        if (self->m_reading == generation)
            self->m_reading = 0;
        self->handlePage(generation, done, reading, page, error);
    };
    // The next page loads while this one is parsed and saved: the read
    // clicks "下一页" itself where the step after the page will follow it.
    // A page that completes before the read answers is not of that click
    // (a page that went on by itself), and is not harvested.
    if (mayFollowNext())
        m_browser.takeSnapshotAndFollow(PageParser::captureRules(), m_followNext, answer);
    else
        m_browser.takeSnapshot(PageParser::captureRules(), answer);
}

void HarvestController::handlePage(quint64 generation, const Completion &done, const QElapsedTimer &reading,
                                   const DomSnapshot &page, const QString &error)
{
    const qint64 snapshotUs = reading.nsecsElapsed() / 1000;
    // A newer page completed while this one was being read: the newer
    // completion reads the document now shown, so this one stands down.
    if (generation != m_completions)
        return;
    if (!error.isEmpty()) {
        // The page could not be read; what became of it (its renderer's
        // end, a reload) is the next completion's to tell.
        if (!m_awaited)
            m_awaited = m_requests;
        fail(error);
        return;
    }

    PageReport report;
    report.model = m_currentModel;
    report.url = done.url;
    report.loaded = done.ok;
    report.loadUs = done.loadUs;
    report.snapshotUs = snapshotUs;
    bool found = false;
    const qsizetype companiesBefore = m_companies.size();
    const qsizetype stocksBefore = m_stocks.size();
    QElapsedTimer step;
    step.start();
    Failure failure = attempt([&] {
        found = PageParser::parse(page, m_companies, m_stocks, [this] { m_idleTicks = 0; });
    });
    report.parseUs = step.nsecsElapsed() / 1000;
    report.blocks = int(m_companies.size() - companiesBefore);
    const QByteArray fingerprint = pageFingerprint(m_companies, companiesBefore, m_stocks, stocksBefore);
    if (failure.isEmpty()) {
        step.restart();
        failure = attempt([&] {
            report.suppliersStored = m_saver.SaveCompanies(&m_companies);
            report.rowsRefused = m_saver.lastRefused();
            report.stocksStored = m_saver.SaveStocks(&m_stocks);
            report.rowsRefused += m_saver.lastRefused();
        });
        report.saveUs = step.nsecsElapsed() / 1000;
    }
    if (!failure.isEmpty()) {
        fail(failure);
        // A failure that may heal (a team store that restarted, a lock held
        // too long) keeps the batches: they are saved again soon, and with
        // them any later page's.
        if (failure.halts || m_stopFlag)
            return;
        if (page.followedLink() >= 0) {
            // The next page is loading already: its save stores these rows too.
            adoptFollowedLink();
            return;
        }
        m_unsaved = UnsavedPage{done, report, page, found, fingerprint};
        waitToSaveAgain();
        return;
    }
    m_saveWaitMs = 0;
    finishPage(done, report, page, found, fingerprint);
}

void HarvestController::waitToSaveAgain()
{
    m_saveWaitMs = m_saveWaitMs > 0 ? qMin(2 * m_saveWaitMs, kLongestSaveWaitMs) : kFirstSaveWaitMs;
    m_saveRetry.start(m_saveWaitMs);
}

void HarvestController::saveAgain()
{
    if (!m_unsaved || m_stopFlag)
        return;
    UnsavedPage unsaved = *std::exchange(m_unsaved, std::nullopt);
    PageReport &report = unsaved.report;
    const Failure failure = attempt([&] {
        report.suppliersStored = m_saver.SaveCompanies(&m_companies);
        report.rowsRefused = m_saver.lastRefused();
        report.stocksStored = m_saver.SaveStocks(&m_stocks);
        report.rowsRefused += m_saver.lastRefused();
    });
    if (failure.halts) {
        fail(failure);
        return;
    }
    if (!failure.isEmpty()) {
        // Told once, when the page first failed; the wait grows.
        m_unsaved = std::move(unsaved);
        waitToSaveAgain();
        return;
    }
    m_saveWaitMs = 0;
    finishPage(unsaved.done, report, unsaved.page, unsaved.found, unsaved.fingerprint);
}

void HarvestController::finishPage(const Completion &done, const PageReport &report, const DomSnapshot &page,
                                   bool found, const QByteArray &fingerprint)
{
    if (done.ok && !found) {
        // Sent elsewhere, to a page without results: a verification page,
        // a sign-in, a notice. The page asked for is still to be had.
        if (SiteRefusal::endedElsewhere(done.outcome.requestedUrl, done.outcome.finalUrl)) {
            SiteRefusal refusal;
            refusal.kind = SiteRefusal::Redirected;
            refusal.address = done.outcome.requestedUrl;
            refusal.shownUrl = done.outcome.finalUrl;
            refusal.detail = QStringLiteral("页面被转到 %1").arg(SiteRefusal::whereTo(done.outcome.finalUrl));
            refuse(refusal);
            return;
        }
        // Waiting on a suspected verification page, the page is still
        // without results: the suspicion stands.
        if (m_pause && m_pause->refusal.kind == SiteRefusal::Suspected) {
            SiteRefusal refusal = m_pause->refusal;
            refusal.address = done.outcome.requestedUrl.isValid() ? done.outcome.requestedUrl : done.url;
            refuse(refusal);
            return;
        }
    }
    if (done.ok)
        answeredWell();
    if (done.ok && done.firstPage) {
        if (found) {
            m_commons->emptyRun.clear();
            m_commons->putBack.remove(m_currentModel);
            m_commons->holdsStock.remove(m_currentModel);
        } else if (!m_stopFlag && emptyRunSuspicious()) {
            return;
        }
    } else if (done.ok && !found) {
        // The model's pages ran out after its first: the run is broken.
        m_commons->emptyRun.clear();
    }
    bool repeated = false;
    if (found) {
        repeated = m_walk.contains(fingerprint);
        m_walk.insert(fingerprint);
        if (!m_seenPages.contains(fingerprint)) {
            m_seenPages.insert(fingerprint);
            m_reloads = 0;
        }
    }
    emit pageHandled(report);
    afterPage(found, repeated, page);
}

void HarvestController::afterPage(bool found, bool repeated, const DomSnapshot &page)
{
    if (m_stopFlag) {
        // Stopped while the page was read: its "下一页", clicked already,
        // is a page loading at Stop, parsed and saved when it completes.
        if (page.followedLink() >= 0)
            adoptFollowedLink();
        return;
    }
    // The model was left to another harvest while its page loaded: this
    // harvest holds none and waits for the queue.
    const bool heldNoModel = m_queue.isWaiting();
    const bool lastPage = m_commons->pageLimit > 0 && ++m_commons->pagesHandled >= m_commons->pageLimit;
    if (lastPage) {
        if (!found && !heldNoModel)
            fail(attempt([this] { m_queue.MarkModelRun(m_currentModel); }));
        stop();
        emit pageLimitReached();
        return;
    }
    if (heldNoModel) {
        if (m_retiring)
            fail(attempt([this] { retireNow(); }));
        return;
    }
    if (found) {
        // A page met before in this walk: its "下一页" leads round in a
        // circle, so the chain ends here and the watchdog takes over.
        if (repeated)
            return;
        const QList<DomLink> &links = page.links();
        for (int i = 0; i < links.size(); ++i) {
            if (links.at(i).innerText.contains(kNextPage)) {
                // One that leads to another host ends the chain: that host's
                // offers are not this site's stock.
                if (i == page.followedLink())
                    adoptFollowedLink(); // clicked by the read
                else if (staysOnSite(links.at(i)))
                    click(i, page.pageToken());
                return;
            }
        }
        return; // the last page of the chain: the watchdog takes over
    }
    fail(attempt([this] {
        m_queue.MarkModelRun(m_currentModel);
        goOnToNextModel();
    }));
}
