#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// Keeps a page's renderer process within a memory budget while it matters:
// while a page loads or is read. A page that allocates without end (a
// script filling memory, a packed answer that unpacks to a gigabyte, tens
// of thousands of elements) takes its renderer over the budget within a
// second or two; the watch finds it at its next look and says so, and the
// owner ends that renderer. Its resident memory is read from the system
// (on Linux /proc/<pid>/status, VmRSS), through a seam a test may replace.
class RendererMemoryWatch : public QObject
{
    Q_OBJECT

public:
    // How often the renderer is looked at while watched: a look costs some
    // tens of microseconds, nothing beside a page's load. A renderer above
    // half its budget is looked at more closely: one that grows as fast as
    // a page can make it (about 2.5 GB a second, a script filling buffers)
    // is found at most some 60 MB over its budget.
    static constexpr int kLookIntervalMs = 100;
    static constexpr int kCloseLookIntervalMs = 20;

    // The renderer's process id now (0 or less: none yet).
    using RendererPid = std::function<qint64()>;
    // The resident bytes of process `pid`; -1 when they cannot be read.
    using ResidentBytes = std::function<qint64(qint64 pid)>;

    explicit RendererMemoryWatch(RendererPid pid, QObject *parent = nullptr);

    // 0 (the default): never watched.
    void setBudgetBytes(qint64 bytes);
    qint64 budgetBytes() const { return m_budget; }
    void setResidentBytes(ResidentBytes probe) { m_probe = std::move(probe); }

    // Watched from now on, or no longer: looks are made only while a page
    // loads or is read.
    void setWatching(bool on);
    bool isWatching() const { return m_timer.isActive(); }

    // The resident memory of `pid` as the system tells it (VmRSS); -1 when
    // the process is gone or the system tells no such thing.
    static qint64 residentBytesOf(qint64 pid);

signals:
    // The renderer `pid` was found holding `residentBytes`, over the budget.
    // It is told once: the watch stops until it is switched on again.
    void overBudget(qint64 pid, qint64 residentBytes);

private:
    void look();

    RendererPid m_pid;
    ResidentBytes m_probe = &RendererMemoryWatch::residentBytesOf;
    qint64 m_budget = 0;
    QTimer m_timer;
};
