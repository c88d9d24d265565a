#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <stdexcept>

// An error raised by the local database: the engine's own text, shown to the
// user or dropped by the caller as each operation decides.
class DbError : public std::runtime_error
{
public:
    explicit DbError(const QString &text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

// The one connection to "h.db3". The file is an SQLite database whose tables
// keep the column sizes, empty texts and case-insensitive comparisons the
// program relies on (see schemaStatements()).
class Database
{
public:
    static constexpr const char *kFileName = "h.db3";
    // Characters a model queue row holds: the Base64 text of a model.
    static constexpr int kQueueTextSize = 255;

    explicit Database(const QString &connectionName = QStringLiteral("zorvex"));
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens an existing database file. A missing file or one that is not a
    // database raises DbError with the engine's text; no file is created.
    void open(const QString &path);
    void close();
    bool isOpen() const;

    // Creates a new database file with the three tables and their indexes.
    // Refuses (DbError) when the file already exists.
    void create(const QString &path);

    // Begins a transaction that holds the write lock from the start, so that
    // another program's lock is waited for (up to the busy timeout) here
    // instead of refusing a write in the middle of a batch.
    void beginTransaction();
    void commit();
    // True while a transaction is open. The engine ends one by itself on some
    // failures (a full disk, an I/O error, a trigger's rollback).
    bool inTransaction() const;
    // Undoes an open transaction; does nothing when there is none.
    void rollback();

    QSqlDatabase connection() const;
    QString connectionName() const { return m_name; }

    // The statements that lay out a new database.
    static QStringList schemaStatements();

private:
    void connect(const QString &path);
    void configure();

    QString m_name;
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
    // The value of a column of the current row as text; empty for NULL.
    QString fieldText(int column) const;
    QVariant value(int column) const;
    int rowsAffected() const;

private:
    QSqlQuery &prepared();
    void run(const QVariantList &values);

    Database &m_db;
    QString m_statement;
    QHash<QString, QSqlQuery> m_cache;
    QSqlQuery *m_current = nullptr;
    bool m_onRow = false;
};
