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
// A model put back once and still without results is what it seems: it
// neither counts in a run nor breaks one. A run found genuine after all
// (the site shows another model's results meanwhile, and the run's last
// model still has none) counts in the history, so that a long stretch of
// sold-out models in the queue makes ever longer runs likely and ends after
// a few waits.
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

    // Whether the store holds stock lines of a model; raises DbError when
    // it cannot tell.
    using StockCheck = std::function<bool(const QByteArray &model)>;
    // Without one, the store is not asked; the run is still judged on the
    // harvest's own models.
    void setStockCheck(StockCheck check) { m_stockCheck = std::move(check); }
    // Models in a row the store's check looks at; 0 switches the watch off.
    void setLimit(int models) { m_limit = qMax(0, models); }
    int limit() const { return m_limit; }

    // A first page with results breaks the run.
    void firstPageWithResults(const QByteArray &model);
    // A model whose pages ran out after its first breaks it too.
    void chainEnded() { commitRun(); }

    struct Suspicion
    {
        enum Ground {
            StoreHoldsStock, // the store holds stock of most of the run's models
            Improbable,      // the harvest's own models make the run improbable
        };
        Ground ground = StoreHoldsStock;
        QList<ModelQueue::Handed> run; // the models of the run, the last one (not marked yet) last
        int holding = 0;               // of them, the ones the store holds stock of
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
    QHash<QByteArray, bool> m_holdsStock; // what the store said of each model
    QSet<QByteArray> m_putBack;
    int m_withResults = 0;
    int m_without = 0;
    QByteArray m_lastWithResults;
};
