#include "pagedlistmodel.h"

#include "database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

const QString kNoDatabaseText = QStringLiteral("数据库没有打开（程序启动时未能打开数据库），列表无法使用：请排除启动时报告的问题，"
                                               "再重新启动程序");

// The list's own sentence first, then the engine's text.
QString engineText(const QSqlError &error)
{
    const QString text = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    // SQLite's limit on the length of a LIKE pattern (50,000 bytes): a
    // filter or a search text that long.
    if (text.contains(QLatin1String("LIKE or GLOB pattern too complex")))
        return QStringLiteral("要筛选或查找的文字太长，数据库无法按它查找：请缩短文字后再试（%1）").arg(text);
    return QStringLiteral("数据库未能完成列表的这一步操作，请稍后再试，仍不行时请检查数据库：%1").arg(text);
}

// Runs one statement, read forward only. The caller lets the query go out
// of scope (or finishes it) as soon as it has read what it needs.
QSqlQuery run(Database &db, const SqlStatement &statement)
{
    if (!db.isOpen())
        throw DbError(kNoDatabaseText);
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    // A statement without values runs as it is: a server store prepares no
    // table definitions.
    if (statement.values.isEmpty()) {
        if (!q.exec(statement.text))
            throw DbError(engineText(q.lastError()));
        return q;
    }
    if (!q.prepare(statement.text))
        throw DbError(engineText(q.lastError()));
    for (int i = 0; i < statement.values.size(); ++i)
        q.bindValue(i, statement.values.at(i));
    if (!q.exec())
        throw DbError(engineText(q.lastError()));
    return q;
}

QSqlQuery run(Database &db, const QString &text)
{
    return run(db, SqlStatement{text, {}});
}

std::atomic<int> nextSerial{1};

const QString kClosedText = QStringLiteral("列表没有打开：请按“搜”重新列出");

} // namespace

PagedListModel::PagedListModel(Database &db, const ListDefinition &definition, QObject *parent)
    : QAbstractTableModel(parent), m_db(db), m_sql(definition), m_serial(nextSerial++)
{
    m_idleFill.setSingleShot(true);
    m_idleFill.setInterval(0);
    connect(&m_idleFill, &QTimer::timeout, this, &PagedListModel::fillWhileIdle);
}

void PagedListModel::setFillParts(int first, int idle)
{
    m_firstFillRows = std::max(first, 1);
    m_idleFillRows = std::max(idle, 1);
}

PagedListModel::~PagedListModel()
{
    if (m_active)
        dropKeys(m_keys);
}

QString PagedListModel::newKeysName()
{
    return QStringLiteral("zorvex_list%1_keys%2").arg(m_serial).arg(++m_generation);
}

void PagedListModel::dropKeys(const QString &keys)
{
    if (keys.isEmpty() || !m_db.isOpen())
        return;
    try {
        run(m_db, m_sql.dropKeys(keys));
    } catch (const DbError &) {
        // A key table left behind is dropped with the connection.
    }
}

DbError PagedListModel::closedError() const
{
    return DbError(m_db.isOpen() ? kClosedText : kNoDatabaseText);
}

int PagedListModel::countKeys(const QString &keys) const
{
    QSqlQuery q = run(m_db, m_sql.countKeys(keys));
    if (!q.next())
        throw DbError(engineText(q.lastError()));
    return q.value(0).toInt();
}

void PagedListModel::open(const ListCondition &condition)
{
    close();
    if (!m_db.isOpen())
        throw DbError(kNoDatabaseText);
    m_sql.setEngine(m_db.engine());
    // A server folds unquoted names to lower case and looks tables up by the
    // folded name.
    const QString table = m_db.isPostgres() ? definition().table.toLower() : definition().table;
    const QString problem = m_sql.fieldProblem(m_db.connection().record(table));
    if (!problem.isEmpty())
        throw DbError(problem);

    const QString keys = newKeysName();
    int count = 0;
    m_keys = keys;
    try {
        for (const QString &setup : m_sql.sessionSetup())
            run(m_db, setup);
        run(m_db, m_sql.createKeys(keys));
        if (m_sql.fillsInParts()) {
            count = openInParts(condition);
        } else {
            // The fill counts the keys it puts in; a second pass over them
            // is asked for only when the engine does not say.
            count = run(m_db, m_sql.fillKeys(keys, condition)).numRowsAffected();
            if (count < 0)
                count = countKeys(keys);
            m_filled = count;
        }
    } catch (const DbError &) {
        m_keys.clear();
        m_filled = 0;
        m_rest.reset();
        m_asOpened.reset();
        dropKeys(keys);
        throw;
    }

    beginResetModel();
    m_count = count;
    m_active = true;
    m_deleted.clear();
    clearCache();
    endResetModel();
    if (m_rest)
        m_idleFill.start();
}

int PagedListModel::openInParts(const ListCondition &condition)
{
    qint64 last = 0;
    {
        QSqlQuery q = run(m_db, m_sql.lastKey());
        if (q.next())
            last = q.value(0).toLongLong();
        else if (q.lastError().isValid())
            throw DbError(engineText(q.lastError()));
    }
    const qint64 limit = condition.limit >= 0 ? condition.limit : std::numeric_limits<int>::max();
    m_filled = 0;
    m_rest = KeyRest{condition, 0, last, 0};
    if (condition.limit < 0)
        m_asOpened = m_rest;
    m_inStoredOrder = true;
    // The first screens at once, and the count.
    const qint64 first = std::min<qint64>(m_firstFillRows, limit);
    qint64 count = 0;
    if (condition.text.isEmpty()) {
        // Without a condition the server counts the rows quicker on its own
        // than while setting their keys aside. A list that ends within the
        // first screens needs no count.
        if (copyKeys(first) < first) {
            m_rest.reset();
            return int(m_filled);
        }
        QSqlQuery q = run(m_db, m_sql.countRows(condition, last));
        if (!q.next())
            throw DbError(engineText(q.lastError()));
        count = q.value(0).toLongLong();
    } else {
        KeyRest part = *m_rest;
        part.count = first;
        QSqlQuery q = run(m_db, m_sql.fillFirst(m_keys, part));
        if (!q.next())
            throw DbError(engineText(q.lastError()));
        count = q.value(0).toLongLong();
        m_filled = q.value(1).toLongLong();
        m_rest->after = q.value(2).toLongLong();
    }
    // A row someone else removed in the meantime may leave the count below
    // the keys copied; the list holds every key it copied.
    count = std::clamp(count, m_filled, limit);
    if (count == m_filled)
        m_rest.reset();
    return int(count);
}

qint64 PagedListModel::restCount() const
{
    return qint64(m_count) - (m_filled - qint64(m_deleted.size()));
}

KeyRest PagedListModel::rest() const
{
    KeyRest r = *m_rest;
    r.count = restCount();
    return r;
}

qint64 PagedListModel::copyKeys(qint64 rows) const
{
    KeyRest part = *m_rest;
    part.count = rows;
    qint64 added = 0;
    {
        QSqlQuery q = run(m_db, m_sql.fillPart(m_keys, part, m_filled));
        added = q.numRowsAffected();
        if (added < 0)
            throw DbError(engineText(q.lastError()));
    }
    if (added > 0) {
        m_filled += added;
        QSqlQuery q = run(m_db, m_sql.keyAt(m_keys, m_filled));
        if (!q.next())
            throw DbError(engineText(q.lastError()));
        m_rest->after = q.value(0).toLongLong();
    }
    return added;
}

void PagedListModel::fillPart(qint64 rows) const
{
    if (!m_rest)
        return;
    rows = std::min(rows, restCount());
    // Fewer rows than counted: others were removed from the table since the
    // list opened, and the list ends with empty rows in their place.
    if (rows <= 0 || copyKeys(rows) < rows || restCount() <= 0)
        m_rest.reset();
}

void PagedListModel::fillTo(qint64 pos) const
{
    while (m_rest && (pos < 0 || m_filled < pos))
        fillPart(pos < 0 ? std::numeric_limits<qint64>::max() : std::max<qint64>(pos - m_filled, m_firstFillRows));
}

void PagedListModel::fillWhileIdle()
{
    if (!m_active || !m_rest)
        return;
    try {
        fillPart(m_idleFillRows);
    } catch (const DbError &e) {
        // Left to the next step that needs the keys, which reports again.
        emit errorOccurred(e.text());
        return;
    }
    if (m_rest)
        m_idleFill.start();
}

void PagedListModel::close()
{
    if (!m_active && m_keys.isEmpty())
        return;
    // What was typed into a new row reaches the table before the list goes.
    if (m_newRow && m_newRow->changed)
        storeNewRow();
    beginResetModel();
    m_newRow.reset();
    dropKeys(m_keys);
    m_keys.clear();
    m_active = false;
    m_count = 0;
    m_filled = 0;
    m_rest.reset();
    m_asOpened.reset();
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
    finishNewRow();
    TextOrder order;
    if (m_db.isPostgres()) {
        QSqlQuery q = run(m_db, m_sql.textOrder(field));
        if (q.next()) {
            order.foldsCase = q.value(0).toBool();
            order.codePoints = q.value(1).toBool();
        }
    }
    const QString sorted = newKeysName();
    qint64 sortedCount = 0;
    try {
        SqlStatement sort;
        if (m_asOpened) {
            sort = m_sql.sortRows(sorted, *m_asOpened, field, descending, order);
        } else {
            fillTo(-1);
            sort = m_sql.sortKeys(sorted, m_keys, field, descending, order);
        }
        run(m_db, m_sql.createKeys(sorted));
        sortedCount = run(m_db, sort).numRowsAffected();
    } catch (const DbError &) {
        dropKeys(sorted);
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
    dropKeys(m_keys);
    m_keys = sorted;
    m_deleted.clear();
    m_filled = sortedCount >= 0 ? sortedCount : m_count;
    m_rest.reset();
    m_inStoredOrder = false;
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
        // A new row that goes takes its place with it.
        if (!finishNewRow() && rowIndex > at)
            --rowIndex;
    }
    const Row *r = row(rowIndex);
    if (!r)
        throw DbError(QStringLiteral("没有第 %1 行").arg(rowIndex + 1));
    const qint64 pos = r->pos;
    run(m_db, m_sql.deleteRow(r->key));
    m_asOpened.reset();
    // The row is gone from its table; the list follows even if the key
    // table could not be updated (the row would read empty).
    beginRemoveRows(QModelIndex(), rowIndex, rowIndex);
    try {
        run(m_db, m_sql.deleteKey(m_keys, pos));
    } catch (const DbError &e) {
        emit errorOccurred(e.text());
    }
    m_deleted.insert(std::upper_bound(m_deleted.begin(), m_deleted.end(), pos), pos);
    --m_count;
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
        if (!finishNewRow() && at > previous)
            --at;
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
    if (!m_newRow)
        return;
    const int at = m_newRow->row;
    beginRemoveRows(QModelIndex(), at, at);
    m_newRow.reset();
    endRemoveRows();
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
        emit errorOccurred(e.text());
        return -1;
    }
}

bool PagedListModel::finishNewRow()
{
    if (!m_newRow)
        return false;
    if (!m_newRow->changed) {
        dropNewRow();
        return false;
    }
    const qint64 key = storeNewRow();
    if (key < 0) {
        dropNewRow();
        return false;
    }
    // The stored row takes the new row's place in the key table; the rows
    // after it, and the places of rows deleted after it, move one down.
    const int at = m_newRow->row;
    const qint64 pos = positionOf(at);
    try {
        fillTo(pos - 1);
        for (const SqlStatement &s : m_sql.openPosition(m_keys, pos))
            run(m_db, s);
        run(m_db, m_sql.placeKey(m_keys, pos, key));
        m_filled = std::max(m_filled + 1, pos);
        m_asOpened.reset();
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
        fillTo(positionOf(std::min((index + 1) * kWindowRows, m_count) - 1));
        QSqlQuery q = run(m_db, m_sql.window(m_keys, positionOf(index * kWindowRows), kWindowRows));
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
    // The row indicator column carries no numbers.
    if (role == Qt::DisplayRole)
        return QString();
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PagedListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!fieldOfColumn(index.column()).isEmpty())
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
    if (f < 0)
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
    // The row may no longer meet the list's condition; it stays in the list
    // all the same, so the list is no longer the condition's rows.
    if (m_asOpened && !m_asOpened->condition.text.isEmpty())
        m_asOpened.reset();
    const_cast<Row *>(r)->values[f] = stored;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

bool PagedListModel::cellMatches(const QModelIndex &index, const QString &text) const
{
    return data(index, Qt::DisplayRole).toString().contains(text, Qt::CaseInsensitive);
}

QModelIndex PagedListModel::findText(const QString &text, const QModelIndex &from, const QList<int> &columns,
                                     bool forward) const
{
    if (!m_active)
        throw closedError();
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
    fillTo(-1);
    qint64 found = 0;
    {
        QSqlQuery q = run(m_db, m_sql.find(m_keys, fields, text, pos, forward));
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
    // table in stored order: the server scans its key index once instead of
    // looking each row up by its key.
    if (m_asOpened && m_inStoredOrder) {
        KeyRest all = *m_asOpened;
        all.after = std::numeric_limits<qint64>::min();
        all.count = m_count;
        walkRows(m_sql.walkRest(fields, all));
        return;
    }
    walkRows(m_sql.walk(m_keys, fields));
    // Rows not copied yet come straight from their table, in the same order.
    if (m_rest)
        walkRows(m_sql.walkRest(fields, rest()));
}
