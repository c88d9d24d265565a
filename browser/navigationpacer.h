#pragma once

#include <QtGlobal>

#include <algorithm>
#include <deque>

// The engine silently drops a page's script-started navigations beyond 200
// in any 10 seconds. A harvest that follows "下一页" faster than that (a fast
// site, or the local demo site) would stall until its watchdog fires, so
// link clicks are spaced out to stay below the limit. A least interval
// between two page loads, where set, spaces navigations and clicks alike.
class NavigationPacer
{
public:
    explicit NavigationPacer(int limit = 190, qint64 windowMs = 10000)
        : m_limit(limit), m_windowMs(windowMs) {}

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
        m_lastLoadMs = at;
        return at;
    }

    // Books a page load the browser starts itself (a navigation), which
    // only the least interval spaces.
    qint64 reserveLoad(qint64 nowMs)
    {
        m_lastLoadMs = spaced(nowMs);
        return m_lastLoadMs;
    }

    // True when a navigation wanted at `nowMs` would have to wait.
    bool wouldWait(qint64 nowMs) const
    {
        return spaced(nowMs) > nowMs
            || (int(m_booked.size()) >= m_limit && m_booked[m_booked.size() - m_limit] + m_windowMs > nowMs);
    }

    // The least time between two page loads; 0: none.
    void setIntervalMs(qint64 ms) { m_intervalMs = std::max<qint64>(ms, 0); }
    qint64 intervalMs() const { return m_intervalMs; }

private:
    qint64 spaced(qint64 nowMs) const
    {
        return m_intervalMs > 0 && m_lastLoadMs >= 0 ? std::max(nowMs, m_lastLoadMs + m_intervalMs) : nowMs;
    }

    int m_limit;
    qint64 m_windowMs;
    qint64 m_intervalMs = 0;
    qint64 m_lastLoadMs = -1; // start of the last page load booked
    std::deque<qint64> m_booked; // start times of the last `limit` navigations
};
