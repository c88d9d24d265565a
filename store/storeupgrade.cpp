// What a store made by an earlier version lacks: adding it when the store is
// opened, and the values of its time columns.
#include "database.h"

#include "engineerrors.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

using namespace EngineErrors;

// A file store keeps a time as whole seconds since 1970 in UTC (SQLite's
// "unixepoch"): a few bytes in every row of tables of millions; a server
// store has its own type for it.
QVariant Database::timeValue(const QDateTime &time) const
{
    if (isPostgres())
        return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss+00"));
    return time.toSecsSinceEpoch();
}

QDateTime Database::timeFromValue(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QDateTime();
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toUTC();
    bool isNumber = false;
    const qint64 seconds = value.toLongLong(&isNumber);
    if (isNumber)
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    QDateTime time = QDateTime::fromString(value.toString().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    time.setTimeSpec(Qt::UTC);
    return time;
}

QStringList Database::missingUpgrades(bool *columnsMissing, bool *tablesMissing)
{
    QSet<QString> presentColumns;
    QSet<QString> presentTables;
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    if (isPostgres()) {
        if (!q.exec(QStringLiteral("select table_name, column_name from information_schema.columns where "
                                   "table_schema = any(current_schemas(false)) and table_name in ('hq_company', "
                                   "'hq_product', 'hqmodel', 'hqpagelog', 'hqharvester')")))
            throw engineError(q.lastError());
        while (q.next()) {
            presentColumns.insert(q.value(0).toString().toLower() + u'.' + q.value(1).toString().toLower());
            presentTables.insert(q.value(0).toString().toLower());
        }
    } else {
        for (const QString &table : {QStringLiteral("Hq_Company"), QStringLiteral("Hq_Product"),
                                     QStringLiteral("hqmodel"), QStringLiteral("hqpagelog"),
                                     QStringLiteral("hqharvester")}) {
            if (!q.prepare(QStringLiteral("select name from pragma_table_info(?)")))
                throw engineError(q.lastError());
            q.addBindValue(table);
            if (!q.exec())
                throw engineError(q.lastError());
            while (q.next()) {
                presentColumns.insert(table.toLower() + u'.' + q.value(0).toString().toLower());
                presentTables.insert(table.toLower());
            }
        }
    }
    QStringList statements;
    *columnsMissing = false;
    *tablesMissing = false;
    for (const SeenTimeColumn &column : seenTimeColumns()) {
        if (!presentColumns.contains(column.table.toLower() + u'.' + column.column.toLower())) {
            statements << addColumnStatement(engine(), column);
            *columnsMissing = true;
            if (column.column == QLatin1String("LastRun"))
                statements << lastRunIndexStatement(engine());
        }
    }
    for (const HarvestTable &table : harvestTables(engine())) {
        if (!presentTables.contains(table.name.toLower())) {
            statements << table.statements;
            *tablesMissing = true;
        }
    }
    // A team store's harvester rows from before harvests told their waits.
    if (presentTables.contains(QStringLiteral("hqharvester"))
        && !presentColumns.contains(QStringLiteral("hqharvester.pause"))) {
        statements << QStringLiteral("alter table hqharvester add column Pause text");
        *tablesMissing = true;
    }
    return statements;
}

void Database::addSeenTimes()
{
    m_seenTimes = false;
    m_harvestRecords = false;
    m_seenTimesAdvice.clear();
    QStringList statements;
    bool columnsMissing = false;
    bool tablesMissing = false;
    try {
        statements = missingUpgrades(&columnsMissing, &tablesMissing);
    } catch (const DbError &e) {
        m_seenTimesAdvice = QStringLiteral("无法读取数据库的表和列（%1）：不记录见到时间").arg(e.text());
        return;
    }
    if (statements.isEmpty()) {
        m_seenTimes = m_harvestRecords = true;
        return;
    }
    try {
        beginTransaction();
        // Altering a table waits for everyone using it, and everyone after
        // waits for the alteration: harvests of an earlier version keep
        // theirs, and this one goes on without seen times this time.
        if (isPostgres())
            run(QStringLiteral("set local lock_timeout = '5s'"));
        for (const QString &statement : std::as_const(statements))
            run(statement);
        commit();
        m_seenTimes = m_harvestRecords = true;
    } catch (const DbError &e) {
        rollback();
        m_seenTimes = !columnsMissing;
        m_harvestRecords = !tablesMissing;
        if (isPostgres()) {
            // Tables the owner makes are the owner's: this user needs rights
            // on them as well.
            if (tablesMissing) {
                QStringList names;
                for (const HarvestTable &table : harvestTables(engine()))
                    names << table.name;
                QString user = m_location.user;
                user.replace(u'"', QStringLiteral("\"\""));
                statements << QStringLiteral("grant select, insert, update, delete on %1 to \"%2\"")
                                  .arg(names.join(QStringLiteral(", ")), user);
            }
            m_seenTimesAdvice = QStringLiteral("团队数据库 %1 还没有记录见到时间和采集进度的列和表，用户 %2 无法添加（%3）。"
                                               "采集照常进行，但不记录这些时间。请数据库的所有者执行：\n%4;")
                                    .arg(m_location.displayName(), m_location.user, e.text(),
                                         statements.join(QStringLiteral(";\n")));
        } else {
            m_seenTimesAdvice = QStringLiteral("数据库文件 %1 还没有记录见到时间和采集进度的列和表，现在无法添加（%2）。"
                                               "采集照常进行，但不记录这些时间；下次打开时再试。")
                                    .arg(m_location.path, e.text());
        }
    }
}
