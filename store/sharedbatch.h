#pragma once

#include "batchinsert.h"

#include <QHash>
#include <QList>
#include <QVariant>

class Database;
class DbQuery;

// Stores a batch's rows on a server store, where several harvests save at
// once. Internal to the store (see BatchSaver).
class SharedBatchStore
{
public:
    // Stores `rows` (each a record's values in the insert's order) and
    // returns how many were added. `now` is the batch's seen time and
    // `recentSince` the time since which a row seen again keeps its
    // LastSeen; both null on a store without seen times, where no stored
    // row is touched. Raises DbError for a failure of the whole batch.
    int store(Database &db, DbQuery &scratch, const BatchInsert &insert, const QList<QVariantList> &rows,
              const QVariant &now, const QVariant &recentSince, int &refused);

private:
    // How a table's unique index keeps its rows apart: by the folded form
    // of its key texts (stores made by this version), by the citext
    // columns themselves (earlier versions), or by neither that this
    // program knows: then a row seen again keeps its LastSeen.
    enum class Key { Folded, Columns, Unknown };
    int storeSeen(DbQuery &scratch, const BatchInsert &insert, const QList<QVariantList> &rows,
                  const QVariant &now, const QVariant &recentSince, Key key);
    int storeRowByRow(Database &db, DbQuery &scratch, const BatchInsert &insert, const QList<QVariantList> &rows,
                      const QVariant &now, const QVariant &recentSince, int &refused);

    QHash<QString, Key> m_keys; // by table, once learnt
};
