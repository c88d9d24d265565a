#include "database.h"

#include "engineerrors.h"

#include <QFileInfo>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>

#include <sqlite3.h>

namespace {

// An SQLite URI for `path`; mode "rw" opens an existing file only, "rwc"
// creates it as well.
QString sqliteUri(const QString &path, const char *mode)
{
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    return url.toString(QUrl::FullyEncoded) + QStringLiteral("?mode=") + QLatin1String(mode);
}

// The store's tables, as the messages name them.
const QStringList kTableNames{QStringLiteral("Hq_Company"), QStringLiteral("Hq_Product"), QStringLiteral("hqmodel")};

QStringList missingTables(const QStringList &present)
{
    QStringList missing;
    for (const QString &table : kTableNames) {
        if (!present.contains(table))
            missing << table;
    }
    return missing;
}

} // namespace

using namespace EngineErrors;

Database::Database(const QString &connectionName)
    : m_name(connectionName)
{
}

Database::~Database()
{
    close();
}

void Database::connectSqlite(const QString &uri)
{
    close();
    bool opened = false;
    QString failure;
    QString code;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        db.setDatabaseName(uri);
        opened = db.open();
        if (!opened) {
            failure = errorText(db.lastError());
            code = db.lastError().nativeErrorCode();
        }
    }
    if (!opened) {
        close();
        throw DbError(failure, code);
    }
    ++m_generation;
}

void Database::addPostgresConnection(const StoreLocation &location)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
    if (!db.isValid()) {
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
        throw DbError(QStringLiteral("没有安装 Qt 的 PostgreSQL 驱动（Debian 软件包 libqt6sql6-psql）"));
    }
    db.setHostName(location.host);
    if (location.port > 0)
        db.setPort(location.port);
    db.setDatabaseName(location.database);
    db.setUserName(location.user);
    // No password is set here: the client library takes it from
    // PGPASSWORD or ~/.pgpass, so the program never holds one.
    // The client notices a server that went silent within a minute or so.
    db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=zorvex;keepalives_idle=30;"
                                        "keepalives_interval=10;keepalives_count=3"));
}

void Database::connectPostgres(const StoreLocation &location)
{
    close();
    bool opened = false;
    QSqlError failure;
    addPostgresConnection(location);
    {
        QSqlDatabase db = connection();
        opened = db.open();
        if (!opened)
            failure = db.lastError();
    }
    if (!opened) {
        close();
        throw DbError(QStringLiteral("无法连接团队数据库 %1：请检查地址、密码（PGPASSWORD 或 ~/.pgpass）和服务器"
                                     "是否在运行。%2")
                          .arg(location.displayName(), errorText(failure)),
                      failure.nativeErrorCode());
    }
    ++m_generation;
    configurePostgres();
}

void Database::configurePostgres()
{
    QSqlQuery q(connection());
    // A statement that waits on another harvest gives up in the end rather
    // than hang this one.
    q.exec(QStringLiteral("set lock_timeout = '60s'"));
    // A harvest PC that is unplugged in the middle of a save must not hold
    // the save's lock for hours: the server ends a session that stays idle
    // inside a transaction (the program's transactions last milliseconds).
    // It finds a silent peer within a minute and ends its session, which
    // frees the model the harvest had claimed (see ModelQueue).
    q.exec(QStringLiteral("set idle_in_transaction_session_timeout = '60s'"));
    q.exec(QStringLiteral("set tcp_keepalives_idle = 20"));
    q.exec(QStringLiteral("set tcp_keepalives_interval = 10"));
    q.exec(QStringLiteral("set tcp_keepalives_count = 3"));
}

void Database::configureSqlite()
{
    QSqlDatabase db = connection();
    QSqlQuery q(db);
    // Reading the schema is what tells a database from any other file.
    if (!q.exec(QStringLiteral("select count(*) from sqlite_master"))) {
        const QString text = errorText(q.lastError());
        // The engine's code tells a file that is no database from one that
        // is busy or may not be read.
        const QString code = q.lastError().nativeErrorCode();
        q = QSqlQuery();
        db = QSqlDatabase();
        close();
        throw DbError(text, code);
    }
    // Other programs may read and write the file while the harvest runs.
    q.exec(QStringLiteral("pragma journal_mode=wal"));
    q.exec(QStringLiteral("pragma synchronous=normal"));
    // The duplicate look-ups of a weeks-long harvest stay fast as the tables
    // grow when their index pages stay cached and the log is copied back in
    // larger steps.
    q.exec(QStringLiteral("pragma cache_size=-65536"));
    q.exec(QStringLiteral("pragma wal_autocheckpoint=10000"));
}

QStringList Database::postgresTables()
{
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("select table_name from information_schema.tables where table_schema = "
                               "any(current_schemas(false)) and table_name in ('hq_company', 'hq_product', "
                               "'hqmodel')")))
        throw engineError(q.lastError());
    QSet<QString> found;
    while (q.next())
        found.insert(q.value(0).toString());
    QStringList tables;
    for (const QString &table : kTableNames) {
        if (found.contains(table.toLower()))
            tables << table;
    }
    return tables;
}

void Database::open(const StoreLocation &location)
{
    m_location = location;
    m_inTransaction = false;
    m_lost = false;
    m_seenTimes = m_harvestRecords = false;
    m_seenTimesAdvice.clear();
    if (!location.isPostgres()) {
        connectSqlite(sqliteUri(location.path, "rw"));
        configureSqlite();
        addSeenTimes();
        return;
    }
    connectPostgres(location);
    QStringList tables;
    try {
        tables = postgresTables();
    } catch (const DbError &) {
        close();
        throw;
    }
    if (tables.isEmpty()) {
        close();
        throw DbError(QStringLiteral("%1：数据库中没有 Zorvex 的表（Hq_Company、Hq_Product 和 hqmodel）；"
                                     "请用 zorvex --init-db --database 地址 建表")
                          .arg(location.displayName()));
    }
    if (tables.size() != kTableNames.size()) {
        // --init-db leaves a database with any of the tables as it is, so
        // it cannot complete this one.
        close();
        throw DbError(QStringLiteral("%1：数据库中缺少 Zorvex 的表 %2（只有 %3）。zorvex --init-db 只在没有这些表的"
                                     "数据库中建表：请换一个空的数据库，或在确认 %3 中的数据不再需要后删除 %3，再用 "
                                     "zorvex --init-db --database 地址 建表")
                          .arg(location.displayName(), missingTables(tables).join(QStringLiteral("、")),
                               tables.join(QStringLiteral("、"))));
    }
    addSeenTimes();
}

void Database::create(const StoreLocation &location, const std::function<void()> &fill)
{
    m_location = location;
    m_inTransaction = false;
    m_lost = false;
    m_seenTimes = m_harvestRecords = false;
    m_seenTimesAdvice.clear();
    if (location.isPostgres()) {
        connectPostgres(location);
        const QStringList tables = postgresTables();
        if (tables.size() == kTableNames.size()) {
            close();
            throw StoreExistsError(QStringLiteral("%1 中已经有 Zorvex 的表，保持原样。请用一个空的数据库。")
                                       .arg(location.displayName()));
        }
        if (!tables.isEmpty()) {
            close();
            throw StoreExistsError(QStringLiteral("%1 中已经有 Zorvex 的表 %2，缺少 %3。已有的表保持原样：请换一个空的"
                                                  "数据库，或在确认 %2 中的数据不再需要后删除 %2，再运行 --init-db。")
                                       .arg(location.displayName(), tables.join(QStringLiteral("、")),
                                            missingTables(tables).join(QStringLiteral("、"))));
        }
    } else {
        if (QFileInfo::exists(location.path))
            throw StoreExistsError(QStringLiteral("%1 已经存在，保持原样").arg(location.path));
        connectSqlite(sqliteUri(location.path, "rwc"));
        configureSqlite();
    }
    beginTransaction();
    QSqlQuery q(connection());
    for (const QString &statement : schemaStatements(location.engine)) {
        if (!q.exec(statement)) {
            const DbError error = engineError(q.lastError());
            q = QSqlQuery();
            rollback();
            throw error;
        }
    }
    q = QSqlQuery();
    if (fill) {
        try {
            fill();
        } catch (const DbError &) {
            rollback();
            throw;
        }
    }
    commit();
    m_seenTimes = m_harvestRecords = true;
}

void Database::close()
{
    m_inTransaction = false;
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

bool Database::isOpen() const
{
    return QSqlDatabase::contains(m_name) && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase Database::connection() const
{
    return QSqlDatabase::database(m_name, false);
}

void Database::run(const QString &sql)
{
    if (!isOpen())
        throw DbError(QStringLiteral("数据库没有打开"));
    QSqlQuery q(connection());
    if (!q.exec(sql))
        throw engineError(q.lastError());
}

void Database::beginTransaction()
{
    // No copy of the connection is held across recover(), which replaces it
    // (Qt would warn that the old one is still in use): not even the
    // temporary of a condition, which lives to the end of the statement.
    if (!isOpen() && !(isPostgres() && recover()))
        throw DbError(QStringLiteral("数据库没有打开"));
    QSqlDatabase db = connection();
    if (!isPostgres()) {
        // A deferred transaction would take the write lock only at its first
        // write, where the engine refuses at once (no busy wait) when another
        // program holds it.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("begin immediate")))
            throw engineError(q.lastError());
        m_inTransaction = true;
        return;
    }
    if (!db.transaction()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        // A server store restarted since the last statement: make the
        // connection again and begin on it.
        if (!recover())
            throw engineError(error);
        db = connection();
        if (!db.transaction())
            throw engineError(db.lastError());
    }
    m_inTransaction = true;
}

bool Database::inTransaction() const
{
    if (isPostgres())
        return m_inTransaction;
    // SQLite ends a transaction by itself on some failures: its own state
    // is the one that counts.
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return m_inTransaction;
    sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData());
    return sqlite && sqlite3_get_autocommit(sqlite) == 0;
}

void Database::commit()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        throw DbError(QStringLiteral("数据库没有打开"));
    const bool committed = db.commit();
    // A server ends a failed transaction either way; SQLite keeps it open.
    if (committed || isPostgres())
        m_inTransaction = false;
    if (!committed)
        throw engineError(db.lastError());
}

void Database::rollback()
{
    // A server ends a failed transaction itself; asking again only warns.
    if (isPostgres() && !m_inTransaction)
        return;
    QSqlDatabase db = connection();
    if (db.isOpen())
        db.rollback();
    m_inTransaction = false;
}

void Database::checkStatements(const QStringList &statements)
{
    // A server store that restarted since its last statement is connected
    // again first; one that does not answer says so.
    if (isPostgres() && !recover())
        throw DbError(QStringLiteral("无法连接数据库：%1").arg(m_location.displayName()));
    if (!isOpen())
        throw DbError(QStringLiteral("数据库没有打开"));
    for (const QString &sql : statements) {
        QSqlQuery q(connection());
        if (!q.prepare(sql)) {
            const DbError error = engineError(q.lastError(), true);
            if (!error.cannotHeal())
                throw error;
            throw incompleteStore(error);
        }
    }
}

void Database::checkWritable(const QString &table, const QString &privilege)
{
    if (!isOpen())
        throw DbError(QStringLiteral("数据库没有打开"));
    if (!isPostgres()) {
        const QVariant handle = connection().driver()->handle();
        if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
            return;
        sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData());
        QSqlQuery q(connection());
        const bool queryOnly = q.exec(QStringLiteral("pragma query_only")) && q.next() && q.value(0).toInt() == 1;
        q.finish();
        if (sqlite && (sqlite3_db_readonly(sqlite, "main") == 1 || queryOnly))
            throw unusableStore(QStringLiteral("数据库文件 %1 是只读的：请检查这个文件和它所在文件夹的写入权限")
                                    .arg(QFileInfo(m_location.path).absoluteFilePath()),
                                QString::number(SQLITE_READONLY));
        return;
    }
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("show transaction_read_only")) || !q.next())
        throw engineError(q.lastError());
    if (q.value(0).toString() == QLatin1String("on"))
        throw unusableStore(QStringLiteral("团队数据库 %1 只能读取，不能写入").arg(m_location.displayName()),
                            QStringLiteral("25006"));
    q.finish();
    if (!q.prepare(QStringLiteral("select has_table_privilege(current_user, lower(?), ?)")))
        throw engineError(q.lastError());
    q.bindValue(0, table);
    q.bindValue(1, privilege);
    if (!q.exec() || !q.next())
        throw engineError(q.lastError());
    if (!q.value(0).toBool())
        throw unusableStore(QStringLiteral("团队数据库的用户 %1 没有 %2 表的 %3 权限：请让数据库的所有者授予")
                                .arg(m_location.user, table, privilege),
                            QStringLiteral("42501"));
}

bool Database::connectionWorks()
{
    if (!isOpen() || m_lost)
        return false;
    QSqlQuery probe(connection());
    return probe.exec(QStringLiteral("select 1"));
}

bool Database::recover()
{
    if (!isPostgres() || !QSqlDatabase::contains(m_name))
        return isOpen();
    if (connectionWorks())
        return true;
    if (!m_lost) {
        m_lost = true;
        if (m_reportConnection)
            m_reportConnection(QStringLiteral("与数据库的连接已断开：%1").arg(m_location.displayName()));
    }
    m_inTransaction = false;
    // The old connection goes, driver and all, before the queries forget
    // the statements prepared on it: with its driver gone a statement is
    // dropped quietly, while the driver of a dead connection would try to
    // free each one on the server and warn once for every statement.
    close();
    ++m_generation;
    for (DbQuery *query : std::as_const(m_queries))
        query->forgetPrepared();
    try {
        addPostgresConnection(m_location);
    } catch (const DbError &) {
        return false;
    }
    if (!connection().open())
        return false;
    configurePostgres();
    m_lost = false;
    if (m_reportConnection)
        m_reportConnection(QStringLiteral("已重新连接数据库：%1").arg(m_location.displayName()));
    return true;
}
