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
};
