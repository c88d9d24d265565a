#pragma once

#include "pageparser.h"

#include <QtGlobal>

#include <functional>
#include <optional>

// The watch for a site that changed its markup: its result pages still show
// blocks, but the fields the harvest reads from them go missing. Storing
// such blocks fills the store with rows that name no supplier, no model or
// no quantity, so a page whose blocks lack a field far more often than the
// run's pages usually do is held back: the harvest waits and asks again.
//
// The usual share of each field is the store's, as if kPriorBlocks blocks
// had shown it, where the store holds enough lines (setStoreShares()), and
// follows the blocks of the pages found sound since; with nothing to go by
// yet, pages are not judged until kPriorBlocks blocks were seen. Only a
// field nearly every block holds is judged, and only when a page's share is
// both far below the usual one and improbable for it (a site whose blocks
// often say "现货" in place of a quantity says nothing by a page that does
// so throughout).
class FieldWatch
{
public:
    // A page with fewer blocks is not judged: a few odd offers are no news.
    static constexpr int kLeastBlocks = 5;
    // A share below this part of the usual one is far below it ...
    static constexpr double kFarBelow = 0.5;
    // ... when blocks drawn at the usual share would give so few less often
    // than this: a small page of odd offers now and then is no change ...
    static constexpr double kImprobable = 1e-6;
    // ... and only a field nearly every block holds is judged: a site that
    // changed its markup loses a field from every block.
    static constexpr double kUsualEnough = 0.9;
    // The weight of the usual share before any page of the run.
    static constexpr int kPriorBlocks = 40;

    enum Field { SupplierLink, Model, Quantity };
    struct Shares
    {
        double supplierLink = 1.0;
        double model = 1.0;
        double quantity = 1.0;
    };
    // The store's usual shares, asked once, at the first page of results;
    // nothing when it holds too few lines to tell. May raise DbError: the
    // run's own pages then tell alone.
    using StoreShares = std::function<std::optional<Shares>()>;
    void setStoreShares(StoreShares source) { m_storeShares = std::move(source); }

    struct Change
    {
        Field field = SupplierLink;
        int blocks = 0; // the page's
        int having = 0; // of them, those with the field
        double usual = 1.0;
    };
    // The fields of a page of results: a change when a field usually there
    // is far below its usual share. A page found sound counts for the
    // usual shares.
    std::optional<Change> pageRead(const PageParser::Fields &fields);

    Shares usual() const;

private:
    double usualShare(double prior, qint64 having) const;
    qint64 weight() const { return (m_prior ? kPriorBlocks : 0) + m_blocks; }

    StoreShares m_storeShares;
    bool m_storeAsked = false;
    std::optional<Shares> m_prior;
    qint64 m_blocks = 0;
    qint64 m_supplierLinks = 0;
    qint64 m_models = 0;
    qint64 m_quantities = 0;
};
