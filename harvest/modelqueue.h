#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class DbQuery;

// The queue of part models in table hqmodel: hands out the next model whose
// flag is 0 and marks the current one as run; when every flag is 1 it starts
// a new cycle. Models are stored as Base64 of their GBK bytes.
//
// On a team store several harvests share the queue: each model handed out
// is claimed for this harvest, so that no other one takes it, and a claim
// that is not renewed lapses after kClaimSeconds (a harvest that crashed or
// lost its network loses no model). The next cycle begins once, when every
// model is marked, whichever harvest finds that.
class ModelQueue
{
public:
    static constexpr int kClaimSeconds = 300;

    // `harvestId` names this harvest in its claims; by default this host,
    // process and a random part.
    explicit ModelQueue(DbQuery &scratch, const QString &harvestId = QString());

    // The next model (GBK text), or empty when the table has no row, or on a
    // team store while every model still due is claimed by other harvests
    // (see isWaiting()). Engine errors (DbError) and undecodable rows
    // (Base64::DecodeError) reach the caller.
    QByteArray NextModel();
    // Marks every row whose text is the Base64 of `curmodel`; a blank model
    // is never marked.
    void MarkModelRun(const QByteArray &curmodel);

    // True after a NextModel that found the rest of the cycle in other
    // harvests' hands: ask again later.
    bool isWaiting() const { return m_waiting; }
    // Keeps this harvest's claim from lapsing; call well within kClaimSeconds.
    void renewClaim();
    // Gives this harvest's claim up (a clean end).
    void releaseClaim();
    QString harvestId() const { return m_harvestId; }

    static QString newHarvestId();

private:
    // The stored text of the first row whose flag is 0, if any.
    std::optional<QByteArray> firstUnmarked();
    std::optional<QByteArray> nextShared();

    DbQuery &m_scratch;
    QString m_harvestId;
    bool m_waiting = false;
};
