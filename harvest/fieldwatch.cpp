#include "fieldwatch.h"

#include "database.h"

double FieldWatch::usualShare(double prior, qint64 having) const
{
    const qint64 w = weight();
    return w > 0 ? ((m_prior ? prior * kPriorBlocks : 0.0) + double(having)) / double(w) : 1.0;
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
            if (f.usual >= kUsualEnough && double(f.having) < kFarBelow * f.usual * fields.blocks)
                return Change{f.field, fields.blocks, f.having, f.usual};
        }
    }
    m_blocks += fields.blocks;
    m_supplierLinks += fields.supplierLinks;
    m_models += fields.models;
    m_quantities += fields.quantities;
    return std::nullopt;
}
