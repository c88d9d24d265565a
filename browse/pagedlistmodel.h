#pragma once

#include "listkeys.h"
#include "liststatements.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QVariantList>

#include <functional>
#include <optional>
#include <vector>

class Database;
class QSqlQuery;

// One list behind a grid (suppliers or stock lines), made for tables of
// millions of rows. Opening the list fixes which rows it holds and in what
// order (a snapshot, see ListStatements); the count comes from the engine,
// and the grid's rows are read in windows as they come into view, so only a
// few hundred rows are held as values at any time. Sorting orders the
// snapshot in the engine. No statement is left running between calls, so a
// harvest writing to the same database is never held up.
//
// On a team store the snapshot's key table is filled in parts (see
// ListKeys): opening copies the keys of the first screens and counts the
// rest; the rest is copied while the program is idle, or at once as far as
// the grid, a sort, a search or a new row needs it. The grid, the count, a
// sort and an export hold the same rows whatever others change meanwhile.
class PagedListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    PagedListModel(Database &db, const ListDefinition &definition, QObject *parent = nullptr);
    ~PagedListModel() override;

    const ListStatements &statements() const { return m_sql; }
    const ListDefinition &definition() const { return m_sql.definition(); }

    // Opens the list on the rows of `condition`. A failure raises DbError
    // with the engine's text (or the fields the table lacks) and leaves the
    // list closed and empty.
    void open(const ListCondition &condition);
    void close();
    bool isActive() const { return m_active; }

    // The exact number of rows; raises DbError when the list is closed.
    int recordCount() const;

    // Orders the rows of the open list by one field; the same rows stay.
    // Raises DbError when the list is closed or the engine fails.
    void sortBy(const QString &field, bool descending);

    // Removes the row from its table and from the list. The new row (see
    // addNewRow()) is only dropped: it is in no table yet.
    void deleteRow(int row);

    // Rows added through the grid. A new row takes its place at `row` (0 to
    // rowCount()) at once, with empty texts and no quantity, and holds what
    // is typed into it; it reaches the table only when it is finished. There
    // is one new row at a time: adding another finishes the one there is.
    // On a closed list nothing is added and the failure is reported
    // (errorOccurred).
    bool addNewRow(int row);
    // The new row's place in the list; -1 when there is none.
    int newRow() const { return m_newRow ? m_newRow->row : -1; }
    // Whether anything was typed into the new row.
    bool newRowChanged() const { return m_newRow && m_newRow->changed; }
    // Stores a changed new row in its table with every field of the list
    // (the texts not typed empty); it keeps its place in the list as a row
    // of its table. True then. A new row left unchanged is dropped. One the
    // table refuses is reported (errorOccurred) and stays the new row, with
    // what was typed, marked as not stored (refusedText()) until it is
    // changed and finished again, or deleted; finishing it unchanged asks
    // the table nothing more. While it stays no other row is added. Opening,
    // closing and sorting drop it; deleting another row keeps it. Opening,
    // closing, sorting and deleting finish a new row first; so must whoever
    // walks or searches the list.
    bool finishNewRow();
    // Why the table refused the new row as it stands; empty when it did not.
    QString refusedText() const { return m_newRow ? m_newRow->refused : QString(); }
    // Drops the new row without storing it.
    void cancelNewRow();

    // A field of a row as text; empty when there is no such row.
    QString fieldText(int row, const QString &field) const;

    // The next (or previous) cell after `from` among `columns`, taken in the
    // order given, whose text holds `text` with letter case ignored; an
    // invalid index when there is none, or while there is a new row. Columns
    // of a time are not searched. Raises DbError.
    QModelIndex findText(const QString &text, const QModelIndex &from, const QList<int> &columns,
                         bool forward) const;

    // Walks every row in list order with the named fields, in one pass of
    // the engine; `row` reads them from the query by position. A new row is
    // not part of the walk until it is finished.
    void walk(const QStringList &fields, const std::function<void(const QSqlQuery &row)> &row) const;

    // The size of the parts a team store's key table is filled in: the part
    // copied when the list opens and each part copied while the program is
    // idle (at least one row each).
    void setFillParts(int first, int idle);
    // Whether every key of the open list is in its key table.
    bool isFilled() const { return m_keys.isFilled(); }

    // The model column of a field; -1 when no column shows it.
    int columnOfField(const QString &field) const;
    QString fieldOfColumn(int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    // A failure no caller could take: reading rows for the view, or writing
    // an edit made in the grid. Reported once per failure.
    void errorOccurred(const QString &text) const;

private:
    struct Row
    {
        qint64 pos = 0;
        qint64 key = 0;
        QVariantList values; // in the order of the definition's fields
    };
    using Window = QList<Row>;
    struct NewRow
    {
        int row = 0;
        QVariantList values; // in the order of the definition's fields
        bool changed = false;
        QString refused; // the table's refusal of these values
    };

    static constexpr int kWindowRows = 256;
    static constexpr int kCachedWindows = 16;

    // `row` counts the rows of the key table; the grid's rows count the new
    // row as well (see storedRow()).
    const Row *row(int row) const;
    // The key table's row shown at a row of the grid; -1 for the new row.
    int storedRow(int gridRow) const;
    // A field's value at a row of the grid; false when there is no such row.
    bool valueAt(int gridRow, int field, QVariant *value) const;
    // A value typed for a field, as the table takes it; false (reported)
    // for a quantity that is no integer.
    bool storedValue(int field, const QVariant &typed, QVariant *stored) const;
    // Stores the new row in its table; its key, or -1 (reported) when the
    // table refuses it.
    qint64 storeNewRow();
    void dropNewRow();
    const Window &window(int index) const;
    void fillWhileIdle();
    qint64 positionOf(int row) const;
    int rowOfPosition(qint64 pos) const;
    void clearCache() const;
    // What a closed list answers: without a database it is the database
    // that is missing, and opening again cannot help.
    DbError closedError() const;
    bool cellMatches(const QModelIndex &index, const QString &text) const;

    Database &m_db;
    ListStatements m_sql;
    // The open list's keys; copied further as the list is read.
    mutable ListKeys m_keys;
    bool m_active = false;
    int m_count = 0;
    // Positions of rows deleted since the list opened, ascending: the key
    // table keeps its numbering, rows after a gap move up.
    std::vector<qint64> m_deleted;
    std::optional<NewRow> m_newRow;
    bool m_droppingNewRow = false;
    QTimer m_idleFill;

    mutable QHash<int, Window> m_windows;
    mutable QList<int> m_windowUse; // most recently used last
};
