// The harvest's answer to a site that pushes back: the wait after a refused
// page and its end, passing over a model whose pages keep failing, and the
// watch for a verification page shown in place of the results.
#include "harvestcontroller.h"

#include "database.h"
#include "gbktext.h"
#include "modelqueue.h"

#include <QPointer>
#include <QTime>

namespace {

// The shortest wait before a refused address is asked again, whatever the
// site names: an answer of "Retry-After: 0" is no reason to hammer it.
constexpr qint64 kShortestRetryMs = 1000;

// Caches of per-model answers stay small on a queue of any size.
constexpr qsizetype kLargestCache = 10000;

} // namespace

QString HarvestPause::durationText(qint64 ms)
{
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 秒").arg(seconds);
    if (seconds % 60 == 0)
        return QStringLiteral("%1 分钟").arg(seconds / 60);
    return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}

QString HarvestPause::line() const
{
    QString text = QStringLiteral("采集暂停：%1；%2 再试（%3后）")
                       .arg(refusal.reason(), retryAt.time().toString(QStringLiteral("HH:mm:ss")),
                            durationText(waitMs));
    if (!Gbk::isBlank(model))
        text += QStringLiteral("，型号：%1").arg(Gbk::toUnicode(model));
    return text;
}

QString HarvestPause::resumedLine(qint64 pausedMs)
{
    return QStringLiteral("采集继续：网站已恢复应答（暂停了 %1）").arg(durationText(pausedMs));
}

QString HarvestPause::passedOverLine(const QByteArray &model)
{
    return QStringLiteral("本轮跳过型号：%1（页面多次未能加载，而其他型号可以加载；未记为采集过）")
        .arg(Gbk::toUnicode(model));
}

void HarvestController::setPageInterval(int ms)
{
    m_commons->pace.setMinimumMs(ms);
    m_browser.setPageInterval(m_commons->pace.intervalMs());
}

void HarvestController::cancelPauseWork()
{
    m_retryTimer.stop();
    if (m_checking) {
        m_checking = false;
        m_browser.cancelHeaderCheck();
    }
}

void HarvestController::refuse(SiteRefusal refusal, bool checked)
{
    m_awaited = 0;
    // One wave of refusals eases the pace once: a page held meanwhile was
    // refused with the page that asks the site again.
    if (!m_held) {
        m_commons->pace.refused();
        m_browser.setPageInterval(m_commons->pace.intervalMs());
    }
    if (!refusal.address.isEmpty() && refusal.address == m_refusedAddress) {
        ++m_addressRefusals;
    } else {
        m_refusedAddress = refusal.address;
        m_addressRefusals = 1;
    }
    if (m_passOverTrial && m_passOverTrial->model != m_currentModel) {
        // The model tried in place of the one passed over fails as well:
        // the site fails every model, and nobody is passed over.
        m_queue.takeBack(m_passOverTrial->row);
        m_passOverTrial.reset();
    }
    if (m_stopFlag) {
        // Stopped meanwhile: nothing waits, and Start asks again at once.
        if (!m_pause)
            m_pausedSince.start();
        m_pause = HarvestPause{refusal, m_currentModel, 0, QDateTime::currentDateTime()};
        return;
    }
    if (refusal.kind == SiteRefusal::HttpStatus && !checked && !m_held && !refusal.retryAfterMs
        && !refusal.address.isEmpty()) {
        // The engine keeps the answer's headers to itself: one light request
        // reads the wait the site names, if any. The harvest waits already.
        if (!m_pause)
            m_pausedSince.start();
        m_pause = HarvestPause{refusal, m_currentModel, 0, QDateTime::currentDateTime()};
        m_checking = true;
        QPointer<HarvestController> self(this);
        m_browser.checkHeaders(refusal.address, [self, refusal](const HeaderCheckAnswer &answer) mutable {
            if (!self || !self->m_checking)
                return;
            self->m_checking = false;
            if (answer.answered && answer.status >= 400)
                refusal.retryAfterMs = RetryAfter::parse(answer.retryAfter, QDateTime::currentDateTimeUtc());
            self->pauseFor(refusal);
        });
        return;
    }
    pauseFor(refusal);
}

void HarvestController::pauseFor(SiteRefusal refusal)
{
    if (m_addressRefusals >= kPassOverTries && !m_passOverTrial && !m_queue.isWaiting()) {
        // The model's own pages may be what fails: the next model is tried.
        // Should it load, this one is passed over this cycle, unmarked.
        if (const std::optional<qint64> row = m_queue.handedRow()) {
            const ModelQueue::Handed trial{*row, m_currentModel};
            m_queue.passOver(trial.row);
            const Failure failure = tryTakeNextModel();
            if (!failure.isEmpty()) {
                m_queue.takeBack(trial.row);
                fail(failure);
                if (failure.halts)
                    return;
            } else if (m_currentModel != trial.model) {
                m_passOverTrial = trial;
                // A suspected verification page is the site's, not the
                // model's: once another model shows results, the model is
                // asked again in its turn.
                m_trialTakesBack = refusal.kind == SiteRefusal::Suspected;
                // A queue that waits for other harvests names no model: the
                // next try asks it again.
                refusal.address = m_queue.isWaiting()
                    ? QUrl()
                    : QUrl(modelPageAddress(m_siteUrl, m_currentModel), QUrl::TolerantMode);
                m_refusedAddress = refusal.address;
                m_addressRefusals = 0;
            } else {
                m_queue.takeBack(trial.row);
            }
        }
    }
    enterPause(refusal);
}

void HarvestController::enterPause(const SiteRefusal &refusal)
{
    if (!m_pause)
        m_pausedSince.start();
    HarvestPause pause;
    pause.refusal = refusal;
    pause.model = m_currentModel;
    pause.waitMs = refusal.retryAfterMs ? qMax(*refusal.retryAfterMs, kShortestRetryMs) : m_retryWait.next();
    pause.retryAt = QDateTime::currentDateTime().addMSecs(pause.waitMs);
    m_pause = pause;
    if (m_stopFlag)
        return;
    m_retryTimer.start(int(pause.waitMs));
    emit paused(pause);
}

void HarvestController::retryRefused()
{
    if (!m_pause || m_stopFlag)
        return;
    if (m_held) {
        // Asked once another page's ask has had its answer (release()).
        m_heldStep = nullptr;
        return;
    }
    const SiteRefusal refusal = m_pause->refusal;
    const QUrl address = refusal.address;
    if (refusal.kind != SiteRefusal::HttpStatus || address.isEmpty()) {
        loadRefused(address);
        return;
    }
    // A site that refused with a status is asked with a light request until
    // it answers: each answer names its own wait, which the engine's would
    // not tell. The page itself is loaded once the site answers.
    m_checking = true;
    QPointer<HarvestController> self(this);
    m_browser.checkHeaders(address, [self, refusal, address](const HeaderCheckAnswer &answer) {
        if (!self || !self->m_checking)
            return;
        self->m_checking = false;
        if (self->m_stopFlag || !self->m_pause)
            return;
        SiteRefusal again = refusal;
        again.shownUrl = address;
        if (!answer.answered) {
            again.kind = SiteRefusal::Unreachable;
            again.status = 0;
            again.retryAfterMs.reset();
            again.detail = SiteRefusal::connectionDetail(answer.errorText);
            self->refuse(again, true);
            return;
        }
        if (answer.status >= 400) {
            again.status = answer.status;
            again.retryAfterMs = RetryAfter::parse(answer.retryAfter, QDateTime::currentDateTimeUtc());
            self->refuse(again, true);
            return;
        }
        if (answer.status >= 300 && answer.location.isValid() && SiteRefusal::comparable(answer.location) != SiteRefusal::comparable(address)) {
            again.kind = SiteRefusal::Redirected;
            again.status = 0;
            again.retryAfterMs.reset();
            again.shownUrl = answer.location;
            again.detail = QStringLiteral("页面被转到 %1").arg(SiteRefusal::whereTo(answer.location));
            self->refuse(again, true);
            return;
        }
        self->loadRefused(address);
    });
}

void HarvestController::loadRefused(const QUrl &address)
{
    if (address.isEmpty()) {
        // No model was this harvest's: the queue is asked again.
        fail(attempt([this] { loadCurrentModel(true); }));
        return;
    }
    const QString text = address.toString(QUrl::FullyEncoded);
    m_onFirstPage = text == modelPageAddress(m_siteUrl, m_currentModel)
        || SiteRefusal::comparable(address) == SiteRefusal::comparable(QUrl(modelPageAddress(m_siteUrl, m_currentModel), QUrl::TolerantMode));
    haltOn(attempt([this, &text] { request(text); }));
}

void HarvestController::answeredWell()
{
    const int interval = m_commons->pace.intervalMs();
    m_commons->pace.pageLoaded();
    if (m_commons->pace.intervalMs() != interval)
        m_browser.setPageInterval(m_commons->pace.intervalMs());
    if (m_addressRefusals) {
        m_addressRefusals = 0;
        m_refusedAddress.clear();
    }
    if (m_passOverTrial) {
        const ModelQueue::Handed trial = *m_passOverTrial;
        m_passOverTrial.reset();
        if (m_trialTakesBack)
            m_queue.takeBack(trial.row);
        else
            emit modelPassedOver(trial.model);
    }
    if (m_pause) {
        m_retryWait.reset();
        m_pause.reset();
        emit resumed(m_pausedSince.elapsed());
    }
}

bool HarvestController::emptyRunSuspicious()
{
    if (!m_stockCheck || m_emptyRunLimit <= 0 || Gbk::isBlank(m_currentModel))
        return false;
    m_commons->emptyRun.append({m_queue.handedRow().value_or(-1), m_currentModel});
    while (m_commons->emptyRun.size() > m_emptyRunLimit)
        m_commons->emptyRun.removeFirst();
    if (m_commons->emptyRun.size() < m_emptyRunLimit)
        return false;
    if (m_commons->holdsStock.size() > kLargestCache)
        m_commons->holdsStock.clear();
    int holding = 0;
    try {
        for (const ModelQueue::Handed &h : std::as_const(m_commons->emptyRun)) {
            // A model put back once and still without results is what it seems.
            if (m_commons->putBack.contains(h.model))
                continue;
            auto known = m_commons->holdsStock.constFind(h.model);
            if (known == m_commons->holdsStock.cend())
                known = m_commons->holdsStock.insert(h.model, m_stockCheck(h.model));
            if (*known)
                ++holding;
        }
    } catch (const DbError &) {
        // The store cannot tell now: the pages are taken as they are.
        return false;
    }
    if (holding * 2 <= m_commons->emptyRun.size())
        return false;
    // The site shows something else in place of its results. The models
    // marked in this run are due again; the last one is not marked yet.
    const QList<ModelQueue::Handed> run = std::exchange(m_commons->emptyRun, {});
    if (m_commons->putBack.size() > kLargestCache)
        m_commons->putBack.clear();
    for (const ModelQueue::Handed &h : run)
        m_commons->putBack.insert(h.model);
    const Failure failure = attempt([this, &run] { m_queue.putBack(run.mid(0, run.size() - 1)); });
    if (!failure.isEmpty()) {
        fail(failure);
        if (failure.halts)
            return true;
    }
    SiteRefusal refusal;
    refusal.kind = SiteRefusal::Suspected;
    refusal.address = QUrl(modelPageAddress(m_siteUrl, m_currentModel), QUrl::TolerantMode);
    refusal.shownUrl = refusal.address;
    refusal.detail = QStringLiteral("最近 %1 个型号的首页都没有结果，库存中却有其中 %2 个型号的货；这些型号已重新记为未采集")
                         .arg(run.size())
                         .arg(holding);
    refuse(refusal);
    return true;
}
