#pragma once

#include "database.h"
#include "listdefinition.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QSqlRecord;

// A statement with its bound values ("?" in the text, in order).
struct SqlStatement
{
    QString text;
    QVariantList values;
};

// Which rows of its table a list holds: a condition on the table's columns
// (empty for every row) and, for the start-up listing, a row limit.
struct ListCondition
{
    QString text;
    QVariantList values;
    int limit = -1;
};

// The rows of a list whose keys are not in its key table yet: those of the
// condition with a key after `after` and at most `last`, in stored order,
// the first `count` of them.
struct KeyRest
{
    ListCondition condition;
    qint64 after = 0;
    qint64 last = 0;
    qint64 count = 0;
};

// How a sort compares the texts of a team store's column.
struct TextOrder
{
    // The column is case-blind text (citext), as the store makes its text
    // columns.
    bool foldsCase = false;
    // Its collation orders texts by code point (C, POSIX, C.UTF-8), the
    // same order as their UTF-8 bytes.
    bool codePoints = false;
};

// Every statement the supplier and stock lists run, in one place.
//
// A list is a snapshot. Opening it copies the keys of its rows, in order,
// into a temporary key table (pos = 1, 2, ... in list order; k = the row's
// key in its table); the grid reads windows of rows through it by position,
// sorting orders a new key table, and an export walks it. Rows stored later
// are not in the key table, so they appear only when the list opens again.
//
// A team store fills the key table in parts (see fillsInParts()): copying a
// million keys at once took the server a second or more. The rows not yet
// copied are those of the list's condition whose key lies after the last
// key copied and at most the largest key there was when the list opened,
// read in the moment the list opened (see ListKeys): a save that took a
// smaller key but committed later, or a row others changed into or out of
// the condition since, would otherwise slip in or out.
//
// Values are always bound. Table and column names come from the list's
// definition, never from what a user typed; the one literal the server
// will not take bound, the name of the moment a list opened, must have the
// server's own form (see enterMoment()).
class ListStatements
{
public:
    explicit ListStatements(const ListDefinition &definition, Database::Engine engine = Database::Engine::SQLite);

    // The store the statements are for; the list sets it each time it opens.
    void setEngine(Database::Engine engine) { m_engine = engine; }

    const ListDefinition &definition() const { return m_def; }

    // Conditions. Boxes are (field, text) in box order; a box holding only
    // blanks adds nothing; "%" and "_" keep their wildcard meaning.
    static ListCondition everyRow() { return {}; }
    static ListCondition firstRows(int count);
    ListCondition likeFilter(const QList<QPair<QString, QString>> &boxes) const;
    ListCondition byUser(const QString &username) const;
    // `condition` and a time field at or after `since` (a value bound as
    // the store takes its times); a row without that time does not pass.
    ListCondition atOrAfter(const ListCondition &condition, const QString &timeField, const QVariant &since) const;

    // Statements the connection runs once before lists use it.
    QStringList sessionSetup() const;

    QString createKeys(const QString &keys) const;
    QString dropKeys(const QString &keys) const;
    // Fills an empty key table with the rows of `condition` in stored order.
    SqlStatement fillKeys(const QString &keys, const ListCondition &condition) const;

    // Whether the key table is filled in parts (a team store) rather than
    // at once (a file, whose keys can be given again: see fillKeys()).
    bool fillsInParts() const { return m_engine == Database::Engine::PostgreSQL; }
    // The moment a team store's list opened (see ListKeys): a second
    // connection begins a read-only transaction and names its view of the
    // store in one row; each step of the list that needs that view begins
    // with the two statements of enterMoment(), ends with "commit" (or
    // "rollback"). Empty when `moment` is not a name the server gives.
    QStringList holdMoment() const;
    QStringList enterMoment(const QString &moment) const;
    // One row: the largest key of the table (NULL when it is empty).
    QString lastKey() const;
    // One row: how many rows of `condition` have a key of at most `last`.
    // The condition's limit is left to the caller.
    SqlStatement countRows(const ListCondition &condition, qint64 last) const;
    // Opens a key table with a condition: copies the first `count` keys of
    // `rest` at positions 1, ... and counts all its rows in the same pass
    // (its own count is left out). One row: how many rows there are, how
    // many keys were copied and the last of them.
    SqlStatement fillFirst(const QString &keys, const KeyRest &rest) const;
    // Adds the keys of `rest` to the key table at positions `filled` + 1,
    // ...; the statement says how many rows it added (see keyAt()).
    SqlStatement fillPart(const QString &keys, const KeyRest &rest, qint64 filled) const;
    // One row: the key at a position of a key table.
    SqlStatement keyAt(const QString &keys, qint64 pos) const;
    // The rows of `rest` with the named fields, as a walk goes on after the
    // key table.
    SqlStatement walkRest(const QStringList &fields, const KeyRest &rest) const;

    // Fills the empty key table `to` with the rows of `from`, ordered by one
    // field; rows of equal value keep their stored order. `order` tells how
    // a team store's column compares (see textOrder()).
    SqlStatement sortKeys(const QString &to, const QString &from, const QString &field, bool descending,
                          TextOrder order = {}) const;
    // The same for a list that holds the rows of `rows.condition` with a key
    // of at most `rows.last`, as it opened: sorted straight from the table,
    // which the server does much faster than through a key table.
    SqlStatement sortRows(const QString &to, const KeyRest &rows, const QString &field, bool descending,
                          TextOrder order) const;
    // On a team store: one row with the two values of TextOrder for the
    // field's column.
    SqlStatement textOrder(const QString &field) const;
    QString countKeys(const QString &keys) const;
    // The position of a row's key in a key table.
    SqlStatement positionOfKey(const QString &keys, qint64 key) const;

    // Up to `count` rows from position `fromPos` on: pos, key, then every
    // field of the list. A row gone from its table reads as empty values.
    SqlStatement window(const QString &keys, qint64 fromPos, int count) const;
    // Every row in list order, with the named fields only.
    SqlStatement walk(const QString &keys, const QStringList &fields) const;
    // The position of the first row after (or before) `pos` where one of
    // `fields` holds `text` (plain text, letter case ignored).
    SqlStatement find(const QString &keys, const QStringList &fields, const QString &text, qint64 pos,
                      bool forward) const;

    SqlStatement deleteRow(qint64 key) const;
    SqlStatement deleteKey(const QString &keys, qint64 pos) const;
    SqlStatement updateField(const QString &field, const QVariant &value, qint64 key) const;
    // Stores a new row: `values` holds every field of the list, in the
    // definition's order. On a team store the statement returns the row's
    // key; on a file the key is the insert's row id.
    SqlStatement insertRow(const QVariantList &values) const;
    // Makes room at position `pos` of a key table: every position from `pos`
    // on moves one up. Two steps, as neither engine lets a key move onto one
    // that is still taken.
    QList<SqlStatement> openPosition(const QString &keys, qint64 pos) const;
    SqlStatement placeKey(const QString &keys, qint64 pos, qint64 key) const;

    // Empty when the table, as `record` describes it, carries every field of
    // the list with its kind; otherwise the message that says which do not.
    // An empty record (no such table) is left to the engine to report.
    // A time field may be missing (a store made before it): that is no
    // problem, see setMissingTimes().
    QString fieldProblem(const QSqlRecord &record) const;
    // Notes which time fields the table, as `record` describes it, lacks:
    // the statements read them as NULL, and sorting by one keeps the rows
    // in the order they have.
    void setMissingTimes(const QSqlRecord &record);
    bool lacksField(const QString &field) const;

    // The field's name as the definition spells it; raises DbError for a
    // name the list does not carry.
    QString checkedField(const QString &field) const;

private:
    QString fieldList(const QString &alias, const QStringList &fields) const;
    // What a sort orders the rows of table alias t by (direction aside).
    QString sortColumn(const QString &field, TextOrder order) const;
    // The column that keys a row in its table, in the order rows were stored.
    QString rowKey() const;

    ListDefinition m_def;
    Database::Engine m_engine;
    QStringList m_missing; // time fields the table lacks
};
