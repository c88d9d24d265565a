#pragma once

#include "gbktext.h"
#include "harvestcontroller.h"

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

    QString summary() const
    {
        QString text = QStringLiteral("页数 %1  供应商 %2  库存 %3").arg(pages).arg(suppliers).arg(stocks);
        if (refused > 0)
            text += QStringLiteral("  未能保存 %1").arg(refused);
        return text;
    }

    static QString modelLine(const QByteArray &model)
    {
        return QStringLiteral("采集型号：%1").arg(Gbk::toUnicode(model));
    }

    static QString givenUpLine(const QByteArray &model)
    {
        return QStringLiteral("已放弃型号：%1").arg(Gbk::toUnicode(model));
    }

    static QString givenUpReason()
    {
        return QStringLiteral("重新加载 %1 次仍没有新的页面，已记为采集过，转到下一个型号")
            .arg(HarvestController::kGiveUpReloads);
    }
};
