#pragma once

#include "storelocation.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

// An error raised by the local database: the engine's own text, shown to the
// user or dropped by the caller as each operation decides.
class DbError : public std::runtime_error
{
public:
    // `sqlState` is the engine's code for the failure (PostgreSQL's
    // SQLSTATE), empty when the engine gives none. `reachedEngine` is false
    // for a statement refused before it was sent, which leaves an open
    // transaction as it was.
    explicit DbError(const QString &text, const QString &sqlState = QString(), bool reachedEngine = true)
        : std::runtime_error(text.toStdString()), m_text(text), m_sqlState(sqlState), m_reachedEngine(reachedEngine)
    {
    }
    QString text() const { return m_text; }
    QString sqlState() const { return m_sqlState; }
    bool reachedEngine() const { return m_reachedEngine; }
    // The engine undid the transaction to resolve a conflict with another
    // one (a deadlock); running it again may succeed.
    bool isConflict() const
    {
        return m_sqlState == QLatin1String("40P01") || m_sqlState == QLatin1String("40001");
    }
    // The store itself refuses the work, whatever the values: it is read
    // only, the user may not write, a table or column is missing, the file
    // is no (sound) database. Trying again cannot help; a lock held by
    // another writer, a full disk, a lost connection or one record's value
    // that the table refuses are not of this kind.
    bool cannotHeal() const { return m_cannotHeal; }
    void setCannotHeal(bool cannotHeal) { m_cannotHeal = cannotHeal; }

private:
    QString m_text;
    QString m_sqlState;
    bool m_reachedEngine = true;
    bool m_cannotHeal = false;
};

// Creating a store where one already is: nothing was changed.
class StoreExistsError : public DbError
{
public:
    using DbError::DbError;
};

// The one connection to the store: the SQLite file "h.db3", or a PostgreSQL
// database shared by a team. Both keep the column sizes, empty texts and
// case-insensitive comparisons the program relies on (see
// schemaStatements()).
class Database
{
public:
    static constexpr const char *kFileName = "h.db3";
    // Characters a model queue row holds: the Base64 text of a model.
    static constexpr int kQueueTextSize = 255;
    using Engine = StoreLocation::Engine;
    // Told when the connection to a server store was lost and when it was
    // regained.
    using ConnectionReporter = std::function<void(const QString &text)>;

    explicit Database(const QString &connectionName = QStringLiteral("zorvex"));
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens an existing store. A missing file, one that is not a database,
    // a server that does not answer or a database without the tables raises
    // DbError; nothing is created.
    void open(const StoreLocation &location);
    void open(const QString &path) { open(StoreLocation::file(path)); }
    void close();
    bool isOpen() const;

    // Creates the three tables and their indexes: a new database file, or
    // in an existing empty PostgreSQL database. Refuses (StoreExistsError)
    // a file that exists or a database that has the tables. `fill` runs in
    // the same transaction; when it raises, no table is left behind in a
    // server database (a new file is the caller's to remove).
    void create(const StoreLocation &location, const std::function<void()> &fill = {});
    void create(const QString &path) { create(StoreLocation::file(path)); }

    Engine engine() const { return m_location.engine; }
    // The column that keys a row and gives the order rows were stored in:
    // SQLite's rowid, a team store's Seq.
    QString rowKey() const { return isPostgres() ? QStringLiteral("Seq") : QStringLiteral("rowid"); }
    bool isPostgres() const { return m_location.isPostgres(); }
    const StoreLocation &location() const { return m_location; }

    // Runs a statement that takes no values and returns no rows (savepoints
    // and the like, which the engines do not prepare).
    void run(const QString &sql);

    // Begins a transaction. On a file it holds the write lock from the
    // start, so that another program's lock is waited for (up to the busy
    // timeout) here instead of refusing a write in the middle of a batch. On
    // a server store that restarted since the last statement, the
    // connection is made again first.
    void beginTransaction();
    void commit();
    // True while a transaction is open. SQLite ends one by itself on some
    // failures (a full disk, an I/O error, a trigger's rollback); a server's
    // transaction stays open, failed, until it is rolled back.
    bool inTransaction() const;
    // Undoes an open transaction; does nothing when there is none.
    void rollback();

    // Raises DbError (cannotHeal()) unless every statement can be prepared
    // on the store as it is: a missing table or column shows here, before
    // anything is written.
    void checkStatements(const QStringList &statements);
    // Raises DbError (cannotHeal()) when the store cannot be written at all
    // (a read-only file or server) or, on a server store, when its user
    // lacks `privilege` ("INSERT", "UPDATE") on `table`.
    void checkWritable(const QString &table, const QString &privilege);

    // After a failed statement on a server store: true when the connection
    // still works or could be made again (the server restarted). Statements
    // prepared on the old connection are gone; see generation().
    bool recover();
    // Counts the connections made; a prepared statement belongs to one.
    quint64 generation() const { return m_generation; }
    void setConnectionReporter(ConnectionReporter reporter) { m_reportConnection = std::move(reporter); }

    QSqlDatabase connection() const;
    QString connectionName() const { return m_name; }

    // The statements that lay out a new store.
    static QStringList schemaStatements(Engine engine = Engine::SQLite);

    // The seen times: when a harvest first and last met each supplier and
    // stock line (FirstSeen, LastSeen), and when each model's pages were
    // last harvested to their end (hqmodel's LastRun), all in UTC. A store
    // made before they existed gets their columns when it is opened; one
    // that cannot take them (a team store whose user may not alter its
    // tables) is used without them, and seenTimesAdvice() says what an
    // administrator must run. Rows stored before have no times.
    struct SeenTimeColumn
    {
        QString table;
        QString column;
    };
    static QList<SeenTimeColumn> seenTimeColumns();
    static QString addColumnStatement(Engine engine, const SeenTimeColumn &column);
    // The index on the queue's LastRun, made with the column.
    static QString lastRunIndexStatement(Engine engine);
    bool hasSeenTimes() const { return m_seenTimes; }
    // The tables where harvests note each page they saved (hqpagelog, on
    // both stores) and, on a team store, themselves (hqharvester). A store
    // made before gets them with the seen times.
    bool hasHarvestRecords() const { return m_harvestRecords; }
    struct HarvestTable
    {
        QString name;
        QStringList statements; // that make it and its indexes
    };
    static QList<HarvestTable> harvestTables(Engine engine);
    // Empty when the store has its seen times and harvest records.
    QString seenTimesAdvice() const { return m_seenTimesAdvice; }
    // A point in time as the store's time columns take it (a bound value),
    // and a value read from one (invalid for none).
    QVariant timeValue(const QDateTime &time) const;
    static QDateTime timeFromValue(const QVariant &value);

private:
    void connectSqlite(const QString &uri);
    void connectPostgres(const StoreLocation &location);
    // Adds the connection to a server store, not yet open.
    void addPostgresConnection(const StoreLocation &location);
    void configureSqlite();
    void configurePostgres();
    // Which of the store's three tables a PostgreSQL database holds.
    QStringList postgresTables();
    bool connectionWorks();
    // Adds the seen time columns a store lacks, when it may.
    void addSeenTimes();
    // The statements that add what the store lacks.
    QStringList missingUpgrades(bool *columnsMissing, bool *tablesMissing);

    friend class DbQuery;
    QString m_name;
    StoreLocation m_location;
    QList<class DbQuery *> m_queries; // to forget their statements on a new connection
    bool m_inTransaction = false; // a server store's transaction, as begun and ended here
    bool m_lost = false;
    quint64 m_generation = 0;
    ConnectionReporter m_reportConnection;
    bool m_seenTimes = false;
    bool m_harvestRecords = false;
    QString m_seenTimesAdvice;
};

// Wraps a text or 8-bit value for binding: an empty text is bound as the empty
// text, never as NULL, so that comparisons with '' keep finding it.
QVariant textValue(const QString &text);
QVariant textValue(const QByteArray &gbkBytes);

// One statement with bound values on the shared connection. Every value goes
// in as a bound parameter ("?" in the statement), never as statement text.
// Prepared statements are kept per text, so a statement used once per record
// is parsed once per run.
class DbQuery
{
public:
    explicit DbQuery(Database &db);
    ~DbQuery();
    DbQuery(const DbQuery &) = delete;
    DbQuery &operator=(const DbQuery &) = delete;

    Database &database() const { return m_db; }
    // Drops the statements prepared on a connection that is gone, before a
    // new one opens (releasing them there could break its transaction).
    void forgetPrepared();

    // Closes the current result and makes the next open or execute run `sql`.
    void setStatement(const QString &sql);
    QString statement() const { return m_statement; }

    // Runs a SELECT and positions on its first row (if any).
    void open(const QVariantList &values = {});
    // Runs an UPDATE, INSERT or DELETE.
    void execute(const QVariantList &values = {});
    void close();

    bool isActive() const;
    // True when the open result holds at least one row.
    bool hasRow() const { return m_onRow; }
    // Moves to the next row; false after the last one.
    bool next();
    // Reads the rest of the result; raises DbError when the statement
    // failed after its rows (as a statement that commits itself may).
    void readToEnd();
    // The value of a column of the current row as text; empty for NULL.
    QString fieldText(int column) const;
    QVariant value(int column) const;
    int rowsAffected() const;

private:
    QSqlQuery &prepared();
    void run(const QVariantList &values);
    void exec(const QVariantList &values);

    Database &m_db;
    QString m_statement;
    QHash<QString, QSqlQuery> m_cache;
    quint64 m_generation = 0; // of the connection the cache was prepared on
    QSqlQuery *m_current = nullptr;
    bool m_onRow = false;
};
