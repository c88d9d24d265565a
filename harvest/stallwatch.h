#pragma once

#include <QtGlobal>

// The watchdog's count of a harvest page that stands still: ticks (one a
// second) without progress before the current model's first page is
// loaded again, and ticks a page may take to be read before its renderer
// counts as hung. The parser's progress through a page resets the count.
class StallWatch
{
public:
    static constexpr int kLimit = 20; // ticks without progress before a reload
    // Ticks between two questions to a team store's queue that waits for
    // other harvests.
    static constexpr int kWaitingPollTicks = 1;
    // Ticks a page may take to be read (its scripts may keep the renderer
    // busy) before its renderer counts as hung and the page is reloaded.
    static constexpr int kReadLimit = 60;

    enum class Step {
        None,       // nothing is due
        Reload,     // the page stood still: load the model's first page again
        ReadHung,   // the read never answered: the page goes, and is reloaded
    };

    // One tick; `reading` while a completed page is read, `queueWaits`
    // while the rest of the cycle is in other harvests' hands (the queue
    // is then asked again each round).
    Step tick(bool reading, bool queueWaits)
    {
        if (reading)
            return ++m_readTicks > kReadLimit ? Step::ReadHung : Step::None;
        ++m_idleTicks;
        if (m_idleTicks > (queueWaits ? kWaitingPollTicks : kLimit)) {
            m_idleTicks = 0;
            return Step::Reload;
        }
        return Step::None;
    }
    // The parser got on with a page.
    void progressed() { m_idleTicks = 0; }
    // A read of a page begins, or a reload made one moot.
    void readStarted() { m_readTicks = 0; }
    qint32 idleTicks() const { return m_idleTicks; }

private:
    qint32 m_idleTicks = 0; // idleticks
    int m_readTicks = 0;
};
