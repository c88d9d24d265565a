#include "modelqueue.h"

#include "base64.h"
#include "database.h"
#include "gbktext.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSysInfo>

#include <utility>

namespace {

// Served by the index on Runed: the first unmarked row in insertion order,
// however many rows before it are marked.
const QString kFirstUnmarked = QStringLiteral("select rowid, pmodel from hqmodel where Runed=0%1 limit 1");
const QString kResetAll = QStringLiteral("update hqmodel set runed=0");
// The rows holding the model's encoding, and the row it was handed out from,
// whose text may be another encoding of the same bytes ("QR==" for "A").
const QString kMark = QStringLiteral("Update Hqmodel set runed=1 where Pmodel=? or rowid=?");
// The same with the time the model's pages were harvested to their end.
const QString kMarkTimed = QStringLiteral("Update Hqmodel set runed=1, LastRun=? where Pmodel=? or rowid=?");
const QString kMarkRow = QStringLiteral("Update Hqmodel set runed=1 where rowid=?");
const QString kUnmark = QStringLiteral("Update Hqmodel set runed=0 where runed<>0 and (Pmodel=? or rowid=?)");

// A team store's queue. Taking a model runs under a lock that the harvests
// take turns on, so that two never claim the same model and the next cycle
// begins once.
constexpr qint64 kQueueLock = 0x5A6F727602;
const QString kTakeTurn = QStringLiteral("select pg_advisory_xact_lock(%1)").arg(kQueueLock);
const QString kRelease = QStringLiteral("update hqmodel set ClaimedBy=null, ClaimedUntil=null where ClaimedBy=?");
// A claim made by a harvest of this kind starts with this mark: besides
// ClaimedUntil it has the lock on its row (kRowLock, Seq), held by the
// claiming harvest's connection. Harvests of earlier versions claim without
// the mark and without a lock; their claims lapse only with time.
const QString kSessionMark = QStringLiteral("session:");
// The first key of a row's lock; the second is its Seq (modulo 2^32, as the
// server keeps it).
constexpr int kRowLock = 0x5A6F7203;
// A row is free when its claim was given up or lapsed, or was made with a
// lock that no session holds any more, was last renewed more than the
// grace ago, and the server has been up longer than that (after a restart
// every lock is gone until each holder has connected again).
const QString kFreeClaim = QStringLiteral(
    "(ClaimedUntil is null or ClaimedUntil < now() "
    "or (ClaimedBy like '%1%' and ClaimedUntil < now() + ? * interval '1 second' "
    "and pg_postmaster_start_time() < now() - ? * interval '1 second' "
    "and not exists (select 1 from pg_locks l where l.locktype = 'advisory' and l.database = "
    "(select oid from pg_database where datname = current_database()) and l.classid = %2 and l.objsubid = 2 "
    "and l.objid::bigint = hqmodel.Seq % 4294967296)))").arg(kSessionMark).arg(kRowLock);
const QString kFirstFree = QStringLiteral("select Seq, pmodel, ClaimedBy from hqmodel where Runed=0 and ") + kFreeClaim
    + QStringLiteral(" %1 order by Seq limit 1");
const QString kAnyUnmarked = QStringLiteral("select Seq from hqmodel where Runed=0 limit 1");
const QString kForgetHarvest = QStringLiteral("delete from hqharvester where Harvest=?");
const QString kClaim = QStringLiteral(
    "update hqmodel set ClaimedBy=?, ClaimedUntil=now() + ? * interval '1 second' where Seq=?");
// By the row, through the index on (Runed, Seq); a claimed row is unmarked.
const QString kRenew = QStringLiteral(
    "update hqmodel set ClaimedUntil=now() + ? * interval '1 second' where Runed=0 and Seq=? and ClaimedBy=?");
const QString kTryLock = QStringLiteral("select pg_try_advisory_lock(%1, ?)").arg(kRowLock);
const QString kUnlock = QStringLiteral("select pg_advisory_unlock(%1, ?)").arg(kRowLock);
const QString kMarkShared = QStringLiteral(
    "Update Hqmodel set runed=1, ClaimedBy=null, ClaimedUntil=null where Pmodel=? or Seq=?");
const QString kMarkSharedTimed = QStringLiteral(
    "Update Hqmodel set runed=1, LastRun=?, ClaimedBy=null, ClaimedUntil=null where Pmodel=? or Seq=?");
const QString kMarkSharedRow = QStringLiteral(
    "Update Hqmodel set runed=1, ClaimedBy=null, ClaimedUntil=null where Seq=?");
const QString kUnmarkShared = QStringLiteral("Update Hqmodel set runed=0 where runed<>0 and (Pmodel=? or Seq=?)");

// The harvest a claim's ClaimedBy names: without the session mark and the
// number of one of its pages.
QString harvestOfClaim(QString claimedBy)
{
    if (claimedBy.startsWith(kSessionMark))
        claimedBy.remove(0, kSessionMark.size());
    const qsizetype page = claimedBy.lastIndexOf(u'/');
    return page < 0 ? claimedBy : claimedBy.left(page);
}

// The second key of a row's lock.
int rowLockKey(qint64 seq)
{
    return int(quint32(quint64(seq)));
}

} // namespace

ModelQueue::ModelQueue(DbQuery &scratch, const QString &harvestId)
    : m_scratch(scratch), m_harvestId(harvestId.isEmpty() ? newHarvestId() : harvestId),
      m_inHand(std::make_shared<QHash<const ModelQueue *, HandedOut>>()),
      m_clock(std::make_shared<Clock>([] { return QDateTime::currentDateTimeUtc(); }))
{
}

ModelQueue::~ModelQueue()
{
    m_inHand->remove(this);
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
    QByteArray model;
    try {
        model = m_scratch.database().isPostgres() ? nextShared() : nextLocal();
    } catch (...) {
        publishHanded();
        throw;
    }
    publishHanded();
    return model;
}

void ModelQueue::publishHanded()
{
    if (m_handed)
        m_inHand->insert(this, *m_handed);
    else
        m_inHand->remove(this);
}

void ModelQueue::shareTurnWith(ModelQueue &other)
{
    m_inHand->remove(this);
    m_inHand = other.m_inHand;
    m_clock = other.m_clock;
    publishHanded();
}

void ModelQueue::letGo()
{
    m_handed.reset();
    publishHanded();
    m_waiting = false;
    releaseClaim();
}

QByteArray ModelQueue::nextLocal()
{
    m_waiting = false;
    bool cycleBegun = false;
    for (;;) {
        const std::optional<QueueRow> row = firstUnmarked();
        if (!row) {
            // The rest of the cycle is in the other pages' hands: the cycle
            // ends once they are done with it.
            if (othersHoldUnmarked()) {
                m_waiting = true;
                return QByteArray();
            }
            // The cycle is over: every model is due again. A second time in
            // one call, the table holds no model to harvest.
            if (cycleBegun)
                return QByteArray();
            cycleBegun = true;
            ++m_cyclesBegun;
            m_scratch.setStatement(kResetAll);
            m_scratch.execute();
            m_passedOver.clear();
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

QString ModelQueue::passedOverClause(const QString &key) const
{
    // The rows passed over, and those the other pages of this harvest hold
    // together with any row holding the same model's text.
    QStringList clauses;
    const auto marks = [](qsizetype n) {
        QStringList m;
        for (qsizetype i = 0; i < n; ++i)
            m << QStringLiteral("?");
        return m.join(QStringLiteral(", "));
    };
    const qsizetype others = m_inHand->size() - (m_inHand->contains(this) ? 1 : 0);
    if (!m_passedOver.isEmpty() || others > 0)
        clauses << QStringLiteral(" and %1 not in (%2)").arg(key, marks(m_passedOver.size() + others));
    if (others > 0)
        clauses << QStringLiteral(" and pmodel not in (%1)").arg(marks(others));
    return clauses.join(QString());
}

QVariantList ModelQueue::passedOverKeys() const
{
    QVariantList keys;
    for (const qint64 key : m_passedOver)
        keys << key;
    QVariantList texts;
    for (auto it = m_inHand->cbegin(); it != m_inHand->cend(); ++it) {
        if (it.key() == this)
            continue;
        keys << it.value().key;
        texts << textValue(Base64::encode(it.value().model));
    }
    return keys + texts;
}

bool ModelQueue::othersHoldUnmarked()
{
    QVariantList keys;
    for (auto it = m_inHand->cbegin(); it != m_inHand->cend(); ++it) {
        if (it.key() != this)
            keys << it.value().key;
    }
    if (keys.isEmpty())
        return false;
    QStringList marks;
    for (qsizetype i = 0; i < keys.size(); ++i)
        marks << QStringLiteral("?");
    m_scratch.setStatement(
        QStringLiteral("select 1 from hqmodel where Runed=0 and rowid in (%1) limit 1").arg(marks.join(QStringLiteral(", "))));
    m_scratch.open(keys);
    const bool held = m_scratch.hasRow();
    m_scratch.close();
    return held;
}

void ModelQueue::putBack(const QList<Handed> &models)
{
    m_scratch.setStatement(m_scratch.database().isPostgres() ? kUnmarkShared : kUnmark);
    for (const Handed &h : models) {
        if (!Gbk::isBlank(h.model))
            m_scratch.execute({textValue(Base64::encode(h.model)), h.row});
    }
}

std::optional<ModelQueue::QueueRow> ModelQueue::firstUnmarked()
{
    m_scratch.setStatement(kFirstUnmarked.arg(passedOverClause(QStringLiteral("rowid"))));
    m_scratch.open(passedOverKeys());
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
    const Database &db = m_scratch.database();
    const QVariantList where{textValue(Base64::encode(curmodel)), handedRow};
    if (!db.hasSeenTimes()) {
        m_scratch.setStatement(db.isPostgres() ? kMarkShared : kMark);
        m_scratch.execute(where);
        return;
    }
    m_scratch.setStatement(db.isPostgres() ? kMarkSharedTimed : kMarkTimed);
    m_scratch.execute(QVariantList{db.timeValue((*m_clock)())} + where);
}

QByteArray ModelQueue::nextShared()
{
    Database &db = m_scratch.database();
    QByteArray model;
    std::optional<qint64> claimed;
    bool lockedNow = false;
    // A failed ask leaves the harvest as it was: waiting, or on its model;
    // so does a begin that fails (the server is out of reach).
    db.beginTransaction();
    const bool wasWaiting = std::exchange(m_waiting, false);
    // Taken after the begin, which may have connected again: a lock held
    // on the old connection is gone.
    const std::optional<qint64> held = heldLock();
    try {
        takeTurn(db);
        // The model this harvest held is done with or given up.
        m_scratch.setStatement(kRelease);
        m_scratch.execute({claimant()});
        auto firstFree = [this]() -> std::optional<QueueRow> {
            m_scratch.setStatement(kFirstFree.arg(passedOverClause(QStringLiteral("Seq"))));
            m_scratch.open(freeClaimValues() + passedOverKeys());
            std::optional<QueueRow> row;
            if (m_scratch.hasRow())
                row = QueueRow{m_scratch.value(0).toLongLong(), Gbk::fromUnicode(m_scratch.fieldText(1)),
                               m_scratch.fieldText(2)};
            m_scratch.close();
            return row;
        };
        bool cycleBegun = false;
        for (;;) {
            const std::optional<QueueRow> row = firstFree();
            if (!row) {
                // Only rows this harvest passed over may be left: they are
                // its to try again.
                if (!m_passedOver.isEmpty()) {
                    m_passedOver.clear();
                    continue;
                }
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
                ++m_cyclesBegun;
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
            // A claim that lapsed is taken back from a harvest that was
            // killed or lost its network: its row in the list of harvests
            // goes with it (it writes the row again should it come back).
            if (!row->claimedBy.isEmpty() && row->claimedBy != claimant() && db.hasHarvestRecords()) {
                m_scratch.setStatement(kForgetHarvest);
                m_scratch.execute({harvestOfClaim(row->claimedBy)});
            }
            m_scratch.setStatement(kClaim);
            m_scratch.execute({claimant(), kClaimSeconds, row->key});
            // Taken while the turn is this harvest's, so no other one sees
            // the claim without its lock. Should the lock still be held by a
            // session of this harvest that the server has not ended yet, the
            // next renewal takes it.
            if (held != row->key)
                lockedNow = tryLock(row->key);
            claimed = row->key;
            model = decoded;
            break;
        }
        db.commit();
    } catch (const Base64::DecodeError &) {
        // The row is no Base64 text: the turn ends as far as it went (a
        // new cycle begun stays begun, the claim given up stays given up),
        // and the error reaches the caller. No new claim was made.
        m_scratch.close();
        m_handed.reset();
        db.commit();
        throw;
    } catch (const DbError &) {
        m_scratch.close();
        m_handed.reset();
        m_waiting = wasWaiting;
        db.rollback();
        // The claims stay as they were; a lock taken for the new one goes.
        if (lockedNow) {
            try {
                unlock(*claimed);
            } catch (const DbError &) {
                // Gone with the connection.
            }
        }
        throw;
    }
    if (claimed)
        m_handed = HandedOut{*claimed, model};
    m_claimSeq = claimed;
    m_claimLost = false;
    if (held != claimed) {
        m_lockSeq.reset();
        if (lockedNow) {
            m_lockSeq = claimed;
            m_lockGeneration = db.generation();
        }
        // The row given up is free for the others at once.
        if (held) {
            try {
                unlock(*held);
            } catch (const DbError &) {
                // Gone with the connection.
            }
        }
    }
    return model;
}

void ModelQueue::checkStore()
{
    Database &db = m_scratch.database();
    if (db.isPostgres())
        db.checkStatements({kFirstFree.arg(QString()), db.hasSeenTimes() ? kMarkSharedTimed : kMarkShared, kClaim});
    else
        db.checkStatements({kFirstUnmarked.arg(QString()), db.hasSeenTimes() ? kMarkTimed : kMark});
    db.checkWritable(QStringLiteral("hqmodel"), QStringLiteral("UPDATE"));
}

void ModelQueue::takeTurn(Database &db)
{
    db.run(kTakeTurn);
}

QString ModelQueue::heldCondition()
{
    return QStringLiteral("(Runed=0 and ClaimedUntil is not null and not ") + kFreeClaim + QStringLiteral(")");
}

QVariantList ModelQueue::freeClaimValues()
{
    return {kClaimSeconds - kLockGraceSeconds, kLockGraceSeconds};
}

QString ModelQueue::claimant() const
{
    return kSessionMark + m_harvestId;
}

std::optional<qint64> ModelQueue::heldLock() const
{
    if (m_lockSeq && m_lockGeneration == m_scratch.database().generation())
        return m_lockSeq;
    return std::nullopt;
}

bool ModelQueue::tryLock(qint64 seq)
{
    m_scratch.setStatement(kTryLock);
    m_scratch.open({rowLockKey(seq)});
    const bool locked = m_scratch.value(0).toBool();
    m_scratch.close();
    return locked;
}

void ModelQueue::unlock(qint64 seq)
{
    m_scratch.setStatement(kUnlock);
    m_scratch.open({rowLockKey(seq)});
    m_scratch.close();
}

void ModelQueue::renewClaim()
{
    if (!m_scratch.database().isPostgres() || !m_claimSeq)
        return;
    m_scratch.setStatement(kRenew);
    m_scratch.execute({kClaimSeconds, *m_claimSeq, claimant()});
    if (m_scratch.rowsAffected() == 0) {
        // Another harvest took the model while this one was out of reach
        // of the store (or the model was marked): it is no longer this
        // harvest's.
        const std::optional<qint64> held = heldLock();
        m_claimSeq.reset();
        m_lockSeq.reset();
        m_claimLost = true;
        if (held)
            unlock(*held);
        return;
    }
    // On a new connection the lock is taken again.
    if (heldLock() != m_claimSeq && tryLock(*m_claimSeq)) {
        m_lockSeq = m_claimSeq;
        m_lockGeneration = m_scratch.database().generation();
    }
}

void ModelQueue::releaseClaim()
{
    if (!m_scratch.database().isPostgres())
        return;
    const std::optional<qint64> held = heldLock();
    m_claimSeq.reset();
    m_lockSeq.reset();
    m_scratch.setStatement(kRelease);
    m_scratch.execute({claimant()});
    if (held)
        unlock(*held);
}
