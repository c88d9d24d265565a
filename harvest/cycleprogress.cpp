#include "cycleprogress.h"

#include "harvestwords.h"

#include "base64.h"
#include "database.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace {

// Two counts, each the engine's quickest: a count of the whole table, and
// one range of the index on Runed.
const QString kCounts = QStringLiteral(
    "select (select count(*) from hqmodel), (select count(*) from hqmodel where Runed=1)");
// The models finished last in this cycle: marked rows with a time. Rows
// marked in an earlier cycle have Runed back at 0.
// Of models finished in the same second, the one later in the queue first.
const QString kRecent = QStringLiteral(
    "select Pmodel, LastRun from hqmodel where Runed=1 and LastRun is not null order by LastRun desc, %1 desc "
    "limit ?");
const QString kBegan = QStringLiteral("select min(LastRun) from hqmodel where Runed=1");

// A row that is no Base64 text is shown as it is stored.
QByteArray decodedModel(const QString &stored)
{
    try {
        return Base64::decode(stored.toLatin1());
    } catch (const Base64::DecodeError &) {
        return stored.toUtf8();
    }
}

} // namespace

QString CycleProgress::line() const
{
    QString text = QStringLiteral("本轮：已采 %1 / %2 个型号").arg(marked).arg(total);
    // At the pace of a harvest that does not run, nothing ends: no estimate.
    switch (activity) {
    case HarvestActivity::Idle:
        return text;
    case HarvestActivity::Running:
        break;
    case HarvestActivity::Paused:
        return text + QStringLiteral("，采集暂停中");
    case HarvestActivity::Stopped:
        return text + QStringLiteral("，采集已停止");
    case HarvestActivity::None:
        return text + QStringLiteral("，没有正在进行的采集");
    case HarvestActivity::Silent:
        return text + QStringLiteral("，采集机最近没有新页面");
    }
    if (secondsLeft) {
        const QString duration = HarvestWords::duration(*secondsLeft * 1000, HarvestWords::Precision::Minutes);
        // A space between Chinese and a figure, none before "不到".
        text += QStringLiteral("，预计") + (duration.front().isDigit() ? QStringLiteral(" ") : QString()) + duration
            + QStringLiteral("后完成");
    }
    return text;
}

CycleProgressReader::~CycleProgressReader() = default;

CycleProgressReader::CycleProgressReader(Database &db)
    : m_db(db), m_query(std::make_unique<DbQuery>(db)), m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

std::optional<double> CycleProgressReader::pace(QList<QDateTime> finished)
{
    std::sort(finished.begin(), finished.end(), std::greater<QDateTime>());
    if (finished.size() > kRecentModels + 1)
        finished.resize(kRecentModels + 1);
    QList<qint64> intervals;
    for (qsizetype i = 1; i < finished.size(); ++i)
        intervals << finished.at(i).secsTo(finished.at(i - 1));
    if (intervals.size() < kLeastIntervals)
        return std::nullopt;
    std::sort(intervals.begin(), intervals.end());
    const qsizetype half = intervals.size() / 2;
    if (intervals.size() % 2)
        return double(intervals.at(half));
    return (intervals.at(half - 1) + intervals.at(half)) / 2.0;
}

std::optional<double> CycleProgressReader::coarsePace(QList<QDateTime> finished, std::optional<double> ownPace)
{
    const std::optional<double> median = pace(finished);
    if (!median || *median >= kCoarseBelowSeconds)
        return median;
    if (ownPace)
        return ownPace;
    std::sort(finished.begin(), finished.end(), std::greater<QDateTime>());
    if (finished.size() > kRecentModels + 1)
        finished.resize(kRecentModels + 1);
    // Each time is cut to its second: the rounding of the intervals in a
    // row cancels out in their sum, where it decides their median.
    qint64 sum = 0;
    int count = 0;
    for (qsizetype i = 1; i < finished.size(); ++i) {
        const qint64 interval = finished.at(i).secsTo(finished.at(i - 1));
        if (interval <= *median + kStopOverSeconds) {
            sum += interval;
            ++count;
        }
    }
    return double(sum) / count; // the median's own interval is one of them
}

std::optional<qint64> CycleProgressReader::secondsLeft(const QList<QDateTime> &finished, qint64 remaining,
                                                       const QDateTime &now)
{
    return secondsLeft(pace(finished), finished, remaining, now);
}

std::optional<qint64> CycleProgressReader::secondsLeft(std::optional<double> perModel,
                                                       const QList<QDateTime> &finished, qint64 remaining,
                                                       const QDateTime &now)
{
    if (!perModel || remaining <= 0 || finished.isEmpty())
        return std::nullopt;
    const QDateTime last = *std::max_element(finished.cbegin(), finished.cend());
    const double underWay = std::clamp(double(last.secsTo(now)), 0.0, *perModel);
    return qint64(std::max(0.0, remaining * *perModel - underWay));
}

CycleProgress CycleProgressReader::read(std::optional<double> ownPace)
{
    CycleProgress progress;
    DbQuery &q = *m_query;
    q.setStatement(kCounts);
    q.open();
    progress.total = q.value(0).toLongLong();
    progress.marked = q.value(1).toLongLong();
    q.close();
    progress.timesRecorded = m_db.hasSeenTimes();
    if (!progress.timesRecorded)
        return progress;
    q.setStatement(kRecent.arg(m_db.rowKey()));
    q.open({kRecentModels + 1});
    QList<QDateTime> finished;
    for (bool row = q.hasRow(); row; row = q.next()) {
        const QDateTime time = Database::timeFromValue(q.value(1));
        if (!time.isValid())
            continue;
        if (finished.isEmpty()) {
            progress.lastModel = decodedModel(q.fieldText(0));
            progress.lastRun = time;
        }
        finished << time;
    }
    q.close();
    m_finished = finished;
    estimate(progress, ownPace);
    return progress;
}

void CycleProgressReader::estimate(CycleProgress &progress, std::optional<double> ownPace) const
{
    if (!progress.timesRecorded)
        return;
    // A team store keeps its times to the microsecond.
    progress.secondsPerModel = m_db.isPostgres() ? pace(m_finished) : coarsePace(m_finished, ownPace);
    progress.secondsLeft = secondsLeft(progress.secondsPerModel, m_finished, progress.total - progress.marked, m_clock());
}

QDateTime CycleProgressReader::cycleBegan()
{
    if (!m_db.hasSeenTimes())
        return QDateTime();
    DbQuery &q = *m_query;
    q.setStatement(kBegan);
    q.open();
    const QDateTime began = q.hasRow() ? Database::timeFromValue(q.value(0)) : QDateTime();
    q.close();
    return began;
}

CycleProgressWatch::CycleProgressWatch(Database &db, QObject *parent) : QObject(parent), m_reader(db)
{
    m_clock.start();
    m_later.setSingleShot(true);
    connect(&m_later, &QTimer::timeout, this, &CycleProgressWatch::readNow);
}

void CycleProgressWatch::request()
{
    if (m_later.isActive())
        return;
    const qint64 sinceLast = m_sinceRead.isValid() ? m_sinceRead.elapsed() : m_waitMs;
    // Not inside the harvest's step that asked: after it, on the next turn.
    m_later.start(int(std::max<qint64>(0, m_waitMs - sinceLast)));
}

std::optional<double> CycleProgressWatch::paceOfSamples(const QList<QPair<qint64, qint64>> &samples)
{
    if (samples.size() < 2)
        return std::nullopt;
    const QPair<qint64, qint64> &last = samples.last();
    // The latest sample at least kRecentModels models back, or the oldest.
    qsizetype from = 0;
    for (qsizetype i = samples.size() - 2; i >= 0; --i) {
        if (last.second - samples.at(i).second >= CycleProgressReader::kRecentModels) {
            from = i;
            break;
        }
    }
    const qint64 models = last.second - samples.at(from).second;
    if (models < CycleProgressReader::kLeastIntervals)
        return std::nullopt;
    return (last.first - samples.at(from).first) / 1000.0 / double(models);
}

std::optional<double> CycleProgressWatch::ownPace() const
{
    return paceOfSamples(m_samples);
}

void CycleProgressWatch::modelDone()
{
    m_lastDoneMs = m_clock.elapsed();
    request();
}

void CycleProgressWatch::forgetPace()
{
    m_samples.clear();
    m_lastDoneMs = -1;
}

void CycleProgressWatch::readNow()
{
    m_later.stop();
    QElapsedTimer took;
    took.start();
    try {
        m_progress = m_reader.read(ownPace());
        if (m_lastDoneMs >= 0) {
            // A new cycle, or models put back by hand: the run begins anew.
            if (!m_samples.isEmpty() && m_progress->marked < m_samples.last().second)
                m_samples.clear();
            m_samples.append({m_lastDoneMs, m_progress->marked});
            m_lastDoneMs = -1;
            // Enough to reach kRecentModels back, no more.
            while (m_samples.size() > 2
                   && m_samples.last().second - m_samples.at(1).second >= CycleProgressReader::kRecentModels)
                m_samples.removeFirst();
            // The pace with this read's own sample in it.
            m_reader.estimate(*m_progress, ownPace());
        }
    } catch (const DbError &) {
        // The store is out of reach for now: the next model or minute asks
        // again, and the harvest says what failed itself.
        m_sinceRead.start();
        return;
    }
    m_waitMs = std::max<qint64>(kLeastWaitMs, kCostFactor * took.elapsed());
    m_sinceRead.start();
    emit read(*m_progress);
}
