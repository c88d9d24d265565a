#pragma once

#include "demorefusal.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QtGlobal>

// How much the demo site serves and how its page chains end.
struct DemoSiteOptions
{
    int pagesPerModel = 3;
    int blocksPerPage = 20;
    // When set, a model's last result page shows "下一页" as plain text
    // instead of a link, so a harvest chain stops there.
    bool lastPageWithoutNext = false;
    quint64 seed = 1;
    // Each result page is answered this many milliseconds late, as a site
    // far away is; other requests are answered meanwhile.
    int answerDelayMs = 0;
    // Result-page counts for single models (exact model text), taking
    // precedence over pagesPerModel and the "NONE" rule.
    QHash<QString, int> pagesForModel;
    // Pages the site does not have, as when a model's stock was taken off
    // between two pages: each (model, page) here is answered with its status,
    // 404 or 410, and the site's page for it, while the page before still
    // links "下一页" to it. Page 1 is a model the site has no page for at all.
    QHash<QPair<QString, int>, int> missingPages;
    // Pages answered broken, each (model, page) here as its kind says, a
    // broken DemoRefusal mode from Hang to Blocks; the refusal switch and the
    // rate limit come first, as for any page.
    QHash<QPair<QString, int>, DemoRefusal::Mode> brokenPages;
};
