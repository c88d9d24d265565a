#pragma once

#include "headercheck.h"
#include "modelgiveup.h"
#include "pagefetch.h"
#include "siterefusal.h"

#include <QString>

#include <optional>

// What a fetched page tells the harvest to do with it.
struct PageVerdict
{
    enum Kind {
        Read,      // a document came: read it, then judge it by its blocks
        Results,   // result blocks: save them and follow "下一页"
        NoResults, // none: the model's chain ends and the model is marked
        Gone,      // the site has no such page (404, 410): counted as one without results
        NotNow,    // the site cannot answer now (408, 425, 429, 5xx, no connection): wait, ask again
        Blocked,   // the site will not answer this visitor (401, 403, 407, sent elsewhere): wait, ask again
        LoadAgain, // the renderer ended under the page: the same address again, in a new one
        // The renderer ended under the page in every renderer it was loaded
        // in (over its memory budget, or otherwise): the model is given up.
        GiveUp,
        AskAgain,  // the engine gave a "下一页"'s load up: the same address again, as it is
        LeftSite,  // a "下一页" led off the site: the chain ends there, the watchdog takes over
        // The document read is not a web page (the blank or error page of a
        // renderer that replaced one that ended): the page's own completion
        // is still to come.
        NotThePage,
    };
    Kind kind = Read;
    int blocks = 0;      // for Results
    SiteRefusal refusal; // for NotNow and Blocked: why, and the address to ask again
    bool documentShown = true; // for NoResults: false when no document of the address came
    ModelGiveUp giveUp;        // for GiveUp: why

    // Counted as a page without result blocks: the model is marked.
    bool endsModel() const { return kind == NoResults || kind == Gone; }
    bool isRefusal() const { return kind == NotNow || kind == Blocked; }
    // The site answered with what it has for the address (a failed load
    // without a document says nothing of the site).
    bool siteAnswered() const { return kind == Results || kind == Gone || (kind == NoResults && documentShown); }
};

// What the harvest knows of a page beside the page itself.
struct PageContext
{
    QString siteHost;       // the harvested site's host
    bool firstPage = false; // the model's first page was asked for
    // The harvest waits for the site: why (a suspected verification page
    // stands as long as the pages stay without results).
    std::optional<SiteRefusal> pause;
    int askedAgain = 0;     // times the address was asked again after the engine gave it up
    int loadedAgain = 0;    // times it was loaded again after its renderer ended
    bool probe = false;     // another model's page, asked to see whether the site gives data again
    // A text the site's own page without results carries (the user's
    // setting); empty: not known.
    QString noResultsText;
};

// The one place that tells what a fetched page is: a page of results, a
// page without any, a page the site does not have, a refusal, or a load to
// make again. Window-free and without state.
class PageClassifier
{
public:
    // Times the address of a "下一页" whose load the engine gave up is asked
    // for again before the page counts as not loaded.
    static constexpr int kAskAgainAfterAbort = 3;
    // Times a page whose renderer ended is loaded again in a new one before
    // its model is given up: a page that takes down every renderer it is
    // loaded in (one that grows past every renderer's memory budget, say)
    // is the page's own doing.
    static constexpr int kLoadAgainAfterRendererGone = 3;

    using StatusClass = SiteRefusal::StatusClass;

    // The page as it completed, before its document is read (`blocks`
    // unknown), or after, with the parse's count of result blocks.
    static PageVerdict classify(const PageFetch &fetch, const PageContext &context,
                                std::optional<int> blocks = std::nullopt);

    // A light request's answer about `refused`, the address the site refused:
    // a refusal still (the harvest waits on), or nothing, and the page
    // itself is loaded.
    static std::optional<SiteRefusal> stillRefused(const HeaderCheckAnswer &answer, const SiteRefusal &refused,
                                                   const QDateTime &now = QDateTime::currentDateTimeUtc());
};
