#include "sharedbatch.h"

#include "database.h"

namespace {

// A batch on a server store, where several harvests save at once. The
// engine keeps each supplier and stock line once and an insert skips a row
// that is there already, so the rows it reports are the rows this harvest
// really added. Saves take turns (a lock held until the commit), as on one
// PC's file: two harvests inserting the same rows in different orders would
// otherwise deadlock again and again.
//
// The batch's rows go in one statement that is its own transaction: it
// takes the lock before it inserts a row (the rows come from a join with
// the lock's result, which yields nothing until the lock is held), and its
// commit lets go of it. One exchange with the server instead of four (begin,
// lock, insert, commit) is a good part of a save's time. When that statement
// fails, nothing of it stays, and the batch is stored again a row at a time
// in one transaction, each row under its own savepoint, which drops a
// failing row alone.
constexpr qint64 kSaveLock = 0x5A6F727601;
const QString kSavepoint = QStringLiteral("savepoint zorvex_record");
const QString kRelease = QStringLiteral("release savepoint zorvex_record");
const QString kUndo = QStringLiteral("rollback to savepoint zorvex_record");
const QString kTakeTurn = QStringLiteral("select pg_advisory_xact_lock(%1)").arg(kSaveLock);
const QString kTurnFirst = QStringLiteral("with turn as materialized (select pg_advisory_xact_lock(%1)) ").arg(kSaveLock);
const QString kSkipExisting = QStringLiteral(" on conflict do nothing");
// The engine finds no unique index for the conflict's key.
const QString kNoSuchKey = QStringLiteral("42P10");

// The insert's conflict with a stored row, by the folded key texts or by the
// columns themselves (`folded`): that row
// is seen again unless it was within the hour, and the statement returns for
// each row it added or saw again whether it added it.
QString seenAgainClause(const BatchInsert &insert, bool folded)
{
    QStringList target;
    for (const QString &column : insert.keyColumns)
        target << (folded ? QStringLiteral("(lower(%1::text)) collate \"C\"").arg(column) : column);
    if (insert.quantityIsKey)
        target << QStringLiteral("Pquantity");
    return QStringLiteral(" on conflict (%1) do update set LastSeen = excluded.LastSeen where %2.LastSeen is null "
                          "or %2.LastSeen < ?::timestamptz returning xmax = 0")
        .arg(target.join(QStringLiteral(", ")), insert.table);
}

} // namespace

// A row met again sets its LastSeen through the insert's own conflict with
// it, found by the unique index: the same look-up that skips it, and no
// plan of a join that could scan the table. The rows of a batch that repeat
// one before them go first (an insert may not meet a row twice), keeping
// the batch's order; the rows that were added are told from the rows seen
// again by their transaction mark (an added row has none yet).
int SharedBatchStore::storeSeen(DbQuery &scratch, const BatchInsert &insert,
                                const QList<QVariantList> &rows, const QVariant &now, const QVariant &recentSince,
                                Key key)
{
    QStringList distinctOn, picked;
    for (const QString &column : insert.keyColumns)
        distinctOn << (key == Key::Folded ? QStringLiteral("lower(%1::text) collate \"C\"").arg(column)
                                          : QStringLiteral("%1::citext").arg(column));
    if (insert.quantityIsKey)
        distinctOn << QStringLiteral("Pquantity");
    for (const QString &column : insert.columns.split(u','))
        picked << QStringLiteral("d.") + column;
    QStringList list;
    for (int i = 0; i < rows.size(); ++i) {
        QString row = insert.listRow;
        list << row.insert(row.size() - 1, QStringLiteral(",%1").arg(i));
    }
    const QString keys = distinctOn.join(QStringLiteral(", "));
    const QString sql = kTurnFirst
        + QStringLiteral(", v(%1, ord) as (values %2), d as (select distinct on (%3) * from v order by %3, ord), "
                         "added as (%4 select %5, ?::timestamptz, ?::timestamptz from turn, d order by d.ord%6 "
                         "as isNew) select count(*) filter (where isNew) from added")
              .arg(insert.columns, list.join(u','), keys, insert.head(true), picked.join(u','),
                   seenAgainClause(insert, key == Key::Folded));
    QVariantList values;
    for (const QVariantList &row : rows)
        values << row;
    values << now << now << recentSince;
    scratch.setStatement(sql);
    scratch.open(values);
    const int inserted = scratch.value(0).toInt();
    scratch.readToEnd();
    scratch.close();
    return inserted;
}

int SharedBatchStore::store(Database &db, DbQuery &scratch, const BatchInsert &insert,
                            const QList<QVariantList> &rows, const QVariant &now, const QVariant &recentSince,
                            int &refused)
{
    if (rows.isEmpty())
        return 0;
    const bool seenTimes = !now.isNull();
    Key key = m_keys.value(insert.table, Key::Folded);
    try {
        if (seenTimes) {
            for (;;) {
                if (key == Key::Unknown)
                    break;
                try {
                    return storeSeen(scratch, insert, rows, now, recentSince, key);
                } catch (const DbError &e) {
                    scratch.close();
                    if (e.sqlState() != kNoSuchKey)
                        throw;
                    // A store made by an earlier version: its index is on
                    // the columns themselves, or on something else.
                    key = key == Key::Folded ? Key::Columns : Key::Unknown;
                    m_keys.insert(insert.table, key);
                }
            }
        }
        QVariantList values;
        for (const QVariantList &row : rows) {
            values << row;
            if (seenTimes)
                values << now << now;
        }
        QString listRow = insert.listRow;
        if (seenTimes)
            listRow.insert(listRow.size() - 1, QStringLiteral(",?::timestamptz,?::timestamptz"));
        scratch.setStatement(kTurnFirst + insert.head(seenTimes) + QStringLiteral(" select v.* from turn, (values ")
                             + QStringList(rows.size(), listRow).join(QLatin1Char(',')) + QStringLiteral(") v")
                             + kSkipExisting);
        scratch.execute(values);
        const int inserted = scratch.rowsAffected();
        scratch.close();
        return inserted;
    } catch (const DbError &e) {
        // Another harvest's deadlock, or a lost connection (beginning below
        // makes it again, or fails as well), or a row the table refuses.
        scratch.close();
        if (e.isConflict() || e.cannotHeal())
            throw;
    }
    return storeRowByRow(db, scratch, insert, rows, now, recentSince, refused);
}

int SharedBatchStore::storeRowByRow(Database &db, DbQuery &scratch, const BatchInsert &insert,
                                    const QList<QVariantList> &rows, const QVariant &now,
                                    const QVariant &recentSince, int &refused)
{
    const bool seenTimes = !now.isNull();
    // The statement for a row, for the key the table's index is taken to
    // have; true in `returnsNew` when it tells whether it added the row.
    auto statementFor = [&](Key key, bool &returnsNew) {
        returnsNew = seenTimes && key != Key::Unknown;
        if (!returnsNew)
            return insert.oneRow(seenTimes) + kSkipExisting;
        return insert.oneRow(true) + seenAgainClause(insert, key == Key::Folded);
    };
    db.beginTransaction();
    db.run(kTakeTurn);
    int inserted = 0;
    for (const QVariantList &row : rows) {
        for (;;) {
            const Key key = m_keys.value(insert.table, Key::Folded);
            bool returnsNew = false;
            scratch.setStatement(statementFor(key, returnsNew));
            db.run(kSavepoint);
            try {
                if (returnsNew) {
                    scratch.open(row + QVariantList{now, now, recentSince});
                    const bool added = scratch.hasRow() && scratch.value(0).toBool();
                    scratch.readToEnd();
                    scratch.close();
                    inserted += added ? 1 : 0;
                } else {
                    scratch.execute(seenTimes ? row + QVariantList{now, now} : row);
                    inserted += scratch.rowsAffected();
                }
                db.run(kRelease);
            } catch (const DbError &e) {
                scratch.close();
                // A key the index does not have is refused as a statement
                // the schema cannot run, yet only the key is wrong.
                const bool wrongKey = e.sqlState() == kNoSuchKey && key != Key::Unknown;
                if (e.isConflict() || (e.cannotHeal() && !wrongKey))
                    throw;
                if (e.reachedEngine())
                    db.run(kUndo); // fails, and so raises, when the connection is gone
                if (wrongKey) {
                    // Not the row: the key. The row goes again with the next.
                    m_keys.insert(insert.table, key == Key::Folded ? Key::Columns : Key::Unknown);
                    continue;
                }
                ++refused;
            }
            break;
        }
    }
    scratch.close();
    db.commit();
    return inserted;
}
