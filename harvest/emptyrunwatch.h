#pragma once

#include "modelqueue.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>
#include <optional>

// The watch for a site that shows something else in place of its results
// (a verification page, a new layout): models in a row whose first page
// showed no result block, whichever harvest page loaded them, most of which
// the store holds stock of. Such a run is suspicious; the models marked in
// it are due again. A model put back once and still without results is
// what it seems, and is not suspected again.
class EmptyRunWatch
{
public:
    static constexpr int kDefaultRun = 10;

    // Whether the store holds stock lines of a model; raises DbError when
    // it cannot tell.
    using StockCheck = std::function<bool(const QByteArray &model)>;
    // Without one, a run of models without results is taken as it comes.
    void setStockCheck(StockCheck check) { m_stockCheck = std::move(check); }
    // Models in a row; 0 switches the watch off.
    void setLimit(int models) { m_limit = qMax(0, models); }
    int limit() const { return m_limit; }

    // A first page with results breaks the run.
    void firstPageWithResults(const QByteArray &model);
    // A model whose pages ran out after its first breaks it too.
    void chainEnded() { m_run.clear(); }

    struct Suspicion
    {
        QList<ModelQueue::Handed> run; // the models of the run, the last one (not marked yet) last
        int holding = 0;               // of them, the ones the store holds stock of
    };
    // The first page of `model` showed no result block: a suspicion when
    // the run it ends says the site shows something else.
    std::optional<Suspicion> firstPageWithout(const ModelQueue::Handed &model);

private:
    StockCheck m_stockCheck;
    int m_limit = kDefaultRun;
    QList<ModelQueue::Handed> m_run;
    QHash<QByteArray, bool> m_holdsStock; // what the store said of each model
    QSet<QByteArray> m_putBack;
};
