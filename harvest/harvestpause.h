#pragma once

#include "siterefusal.h"

#include <QByteArray>
#include <QDateTime>

// A wait the site imposed on the harvest: why, and when it asks again
// (HarvestWords::pauseLine() tells it).
struct HarvestPause
{
    SiteRefusal refusal;
    QByteArray model;   // the model whose page is asked again
    qint64 waitMs = 0;
    QDateTime retryAt;  // local time

    // The same wait as it stands at `now`: the time still to wait, none
    // once the retry is due.
    HarvestPause leftAt(const QDateTime &now) const
    {
        HarvestPause left = *this;
        left.waitMs = retryAt.isValid() ? qMax<qint64>(0, now.msecsTo(retryAt)) : 0;
        return left;
    }
};
