#pragma once

#include <QObject>
#include <QTimer>

// The time one top-level load may take, from the moment it really sets out
// (a wait for its turn under the page interval does not count) until it
// completes. A site that holds its answer, sends half of it, or trickles it
// forever would otherwise keep the load open for good: once the limit has
// passed, the owner stops the load and reports it failed.
class LoadTimeLimit : public QObject
{
    Q_OBJECT

public:
    explicit LoadTimeLimit(QObject *parent = nullptr);

    // 0 (the default): a load may take as long as it takes. A new limit
    // holds from the next load on.
    void setLimitMs(int ms) { m_limitMs = qMax(0, ms); }
    int limitMs() const { return m_limitMs; }

    // A load set out: the clock runs from now. A load already timed (a
    // navigation that the engine reports started after it was asked for)
    // keeps its start.
    void loadStarted();
    // A newer load replaced the one timed: its clock starts afresh.
    void restart();
    // The load completed, or went with its renderer.
    void loadEnded() { m_timer.stop(); }
    bool isRunning() const { return m_timer.isActive(); }

signals:
    // The limit passed while the load was still under way.
    void passed();

private:
    int m_limitMs = 0;
    QTimer m_timer;
};
