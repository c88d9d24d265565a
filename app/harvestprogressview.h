#pragma once

#include "harvestcontroller.h"
#include "harvesttally.h"
#include "harvestwords.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What the tool bar's progress label says of the harvest since "开始": the
// model, or while the site pushes back the pause in its place; the tally;
// and the last model left aside (given up, or passed over this cycle). The
// label is narrow: while paused the model left aside is told in the tool tip
// only, and of several models in progress the tool tip names them all.
class HarvestProgressView
{
public:
    HarvestTally tally;

    // "开始" was pressed: the tally and the model left aside start afresh.
    // A pause still shows until the site answers.
    void restart();
    // The harvest runs, or has stopped ("停止", or it ended by itself): a
    // stopped one says so above the totals it reached, without a rate.
    void setRunning(bool running) { m_stopped = !running; }
    void paused(const HarvestPause &pause) { m_pause = pause; }
    void resumed() { m_pause.reset(); }
    void modelGivenUp(const QByteArray &model, const ModelGiveUp &why);
    void modelPassedOver(const QByteArray &model);

    // The models the harvest's pages hold (the first page's first) and the
    // pages handled a second lately (0: not known yet).
    // No model in progress (the pages wait for the queue, or stopped)
    // leaves the last ones shown.
    void setModels(const QList<QByteArray> &models, double pagesPerSecond)
    {
        if (!models.isEmpty())
            m_models = models;
        m_pagesPerSecond = pagesPerSecond;
    }
    // "每秒 2.5 页"; empty while not known.
    QString rateLine() const;
    // "采集型号：M" with one page; "采集型号：M 等 3 个" with several.
    static QString modelsLine(const QList<QByteArray> &models);

    // The rate has a line of its own below the tally, or follows the
    // model when a model left aside has that line; `withRate` false leaves
    // it to the tool tip (a label too narrow for it).
    QString text(bool withRate = true) const;
    static QString stoppedLine() { return HarvestWords::stoppedLine(); }
    QString toolTip() const;

private:
    QString stoppedText() const;

    bool m_stopped = false;
    std::optional<HarvestPause> m_pause;
    QList<QByteArray> m_models;
    double m_pagesPerSecond = 0;
    QString m_asideLine;
    QString m_asideReason;
};
