#include "sitepushback.h"

#include "harvestbrowser.h"
#include "modelwalk.h"
#include "pagerequests.h"
#include "pageverdict.h"

#include <QDeadlineTimer>
#include <QPointer>

namespace {

// The shortest wait before a refused address is asked again, whatever the
// site names: an answer of "Retry-After: 0" is no reason to hammer it.
constexpr qint64 kShortestRetryMs = 1000;

qint64 nowMs()
{
    return QDeadlineTimer::current().deadline();
}

} // namespace

SitePushback::SitePushback(HarvestBrowser &browser, std::shared_ptr<HarvestCommons> commons, ModelWalk &walk,
                           PageRequests &requests, const bool &stopped, QObject *parent)
    : QObject(parent),
      m_browser(browser),
      m_commons(std::move(commons)),
      m_walk(walk),
      m_requests(requests),
      m_stopped(stopped)
{
    m_retry.setSingleShot(true);
    // A coarse timer may fire a twentieth early: never before the site's time.
    m_retry.setTimerType(Qt::PreciseTimer);
    connect(&m_retry, &QTimer::timeout, this, &SitePushback::retry);
}

void SitePushback::applyPace()
{
    m_browser.setPageInterval(m_commons->pace.intervalMs());
}

void SitePushback::ease(const SiteRefusal &refusal, bool checked)
{
    // A status refusal tells of the pace (429, 503: a site that counts its
    // visitor's requests), and so does a run of pages the site withheld its
    // data from, found when the run began (not while it is asked again); a
    // light request after a wait is refused for the site's window, not for
    // the pace, and a connection that drops or a redirect says nothing of it.
    PagePace::Refusal why = PagePace::Refusal::Wait;
    if (refusal.kind == SiteRefusal::HttpStatus && !refusal.retryAfterMs && !checked)
        why = PagePace::Refusal::AtPace;
    else if (refusal.kind == SiteRefusal::Suspected && !checked && !m_pause)
        why = PagePace::Refusal::Withheld;
    m_commons->pace.refused(nowMs(), why);
    applyPace();
}

bool SitePushback::readsWait(const SiteRefusal &refusal, bool checked) const
{
    return !checked && refusal.kind == SiteRefusal::HttpStatus && !m_requests.isHeld() && !refusal.retryAfterMs
           && !refusal.address.isEmpty() && !m_namedNoWait;
}

void SitePushback::count(const SiteRefusal &refusal, bool checked, bool readWait)
{
    // A refusal whose wait is read first eases the pace once it is known
    // whether the site named one (its pace or its wait).
    if (!m_requests.isHeld() && !readWait)
        ease(refusal, checked);
    if (!refusal.address.isEmpty() && refusal.address == m_refusedAddress) {
        ++m_addressRefusals;
    } else {
        m_refusedAddress = refusal.address;
        m_addressRefusals = 1;
    }
}

void SitePushback::record(const SiteRefusal &refusal)
{
    if (!m_pause)
        m_pausedSince.start();
    m_pause = HarvestPause{refusal, m_walk.model(), 0, QDateTime::currentDateTime()};
}

void SitePushback::checkHeaders(const QUrl &address, std::function<void(const HeaderCheckAnswer &)> answer)
{
    m_checking = true;
    QPointer<SitePushback> self(this);
    m_browser.checkHeaders(address, [self, answer = std::move(answer)](const HeaderCheckAnswer &heard) {
        if (!self || !self->m_checking)
            return;
        self->m_checking = false;
        answer(heard);
    });
}

void SitePushback::refuse(const SiteRefusal &refusal, bool checked)
{
    const bool readWait = readsWait(refusal, checked);
    m_requests.drop();
    count(refusal, checked, readWait);
    m_walk.trialFailed();
    if (m_stopped) {
        // Stopped meanwhile: nothing waits, and Start asks again at once.
        if (readWait)
            ease(refusal, false);
        record(refusal);
        return;
    }
    if (!readWait) {
        pauseFor(refusal);
        return;
    }
    // The engine keeps the answer's headers to itself: one light request
    // reads the wait the site names, if any. The harvest waits already.
    record(refusal);
    m_uneased = true;
    checkHeaders(refusal.address, [this, named = refusal](const HeaderCheckAnswer &answer) mutable {
        if (answer.answered && answer.status >= 400) {
            named.retryAfterMs = RetryAfter::parse(answer.retryAfter, QDateTime::currentDateTimeUtc());
            m_namedNoWait = !named.retryAfterMs;
        }
        m_uneased = false;
        ease(named, false);
        pauseFor(named);
    });
}

void SitePushback::pauseFor(SiteRefusal refusal)
{
    // A suspicion asked on another model's page tries the site already.
    const bool probed = refusal.kind == SiteRefusal::Suspected && refusal.probe.isValid();
    const bool passOverDue = m_addressRefusals >= kPassOverTries || m_walk.onLastTry();
    if (passOverDue && !probed && !m_walk.onTrial() && !m_walk.queueWaits()) {
        // The model's own pages may be what fails: the next model is tried.
        // Should it load, this one is asked once more, and passed over this
        // cycle, unmarked, only when refused on that last try as well (see
        // ModelWalk::trialAnswered()). A suspected verification page is the
        // site's, not the model's.
        bool trying = false;
        const HarvestFailure failure = HarvestFailure::of(
            [&] { trying = m_walk.beginPassOverTrial(refusal.standsWithoutResults()); });
        if (!failure.isEmpty())
            emit failed(failure);
        if (failure.halts())
            return;
        if (trying) {
            if (!m_walk.queueWaits())
                emit modelTaken(m_walk.model());
            // A queue that waits for other harvests names no model: the next
            // try asks it again.
            refusal.address = m_walk.queueWaits() ? QUrl() : QUrl(m_walk.firstPageAddress(), QUrl::TolerantMode);
            m_refusedAddress = refusal.address;
            m_addressRefusals = 0;
        }
    }
    wait(refusal);
}

void SitePushback::wait(const SiteRefusal &refusal)
{
    if (!m_pause)
        m_pausedSince.start();
    HarvestPause pause;
    pause.refusal = refusal;
    pause.model = m_walk.model();
    pause.waitMs = refusal.retryAfterMs ? qMax(*refusal.retryAfterMs, kShortestRetryMs) : m_retryWait.next();
    pause.retryAt = QDateTime::currentDateTime().addMSecs(pause.waitMs);
    m_pause = pause;
    if (m_stopped)
        return;
    m_retry.start(int(pause.waitMs));
    emit paused(pause);
}

void SitePushback::retry()
{
    if (!m_pause || m_stopped)
        return;
    if (m_requests.isHeld()) {
        // Asked once another page's ask has had its answer (the hold's end).
        m_requests.dropHeld();
        return;
    }
    const SiteRefusal refusal = m_pause->refusal;
    if (refusal.kind == SiteRefusal::Suspected && refusal.probe.isValid()) {
        // Whether the site gives data again, told by a model that had it.
        const QString probe = refusal.probe.toString(QUrl::FullyEncoded);
        const HarvestFailure failure = HarvestFailure::of([&] { m_requests.load(probe, false, true); });
        if (failure.halts())
            emit failed(failure);
        return;
    }
    if (refusal.kind != SiteRefusal::HttpStatus || refusal.address.isEmpty()) {
        loadRefused(refusal.address);
        return;
    }
    // A site that refused with a status is asked with a light request until
    // it answers: each answer names its own wait, which the engine's would
    // not tell. The page itself is loaded once the site answers.
    checkHeaders(refusal.address, [this, refusal](const HeaderCheckAnswer &heard) {
        if (m_stopped || !m_pause)
            return;
        if (const std::optional<SiteRefusal> still = PageClassifier::stillRefused(heard, refusal)) {
            if (still->kind == SiteRefusal::HttpStatus)
                m_namedNoWait = !still->retryAfterMs;
            refuse(*still, true);
        }
        else
            loadRefused(refusal.address);
    });
}

void SitePushback::loadRefused(const QUrl &address)
{
    if (address.isEmpty()) {
        emit modelDue(); // no model was this page's
        return;
    }
    const QString text = address.toString(QUrl::FullyEncoded);
    const HarvestFailure failure = HarvestFailure::of([&] { m_requests.load(text, m_walk.isFirstPage(address)); });
    if (failure.halts())
        emit failed(failure);
}

void SitePushback::answered(bool withResults)
{
    const int interval = m_commons->pace.intervalMs();
    m_commons->pace.pageLoaded(nowMs(), withResults);
    if (m_commons->pace.intervalMs() != interval)
        applyPace();
    if (m_addressRefusals) {
        m_addressRefusals = 0;
        m_refusedAddress.clear();
    }
    if (const std::optional<QByteArray> passedOver = m_walk.trialAnswered())
        emit modelPassedOver(*passedOver);
    if (!m_pause)
        return;
    m_retryWait.answered(m_pause->refusal.countsRequests());
    m_pause.reset();
    emit resumed(m_pausedSince.elapsed());
}

void SitePushback::cancel()
{
    m_retry.stop();
    if (m_checking) {
        m_checking = false;
        m_browser.cancelHeaderCheck();
    }
    if (m_uneased && m_pause) {
        // Its wait is not known: the refusal counts as the site's pace.
        m_uneased = false;
        ease(m_pause->refusal, false);
    }
}
