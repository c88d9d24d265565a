#pragma once

#include <QtGlobal>

#include <algorithm>

// The wait before an address the site refused is asked again, when the site
// names none: 5 s, then twice as long each time, up to 10 minutes; back to
// the start after the next good page.
class RetryWait
{
public:
    static constexpr qint64 kFirstMs = 5000;
    static constexpr qint64 kLongestMs = 10 * 60 * 1000;

    qint64 next()
    {
        const qint64 wait = m_nextMs;
        m_nextMs = std::min(m_nextMs * 2, kLongestMs);
        ++m_waits;
        return wait;
    }
    void reset()
    {
        m_nextMs = kFirstMs;
        m_waits = 0;
    }
    // Waits taken since the last good page.
    int waits() const { return m_waits; }

private:
    qint64 m_nextMs = kFirstMs;
    int m_waits = 0;
};

// The wait before a step the store failed in a way that may heal (a page's
// save, a model's mark) is tried again: 0.25 s, then twice as long each
// time, up to 8 s, so that a store back after a restart costs about the
// restart; back to the start once the store takes one.
class StoreWait
{
public:
    static constexpr int kFirstMs = 250;
    static constexpr int kLongestMs = 8000;

    int next()
    {
        m_lastMs = m_lastMs > 0 ? std::min(2 * m_lastMs, kLongestMs) : kFirstMs;
        return m_lastMs;
    }
    void reset() { m_lastMs = 0; }

private:
    int m_lastMs = 0;
};

// The least time between two page loads of the harvest: the user's setting,
// eased for a while after the site refused, the way a polite crawler slows
// down: each refusal doubles it (1 s at least, 10 s at most), and each good
// page takes a fifth off again until the setting is reached.
class PagePace
{
public:
    static constexpr int kEasedFloorMs = 1000;
    static constexpr int kEasedLongestMs = 10000;
    static constexpr int kLongestSettingMs = 60000;

    void setMinimumMs(int ms)
    {
        m_minimumMs = std::clamp(ms, 0, kLongestSettingMs);
        m_intervalMs = std::max(m_intervalMs, m_minimumMs);
    }
    int minimumMs() const { return m_minimumMs; }

    void refused()
    {
        const int doubled = std::clamp(m_intervalMs * 2, kEasedFloorMs, kEasedLongestMs);
        m_intervalMs = std::max(doubled, m_minimumMs);
    }
    void pageLoaded()
    {
        if (m_intervalMs <= m_minimumMs)
            return;
        const int shrunk = m_intervalMs - m_intervalMs / 5;
        // The last few milliseconds are not worth a page each.
        m_intervalMs = shrunk - m_minimumMs < 50 ? m_minimumMs : shrunk;
    }
    int intervalMs() const { return m_intervalMs; }

private:
    int m_minimumMs = 0;
    int m_intervalMs = 0;
};
