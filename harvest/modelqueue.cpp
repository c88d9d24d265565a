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
const QString kFirstUnmarked = QStringLiteral("select rowid, pmodel from hqmodel where Runed=0 limit 1");
const QString kResetAll = QStringLiteral("update hqmodel set runed=0");
// The rows holding the model's encoding, and the row it was handed out from,
// whose text may be another encoding of the same bytes ("QR==" for "A").
const QString kMark = QStringLiteral("Update Hqmodel set runed=1 where Pmodel=? or rowid=?");
const QString kMarkRow = QStringLiteral("Update Hqmodel set runed=1 where rowid=?");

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
    "Update Hqmodel set runed=1, ClaimedBy=null, ClaimedUntil=null where Pmodel=? or Seq=?");
const QString kMarkSharedRow = QStringLiteral(
    "Update Hqmodel set runed=1, ClaimedBy=null, ClaimedUntil=null where Seq=?");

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
    m_handed.reset();
    if (m_scratch.database().isPostgres())
        return nextShared();
    bool cycleBegun = false;
    for (;;) {
        const std::optional<QueueRow> row = firstUnmarked();
        if (!row) {
            // The cycle is over: every model is due again. A second time in
            // one call, the table holds no model to harvest.
            if (cycleBegun)
                return QByteArray();
            cycleBegun = true;
            m_scratch.setStatement(kResetAll);
            m_scratch.execute();
            continue;
        }
        const QByteArray model = Base64::decode(row->text);
        if (!Gbk::isBlank(model)) {
            m_handed = HandedOut{row->key, model};
            return model;
        }
        // A blank model has no page: it is run at once.
        m_scratch.setStatement(kMarkRow);
        m_scratch.execute({row->key});
    }
}

std::optional<ModelQueue::QueueRow> ModelQueue::firstUnmarked()
{
    m_scratch.setStatement(kFirstUnmarked);
    m_scratch.open();
    std::optional<QueueRow> row;
    if (m_scratch.hasRow())
        row = QueueRow{m_scratch.value(0).toLongLong(), Gbk::fromUnicode(m_scratch.fieldText(1))};
    // Finished at once: an open result would hold a read snapshot while the
    // page loads and keep the write-ahead log from being written back.
    m_scratch.close();
    return row;
}

void ModelQueue::MarkModelRun(const QByteArray &curmodel)
{
    if (Gbk::isBlank(curmodel))
        return;
    // The rows holding exactly this encoding, compared without regard to
    // letter case (rows differing only in case go together), and the row
    // the model was handed out from. A marked model needs no claim any more.
    const qint64 handedRow = m_handed && m_handed->model == curmodel ? m_handed->key : -1;
    m_scratch.setStatement(m_scratch.database().isPostgres() ? kMarkShared : kMark);
    m_scratch.execute({textValue(Base64::encode(curmodel)), handedRow});
}

QByteArray ModelQueue::nextShared()
{
    Database &db = m_scratch.database();
    QByteArray model;
    m_waiting = false;
    db.beginTransaction();
    try {
        db.run(kTakeTurn);
        // The model this harvest held is done with or given up.
        m_scratch.setStatement(kRelease);
        m_scratch.execute({m_harvestId});
        auto firstFree = [this]() -> std::optional<QueueRow> {
            m_scratch.setStatement(kFirstFree);
            m_scratch.open();
            std::optional<QueueRow> row;
            if (m_scratch.hasRow())
                row = QueueRow{m_scratch.value(0).toLongLong(), Gbk::fromUnicode(m_scratch.fieldText(1))};
            m_scratch.close();
            return row;
        };
        bool cycleBegun = false;
        for (;;) {
            const std::optional<QueueRow> row = firstFree();
            if (!row) {
                m_scratch.setStatement(kAnyUnmarked);
                m_scratch.open();
                const bool othersHoldTheRest = m_scratch.hasRow();
                m_scratch.close();
                if (othersHoldTheRest) {
                    m_waiting = true;
                    break;
                }
                // Every model is marked: this harvest begins the next cycle,
                // unless it just did and found no model to harvest.
                if (cycleBegun)
                    break;
                cycleBegun = true;
                m_scratch.setStatement(kResetAll);
                m_scratch.execute();
                continue;
            }
            const QByteArray decoded = Base64::decode(row->text);
            if (Gbk::isBlank(decoded)) {
                // A blank model has no page: it is run at once.
                m_scratch.setStatement(kMarkSharedRow);
                m_scratch.execute({row->key});
                continue;
            }
            m_scratch.setStatement(kClaim);
            m_scratch.execute({m_harvestId, kClaimSeconds, row->key});
            model = decoded;
            m_handed = HandedOut{row->key, model};
            break;
        }
        db.commit();
    } catch (const Base64::DecodeError &) {
        // The row is no Base64 text: the turn ends as far as it went (a
        // new cycle begun stays begun), and the error reaches the caller.
        m_scratch.close();
        m_handed.reset();
        db.commit();
        throw;
    } catch (const DbError &) {
        m_scratch.close();
        m_handed.reset();
        db.rollback();
        throw;
    }
    return model;
}

void ModelQueue::checkStore()
{
    Database &db = m_scratch.database();
    if (db.isPostgres())
        db.checkStatements({kFirstFree, kMarkShared, kClaim});
    else
        db.checkStatements({kFirstUnmarked, kMark});
    db.checkWritable(QStringLiteral("hqmodel"), QStringLiteral("UPDATE"));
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
