#include "harvestprogressview.h"

#include "pushbacktexts.h"

void HarvestProgressView::restart()
{
    tally = HarvestTally();
    m_asideLine.clear();
    m_asideReason.clear();
}

void HarvestProgressView::modelGivenUp(const QByteArray &model)
{
    tally.givenUp = model;
    m_asideLine = HarvestTally::givenUpLine(model);
    m_asideReason = HarvestTally::givenUpReason();
}

void HarvestProgressView::modelPassedOver(const QByteArray &model)
{
    const PushBackTexts::Aside aside = PushBackTexts::passedOver(model);
    m_asideLine = aside.line;
    m_asideReason = aside.reason;
}

QString HarvestProgressView::text(const QByteArray &currentModel) const
{
    if (m_pause)
        return PushBackTexts::pauseLines(*m_pause) + QLatin1Char('\n') + tally.summary();
    QString text = HarvestTally::modelLine(currentModel) + QLatin1Char('\n') + tally.summary();
    if (!m_asideLine.isEmpty())
        text += QLatin1Char('\n') + m_asideLine;
    return text;
}

QString HarvestProgressView::toolTip() const
{
    if (!m_pause)
        return m_asideReason;
    QString tip = PushBackTexts::pauseLine(*m_pause);
    const QString details = PushBackTexts::pauseDetails(*m_pause);
    if (!details.isEmpty())
        tip += QLatin1Char('\n') + details;
    if (!m_asideLine.isEmpty())
        tip += QStringLiteral("\n\n") + m_asideLine + QLatin1Char('\n') + m_asideReason;
    return tip;
}
