#include "listkeys.h"

#include "database.h"
#include "listsql.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <limits>

using ListSql::engineText;
using ListSql::run;

namespace {

const QString kMomentGoneText = QStringLiteral("列表打开时的数据已无法再读出（与数据库的第二个连接已断开）："
                                               "请按“搜”重新列出");

// A part of about a twentieth of a second each on a server as installed.
constexpr int kFirstRows = 16 * 256;
constexpr int kIdleRows = 32768;

} // namespace

ListKeys::ListKeys(Database &db, const ListStatements &sql, int serial)
    : m_db(db), m_sql(sql), m_serial(serial), m_firstRows(kFirstRows), m_idleRows(kIdleRows)
{
}

ListKeys::~ListKeys()
{
    close();
    if (!m_momentConnection.isEmpty()) {
        QSqlDatabase::database(m_momentConnection, false).close();
        QSqlDatabase::removeDatabase(m_momentConnection);
    }
}

void ListKeys::setParts(int first, int idle)
{
    m_firstRows = std::max(first, 1);
    m_idleRows = std::max(idle, 1);
}

QString ListKeys::newTable()
{
    return QStringLiteral("zorvex_list%1_keys%2").arg(m_serial).arg(++m_generation);
}

void ListKeys::drop(const QString &table)
{
    if (table.isEmpty() || !m_db.isOpen())
        return;
    try {
        run(m_db, m_sql.dropKeys(table));
    } catch (const DbError &) {
        // A key table left behind is dropped with the connection.
    }
}

void ListKeys::close()
{
    drop(m_table);
    m_table.clear();
    m_filled = 0;
    m_rest.reset();
    m_restCount = 0;
    m_asOpened.reset();
    m_inStoredOrder = true;
    releaseMoment();
}

qint64 ListKeys::open(const ListCondition &condition)
{
    close();
    const QString table = newTable();
    m_table = table;
    qint64 count = 0;
    try {
        for (const QString &setup : m_sql.sessionSetup())
            run(m_db, setup);
        run(m_db, m_sql.createKeys(table));
        if (m_sql.fillsInParts() && condition.limit >= 0 && condition.limit <= m_firstRows) {
            // A list no longer than the first part (the start-up listing)
            // is copied in one statement and needs no moment kept.
            openInParts(condition, &count);
        } else if (m_sql.fillsInParts()) {
            holdMoment();
            inOpeningMoment([&] { openInParts(condition, &count); });
            if (!m_rest)
                releaseMoment();
        } else {
            // The fill counts the keys it puts in; a second pass over them
            // is asked for only when the engine does not say.
            count = run(m_db, m_sql.fillKeys(table, condition)).numRowsAffected();
            if (count < 0) {
                QSqlQuery q = run(m_db, m_sql.countKeys(table));
                if (!q.next())
                    throw DbError(engineText(q.lastError()));
                count = q.value(0).toLongLong();
            }
            m_filled = count;
        }
    } catch (const DbError &) {
        close();
        throw;
    }
    return count;
}

void ListKeys::openInParts(const ListCondition &condition, qint64 *countOut)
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
    m_restCount = limit;
    if (condition.limit < 0)
        m_asOpened = m_rest;
    m_inStoredOrder = true;
    // The first screens at once, and the count.
    const qint64 first = std::min<qint64>(m_firstRows, limit);
    qint64 count = 0;
    if (condition.text.isEmpty()) {
        // Without a condition the server counts the rows quicker on its own
        // than while setting their keys aside. A list that ends within the
        // first screens needs no count.
        if (copyKeys(first) < first) {
            m_rest.reset();
            *countOut = m_filled;
            return;
        }
        QSqlQuery q = run(m_db, m_sql.countRows(condition, last));
        if (!q.next())
            throw DbError(engineText(q.lastError()));
        count = q.value(0).toLongLong();
    } else {
        KeyRest part = *m_rest;
        part.count = first;
        QSqlQuery q = run(m_db, m_sql.fillFirst(m_table, part));
        if (!q.next())
            throw DbError(engineText(q.lastError()));
        count = q.value(0).toLongLong();
        m_filled = q.value(1).toLongLong();
        m_rest->after = q.value(2).toLongLong();
    }
    // Counted in the same moment as the keys were copied: the count never
    // falls below them, the clamp only keeps the row limit.
    count = std::clamp(count, m_filled, limit);
    m_restCount = count - m_filled;
    if (m_restCount <= 0)
        finishRest();
    *countOut = count;
}

std::optional<KeyRest> ListKeys::rest() const
{
    if (!m_rest)
        return std::nullopt;
    KeyRest r = *m_rest;
    r.count = m_restCount;
    return r;
}

std::optional<KeyRest> ListKeys::asOpened() const
{
    return m_moment.isEmpty() ? std::nullopt : m_asOpened;
}

qint64 ListKeys::copyKeys(qint64 rows)
{
    KeyRest part = *m_rest;
    part.count = rows;
    qint64 added = 0;
    {
        QSqlQuery q = run(m_db, m_sql.fillPart(m_table, part, m_filled));
        added = q.numRowsAffected();
        if (added < 0)
            throw DbError(engineText(q.lastError()));
    }
    if (added > 0) {
        m_filled += added;
        m_restCount -= added;
        QSqlQuery q = run(m_db, m_sql.keyAt(m_table, m_filled));
        if (!q.next())
            throw DbError(engineText(q.lastError()));
        m_rest->after = q.value(0).toLongLong();
    }
    return added;
}

void ListKeys::fillPart(qint64 rows)
{
    if (!m_rest)
        return;
    rows = std::min(rows, m_restCount);
    qint64 added = 0;
    if (rows > 0)
        inOpeningMoment([&] { added = copyKeys(rows); });
    // Fewer rows than counted cannot come in the moment of opening; should
    // it happen all the same, the list ends with empty rows.
    if (rows <= 0 || added < rows || m_restCount <= 0)
        finishRest();
}

void ListKeys::finishRest()
{
    m_rest.reset();
    m_restCount = 0;
    // Every key is in the table: from now on the list is read through it.
    m_asOpened.reset();
    releaseMoment();
}

void ListKeys::fillTo(qint64 pos)
{
    while (m_rest && (pos < 0 || m_filled < pos))
        fillPart(pos < 0 ? std::numeric_limits<qint64>::max() : std::max<qint64>(pos - m_filled, m_firstRows));
}

void ListKeys::fillIdlePart()
{
    fillPart(m_idleRows);
}

void ListKeys::placed(qint64 pos)
{
    m_filled = std::max(m_filled + 1, pos);
    touched();
}

void ListKeys::replace(const QString &sorted, qint64 count)
{
    drop(m_table);
    m_table = sorted;
    m_filled = count;
    m_rest.reset();
    m_restCount = 0;
    m_asOpened.reset();
    m_inStoredOrder = false;
    releaseMoment();
}

void ListKeys::holdMoment()
{
    if (m_momentConnection.isEmpty()) {
        const QString name = QStringLiteral("zorvex_list%1_moment").arg(m_serial);
        QSqlDatabase::cloneDatabase(m_db.connection(), name);
        m_momentConnection = name;
    }
    QSqlDatabase moment = QSqlDatabase::database(m_momentConnection, false);
    if (!moment.isOpen()) {
        if (!moment.open())
            throw DbError(engineText(moment.lastError()));
        // The moment is let go as soon as the last key is copied; should
        // the program stop answering meanwhile, the server ends the
        // transaction in the end rather than keep old rows for it forever.
        QSqlQuery(moment).exec(QStringLiteral("set idle_in_transaction_session_timeout = '10min'"));
    }
    QSqlQuery q(moment);
    QString name;
    const QStringList statements = m_sql.holdMoment();
    for (const QString &statement : statements) {
        if (!q.exec(statement)) {
            const DbError failure(engineText(q.lastError()));
            // A connection the server has ended is made again next time.
            moment.close();
            throw failure;
        }
    }
    if (q.next())
        name = q.value(0).toString();
    q.finish();
    m_moment = name;
    if (m_sql.enterMoment(name).isEmpty()) {
        releaseMoment();
        throw DbError(kMomentGoneText);
    }
}

void ListKeys::releaseMoment()
{
    if (m_moment.isEmpty())
        return;
    m_moment.clear();
    QSqlDatabase moment = QSqlDatabase::database(m_momentConnection, false);
    QSqlQuery q(moment);
    if (!q.exec(QStringLiteral("rollback")))
        moment.close();
}

void ListKeys::inOpeningMoment(const std::function<void()> &work)
{
    const QStringList enter = m_sql.enterMoment(m_moment);
    if (enter.isEmpty())
        throw DbError(kMomentGoneText);
    for (int i = 0; i < enter.size(); ++i) {
        try {
            run(m_db, enter.at(i));
        } catch (const DbError &) {
            if (i > 0)
                QSqlQuery(m_db.connection()).exec(QStringLiteral("rollback"));
            throw;
        }
    }
    try {
        work();
        run(m_db, QStringLiteral("commit"));
    } catch (const DbError &) {
        QSqlQuery(m_db.connection()).exec(QStringLiteral("rollback"));
        throw;
    }
}
