#pragma once

#include "harvestcontroller.h"

class QSettings;

// The harvest's two settings the user keeps across starts: the least time
// between two page loads, and the run of models without results after which
// the site is suspected of showing a verification page.
struct HarvestSettings
{
    static constexpr int kLongestPageInterval = 60000;
    static constexpr int kLargestEmptyRun = 1000;

    int pageIntervalMs = 0;
    int emptyRunLimit = HarvestController::kDefaultEmptyRun; // 0: not watched

    // What `store` holds; a value missing or no number is its default, one
    // out of range its nearest bound (the file may have been edited).
    static HarvestSettings load(QSettings &store);
    void save(QSettings &store) const;
    void applyTo(HarvestController &controller) const;

    bool operator==(const HarvestSettings &other) const
    {
        return pageIntervalMs == other.pageIntervalMs && emptyRunLimit == other.emptyRunLimit;
    }
};
