#include "pagesatonce.h"

#include <algorithm>
#include <cmath>

PagesAtOnceTuner::PagesAtOnceTuner(int fixed)
    : m_tuned(fixed <= 0)
    , m_level(fixed <= 0 ? kFirstTuned : std::min(fixed, kMostFixed))
{
}

bool PagesAtOnceTuner::isTuned() const
{
    return m_tuned;
}

int PagesAtOnceTuner::pagesAtOnce() const
{
    return m_level;
}

bool PagesAtOnceTuner::pageHandled(qint64 nowMs, bool withResults)
{
    // Keep the last two pages however old, so that a slow harvest still shows a rate, falling while none comes.
    m_recentPages.push_back(nowMs);
    while (m_recentPages.size() > std::size_t(kRateMostPages)
           || (m_recentPages.size() > 2 && m_recentPages.front() < nowMs - kRateSpanMs))
        m_recentPages.pop_front();

    if (!m_tuned || !withResults)
        return false;
    if (m_windowOpenMs < 0) {
        // The first page after a (re)start, a refusal or one page fewer opens the window without counting: the
        // time up to it went to the engine starting, the pause, or pages sent out at the old level.
        m_windowOpenMs = nowMs;
        m_windowPages = 0;
        return false;
    }
    ++m_windowPages;
    const qint64 elapsedMs = nowMs - m_windowOpenMs;
    if (m_windowPages % m_level != 0 || elapsedMs < (m_quickClimb ? kQuickClimbWindowMs : kLeastWindowMs))
        return false;

    const double rate = m_windowPages * 1000.0 / double(elapsedMs);
    const int before = m_level;
    const bool changed = judge(rate, nowMs);
    if (m_level < before) {
        // The pages still out are spread as the higher level spread them and come back faster than the lower
        // level will: its window opens with the next page.
        voidWindow();
        return changed;
    }
    // One page more, or the same: the pages out now (the ones still out and the new ones) already come back as
    // the level will have them, so the next window opens with this page.
    m_windowOpenMs = nowMs;
    m_windowPages = 0;
    return changed;
}

bool PagesAtOnceTuner::judge(double rate, qint64 nowMs)
{
    switch (m_probe) {
    case Probe::Up:
        // m_rateBefore: the level below, measured just before this page was added.
        if (rate >= m_rateBefore * kClearGain) {
            if (m_level < m_mostTuned) {
                m_rateBefore = rate;
                setLevel(m_level + 1);
                return true;
            }
            settle(rate, nowMs);
            return false;
        }
        if (m_quickClimb) {
            // A short window may just have been unlucky: judge this level again on a long one.
            m_quickClimb = false;
            return false;
        }
        // The page added brought nothing worth its load on the site and the processor. Back down, and from
        // there on down while a page fewer does as well: the windows that led up here may have been off (the
        // first pages of a harvest are slower, say).
        m_probe = Probe::Down;
        m_rateBefore = rate;
        setLevel(m_level - 1);
        return true;
    case Probe::Down:
        // m_rateBefore: the level above, measured just before its page was taken away.
        if (m_rateBefore >= rate * kClearGain) {
            settle(m_rateBefore, nowMs);
            setLevel(m_level + 1);
            return true;
        }
        if (m_level > kLeastTuned) {
            m_rateBefore = rate;
            setLevel(m_level - 1);
            return true;
        }
        settle(rate, nowMs);
        return false;
    case Probe::None:
        break;
    }

    if (m_settledRate <= 0)
        m_settledRate = rate;
    if (std::abs(rate - m_settledRate) > kRateShift * m_settledRate) {
        // The site or the machine changed: try the neighbours from the next window, measured at the new pace,
        // and as quickly as after a start.
        m_settledRate = rate;
        m_nextProbeMs = nowMs;
        m_quickClimb = true;
        return false;
    }
    if (nowMs < m_nextProbeMs || nowMs < m_noClimbBeforeMs)
        return false;
    // One page more where it may, else one fewer: the top level is checked now and then too.
    m_rateBefore = rate;
    if (m_level < m_mostTuned) {
        m_probe = Probe::Up;
        setLevel(m_level + 1);
        return true;
    }
    if (m_level > kLeastTuned) {
        // Only a climb is worth short windows.
        m_quickClimb = false;
        m_probe = Probe::Down;
        setLevel(m_level - 1);
        return true;
    }
    return false;
}

void PagesAtOnceTuner::settle(double rate, qint64 nowMs)
{
    m_probe = Probe::None;
    m_quickClimb = false;
    m_settledRate = rate;
    m_nextProbeMs = nowMs + kProbeEveryMs;
}

bool PagesAtOnceTuner::refused(qint64 nowMs)
{
    if (!m_tuned)
        return false;
    const int before = m_level;
    setLevel(m_level - 1);
    voidWindow();
    m_probe = Probe::None;
    m_quickClimb = false;
    m_settledRate = 0;
    m_noClimbBeforeMs = nowMs + kHoldAfterRefusalMs;
    // The cut came from the site, not from a measure: try again as soon as the hold is over.
    m_nextProbeMs = m_noClimbBeforeMs;
    return m_level != before;
}

bool PagesAtOnceTuner::paceChanged(qint64 ms)
{
    const int most = ms <= 0 ? kMostTuned : int(std::clamp<qint64>(kTurnWithinMs / ms, kLeastTuned, kMostTuned));
    if (most == m_mostTuned)
        return false;
    m_mostTuned = most;
    if (!m_tuned || m_level <= most)
        return false; // a higher bound is climbed to as any level is, by measure
    // The pages beyond the bound only wait in line: what was measured of the level is void.
    setLevel(most);
    m_probe = Probe::None;
    m_settledRate = 0;
    return true;
}

void PagesAtOnceTuner::restart(qint64 nowMs)
{
    m_recentPages.clear();
    voidWindow();
    // The level stays (it suited the site a moment ago), but what was measured before may not hold any more:
    // measure it again and try the neighbours. A hold after a refusal stays: the site has not forgotten.
    m_probe = Probe::None;
    m_quickClimb = true;
    m_settledRate = 0;
    m_nextProbeMs = nowMs;
}

double PagesAtOnceTuner::pagesPerSecond(qint64 nowMs) const
{
    auto first = std::lower_bound(m_recentPages.begin(), m_recentPages.end(), nowMs - kRateSpanMs);
    const auto latestTwo = m_recentPages.size() < 2 ? m_recentPages.begin() : m_recentPages.end() - 2;
    first = std::min(first, latestTwo);
    const auto pages = m_recentPages.end() - first;
    if (pages < 2 || nowMs <= *first)
        return 0;
    return double(pages - 1) * 1000.0 / double(nowMs - *first);
}

void PagesAtOnceTuner::setLevel(int level)
{
    const int clamped = std::clamp(level, kLeastTuned, m_mostTuned);
    if (clamped != m_level)
        voidWindow();
    m_level = clamped;
}

void PagesAtOnceTuner::voidWindow()
{
    m_windowOpenMs = -1;
    m_windowPages = 0;
}
