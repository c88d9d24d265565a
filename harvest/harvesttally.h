#pragma once

#include "harvestwords.h"
#include "pagereport.h"

#include <QString>

// What a harvest stored since it was started: the user sees it grow after
// every page.
struct HarvestTally
{
    int pages = 0;
    int suppliers = 0;
    int stocks = 0;
    int refused = 0; // records the tables refused: not stored
    QByteArray givenUp; // the last model given up; null: none

    void add(const PageReport &report)
    {
        ++pages;
        suppliers += report.suppliersStored;
        stocks += report.stocksStored;
        refused += report.rowsRefused;
    }

    // "页数 12  供应商 30  库存 240"
    QString summary() const { return HarvestWords::tallyLine(pages, suppliers, stocks, refused); }
};
