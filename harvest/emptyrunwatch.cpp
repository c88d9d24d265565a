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
    m_run.clear();
}

void EmptyRunWatch::firstPageWithResults(const QByteArray &model)
{
    commitRun();
    ++m_withResults;
    m_lastWithResults = model;
    m_putBack.remove(model);
    m_holdsStock.remove(model);
}

void EmptyRunWatch::runGenuine(const Suspicion &suspicion)
{
    m_without += int(suspicion.run.size());
    for (const ModelQueue::Handed &h : suspicion.run)
        m_putBack.remove(h.model);
}

std::optional<EmptyRunWatch::Suspicion> EmptyRunWatch::firstPageWithout(const ModelQueue::Handed &model)
{
    if (m_limit <= 0 || Gbk::isBlank(model.model))
        return std::nullopt;
    if (m_putBack.remove(model.model)) {
        // Put back once and still without results: what it seems.
        ++m_without;
        return std::nullopt;
    }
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
    m_run.clear();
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
    suspicion.run = recent;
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
    suspicion.run = m_run;
    suspicion.modelsSeen = m_withResults + m_without;
    suspicion.modelsWithout = m_without;
    return suspicion;
}
