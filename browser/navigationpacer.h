#pragma once

#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <memory>

// The engine silently drops a page's script-started navigations beyond 200
// in any 10 seconds. A harvest that follows "下一页" faster than that (a fast
// site, or the local demo site) would stall until its watchdog fires, so
// link clicks are spaced out to stay below the limit. A least interval
// between two page loads, where set, spaces navigations and clicks alike,
// and holds for every pacer that shares it (several pages of one harvest);
// the engine's limit is each page's own. Times are of one clock for all
// pacers that share an interval.
//
// A page load booked and not yet started is that pacer's turn: a load
// booked in its place (a newer navigation that replaces it, a reload)
// keeps the turn instead of taking a new one behind every other page's,
// so that pages asking again never push themselves back for good.
class NavigationPacer
{
public:
    explicit NavigationPacer(int limit = 190, qint64 windowMs = 10000)
        : m_limit(limit), m_windowMs(windowMs), m_spacing(std::make_shared<Spacing>()) {}

    // From now on the least interval, and the last load it is counted
    // from, are the ones of `other`.
    void shareIntervalWith(const NavigationPacer &other) { m_spacing = other.m_spacing; }

    // Books a navigation wanted at `nowMs` and returns the time at which it
    // may start: `nowMs` itself unless `limit` navigations already fall in
    // the window before it.
    qint64 reserve(qint64 nowMs)
    {
        qint64 at = spaced(nowMs);
        if (int(m_booked.size()) >= m_limit)
            at = std::max(at, m_booked[m_booked.size() - m_limit] + m_windowMs);
        m_booked.push_back(at);
        while (int(m_booked.size()) > m_limit)
            m_booked.pop_front();
        m_spacing->lastLoadMs = std::max(m_spacing->lastLoadMs, at);
        return at;
    }

    // Books a page load the browser starts itself (a navigation), which
    // only the least interval spaces. While this pacer's last load booked
    // has not started by `nowMs`, the new one replaces it and keeps its turn.
    qint64 reserveLoad(qint64 nowMs)
    {
        if (m_loadTurnMs > nowMs)
            return m_loadTurnMs;
        const qint64 at = spaced(nowMs);
        m_spacing->lastLoadMs = std::max(m_spacing->lastLoadMs, at);
        m_loadTurnMs = at;
        return at;
    }

    // A request of the site's made at `nowMs` outside the pages (a light
    // one that reads an answer's headers): the site counts it as it counts
    // a page, so the next load keeps the interval from it too.
    void noteRequest(qint64 nowMs) { m_spacing->lastLoadMs = std::max(m_spacing->lastLoadMs, nowMs); }

    // True when a navigation wanted at `nowMs` would have to wait.
    bool wouldWait(qint64 nowMs) const
    {
        return spaced(nowMs) > nowMs
            || (int(m_booked.size()) >= m_limit && m_booked[m_booked.size() - m_limit] + m_windowMs > nowMs);
    }

    // The least time between two page loads; 0: none.
    void setIntervalMs(qint64 ms) { m_spacing->intervalMs = std::max<qint64>(ms, 0); }
    qint64 intervalMs() const { return m_spacing->intervalMs; }

private:
    struct Spacing
    {
        qint64 intervalMs = 0;
        qint64 lastLoadMs = -1; // start of the last page load booked
    };

    qint64 spaced(qint64 nowMs) const
    {
        const Spacing &s = *m_spacing;
        return s.intervalMs > 0 && s.lastLoadMs >= 0 ? std::max(nowMs, s.lastLoadMs + s.intervalMs) : nowMs;
    }

    int m_limit;
    qint64 m_windowMs;
    std::shared_ptr<Spacing> m_spacing;
    std::deque<qint64> m_booked; // start times of the last `limit` navigations
    qint64 m_loadTurnMs = -1; // start of this pacer's last page load booked
};
