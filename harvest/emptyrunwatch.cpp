#include "emptyrunwatch.h"

#include "database.h"
#include "gbktext.h"

#include <cmath>

namespace {

// Caches of per-model answers stay small on a queue of any size.
constexpr qsizetype kLargestCache = 10000;
// A run longer than any judged is still one run: its oldest models drop out.
constexpr qsizetype kLongestRun = 1000;

} // namespace

void EmptyRunWatch::commitRun()
{
    m_without += int(m_run.size());
    m_recentWithout += m_run;
    while (m_recentWithout.size() > kRecentKept)
        m_recentWithout.removeFirst();
    m_run.clear();
}

void EmptyRunWatch::pageWithResults(const QByteArray &model, bool firstPage)
{
    commitRun();
    m_endedSinceResults.clear();
    m_putBack.remove(model);
    if (!firstPage)
        return;
    ++m_withResults;
    m_lastWithResults = model;
    m_holdsStock.remove(model);
}

void EmptyRunWatch::chainEnded(const ModelQueue::Handed &model)
{
    commitRun();
    if (Gbk::isBlank(model.model))
        return;
    m_endedSinceResults.append(model);
    while (m_endedSinceResults.size() > kLongestRun)
        m_endedSinceResults.removeFirst();
}

void EmptyRunWatch::runGenuine(const Suspicion &suspicion)
{
    m_without += suspicion.firstPages;
    for (const ModelQueue::Handed &h : suspicion.run)
        m_putBack.remove(h.model);
}

std::optional<EmptyRunWatch::Suspicion> EmptyRunWatch::firstPageWithout(const ModelQueue::Handed &model)
{
    if (m_limit <= 0 || Gbk::isBlank(model.model))
        return std::nullopt;
    m_run.append(model);
    if (m_run.size() > kLongestRun) {
        m_run.removeFirst();
        ++m_without;
    }
    std::optional<Suspicion> suspicion = storeSuspicion();
    if (!suspicion)
        suspicion = improbableRun();
    if (!suspicion)
        return std::nullopt;
    suspicion->firstPages = int(m_run.size());
    // Each row once, the run's own last (its last model is not marked yet).
    QSet<qint64> inRun;
    for (const ModelQueue::Handed &h : std::as_const(m_run))
        inRun.insert(h.row);
    for (const ModelQueue::Handed &h : m_recentWithout + m_endedSinceResults) {
        if (!inRun.contains(h.row)) {
            inRun.insert(h.row);
            suspicion->run.append(h);
        }
    }
    suspicion->run += m_run;
    m_run.clear();
    m_endedSinceResults.clear();
    m_recentWithout.clear();
    suspicion->probe = m_lastWithResults;
    if (m_putBack.size() > kLargestCache)
        m_putBack.clear();
    for (const ModelQueue::Handed &h : std::as_const(suspicion->run))
        m_putBack.insert(h.model);
    return suspicion;
}

std::optional<EmptyRunWatch::Suspicion> EmptyRunWatch::storeSuspicion()
{
    if (!m_stockCheck || m_run.size() < m_limit)
        return std::nullopt;
    if (m_holdsStock.size() > kLargestCache)
        m_holdsStock.clear();
    const QList<ModelQueue::Handed> recent = m_run.mid(m_run.size() - m_limit);
    int holding = 0;
    try {
        for (const ModelQueue::Handed &h : recent) {
            // A model put back once and still without results is what it
            // seems to the store's check.
            if (m_putBack.contains(h.model))
                continue;
            auto known = m_holdsStock.constFind(h.model);
            if (known == m_holdsStock.cend())
                known = m_holdsStock.insert(h.model, m_stockCheck(h.model));
            if (*known)
                ++holding;
        }
    } catch (const DbError &) {
        // The store cannot tell now: the pages are taken as they are.
        return std::nullopt;
    }
    if (holding * 2 <= recent.size())
        return std::nullopt;
    Suspicion suspicion;
    suspicion.ground = Suspicion::StoreHoldsStock;
    suspicion.holding = holding;
    return suspicion;
}

std::optional<EmptyRunWatch::Suspicion> EmptyRunWatch::improbableRun() const
{
    if (m_withResults < kLeastWithResults || m_run.size() < kShortestRun)
        return std::nullopt;
    // The share of models without results so far, a model of each kind
    // added so that a harvest that met none yet does not take them for
    // impossible.
    const double share = (m_without + 1.0) / (m_withResults + m_without + 2.0);
    if (std::pow(share, double(m_run.size())) >= kImprobable)
        return std::nullopt;
    Suspicion suspicion;
    suspicion.ground = Suspicion::Improbable;
    suspicion.modelsSeen = m_withResults + m_without;
    suspicion.modelsWithout = m_without;
    return suspicion;
}
