#pragma once

#include "liststatements.h"

#include <QString>

#include <functional>
#include <optional>

class Database;

// The keys of an open list, in list order: a temporary key table on the
// store's connection (see ListStatements), numbered from 1.
//
// A file store copies every key when the list opens. A team store copies the
// first screens at once and the rest in parts (while the program is idle, or
// as far as a step needs them). So that a part copied later holds exactly
// the rows the list opened on, whatever others have changed, added or
// removed since, every part is copied in the server's view of the moment the
// list opened: a second connection keeps that view (an exported snapshot) in
// a read-only transaction until the last key is copied, and each part takes
// it over for its own short transaction. The count, a sort and an export
// made before then see the same moment.
class ListKeys
{
public:
    ListKeys(Database &db, const ListStatements &sql, int serial);
    ~ListKeys();
    ListKeys(const ListKeys &) = delete;
    ListKeys &operator=(const ListKeys &) = delete;

    // The key table of the open list; empty while closed.
    const QString &table() const { return m_table; }

    // Makes the key table of the rows of `condition`; the number of rows.
    // Raises DbError and leaves nothing behind.
    qint64 open(const ListCondition &condition);
    // Drops the key table and lets the moment of opening go.
    void close();

    // See PagedListModel::setFillParts().
    void setParts(int first, int idle);
    bool isFilled() const { return !m_rest.has_value(); }
    // Positions 1 to filled() are in the key table.
    qint64 filled() const { return m_filled; }
    // Copies keys until position `pos` is in the key table, or every key
    // with pos < 0. Raises DbError.
    void fillTo(qint64 pos);
    // Copies one part of the size for idle times. Raises DbError.
    void fillIdlePart();

    // The rows not copied yet, with their number; none when filled.
    std::optional<KeyRest> rest() const;

    // The rows as the list opened on them, while they can be read straight
    // from the table in the moment of opening: the list has no row limit and
    // has not changed, added or removed a row through itself, and the
    // moment is still held (not every key is copied yet).
    std::optional<KeyRest> asOpened() const;
    // Whether the key table is in stored order (not sorted).
    bool inStoredOrder() const { return m_inStoredOrder; }
    // The list changed its rows through itself (an edit, a deletion, a new
    // row): reading them straight from the table would miss that.
    void touched() { m_asOpened.reset(); }
    // Runs `work` on the store's connection in the moment the list opened
    // (only while asOpened() or rest() has a value). Raises DbError.
    void inOpeningMoment(const std::function<void()> &work);

    // A name for another key table of this list.
    QString newTable();
    // A row placed by the list at `pos` (see ListStatements::placeKey()).
    void placed(qint64 pos);
    // The key table gives way to `sorted`, which holds all `count` keys.
    void replace(const QString &sorted, qint64 count);
    // Drops a key table; a failure is left to the connection's end.
    void drop(const QString &table);

private:
    void openInParts(const ListCondition &condition, qint64 *count);
    // Copies up to `rows` more keys, no more than the list has left.
    void fillPart(qint64 rows);
    // Copies the next `rows` keys of the rest; the number copied.
    qint64 copyKeys(qint64 rows);
    void finishRest();
    // Takes and lets go of the moment of opening (see the class comment).
    void holdMoment();
    void releaseMoment();

    Database &m_db;
    const ListStatements &m_sql;
    int m_serial;
    int m_generation = 0;
    QString m_table;
    qint64 m_filled = 0;
    // The rows after position m_filled, with m_restCount of them left.
    std::optional<KeyRest> m_rest;
    qint64 m_restCount = 0;
    std::optional<KeyRest> m_asOpened;
    bool m_inStoredOrder = true;
    int m_firstRows;
    int m_idleRows;
    // The second connection and the moment it holds (empty when none).
    QString m_momentConnection;
    QString m_moment;
};
