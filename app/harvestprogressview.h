#pragma once

#include "harvestcontroller.h"
#include "harvesttally.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the tool bar's progress label says of the harvest since "开始": the
// model, or while the site pushes back the pause in its place; the tally;
// and the last model left aside (given up, or passed over this cycle). The
// label is narrow: while paused the model left aside is told in the tool tip
// only.
class HarvestProgressView
{
public:
    HarvestTally tally;

    // "开始" was pressed: the tally and the model left aside start afresh.
    // A pause still shows until the site answers.
    void restart();
    void paused(const HarvestPause &pause) { m_pause = pause; }
    void resumed() { m_pause.reset(); }
    void modelGivenUp(const QByteArray &model);
    void modelPassedOver(const QByteArray &model);

    QString text(const QByteArray &currentModel) const;
    QString toolTip() const;

private:
    std::optional<HarvestPause> m_pause;
    QString m_asideLine;
    QString m_asideReason;
};
