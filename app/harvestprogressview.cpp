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

QString HarvestProgressView::modelsLine(const QList<QByteArray> &models)
{
    if (models.size() <= 1)
        return HarvestTally::modelLine(models.value(0));
    return QStringLiteral("%1 等 %2 个").arg(HarvestTally::modelLine(models.first())).arg(models.size());
}

QString HarvestProgressView::summary() const
{
    QString text = tally.summary();
    if (m_pagesPerSecond > 0)
        text += QStringLiteral("  每秒 %1 页").arg(m_pagesPerSecond, 0, 'f', 1);
    return text;
}

QString HarvestProgressView::text() const
{
    if (m_pause)
        return PushBackTexts::pauseLines(*m_pause) + QLatin1Char('\n') + summary();
    QString text = modelsLine(m_models) + QLatin1Char('\n') + summary();
    if (!m_asideLine.isEmpty())
        text += QLatin1Char('\n') + m_asideLine;
    return text;
}

QString HarvestProgressView::toolTip() const
{
    if (!m_pause) {
        if (m_models.size() <= 1)
            return m_asideReason;
        QStringList names;
        for (const QByteArray &model : m_models)
            names << Gbk::toUnicode(model);
        QString tip = QStringLiteral("同时采集的型号：%1").arg(names.join(QStringLiteral("、")));
        if (!m_asideReason.isEmpty())
            tip += QStringLiteral("\n\n") + m_asideReason;
        return tip;
    }
    QString tip = PushBackTexts::pauseLine(*m_pause);
    const QString details = PushBackTexts::pauseDetails(*m_pause);
    if (!details.isEmpty())
        tip += QLatin1Char('\n') + details;
    if (!m_asideLine.isEmpty())
        tip += QStringLiteral("\n\n") + m_asideLine + QLatin1Char('\n') + m_asideReason;
    return tip;
}
