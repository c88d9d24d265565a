#include "modelqueue.h"

#include "base64.h"
#include "database.h"
#include "gbktext.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSysInfo>

namespace {

// Served by the index on Runed: the first unmarked row in insertion order,
// however many rows before it are marked.
const QString kFirstUnmarked = QStringLiteral("select pmodel from hqmodel where Runed=0 limit 1");
const QString kResetAll = QStringLiteral("update hqmodel set runed=0");
const QString kMark = QStringLiteral("Update Hqmodel set runed=1 where Pmodel=?");

// A team store's queue. Taking a model runs under a lock that the harvests
// take turns on, so that two never claim the same model and the next cycle
// begins once.
constexpr qint64 kQueueLock = 0x5A6F727602;
const QString kTakeTurn = QStringLiteral("select pg_advisory_xact_lock(%1)").arg(kQueueLock);
const QString kRelease = QStringLiteral("update hqmodel set ClaimedBy=null, ClaimedUntil=null where ClaimedBy=?");
const QString kFirstFree = QStringLiteral(
    "select Seq, pmodel from hqmodel where Runed=0 and (ClaimedUntil is null or ClaimedUntil < now()) "
    "order by Seq limit 1");
const QString kAnyUnmarked = QStringLiteral("select Seq from hqmodel where Runed=0 limit 1");
const QString kClaim = QStringLiteral(
    "update hqmodel set ClaimedBy=?, ClaimedUntil=now() + ? * interval '1 second' where Seq=?");
const QString kRenew = QStringLiteral(
    "update hqmodel set ClaimedUntil=now() + ? * interval '1 second' where ClaimedBy=?");
const QString kMarkShared = QStringLiteral(
    "Update Hqmodel set runed=1, ClaimedBy=null, ClaimedUntil=null where Pmodel=?");

} // namespace

ModelQueue::ModelQueue(DbQuery &scratch, const QString &harvestId)
    : m_scratch(scratch), m_harvestId(harvestId.isEmpty() ? newHarvestId() : harvestId)
{
}

QString ModelQueue::newHarvestId()
{
    return QStringLiteral("%1:%2:%3")
        .arg(QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid())
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

QByteArray ModelQueue::NextModel()
{
    if (m_scratch.database().isPostgres()) {
        const std::optional<QByteArray> stored = nextShared();
        return stored ? Base64::decode(*stored) : QByteArray();
    }
    std::optional<QByteArray> stored = firstUnmarked();
    if (!stored) {
        // The cycle is over: every model is due again.
        m_scratch.setStatement(kResetAll);
        m_scratch.execute();
        stored = firstUnmarked();
    }
    return stored ? Base64::decode(*stored) : QByteArray();
}

std::optional<QByteArray> ModelQueue::firstUnmarked()
{
    m_scratch.setStatement(kFirstUnmarked);
    m_scratch.open();
    std::optional<QByteArray> text;
    if (m_scratch.hasRow())
        text = Gbk::fromUnicode(m_scratch.fieldText(0));
    // Finished at once: an open result would hold a read snapshot while the
    // page loads and keep the write-ahead log from being written back.
    m_scratch.close();
    return text;
}

void ModelQueue::MarkModelRun(const QByteArray &curmodel)
{
    if (Gbk::isBlank(curmodel))
        return;
    // Only a row holding exactly this encoding is found; the comparison
    // ignores letter case, so rows differing only in case go together. A
    // marked model needs no claim any more.
    m_scratch.setStatement(m_scratch.database().isPostgres() ? kMarkShared : kMark);
    m_scratch.execute({textValue(Base64::encode(curmodel))});
}

std::optional<QByteArray> ModelQueue::nextShared()
{
    Database &db = m_scratch.database();
    std::optional<QByteArray> text;
    m_waiting = false;
    db.beginTransaction();
    try {
        db.run(kTakeTurn);
        // The model this harvest held is done with or given up.
        m_scratch.setStatement(kRelease);
        m_scratch.execute({m_harvestId});
        auto firstFree = [this]() -> std::optional<std::pair<qint64, QByteArray>> {
            m_scratch.setStatement(kFirstFree);
            m_scratch.open();
            std::optional<std::pair<qint64, QByteArray>> row;
            if (m_scratch.hasRow())
                row = std::make_pair(m_scratch.value(0).toLongLong(), Gbk::fromUnicode(m_scratch.fieldText(1)));
            m_scratch.close();
            return row;
        };
        auto row = firstFree();
        if (!row) {
            m_scratch.setStatement(kAnyUnmarked);
            m_scratch.open();
            const bool othersHoldTheRest = m_scratch.hasRow();
            m_scratch.close();
            if (othersHoldTheRest) {
                m_waiting = true;
            } else {
                // Every model is marked: this harvest begins the next cycle.
                m_scratch.setStatement(kResetAll);
                m_scratch.execute();
                row = firstFree();
            }
        }
        if (row) {
            m_scratch.setStatement(kClaim);
            m_scratch.execute({m_harvestId, kClaimSeconds, row->first});
            text = row->second;
        }
        db.commit();
    } catch (const DbError &) {
        m_scratch.close();
        db.rollback();
        throw;
    }
    return text;
}

void ModelQueue::renewClaim()
{
    if (!m_scratch.database().isPostgres())
        return;
    m_scratch.setStatement(kRenew);
    m_scratch.execute({kClaimSeconds, m_harvestId});
}

void ModelQueue::releaseClaim()
{
    if (!m_scratch.database().isPostgres())
        return;
    m_scratch.setStatement(kRelease);
    m_scratch.execute({m_harvestId});
}
