#pragma once

#include "harvestpool.h"

class QSettings;

// The harvest's settings the user keeps across starts: the least time
// between two page loads, the run of models without results after which the
// site is taken to show a verification page, and how many pages the harvest
// loads at once (0: the harvest finds its own number).
struct HarvestSettings
{
    static constexpr int kLongestPageInterval = 60000;
    static constexpr int kLargestEmptyRun = 1000;
    static constexpr int kMostPagesAtOnce = PagesAtOnceTuner::kMostFixed;

    int pageIntervalMs = 0;
    int emptyRunLimit = HarvestController::kDefaultEmptyRun; // 0: not watched
    int pagesAtOnce = 0; // 0: tuned by the harvest

    // What `store` holds; a value missing or no number is its default, one
    // out of range its nearest bound (the file may have been edited).
    static HarvestSettings load(QSettings &store);
    void save(QSettings &store) const;
    void applyTo(HarvestPool &controller) const;

    bool operator==(const HarvestSettings &other) const
    {
        return pageIntervalMs == other.pageIntervalMs && emptyRunLimit == other.emptyRunLimit
            && pagesAtOnce == other.pagesAtOnce;
    }
};
