#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class Database;
class DbQuery;

// The queue of part models in table hqmodel: hands out the next model whose
// flag is 0 and marks the current one as run; when every flag is 1 it starts
// a new cycle. Models are stored as Base64 of their GBK bytes.
//
// On a team store several harvests share the queue: each model handed out
// is claimed for this harvest, so that no other one takes it. A claim is the
// row's ClaimedBy and ClaimedUntil, which every harvest of the team honours
// and which lapse when not renewed for kClaimSeconds, plus a lock held by
// this harvest's connection: when the harvest crashes or its PC drops off
// the network, the server ends its session and the lock goes with it, and
// another harvest takes the model once the claim has not been renewed for
// kLockGraceSeconds. The next cycle begins once, when every model is
// marked, whichever harvest finds that.
class ModelQueue
{
public:
    static constexpr int kClaimSeconds = 300;
    // How often a held claim is renewed, and how long a claim whose lock is
    // gone still counts as its holder's: time to connect again after a
    // blip or a restart of the server, which ends every session at once.
    static constexpr int kRenewSeconds = 5;
    static constexpr int kLockGraceSeconds = 15;

    // `harvestId` names this harvest in its claims; by default this host,
    // process and a random part.
    explicit ModelQueue(DbQuery &scratch, const QString &harvestId = QString());
    ~ModelQueue();
    ModelQueue(const ModelQueue &) = delete;
    ModelQueue &operator=(const ModelQueue &) = delete;

    // Several pages of one harvest take turns on the queue, each with a
    // queue of its own: from now on this one never hands out a row another
    // of them holds, nor a row holding the same model text, and in h.db3
    // it waits (isWaiting()) while only their rows are left unmarked, so
    // that the next cycle begins once they are done. On a team store each
    // needs a harvest id of its own; the claims do the rest.
    void shareTurnWith(ModelQueue &other);
    // Gives up the model handed out last without marking it (a page that
    // leaves the harvest): another page may take it.
    void letGo();

    // The next model (GBK text), or empty when the table holds no model to
    // harvest, or on a team store while every model still due is claimed by
    // other harvests (see isWaiting()). A row whose model is blank has no
    // page to load: it is marked on the way and passed over. Engine errors
    // (DbError) and undecodable rows (Base64::DecodeError) reach the caller.
    QByteArray NextModel();
    // Marks every row whose text is the Base64 of `curmodel` and, when
    // `curmodel` is the model NextModel handed out last, the row it came
    // from (its text may be another encoding of the same bytes, which no
    // comparison of texts finds). A blank model is never marked. On a
    // store with seen times the same statement sets the rows' LastRun to
    // the clock's time; blank rows marked on the way get none.
    void MarkModelRun(const QByteArray &curmodel);

    // The time MarkModelRun gives LastRun (UTC); the system clock unless a
    // test sets another. Queues that share their turn share it from then on.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { *m_clock = std::move(clock); }

    // The row the last model handed out came from; none when NextModel gave
    // no model.
    std::optional<qint64> handedRow() const
    {
        return m_handed ? std::optional<qint64>(m_handed->key) : std::nullopt;
    }
    // Leaves `row` unmarked and out of this harvest's turn until the cycle
    // ends: its model's pages could not be had while others could. In h.db3
    // the next cycle begins when only such rows are left; a team store's
    // cycle ends only once every row is marked, so there they are handed
    // out again.
    void passOver(qint64 row) { m_passedOver.insert(row); }
    // Takes a row passed over back into the turn: the others could not be
    // had either.
    void takeBack(qint64 row) { m_passedOver.remove(row); }
    bool isPassedOver(qint64 row) const { return m_passedOver.contains(row); }
    // Marks the rows of models as not run again, each by its text and the
    // row it was handed out from: their pages were not what they seemed.
    struct Handed
    {
        qint64 row = -1;
        QByteArray model;
    };
    void putBack(const QList<Handed> &models);

    // Raises DbError (cannotHeal()) when the queue's table or columns are
    // missing or the store cannot be written: the queue could hand out
    // models but never mark one.
    void checkStore();

    // True after a NextModel that found the rest of the cycle in other
    // harvests' (or other pages') hands: ask again later.
    bool isWaiting() const { return m_waiting; }
    // New cycles this queue began (every model due again) so far.
    int cyclesBegun() const { return m_cyclesBegun; }
    // Keeps this harvest's claim from lapsing and holds its lock again on a
    // new connection; call every kRenewSeconds. When the claim is no longer
    // this harvest's (another one took the model while this one was out of
    // reach of the store), it is dropped and claimLost() tells so.
    void renewClaim();
    // Gives this harvest's claim up (a clean end).
    void releaseClaim();
    // True from a renewal that found the model in another harvest's hands
    // until the next NextModel: this harvest must leave the model.
    bool claimLost() const { return m_claimLost; }
    QString harvestId() const { return m_harvestId; }

    static QString newHarvestId();

    // For an editor of a team store's queue, inside its transaction: waits
    // for and takes the turn NextModel takes, so that no harvest picks or
    // claims a row while the edit runs.
    static void takeTurn(Database &db);
    // An SQL condition on a row of a team store's hqmodel that holds while
    // some harvest has the row in hand (a claim that has not lapsed), and
    // the values it binds, in order.
    static QString heldCondition();
    static QVariantList heldValues() { return freeClaimValues(); }

private:
    // The values kFreeClaim binds.
    static QVariantList freeClaimValues();
    // A row of the queue: its key (rowid, a team store's Seq) and its text.
    struct QueueRow
    {
        qint64 key = 0;
        QByteArray text;
        QString claimedBy; // a team store's claim that lapsed, if any
    };
    struct HandedOut
    {
        qint64 key = 0;
        QByteArray model;
    };

    QByteArray nextLocal();
    // The first row whose flag is 0 and that is not passed over, if any.
    std::optional<QueueRow> firstUnmarked();
    // Whether a row another page holds is still unmarked.
    bool othersHoldUnmarked();
    void publishHanded();
    // " and KEY not in (?, ...)" for the rows passed over and those other
    // pages hold, and their keys (then the other pages' model texts).
    QString passedOverClause(const QString &key) const;
    QVariantList passedOverKeys() const;
    QByteArray nextShared();
    // The ClaimedBy of this harvest's claims.
    QString claimant() const;
    // The row whose lock this connection holds, if any (a lock goes with a
    // lost connection).
    std::optional<qint64> heldLock() const;
    bool tryLock(qint64 seq);
    void unlock(qint64 seq);

    DbQuery &m_scratch;
    std::optional<HandedOut> m_handed; // the row of the last model handed out
    QSet<qint64> m_passedOver;         // rows left out of this cycle
    QString m_harvestId;
    bool m_waiting = false;
    int m_cyclesBegun = 0;
    bool m_claimLost = false;
    std::optional<qint64> m_claimSeq; // the row this harvest claims
    // The row each page of this harvest holds, shared by their queues.
    std::shared_ptr<QHash<const ModelQueue *, HandedOut>> m_inHand;
    std::shared_ptr<Clock> m_clock;
    std::optional<qint64> m_lockSeq;  // the row whose lock it holds,
    quint64 m_lockGeneration = 0;     // on this connection
};
