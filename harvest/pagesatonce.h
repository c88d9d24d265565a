#pragma once

#include <QtGlobal>

#include <deque>

// How many harvest pages run at once. Fixed (1 to 8) when the user set a number; otherwise it finds its own
// between 1 and 4 the way established crawlers tune their concurrency: it adds a page while the pages per second
// rise, takes one away when they don't, and takes one away when the site refuses.
//
// Only pages with results measure the rate: a page that comes back empty (the end of a model's chain, or a site
// that stopped giving data) is the cheapest page there is, and a harvest that gets nothing must not grow faster.
//
// The pages share one least interval between loads, so with N pages a page's turns come N intervals from each
// other, and a page beyond what the interval lets load only waits in line. Tuned, the number is therefore kept to
// what puts each page's turn within kTurnWithinMs: at an interval eased after refusals (up to 10 s) that is one
// page, and the number comes down as the interval grows, long before a page's wait could reach the watchdog's
// 20 s. Below that bound the pages still cover a site that takes that long to answer, which is all more pages
// give when the interval is what holds the loads back. A fixed number stays as the user set it; the watchdog does
// not count a page's wait for its turn either way.
//
// The tuned mode measures the rate in short windows, each at one level only. After a (re)start or a refusal a
// window opens on the first page handled (the time before it holds the engine starting or the pause), and it
// closes once it holds whole rounds of the running pages and lasted a little while. A level it stepped up to
// stays only when its window beats the one below clearly; otherwise the tuner steps back, and on down while a
// page fewer does as well. Once settled it tries its neighbours again now and then, or soon after the settled
// rate moved a lot.
class PagesAtOnceTuner
{
public:
    static constexpr int kMostFixed = 8;
    static constexpr int kLeastTuned = 1;
    // Tuned, it starts with two pages: a second page costs little where the processor is the bound, and over a
    // far site both first models get under way at once (the pages added later have time to catch up).
    static constexpr int kFirstTuned = 2;
    static constexpr int kMostTuned = 4;

    // A window holds whole rounds of the running pages, one page per page running at least: pages that started
    // together come back together, and a window cut between them reads too fast. It lasts at least this long,
    // so that a processor-bound harvest (a page every few tens of ms) is judged on enough pages to see through
    // the noise ...
    static constexpr qint64 kLeastWindowMs = 1000;
    // ... except while it climbs from its first window after a (re)start or after the pace moved a lot: every
    // second at one page of a far site costs pages, so a round of 300 ms will do. A climb that went too far on
    // noisy windows comes back down on the longer ones.
    static constexpr qint64 kQuickClimbWindowMs = 300;
    // One page more is worth keeping only when it brings at least this much more.
    static constexpr double kClearGain = 1.15;
    // A settled level tries one page more (at the top: one fewer) this often ...
    static constexpr qint64 kProbeEveryMs = 30000;
    // ... or soon when its rate moved by more than this part since it settled.
    static constexpr double kRateShift = 0.3;
    // After the site refused, no page is added for this long.
    static constexpr qint64 kHoldAfterRefusalMs = 60000;
    // pagesPerSecond() looks back this far, over at most this many pages.
    static constexpr qint64 kRateSpanMs = 5000;
    static constexpr int kRateMostPages = 128;
    // Tuned, each page's turn comes within this long of its last: pages at once times the least interval.
    static constexpr qint64 kTurnWithinMs = 5000;

    // 0: tuned; 1..8: fixed (out-of-range values are clamped; a caller validates user input itself).
    explicit PagesAtOnceTuner(int fixed = 0);
    bool isTuned() const;
    int pagesAtOnce() const;
    // A page was handled at `nowMs` (any monotonic clock in ms; tests pass a fake one); `withResults` when it
    // showed result blocks (only those measure the rate). True when pagesAtOnce() changed.
    bool pageHandled(qint64 nowMs, bool withResults = true);
    // The least interval between two page loads is now `ms` (0: none): tuned, the number comes down to what
    // keeps each page's turn within kTurnWithinMs, and does not climb above it. True when pagesAtOnce() changed.
    bool paceChanged(qint64 ms);
    // The most pages the tuner runs at the interval it was last told of.
    int mostTuned() const { return m_mostTuned; }
    // The site refused a page: one page fewer (tuned only, never below 1), the measures so far are void, and no
    // page is added again for a while. True when pagesAtOnce() changed.
    bool refused(qint64 nowMs);
    // The harvest (re)starts or goes on after a pause: time before `nowMs` does not count in any measure. The
    // number of pages stays (a harvest that should start again from one page takes a new tuner).
    void restart(qint64 nowMs);
    // The pages running are not pagesAtOnce() yet (a page taken away finishes its model first): the pages so
    // far measure no level, and the next page after them opens the window.
    void dropWindow() { voidWindow(); }
    // Pages per second over the last few seconds (for the progress the user sees, in fixed mode too); 0 before
    // two pages.
    double pagesPerSecond(qint64 nowMs) const;

private:
    // The rate of a finished window decides: one page more, one fewer, or stay. True when the level changed.
    bool judge(double rate, qint64 nowMs);
    void settle(double rate, qint64 nowMs);
    void setLevel(int level);
    // Forget the window under way; the next page handled opens a new one.
    void voidWindow();

    bool m_tuned = true;
    int m_level = kFirstTuned;
    int m_mostTuned = kMostTuned; // at the least interval in force

    // The window under way: opened by a page at m_windowOpenMs (-1: waiting for that page), m_windowPages since.
    qint64 m_windowOpenMs = -1;
    int m_windowPages = 0;

    // A level tried: one page added (Up) or taken away (Down), waiting for the new level's window to compare it
    // with m_rateBefore, the rate of the level it came from.
    enum class Probe { None, Up, Down };
    Probe m_probe = Probe::None;
    double m_rateBefore = 0;
    // Climbing on short windows (see kQuickClimbWindowMs).
    bool m_quickClimb = true;
    // The rate of the settled level when it settled; 0 until its first window.
    double m_settledRate = 0;
    qint64 m_nextProbeMs = 0;
    qint64 m_noClimbBeforeMs = 0;

    // The times of the latest pages handled, oldest first, for pagesPerSecond().
    std::deque<qint64> m_recentPages;
};
