#include "harvestprogressview.h"

#include "harvestwords.h"

#include <QStringList>

void HarvestProgressView::restart()
{
    tally = HarvestTally();
    m_models.clear();
    m_pagesPerSecond = 0;
    m_asideLine.clear();
    m_asideReason.clear();
}

void HarvestProgressView::modelGivenUp(const QByteArray &model, const ModelGiveUp &why)
{
    tally.givenUp = model;
    m_asideLine = HarvestWords::givenUpLine(model);
    m_asideReason = HarvestWords::givenUpReason(why);
}

void HarvestProgressView::modelPassedOver(const QByteArray &model)
{
    m_asideLine = HarvestWords::passedOverBrief(model);
    m_asideReason = HarvestWords::passedOverReason();
}

QString HarvestProgressView::modelsLine(const QList<QByteArray> &models)
{
    return HarvestWords::modelsLine(models);
}

QString HarvestProgressView::rateLine() const
{
    return HarvestWords::rateLine(m_pagesPerSecond);
}

QString HarvestProgressView::stoppedText() const
{
    QString text = stoppedLine();
    if (!m_models.isEmpty())
        text += QStringLiteral("  ") + modelsLine(m_models);
    text += QLatin1Char('\n') + tally.summary();
    if (!m_asideLine.isEmpty())
        text += QLatin1Char('\n') + m_asideLine;
    return text;
}

QString HarvestProgressView::text(bool withRate) const
{
    // A stopped harvest neither loads nor waits for the site.
    if (m_stopped)
        return stoppedText();
    // A pause has no rate: nothing is loaded.
    if (m_pause)
        return HarvestWords::pauseLines(*m_pause) + QLatin1Char('\n') + tally.summary();
    const QString rate = withRate ? rateLine() : QString();
    QString text = modelsLine(m_models);
    if (!rate.isEmpty() && !m_asideLine.isEmpty())
        text += QStringLiteral("  ") + rate;
    text += QLatin1Char('\n') + tally.summary();
    if (!m_asideLine.isEmpty())
        text += QLatin1Char('\n') + m_asideLine;
    else if (!rate.isEmpty())
        text += QLatin1Char('\n') + rate;
    return text;
}

QString HarvestProgressView::toolTip() const
{
    if (!m_pause || m_stopped) {
        QStringList lines;
        if (m_models.size() > 1)
            lines << HarvestWords::modelsUnderWayLine(m_models);
        if (!m_stopped && !rateLine().isEmpty())
            lines << rateLine();
        if (!m_asideReason.isEmpty())
            lines << (lines.isEmpty() ? QString() : QStringLiteral("\n")) + m_asideReason;
        return lines.join(QLatin1Char('\n'));
    }
    QString tip = HarvestWords::briefPauseLine(*m_pause);
    const QString details = HarvestWords::pauseDetails(*m_pause);
    if (!details.isEmpty())
        tip += QLatin1Char('\n') + details;
    if (!m_asideLine.isEmpty())
        tip += QStringLiteral("\n\n") + m_asideLine + QLatin1Char('\n') + m_asideReason;
    return tip;
}
