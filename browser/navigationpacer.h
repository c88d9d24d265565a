#pragma once

#include <QtGlobal>

#include <algorithm>
#include <deque>

// The engine silently drops a page's script-started navigations beyond 200
// in any 10 seconds. A harvest that follows "下一页" faster than that (a fast
// site, or the local demo site) would stall until its watchdog fires, so
// link clicks are spaced out to stay below the limit.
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
        qint64 at = nowMs;
        if (int(m_booked.size()) >= m_limit)
            at = std::max(at, m_booked[m_booked.size() - m_limit] + m_windowMs);
        m_booked.push_back(at);
        while (int(m_booked.size()) > m_limit)
            m_booked.pop_front();
        return at;
    }

    // True when a navigation wanted at `nowMs` would have to wait.
    bool wouldWait(qint64 nowMs) const
    {
        return int(m_booked.size()) >= m_limit && m_booked[m_booked.size() - m_limit] + m_windowMs > nowMs;
    }

private:
    int m_limit;
    qint64 m_windowMs;
    std::deque<qint64> m_booked; // start times of the last `limit` navigations
};
