/*
 * Polls a renderer's resident memory on a timer and signals once when it exceeds the budget. The
 * owner switches the polling on and off; each look sets the pace of the next.
 */
#include "renderermemorywatch.h"

#include <QByteArray>

#include <cstdio>
#include <cstring>

RendererMemoryWatch::RendererMemoryWatch(RendererPid pid, QObject *parent)
    : QObject(parent), m_pid(std::move(pid))
{
    m_timer.setInterval(kLookIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RendererMemoryWatch::look);
}

void RendererMemoryWatch::setBudgetBytes(qint64 bytes)
{
    m_budget = qMax<qint64>(0, bytes);
    // A budget set later does not resume the looks: setWatching(true) must follow.
    if (m_budget == 0)
        m_timer.stop();
}

void RendererMemoryWatch::setWatching(bool on)
{
    // A running timer is left alone, since starting it again would delay the next look and lose
    // the closer pace.
    if (!on || m_budget == 0)
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start(kLookIntervalMs);
}

void RendererMemoryWatch::look()
{
    const qint64 pid = m_pid();
    if (pid <= 0)
        return;
    const qint64 resident = m_probe(pid);
    if (resident > m_budget) {
        // Stopped before the signal, so that a slot may switch the watch on again.
        m_timer.stop();
        emit overBudget(pid, resident);
        return;
    }
    // With a budget of 1000 MB, 600 MB brings a look every 20 ms; 400 MB, or a failed read (-1),
    // every 100 ms.
    m_timer.setInterval(resident > m_budget / 2 ? kCloseLookIntervalMs : kLookIntervalMs);
}

qint64 RendererMemoryWatch::residentBytesOf(qint64 pid)
{
    // Read with stdio, not QFile: a look is made ten times a second.
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%lld/status", static_cast<long long>(pid));
    FILE *file = std::fopen(path, "re");
    if (!file)
        return -1;
    qint64 bytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            long long kib = 0;
            if (std::sscanf(line + 6, "%lld", &kib) == 1)
                bytes = qint64(kib) * 1024;
            break;
        }
    }
    std::fclose(file);
    return bytes;
}
