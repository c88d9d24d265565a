#pragma once

#include <QtGlobal>

#include <algorithm>
#include <deque>

// The wait before an address the site refused is asked again, when the site
// names none: 5 s, then twice as long each time, up to 10 minutes; back to
// the first wait after the next good page.
//
// A site that counts its visitor's requests (a 429 or a 503 naming no
// wait) and let the harvest in again only after a longer wait than the
// first counts over a longer while, and counts the refused asks too: asked
// as early again, it refuses again for nothing and holds the harvest off
// the longer. The first wait after its next refusal is the one it answered
// after (30 s at most).
class RetryWait
{
public:
    static constexpr qint64 kFirstMs = 5000;
    static constexpr qint64 kLongestMs = 10 * 60 * 1000;
    static constexpr qint64 kLongestFirstMs = 30 * 1000;

    qint64 next()
    {
        const qint64 wait = m_nextMs;
        m_nextMs = std::min(m_nextMs * 2, kLongestMs);
        m_lastMs = wait;
        ++m_waits;
        return wait;
    }
    // The site answered again. `countedWaits`: the waits were for its count
    // of requests (see above).
    void answered(bool countedWaits = false)
    {
        if (countedWaits && m_waits > 1)
            m_firstMs = std::clamp(m_lastMs, kFirstMs, kLongestFirstMs);
        m_nextMs = m_firstMs;
        m_waits = 0;
    }
    // Back to the start, as if the site never refused.
    void reset()
    {
        m_firstMs = m_nextMs = kFirstMs;
        m_waits = 0;
    }
    // Waits taken since the last good page.
    int waits() const { return m_waits; }
    // The wait the next refusal starts with.
    qint64 firstMs() const { return m_firstMs; }

private:
    qint64 m_firstMs = kFirstMs;
    qint64 m_nextMs = kFirstMs;
    qint64 m_lastMs = 0;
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
// and after the site refused a page a pace below the one it refused.
//
// A refusal eases the pace at once, the way a polite crawler slows down: the
// interval doubles (1 s at least, 10 s at most) and each good page takes a
// fifth off again. Easing back to the setting would run straight into the
// site's limit once more, so a refusal without a wait of the site's own
// (no Retry-After) also leaves a floor the interval does not shrink below:
// the spacing at which the site refused plus a margin. That spacing is the
// larger of the interval in force and the mean time between the last good
// pages before the refusal and the refused one: with no interval, or pages
// slower than it, the pages' own time is what the site saw. A site counts
// requests over a while, so the mean is what it judged.
//
// A further refusal above the floor raises it at once (from the spacing then
// refused, which the interval doubled meanwhile brings up quickly from far
// below). The floor comes down only slowly while no refusal comes, a small
// step after each long run of good pages, so that a site that grew more
// lenient gets its pace back and the harvest probes for a faster pace rarely:
// from the margin down to the spacing refused last takes several hundred
// pages, and a probe that goes too far costs one refusal (and the light
// request that reads it). A site that refuses the probe again is likely as
// strict as it was: each probe refused waits twice as many pages for the
// next (kLowerAfterPages, then up to kLongestLowerAfterPages).
//
// A refusal with a Retry-After is the site naming its wait, not its pace:
// it eases the interval as above and leaves the floor, as does a refusal
// of the light request that asks again after a wait.
//
// Pages without results never speed the harvest up: they are the cheapest
// pages there are, and a site that stopped giving data (a soft block, a
// check shown in place of the results) answers them fastest. They count as
// requests the site saw, but do not shrink the interval nor lower the floor,
// and once a run of them outlasts the chain ends of a round of pages at once
// (kFreeEmptyPages) the pages go no faster than the recent pages with
// results did. A run of models the site withholds its data from (a
// suspicion, see EmptyRunWatch) is a refusal of the pace that sets the floor
// at once: found only after a run of empty pages, each costs many requests,
// so its floor grows by half each time at least.
//
// Nothing of this changes the pace before the first refusal: the interval is
// the setting. Times are of one monotonic clock (`nowMs`; tests pass a fake
// one).
class PagePace
{
public:
    static constexpr int kEasedFloorMs = 1000;
    static constexpr int kEasedLongestMs = 10000;
    static constexpr int kLongestSettingMs = 60000;
    // The floor stays this far (in %) above the spacing refused: enough that
    // a limit counted over a window of a few seconds is not met again by the
    // jitter of the pages' times, little enough that the harvest keeps
    // nearly nine tenths of the site's pace right after a refusal.
    static constexpr int kMarginPercent = 15;
    // After this many good pages in a row the floor comes down this much (in
    // %): five steps take the margin off, about 200 pages, and the next step
    // probes below the spacing refused last. At one probe's refusal per few
    // hundred pages fewer than one request in a hundred is refused.
    static constexpr int kLowerAfterPages = 40;
    static constexpr int kLongestLowerAfterPages = 16 * kLowerAfterPages;
    static constexpr int kLowerPercent = 3;
    // The spacing the site saw is the mean over this many good pages at most
    // (since the last refusal: the wait in between is no pace).
    static constexpr int kSpacingPages = 8;
    // Pages without results in a row that go at their own pace: the last
    // pages of the models under way (up to 8 at once) and a sold-out model
    // or two; a longer run goes at most at the pace of the pages with
    // results before it.
    static constexpr int kFreeEmptyPages = 10;
    // A run of pages without the site's data is found only after the run,
    // each costing many requests and maybe a chain cut short: its floor
    // grows by half each time at least, so that a site counting a few
    // requests in a window is met within a few runs. (No least floor: a
    // check shown for a while, not for the pace, would slow the harvest for
    // hundreds of pages after.)
    static constexpr int kWithheldGrowthPercent = 150;

    void setMinimumMs(int ms)
    {
        m_minimumMs = std::clamp(ms, 0, kLongestSettingMs);
        m_intervalMs = std::max(m_intervalMs, m_minimumMs);
    }
    int minimumMs() const { return m_minimumMs; }
    // The least interval the site's refusals leave; 0 before the first one
    // without a Retry-After.
    int floorMs() const { return m_floorMs; }
    // Good pages in a row before the floor comes down a step.
    int lowerAfterPages() const { return m_lowerAfterPages; }

    // The site refused a request at `nowMs`. `atPace`: a page loaded at the
    // pace, refused without a Retry-After; not so a refusal naming its wait,
    // nor the light request after a wait, which tells of the site's window
    // still full rather than of the pace.
    enum class Refusal {
        AtPace,   // a page refused without a wait of the site's own
        Wait,     // a wait the site named, or the light request after one
        Withheld, // pages in the site's layout without its data (a suspicion)
    };
    void refused(qint64 nowMs, bool atPace = true) { refused(nowMs, atPace ? Refusal::AtPace : Refusal::Wait); }
    void refused(qint64 nowMs, Refusal why)
    {
        // Refused again before two good pages since the last refusal: what
        // the site counted is the wait's own requests still in its window
        // (the refused ones, the light ones), not the pace.
        if (why == Refusal::AtPace && m_floorMs > 0 && m_pageTimes.size() < 2)
            why = Refusal::Wait;
        if (why != Refusal::Wait) {
            const qint64 spacing = std::max<qint64>(m_intervalMs, meanSpacingMs(nowMs));
            qint64 floor = spacing + spacing * kMarginPercent / 100;
            if (why == Refusal::Withheld)
                floor = std::max<qint64>(floor, qint64(m_floorMs) * kWithheldGrowthPercent / 100);
            // Refused below the floor a refusal set: a probe went too far.
            if (m_floorMs < m_floorSetMs)
                m_lowerAfterPages = std::min(2 * m_lowerAfterPages, kLongestLowerAfterPages);
            m_floorMs = m_floorSetMs = int(std::clamp<qint64>(floor, m_floorMs, kLongestSettingMs));
            m_goodRun = 0;
        }
        m_pageTimes.clear();
        m_resultTimes.clear();
        m_emptyRun = 0;
        const int doubled = std::clamp(m_intervalMs * 2, kEasedFloorMs, kEasedLongestMs);
        m_intervalMs = std::max({doubled, m_floorMs, m_minimumMs});
    }
    // A page came as the site has it, at `nowMs`, with or without results.
    void pageLoaded(qint64 nowMs, bool withResults = true)
    {
        m_pageTimes.push_back(nowMs);
        if (int(m_pageTimes.size()) > kSpacingPages)
            m_pageTimes.pop_front();
        if (!withResults) {
            ++m_emptyRun;
            return;
        }
        m_emptyRun = 0;
        m_resultTimes.push_back(nowMs);
        if (int(m_resultTimes.size()) > kSpacingPages)
            m_resultTimes.pop_front();
        if (m_floorMs > 0 && ++m_goodRun >= m_lowerAfterPages) {
            m_goodRun = 0;
            m_floorMs -= m_floorMs * kLowerPercent / 100;
        }
        const int least = std::max(m_floorMs, m_minimumMs);
        if (m_intervalMs <= least) {
            m_intervalMs = least;
            return;
        }
        const int shrunk = m_intervalMs - m_intervalMs / 5;
        // The last few milliseconds are not worth a page each.
        m_intervalMs = shrunk - least < 50 ? least : shrunk;
    }
    // The least time between two page loads now.
    int intervalMs() const
    {
        if (m_emptyRun < kFreeEmptyPages || m_resultTimes.size() < 2)
            return m_intervalMs;
        const qint64 resultSpacing = (m_resultTimes.back() - m_resultTimes.front()) / qint64(m_resultTimes.size() - 1);
        return int(std::clamp<qint64>(resultSpacing, m_intervalMs, kLongestSettingMs));
    }

private:
    // The mean time between the good pages kept and the refused one at
    // `nowMs`; 0 without a good page since the last refusal.
    qint64 meanSpacingMs(qint64 nowMs) const
    {
        if (m_pageTimes.empty())
            return 0;
        return std::max<qint64>(nowMs - m_pageTimes.front(), 0) / qint64(m_pageTimes.size());
    }

    int m_minimumMs = 0;
    int m_intervalMs = 0;
    int m_floorMs = 0; // 0: the site never refused the pace
    int m_floorSetMs = 0; // the floor as the last refusal set it
    int m_lowerAfterPages = kLowerAfterPages; // good pages before the floor comes down a step
    int m_goodRun = 0; // good pages since the floor last moved
    std::deque<qint64> m_pageTimes; // of the last good pages since a refusal
    std::deque<qint64> m_resultTimes; // of the last pages with results since a refusal
    int m_emptyRun = 0; // pages without results since the last with results
};
