/*
 * Judges a page of results by how many of its blocks hold a field, against the usual share.
 * pageRead() obtains the store's prior once, then tests the page with usual() and lowerTail(). A
 * page that passes joins the counts behind later shares; a changed one returns early and leaves
 * them untouched.
 */
#include "fieldwatch.h"

#include "database.h"

#include <algorithm>
#include <cmath>

namespace {

// The chance that `n` blocks, each holding the field at `share`, hold it
// `k` times or fewer.
double lowerTail(int n, int k, double share)
{
    // Shares of 0 and 1 are answered apart, since their logarithms are infinite.
    if (share <= 0.0)
        return 1.0;
    if (share >= 1.0)
        return k >= n ? 1.0 : 0.0;
    double sum = 0.0;
    const double lnP = std::log(share), lnQ = std::log1p(-share);
    for (int i = 0; i <= k; ++i) {
        // Summing logarithms keeps the factorials of a large n from overflowing.
        const double lnChoose = std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0);
        sum += std::exp(lnChoose + i * lnP + (n - i) * lnQ);
    }
    return std::min(sum, 1.0);
}

} // namespace

double FieldWatch::usualShare(double prior, qint64 having) const
{
    // One block with the field and one without added: a share seen full so
    // far is not taken for certain.
    const qint64 w = weight();
    // With 40 blocks, all holding the field, this gives 41/42, about 0.976.
    return ((m_prior ? prior * kPriorBlocks : 0.0) + double(having) + 1.0) / double(w + 2);
}

FieldWatch::Shares FieldWatch::usual() const
{
    const Shares prior = m_prior.value_or(Shares());
    return {usualShare(prior.supplierLink, m_supplierLinks), usualShare(prior.model, m_models),
            usualShare(prior.quantity, m_quantities)};
}

std::optional<FieldWatch::Change> FieldWatch::pageRead(const PageParser::Fields &fields)
{
    if (fields.blocks <= 0)
        return std::nullopt;
    // The flag is set before the call, so a store that raises is not asked again.
    if (m_storeShares && !std::exchange(m_storeAsked, true)) {
        try {
            m_prior = m_storeShares();
        } catch (const DbError &) {
            m_prior.reset();
        }
    }
    if (fields.blocks >= kLeastBlocks && weight() >= kPriorBlocks) {
        const Shares now = usual();
        const struct
        {
            Field field;
            int having;
            double usual;
        } judged[] = {{Model, fields.models, now.model},
                      {SupplierLink, fields.supplierLinks, now.supplierLink},
                      {Quantity, fields.quantities, now.quantity}};
        for (const auto &f : judged) {
            // At a usual share of 0.976, five blocks with none give about 8e-9, a change; one
            // holding it gives about 1.6e-6, which passes.
            if (f.usual >= kUsualEnough && double(f.having) < kFarBelow * f.usual * fields.blocks
                && lowerTail(fields.blocks, f.having, f.usual) < kImprobable)
                return Change{f.field, fields.blocks, f.having, f.usual};
        }
    }
    m_blocks += fields.blocks;
    m_supplierLinks += fields.supplierLinks;
    m_models += fields.models;
    m_quantities += fields.quantities;
    return std::nullopt;
}
