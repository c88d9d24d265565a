#pragma once

#include "demoblock.h"
#include "demooptions.h"

#include <QList>
#include <QString>

// Everything the demo site offers, made up on demand: each block is a pure
// function of (seed, model, page, block position), so a test can ask for the
// very blocks a page showed without keeping any page around. Suppliers come
// from one small pool per seed, made up front, which makes the same supplier
// turn up on several pages and models, as on the real site.
class DemoCatalog
{
public:
    explicit DemoCatalog(const DemoSiteOptions &options);

    const DemoSiteOptions &options() const { return m_options; }

    // Result pages of a model: the per-model count when one is set, 0 for a
    // blank model or one whose text holds "NONE" in any letter case,
    // pagesPerModel otherwise.
    int pageCount(const QString &model) const;

    // The blocks of result page `page` (from 1); none for a page past the
    // model's last. `port` goes into the shop links. With `perPage` above 0,
    // the page holds that many blocks instead of blocksPerPage, from the
    // same place on: its first blocks are the page's usual ones, the rest
    // those of the pages after it.
    QList<DemoBlock> blocksFor(const QString &model, int page, quint16 port, int perPage = 0) const;

private:
    struct Supplier
    {
        QString username;
        QString chatId;
        QString company;
        QString phone;
        QString mobile;
        QString address;
        QStringList laterSpans;
        QString years;
    };
    struct StockLine
    {
        int supplier = 0;
        QString model;
        QString maker;
        QString date;
        QString quantity;
        QString package;
        QString remark;
    };

    Supplier makeSupplier(int index) const;
    StockLine stockLine(const QString &model, quint64 modelKey, qint64 position) const;
    StockLine freshStockLine(const QString &model, quint64 modelKey, qint64 position) const;
    bool repeatsPrevious(quint64 modelKey, qint64 position) const;
    quint64 positionState(quint64 modelKey, qint64 position) const;

    DemoSiteOptions m_options;
    QList<Supplier> m_suppliers; // the pool, made once per seed
};
