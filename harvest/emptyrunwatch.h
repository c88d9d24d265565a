#pragma once

#include "modelqueue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

// The watch for a site that shows something else in place of its results
// (a soft block, a verification page, a new layout): models in a row whose
// first page showed no result block, whichever harvest page loaded them.
// Such a run is suspicious when the store holds stock of most of its models,
// or when this harvest's own models so far make it improbable: after 30
// models of which 3 had no results, 7 in a row without any happen less than
// once in ten thousand runs. The models marked in a suspicious run are due
// again.
//
// A run found genuine after all (the site shows another model's results
// meanwhile, and the run's last model still has none) counts in the
// history, so that a long stretch of sold-out models in the queue makes ever
// longer runs likely and ends after a few waits. Until then a model put
// back stays in the runs it meets, as any other: a site that withholds its
// data again when the harvest goes on puts it back again. Only the store's
// check takes a model put back once and still without results for what it
// seems (the store may hold stock the site sold since).
//
// A model whose chain of pages ran out on a page without results after its
// first belongs to the run that follows, when no page of results came in
// between: a site that stops giving data in the middle of a chain makes the
// chain look finished. And with several pages at once, a page loaded while
// the site withheld its data may come in after another page's results
// broke the run: the last kRecentKept models whose first page showed none
// are put back with a suspicious run too (one request each where they
// really have none).
class EmptyRunWatch
{
public:
    static constexpr int kDefaultRun = 10;
    // A run is improbable below this chance, judged on the models so far.
    static constexpr double kImprobable = 1e-4;
    // The run's own models do not judge it before this many had results ...
    static constexpr int kLeastWithResults = 1;
    // ... and a run shorter than this is never judged improbable: after many
    // models with results a few sold-out ones in a row are no news.
    static constexpr int kShortestRun = 5;
    static constexpr int kRecentKept = 16;

    // Whether the store holds stock lines of a model; raises DbError when
    // it cannot tell.
    using StockCheck = std::function<bool(const QByteArray &model)>;
    // Without one, the store is not asked; the run is still judged on the
    // harvest's own models.
    void setStockCheck(StockCheck check) { m_stockCheck = std::move(check); }
    // Models in a row the store's check looks at; 0 switches the watch off.
    void setLimit(int models) { m_limit = qMax(0, models); }
    int limit() const { return m_limit; }

    // A page of results (of `model`, its first or a later one) breaks the run.
    void pageWithResults(const QByteArray &model, bool firstPage);
    // The chain of `model` ran out on a page without results after its
    // first: it breaks the run of first pages, and joins the next one.
    void chainEnded(const ModelQueue::Handed &model);

    struct Suspicion
    {
        enum Ground {
            StoreHoldsStock, // the store holds stock of most of the run's models
            Improbable,      // the harvest's own models make the run improbable
        };
        Ground ground = StoreHoldsStock;
        // The models of the run to put back, the last one (not marked yet)
        // last: the first pages without results, after the chains that ran
        // out since the last page of results.
        QList<ModelQueue::Handed> run;
        int firstPages = 0;            // of them, the first pages without results in a row
        int holding = 0;               // of those, the ones the store holds stock of
        int modelsSeen = 0;            // for Improbable: the models judged on, and how many of them
        int modelsWithout = 0;         //   had no results
        // A model whose first page showed results in this harvest, the most
        // recent: asked after the wait, it tells whether the site gives data
        // again. Empty when none did.
        QByteArray probe;
    };
    // The first page of `model` showed no result block: a suspicion when
    // the run it ends says the site shows something else.
    std::optional<Suspicion> firstPageWithout(const ModelQueue::Handed &model);
    // The run of `suspicion` is what it seemed: its models count as models
    // without results.
    void runGenuine(const Suspicion &suspicion);

    // The harvest's own models so far: with results, and without (runs
    // that ended or were found genuine).
    int modelsWithResults() const { return m_withResults; }
    int modelsWithout() const { return m_without; }

private:
    std::optional<Suspicion> storeSuspicion();
    std::optional<Suspicion> improbableRun() const;
    void commitRun();

    StockCheck m_stockCheck;
    int m_limit = kDefaultRun;
    QList<ModelQueue::Handed> m_run;
    QList<ModelQueue::Handed> m_endedSinceResults;
    QList<ModelQueue::Handed> m_recentWithout; // first pages without results, before the run
    QHash<QByteArray, bool> m_holdsStock; // what the store said of each model
    QSet<QByteArray> m_putBack;
    int m_withResults = 0;
    int m_without = 0;
    QByteArray m_lastWithResults;
};
