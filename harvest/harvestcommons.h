#pragma once

#include "emptyrunwatch.h"
#include "fieldwatch.h"
#include "harvestpace.h"

// What the pages of one harvest share: the pace of page loads, the page
// limit and the pages handled against it, the watch for a run of models
// whose first page showed no result block, whichever page loaded them, and
// the watch for blocks that lost their fields.
struct HarvestCommons
{
    PagePace pace;
    int pageLimit = 0;
    int pagesHandled = 0;
    EmptyRunWatch emptyRun;
    FieldWatch fields;
    // The cycle of the queue under way: the models whose first page the
    // site answered, and the pages with results among all pages.
    int firstPagesInCycle = 0;
    int pagesWithResultsInCycle = 0;

    // The page about to be handled is the limit's last one.
    bool atLastPage() const { return pageLimit > 0 && pagesHandled + 1 >= pageLimit; }
};
