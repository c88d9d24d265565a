#include "pagedlistmodel.h"

#include "database.h"
#include "listsql.h"
#include "seentimes.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <limits>

using ListSql::engineText;
using ListSql::run;

namespace {

std::atomic<int> nextSerial{1};

const QString kClosedText = QStringLiteral("列表没有打开：请按“搜”重新列出");
const QString kNotStoredMark = QStringLiteral("未保存");

} // namespace

PagedListModel::PagedListModel(Database &db, const ListDefinition &definition, QObject *parent)
    : QAbstractTableModel(parent), m_db(db), m_sql(definition), m_keys(db, m_sql, nextSerial++)
{
    m_idleFill.setSingleShot(true);
    m_idleFill.setInterval(0);
    connect(&m_idleFill, &QTimer::timeout, this, &PagedListModel::fillWhileIdle);
}

void PagedListModel::setFillParts(int first, int idle)
{
    m_keys.setParts(first, idle);
}

PagedListModel::~PagedListModel() = default;

DbError PagedListModel::closedError() const
{
    return DbError(m_db.isOpen() ? kClosedText : ListSql::noDatabaseText());
}

void PagedListModel::open(const ListCondition &condition)
{
    close();
    if (!m_db.isOpen())
        throw DbError(ListSql::noDatabaseText());
    m_sql.setEngine(m_db.engine());
    // A server folds unquoted names to lower case and looks tables up by the
    // folded name.
    const QString table = m_db.isPostgres() ? definition().table.toLower() : definition().table;
    const QSqlRecord record = m_db.connection().record(table);
    const QString problem = m_sql.fieldProblem(record);
    if (!problem.isEmpty())
        throw DbError(problem);
    m_sql.setMissingTimes(record);

    const qint64 count = m_keys.open(condition);
    beginResetModel();
    m_count = int(count);
    m_active = true;
    m_deleted.clear();
    clearCache();
    endResetModel();
    if (!m_keys.isFilled())
        m_idleFill.start();
}

void PagedListModel::fillWhileIdle()
{
    if (!m_active || m_keys.isFilled())
        return;
    try {
        m_keys.fillIdlePart();
    } catch (const DbError &e) {
        // Left to the next step that needs the keys, which reports again.
        emit errorOccurred(e.text());
        return;
    }
    if (!m_keys.isFilled())
        m_idleFill.start();
}

void PagedListModel::close()
{
    if (!m_active && m_keys.table().isEmpty())
        return;
    // What was typed into a new row reaches the table before the list goes;
    // a row refused as it stands was reported already.
    if (m_newRow && m_newRow->changed && m_newRow->refused.isEmpty())
        storeNewRow();
    beginResetModel();
    m_newRow.reset();
    m_keys.close();
    m_active = false;
    m_count = 0;
    m_idleFill.stop();
    m_deleted.clear();
    clearCache();
    endResetModel();
}

int PagedListModel::recordCount() const
{
    if (!m_active)
        throw closedError();
    return m_count;
}

void PagedListModel::sortBy(const QString &field, bool descending)
{
    if (!m_active)
        throw closedError();
    // The rows are ordered in the engine: a new row its table refused has no
    // place among them.
    if (!finishNewRow())
        dropNewRow();
    TextOrder order;
    if (m_db.isPostgres()) {
        QSqlQuery q = run(m_db, m_sql.textOrder(field));
        if (q.next()) {
            order.foldsCase = q.value(0).toBool();
            order.codePoints = q.value(1).toBool();
        }
    }
    const QString sorted = m_keys.newTable();
    qint64 sortedCount = 0;
    try {
        // The rows as the list opened are sorted straight from the table, in
        // the moment of opening; any other list through its own keys.
        if (const std::optional<KeyRest> asOpened = m_keys.asOpened()) {
            const SqlStatement sort = m_sql.sortRows(sorted, *asOpened, field, descending, order);
            m_keys.inOpeningMoment([&] {
                run(m_db, m_sql.createKeys(sorted));
                sortedCount = run(m_db, sort).numRowsAffected();
            });
        } else {
            m_keys.fillTo(-1);
            const SqlStatement sort = m_sql.sortKeys(sorted, m_keys.table(), field, descending, order);
            run(m_db, m_sql.createKeys(sorted));
            sortedCount = run(m_db, sort).numRowsAffected();
        }
    } catch (const DbError &) {
        m_keys.drop(sorted);
        throw;
    }
    // The same rows in another order: the view keeps its columns, and its
    // current cell and any open editor stay on their rows wherever those go.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex &index : before) {
        const Row *r = row(index.row());
        QModelIndex moved;
        if (r) {
            try {
                QSqlQuery q = run(m_db, m_sql.positionOfKey(sorted, r->key));
                if (q.next())
                    moved = createIndex(int(q.value(0).toLongLong() - 1), index.column());
            } catch (const DbError &) {
                // The row is left without its place: its index goes.
            }
        }
        after << moved;
    }
    m_keys.replace(sorted, sortedCount >= 0 ? sortedCount : m_count);
    m_deleted.clear();
    clearCache();
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void PagedListModel::deleteRow(int rowIndex)
{
    if (!m_active)
        throw closedError();
    if (m_newRow) {
        const int at = m_newRow->row;
        if (rowIndex == at) {
            dropNewRow();
            return;
        }
        // A new row that goes takes its place with it; one its table
        // refused stays where it is.
        if (!finishNewRow() && !m_newRow && rowIndex > at)
            --rowIndex;
    }
    const Row *r = row(storedRow(rowIndex));
    if (!r)
        throw DbError(QStringLiteral("没有第 %1 行").arg(rowIndex + 1));
    const qint64 pos = r->pos;
    run(m_db, m_sql.deleteRow(r->key));
    m_keys.touched();
    // The row is gone from its table; the list follows even if the key
    // table could not be updated (the row would read empty).
    beginRemoveRows(QModelIndex(), rowIndex, rowIndex);
    try {
        run(m_db, m_sql.deleteKey(m_keys.table(), pos));
    } catch (const DbError &e) {
        emit errorOccurred(e.text());
    }
    m_deleted.insert(std::upper_bound(m_deleted.begin(), m_deleted.end(), pos), pos);
    --m_count;
    if (m_newRow && rowIndex < m_newRow->row)
        --m_newRow->row;
    clearCache();
    endRemoveRows();
}

bool PagedListModel::addNewRow(int at)
{
    if (!m_active) {
        emit errorOccurred(closedError().text());
        return false;
    }
    if (m_newRow) {
        const int previous = m_newRow->row;
        if (!finishNewRow()) {
            // A row its table refused waits for its correction.
            if (m_newRow)
                return false;
            if (at > previous)
                --at;
        }
    }
    at = std::clamp(at, 0, m_count);
    NewRow added;
    added.row = at;
    for (const ListField &f : definition().fields)
        added.values << (f.isInteger ? QVariant(QMetaType(QMetaType::Int)) : textValue(QString()));
    beginInsertRows(QModelIndex(), at, at);
    m_newRow = std::move(added);
    endInsertRows();
    return true;
}

void PagedListModel::dropNewRow()
{
    if (!m_newRow || m_droppingNewRow)
        return;
    // A view moves its current cell off the row as it goes, which may ask to
    // finish the same row again: that asks nothing while it goes.
    m_droppingNewRow = true;
    const int at = m_newRow->row;
    beginRemoveRows(QModelIndex(), at, at);
    m_newRow.reset();
    endRemoveRows();
    m_droppingNewRow = false;
}

void PagedListModel::cancelNewRow()
{
    dropNewRow();
}

qint64 PagedListModel::storeNewRow()
{
    try {
        QSqlQuery q = run(m_db, m_sql.insertRow(m_newRow->values));
        if (!m_db.isPostgres())
            return q.lastInsertId().toLongLong();
        if (!q.next())
            throw DbError(engineText(q.lastError()));
        return q.value(0).toLongLong();
    } catch (const DbError &e) {
        m_newRow->refused = ListSql::refusedRowText(e, definition(), m_newRow->values);
        emit errorOccurred(m_newRow->refused);
        return -1;
    }
}

bool PagedListModel::finishNewRow()
{
    if (!m_newRow || m_droppingNewRow)
        return false;
    if (!m_newRow->changed) {
        dropNewRow();
        return false;
    }
    // Refused as it stands: it waits for a change.
    if (!m_newRow->refused.isEmpty())
        return false;
    const qint64 key = storeNewRow();
    if (key < 0) {
        // Marked in its row indicator.
        emit headerDataChanged(Qt::Vertical, m_newRow->row, m_newRow->row);
        return false;
    }
    // The stored row takes the new row's place in the key table; the rows
    // after it, and the places of rows deleted after it, move one down.
    const int at = m_newRow->row;
    const qint64 pos = positionOf(at);
    try {
        m_keys.fillTo(pos - 1);
        for (const SqlStatement &s : m_sql.openPosition(m_keys.table(), pos))
            run(m_db, s);
        run(m_db, m_sql.placeKey(m_keys.table(), pos, key));
        m_keys.placed(pos);
    } catch (const DbError &e) {
        // The row is in its table, and in the list when it opens again.
        dropNewRow();
        emit errorOccurred(e.text());
        return false;
    }
    for (qint64 &d : m_deleted) {
        if (d >= pos)
            ++d;
    }
    m_newRow.reset();
    ++m_count;
    clearCache();
    // The same row, now read from its table.
    emit dataChanged(index(at, 0), index(at, columnCount() - 1), {Qt::DisplayRole, Qt::EditRole});
    return true;
}

int PagedListModel::storedRow(int gridRow) const
{
    if (!m_newRow || gridRow < m_newRow->row)
        return gridRow;
    return gridRow == m_newRow->row ? -1 : gridRow - 1;
}

bool PagedListModel::valueAt(int gridRow, int field, QVariant *value) const
{
    if (m_newRow && gridRow == m_newRow->row) {
        *value = m_newRow->values.at(field);
        return true;
    }
    const Row *r = row(storedRow(gridRow));
    if (!r)
        return false;
    *value = r->values.at(field);
    return true;
}

qint64 PagedListModel::positionOf(int rowIndex) const
{
    qint64 pos = qint64(rowIndex) + 1;
    for (const qint64 d : m_deleted) {
        if (d <= pos)
            ++pos;
        else
            break;
    }
    return pos;
}

int PagedListModel::rowOfPosition(qint64 pos) const
{
    const auto before = std::lower_bound(m_deleted.begin(), m_deleted.end(), pos) - m_deleted.begin();
    return int(pos - 1 - before);
}

void PagedListModel::clearCache() const
{
    m_windows.clear();
    m_windowUse.clear();
}

const PagedListModel::Window &PagedListModel::window(int index) const
{
    auto it = m_windows.find(index);
    if (it != m_windows.end()) {
        m_windowUse.removeOne(index);
        m_windowUse.append(index);
        return it.value();
    }
    Window rows;
    try {
        m_keys.fillTo(positionOf(std::min((index + 1) * kWindowRows, m_count) - 1));
        QSqlQuery q = run(m_db, m_sql.window(m_keys.table(), positionOf(index * kWindowRows), kWindowRows));
        const int fields = definition().fields.size();
        rows.reserve(kWindowRows);
        while (q.next()) {
            Row r;
            r.pos = q.value(0).toLongLong();
            r.key = q.value(1).toLongLong();
            r.values.reserve(fields);
            for (int i = 0; i < fields; ++i)
                r.values.append(q.value(2 + i));
            rows.append(std::move(r));
        }
        if (q.lastError().isValid())
            throw DbError(engineText(q.lastError()));
    } catch (const DbError &e) {
        // Shown once; the view reads empty cells until it asks again.
        emit errorOccurred(e.text());
        static const Window none;
        return none;
    }
    if (m_windowUse.size() >= kCachedWindows)
        m_windows.remove(m_windowUse.takeFirst());
    m_windowUse.append(index);
    return m_windows.insert(index, rows).value();
}

const PagedListModel::Row *PagedListModel::row(int rowIndex) const
{
    if (!m_active || rowIndex < 0 || rowIndex >= m_count)
        return nullptr;
    const Window &w = window(rowIndex / kWindowRows);
    const int i = rowIndex % kWindowRows;
    return i < w.size() ? &w.at(i) : nullptr;
}

QString PagedListModel::fieldText(int rowIndex, const QString &field) const
{
    const int f = definition().fieldIndex(field);
    QVariant v;
    if (f < 0 || !valueAt(rowIndex, f, &v))
        return QString();
    return v.isNull() ? QString() : v.toString();
}

int PagedListModel::columnOfField(const QString &field) const
{
    const QList<ListColumn> &columns = definition().columns;
    for (int i = 0; i < columns.size(); ++i) {
        if (!columns.at(i).field.isEmpty() && columns.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString PagedListModel::fieldOfColumn(int column) const
{
    const QList<ListColumn> &columns = definition().columns;
    return column >= 0 && column < columns.size() ? columns.at(column).field : QString();
}

int PagedListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_count + (m_newRow ? 1 : 0);
}

int PagedListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(definition().columns.size());
}

QVariant PagedListModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ToolTipRole)
        return m_newRow && index.row() == m_newRow->row && !m_newRow->refused.isEmpty() ? m_newRow->refused
                                                                                        : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    const int f = definition().fieldIndex(fieldOfColumn(index.column()));
    QVariant v;
    if (f < 0 || !valueAt(index.row(), f, &v))
        return QVariant();
    if (definition().fields.at(f).isInteger) {
        if (v.isNull())
            return role == Qt::EditRole ? QVariant(0) : QVariant();
        return v.toInt();
    }
    if (definition().fields.at(f).isTime)
        return SeenTimes::shownText(v);
    return v.isNull() ? QString() : v.toString();
}

QVariant PagedListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole && section >= 0 && section < definition().columns.size())
            return definition().columns.at(section).title;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return QVariant();
    }
    // The row indicator column carries no numbers; it marks a new row its
    // table refused.
    const bool refused = m_newRow && section == m_newRow->row && !m_newRow->refused.isEmpty();
    if (role == Qt::DisplayRole)
        return refused ? kNotStoredMark : QString();
    if (role == Qt::ToolTipRole && refused)
        return m_newRow->refused;
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PagedListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const int field = definition().fieldIndex(fieldOfColumn(index.column()));
    // The harvest's times are its own.
    if (field >= 0 && !definition().fields.at(field).isTime)
        f |= Qt::ItemIsEditable;
    return f;
}

bool PagedListModel::storedValue(int f, const QVariant &typed, QVariant *stored) const
{
    if (definition().fields.at(f).isInteger) {
        bool ok = false;
        const int n = typed.toInt(&ok);
        if (!ok) {
            emit errorOccurred(QStringLiteral("“%1”不是整数").arg(typed.toString()));
            return false;
        }
        *stored = n;
    } else {
        *stored = textValue(typed.toString());
    }
    return true;
}

bool PagedListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    const QString field = fieldOfColumn(index.column());
    const int f = definition().fieldIndex(field);
    if (f < 0 || definition().fields.at(f).isTime)
        return false;
    if (m_newRow && index.row() == m_newRow->row) {
        // Kept with the row until the row is finished. A value typed over
        // with itself changes nothing, so the row can still be dropped.
        QVariant stored;
        if (!storedValue(f, value, &stored))
            return false;
        QVariant &held = m_newRow->values[f];
        if (held.isNull() != stored.isNull() || held != stored) {
            held = stored;
            m_newRow->changed = true;
            // Asked of the table again when the row is left.
            if (!m_newRow->refused.isEmpty()) {
                m_newRow->refused.clear();
                emit headerDataChanged(Qt::Vertical, index.row(), index.row());
            }
            emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        }
        return true;
    }
    const Row *r = row(storedRow(index.row()));
    if (!r)
        return false;
    QVariant stored;
    if (!storedValue(f, value, &stored))
        return false;
    try {
        run(m_db, m_sql.updateField(field, stored, r->key));
    } catch (const DbError &e) {
        emit errorOccurred(e.text());
        return false;
    }
    // The row may no longer meet the list's condition, and its new value is
    // not in the moment the list opened: it stays in the list all the same,
    // read through the list's keys.
    m_keys.touched();
    const_cast<Row *>(r)->values[f] = stored;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

bool PagedListModel::cellMatches(const QModelIndex &index, const QString &text) const
{
    return data(index, Qt::DisplayRole).toString().contains(text, Qt::CaseInsensitive);
}

QModelIndex PagedListModel::findText(const QString &text, const QModelIndex &from, const QList<int> &asked,
                                     bool forward) const
{
    if (!m_active)
        throw closedError();
    // A time is shown in local time but kept in UTC (and a server keeps no
    // text of it): only the texts and quantities are searched.
    QList<int> columns;
    for (int c : asked) {
        const int f = definition().fieldIndex(fieldOfColumn(c));
        if (f < 0 || !definition().fields.at(f).isTime)
            columns << c;
    }
    if (m_newRow || text.isEmpty() || columns.isEmpty() || m_count == 0)
        return QModelIndex();
    const int startRow = from.isValid() ? from.row() : (forward ? -1 : m_count);
    // First the rest of the current row, in column order.
    if (startRow >= 0 && startRow < m_count) {
        const int at = columns.indexOf(from.column());
        if (forward) {
            for (int i = at + 1; i < columns.size(); ++i) {
                if (cellMatches(index(startRow, columns.at(i)), text))
                    return index(startRow, columns.at(i));
            }
        } else if (at > 0) {
            for (int i = at - 1; i >= 0; --i) {
                if (cellMatches(index(startRow, columns.at(i)), text))
                    return index(startRow, columns.at(i));
            }
        }
    }
    // Then the next row holding it, found by the engine.
    QStringList fields;
    for (int c : columns) {
        const QString f = fieldOfColumn(c);
        if (!f.isEmpty())
            fields << f;
    }
    if (fields.isEmpty())
        return QModelIndex();
    const qint64 pos = startRow < 0 ? 0 : (startRow >= m_count ? positionOf(m_count - 1) + 1 : positionOf(startRow));
    m_keys.fillTo(-1);
    qint64 found = 0;
    {
        QSqlQuery q = run(m_db, m_sql.find(m_keys.table(), fields, text, pos, forward));
        if (!q.next())
            return QModelIndex();
        found = q.value(0).toLongLong();
    }
    const int foundRow = rowOfPosition(found);
    if (forward) {
        for (int c : columns) {
            if (cellMatches(index(foundRow, c), text))
                return index(foundRow, c);
        }
    } else {
        for (int i = columns.size() - 1; i >= 0; --i) {
            if (cellMatches(index(foundRow, columns.at(i)), text))
                return index(foundRow, columns.at(i));
        }
    }
    return index(foundRow, columns.first());
}

void PagedListModel::walk(const QStringList &fields, const std::function<void(const QSqlQuery &)> &rowFn) const
{
    if (!m_active)
        throw closedError();
    const auto walkRows = [&](const SqlStatement &statement) {
        QSqlQuery q = run(m_db, statement);
        while (q.next())
            rowFn(q);
        if (q.lastError().isValid())
            throw DbError(engineText(q.lastError()));
    };
    // A list that holds its rows as they came reads them straight from the
    // table in stored order, in the moment it opened: the server scans its
    // key index once instead of looking each row up by its key.
    if (m_keys.inStoredOrder()) {
        if (std::optional<KeyRest> all = m_keys.asOpened()) {
            all->after = std::numeric_limits<qint64>::min();
            all->count = m_count;
            m_keys.inOpeningMoment([&] { walkRows(m_sql.walkRest(fields, *all)); });
            return;
        }
    }
    walkRows(m_sql.walk(m_keys.table(), fields));
    // Rows not copied yet come straight from their table, in the same order
    // and the same moment.
    if (const std::optional<KeyRest> rest = m_keys.rest())
        m_keys.inOpeningMoment([&] { walkRows(m_sql.walkRest(fields, *rest)); });
}
