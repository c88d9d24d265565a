#include "emptyrunwatch.h"

#include "database.h"
#include "gbktext.h"

namespace {

// Caches of per-model answers stay small on a queue of any size.
constexpr qsizetype kLargestCache = 10000;

} // namespace

void EmptyRunWatch::firstPageWithResults(const QByteArray &model)
{
    m_run.clear();
    m_putBack.remove(model);
    m_holdsStock.remove(model);
}

std::optional<EmptyRunWatch::Suspicion> EmptyRunWatch::firstPageWithout(const ModelQueue::Handed &model)
{
    if (!m_stockCheck || m_limit <= 0 || Gbk::isBlank(model.model))
        return std::nullopt;
    m_run.append(model);
    while (m_run.size() > m_limit)
        m_run.removeFirst();
    if (m_run.size() < m_limit)
        return std::nullopt;
    if (m_holdsStock.size() > kLargestCache)
        m_holdsStock.clear();
    int holding = 0;
    try {
        for (const ModelQueue::Handed &h : std::as_const(m_run)) {
            // A model put back once and still without results is what it seems.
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
    if (holding * 2 <= m_run.size())
        return std::nullopt;
    Suspicion suspicion{std::exchange(m_run, {}), holding};
    if (m_putBack.size() > kLargestCache)
        m_putBack.clear();
    for (const ModelQueue::Handed &h : std::as_const(suspicion.run))
        m_putBack.insert(h.model);
    return suspicion;
}
