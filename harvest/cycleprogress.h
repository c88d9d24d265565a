#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <QTimer>

#include "harvestactivity.h"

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

    // What the harvest does meanwhile; the reader reads for a running one.
    HarvestActivity activity = HarvestActivity::Running;

    // "本轮：已采 123 / 321 个型号，预计 1 小时 20 分后完成" while a harvest
    // runs, without the estimate when there is none; a harvest that does
    // not run is told in the estimate's place.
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
    // A file store keeps whole seconds: a median below this is off by a
    // large share of itself (models done in 0.4 s have intervals of 0 and
    // 1 s, and a median of 0). The harvest's own pace counts then, or the
    // mean of the intervals without the long stops.
    static constexpr double kCoarseBelowSeconds = 10;
    // Intervals longer than the median by this much are stops, not pace.
    static constexpr double kStopOverSeconds = 2;

    using Clock = std::function<QDateTime()>;

    explicit CycleProgressReader(Database &db);
    ~CycleProgressReader();
    // "Now" for the estimate; the system clock unless a test sets another.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }

    // Engine errors (DbError) reach the caller. `ownPace` is the running
    // harvest's own seconds a model, measured finer than the store keeps
    // its times; used where those are too coarse.
    CycleProgress read(std::optional<double> ownPace = std::nullopt);
    // The pace and time left of `progress` as read last, again with
    // `ownPace`.
    void estimate(CycleProgress &progress, std::optional<double> ownPace) const;
    // The earliest LastRun of the rows marked in this cycle: when its first
    // model was finished (UTC); invalid when the store records no times or
    // none is finished yet.
    QDateTime cycleBegan();

    // The pace and the time left, from the times of the models finished
    // last (any order) and the models still to come. A model under way
    // since the last one finished counts as begun: time spent on it, up to
    // one model's pace, comes off the estimate.
    static std::optional<double> pace(QList<QDateTime> finished);
    // The pace from times kept in whole seconds: the median where it is
    // long enough to tell, or else `ownPace`, or else the mean of the
    // intervals not longer than the median by kStopOverSeconds.
    static std::optional<double> coarsePace(QList<QDateTime> finished, std::optional<double> ownPace);
    static std::optional<qint64> secondsLeft(const QList<QDateTime> &finished, qint64 remaining, const QDateTime &now);
    static std::optional<qint64> secondsLeft(std::optional<double> perModel, const QList<QDateTime> &finished,
                                             qint64 remaining, const QDateTime &now);

private:
    Database &m_db;
    std::unique_ptr<DbQuery> m_query;
    Clock m_clock;
    // The times of the models finished last, as read last.
    QList<QDateTime> m_finished;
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

    // The harvest's own pace: seconds between the models it finished lately
    // by the process's clock; none before kLeastIntervals of them.
    std::optional<double> ownPace() const;
    // The pace from (milliseconds, models marked) samples of one run,
    // oldest first: from the latest at least kRecentModels models back (or
    // the oldest) to the last.
    static std::optional<double> paceOfSamples(const QList<QPair<qint64, qint64>> &samples);

public slots:
    void request();
    // A model was done (the next one is taken): its moment counts for the
    // harvest's own pace, and the progress is read.
    void modelDone();
    // The harvest started, waited or stopped: the pace before counts no
    // more.
    void forgetPace();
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
    // The process's clock, and the moment of the last model done before
    // the next read (-1: none since the pace was forgotten).
    QElapsedTimer m_clock;
    qint64 m_lastDoneMs = -1;
    // (moment, models marked) at reads after a model done.
    QList<QPair<qint64, qint64>> m_samples;
};
