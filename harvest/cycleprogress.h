#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class Database;
class DbQuery;

// Where the harvest's cycle stands: the models marked in it and in all, and
// when it may end at the pace of the models finished last.
struct CycleProgress
{
    qint64 marked = 0;
    qint64 total = 0;
    // The store records when each model was finished (LastRun); without
    // that there is no pace and no estimate.
    bool timesRecorded = false;
    // The usual time between two models finished lately (seconds), and the
    // time the rest of the cycle may take from now; none without a pace.
    std::optional<double> secondsPerModel;
    std::optional<qint64> secondsLeft;
    // The model finished last in this cycle (GBK) and when (UTC); empty and
    // invalid while none is.
    QByteArray lastModel;
    QDateTime lastRun;

    // "本轮：已采 123 / 321 个型号，预计 1 小时 20 分后完成", without the
    // estimate when there is none.
    QString line() const;
};

// Reads a cycle's progress from the store with a few statements served by
// the queue's indexes (see bench_cycleprogress).
class CycleProgressReader
{
public:
    // The models finished last whose times give the pace: their intervals'
    // median, so that one stop (a night, a pause of the site) does not
    // count, and at least kLeastIntervals of them.
    static constexpr int kRecentModels = 10;
    static constexpr int kLeastIntervals = 3;

    using Clock = std::function<QDateTime()>;

    explicit CycleProgressReader(Database &db);
    ~CycleProgressReader();
    // "Now" for the estimate; the system clock unless a test sets another.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }

    // Engine errors (DbError) reach the caller.
    CycleProgress read();
    // The earliest LastRun of the rows marked in this cycle: when its first
    // model was finished (UTC); invalid when the store records no times or
    // none is finished yet.
    QDateTime cycleBegan();

    // The pace and the time left, from the times of the models finished
    // last (any order) and the models still to come. A model under way
    // since the last one finished counts as begun: time spent on it, up to
    // one model's pace, comes off the estimate.
    static std::optional<double> pace(QList<QDateTime> finished);
    static std::optional<qint64> secondsLeft(const QList<QDateTime> &finished, qint64 remaining, const QDateTime &now);

private:
    Database &m_db;
    std::unique_ptr<DbQuery> m_query;
    Clock m_clock;
};

// Reads the progress for a running harvest, after each model it finished
// and when its owner's clock asks, on the turn after the asking step. The
// models finished last are found among all marked rows (no index orders
// them by time): a read that takes long is made less often, at most once
// every twenty times the time it took (2 s at least), so that a large
// queue on a slow server costs the harvest little. Asks meanwhile wait for
// that read.
class CycleProgressWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 kLeastWaitMs = 2000;
    static constexpr qint64 kCostFactor = 20;

    explicit CycleProgressWatch(Database &db, QObject *parent = nullptr);
    CycleProgressReader &reader() { return m_reader; }
    // The progress read last, if any.
    std::optional<CycleProgress> progress() const { return m_progress; }

public slots:
    void request();
    // Reads at once, whatever the wait.
    void readNow();

signals:
    void read(const CycleProgress &progress);

private:
    CycleProgressReader m_reader;
    std::optional<CycleProgress> m_progress;
    QTimer m_later;
    QElapsedTimer m_sinceRead;
    qint64 m_waitMs = 0;
};
