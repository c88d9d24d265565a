#pragma once

#include "harvestpool.h"

class QSettings;

// The harvest's settings the user keeps across starts: the least time
// between two page loads, the run of models without results after which the
// site is taken to show a verification page, and how many pages the harvest
// loads at once (0: the harvest finds its own number), and the text of the
// site's own page without results. Each is declared here once with its
// bounds, for the window, its settings file and the command line alike.
struct HarvestSettings
{
    static constexpr int kLongestPageInterval = 60000;
    static constexpr int kLargestEmptyRun = 1000;
    static constexpr int kMostPagesAtOnce = PagesAtOnceTuner::kMostFixed;
    // A phrase of a page, not a page.
    static constexpr int kLongestNoResultsText = 100;

    int pageIntervalMs = 0;
    int emptyRunLimit = HarvestController::kDefaultEmptyRun; // 0: not watched
    int pagesAtOnce = 0; // 0: tuned by the harvest
    QString noResultsText; // empty: not known

    // The text as the harvest looks for it: trimmed, at most
    // kLongestNoResultsText characters.
    static QString boundedNoResultsText(const QString &text);

    // What `store` holds; a value missing or no number is its default, one
    // out of range its nearest bound (the file may have been edited).
    static HarvestSettings load(QSettings &store);
    void save(QSettings &store) const;
    void applyTo(HarvestPool &controller) const;

    bool operator==(const HarvestSettings &other) const
    {
        return pageIntervalMs == other.pageIntervalMs && emptyRunLimit == other.emptyRunLimit
            && pagesAtOnce == other.pagesAtOnce && noResultsText == other.noResultsText;
    }
};
