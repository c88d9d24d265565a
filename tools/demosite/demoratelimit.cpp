#include "demoratelimit.h"

bool DemoRateLimit::canAnswer(DemoRefusal::Mode mode)
{
    switch (mode) {
    case DemoRefusal::Soft:
    case DemoRefusal::TooManyRequests:
    case DemoRefusal::Unavailable:
    case DemoRefusal::Drop:
    case DemoRefusal::VerifyInPlace:
    case DemoRefusal::Redirect:
        return true;
    default:
        return false;
    }
}

QString DemoRateLimit::describe() const
{
    if (!isOn())
        return QStringLiteral("limiting nothing");
    return QStringLiteral("limiting to %1 requests in %2 s, then %3").arg(requests).arg(seconds).arg(answer.describe());
}

void DemoRateWindow::reset(const DemoRateLimit &limit)
{
    m_requests = limit.isOn() ? limit.requests : 0;
    m_windowMs = qint64(limit.seconds) * 1000;
    m_arrivals.clear();
}

bool DemoRateWindow::arrive(qint64 atMs)
{
    if (m_requests <= 0)
        return false;
    const bool over = int(m_arrivals.size()) == m_requests && atMs - m_arrivals.front() < m_windowMs;
    m_arrivals.push_back(atMs);
    if (int(m_arrivals.size()) > m_requests)
        m_arrivals.pop_front();
    return over;
}
