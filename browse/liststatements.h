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

// Every statement the supplier and stock lists run, in one place.
//
// A list is a snapshot. Opening it copies the keys of its rows, in order,
// into a temporary key table (pos = 1, 2, ... in list order; k = the row's
// key in its table); the grid reads windows of rows through it by position,
// sorting orders a new key table, and an export walks it. Rows stored later
// are not in the key table, so they appear only when the list opens again.
//
// Values are always bound. Table and column names come from the list's
// definition, never from what a user typed.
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

    // Statements the connection runs once before lists use it.
    QStringList sessionSetup() const;

    QString createKeys(const QString &keys) const;
    QString dropKeys(const QString &keys) const;
    // Fills an empty key table with the rows of `condition` in stored order.
    SqlStatement fillKeys(const QString &keys, const ListCondition &condition) const;
    // Fills the empty key table `to` with the rows of `from`, ordered by one
    // field; rows of equal value keep their stored order. `foldedText` says
    // that the field's column is a team store's case-blind text (see
    // foldsCase()).
    SqlStatement sortKeys(const QString &to, const QString &from, const QString &field, bool descending,
                          bool foldedText = false) const;
    // On a team store: one row whose one value is true when the field's
    // column is case-blind text (citext), as the store makes its text columns.
    SqlStatement foldsCase(const QString &field) const;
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
    QString fieldProblem(const QSqlRecord &record) const;

    // The field's name as the definition spells it; raises DbError for a
    // name the list does not carry.
    QString checkedField(const QString &field) const;

private:
    QString fieldList(const QString &alias, const QStringList &fields) const;
    // The column that keys a row in its table, in the order rows were stored.
    QString rowKey() const;

    ListDefinition m_def;
    Database::Engine m_engine;
};
