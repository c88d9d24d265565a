#include "loadtimelimit.h"

LoadTimeLimit::LoadTimeLimit(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    // Never early: a coarse timer may fire a twentieth before its time.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &LoadTimeLimit::passed);
}

void LoadTimeLimit::loadStarted()
{
    if (m_limitMs > 0 && !m_timer.isActive())
        m_timer.start(m_limitMs);
}

void LoadTimeLimit::restart()
{
    m_timer.stop();
    loadStarted();
}
