#include "database.h"

#include "gbktext.h"

#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QUrl>

#include <sqlite3.h>

namespace {

QString errorText(const QSqlError &error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    return text.trimmed();
}

// An SQLite URI for `path`; mode "rw" opens an existing file only, "rwc"
// creates it as well.
QString sqliteUri(const QString &path, const char *mode)
{
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    return url.toString(QUrl::FullyEncoded) + QStringLiteral("?mode=") + QLatin1String(mode);
}

// Text column with its size in characters; letter case is ignored when the
// column is compared, as the program's look-ups expect. The engine's
// length() stops at a NUL character, so a value holding one must also fit
// in bytes, which never undercount its characters.
QString textColumn(const char *name, int size)
{
    return QStringLiteral("%1 text collate nocase check(length(%1) <= %2 and (instr(%1, char(0)) = 0 "
                          "or length(cast(%1 as blob)) <= %2))")
        .arg(QLatin1String(name))
        .arg(size);
}

} // namespace

Database::Database(const QString &connectionName)
    : m_name(connectionName)
{
}

Database::~Database()
{
    close();
}

QStringList Database::schemaStatements()
{
    const QString int32Check =
        QStringLiteral("check(%1 is null or (typeof(%1) = 'integer' and %1 between -2147483648 and 2147483647))");
    return {
        QStringLiteral("create table Hq_Company(") + textColumn("Username", 20) + ", " + textColumn("CmpName", 100)
            + ", " + textColumn("Phone", 100) + ", " + textColumn("Mobile", 50) + ", " + textColumn("Fax", 50) + ", "
            + textColumn("Address", 255) + ", " + textColumn("PostCode", 6) + ", " + textColumn("Years", 10) + ", "
            + textColumn("QQ", 20) + ", " + textColumn("MSN", 50) + ")",
        QStringLiteral("create table Hq_Product(") + textColumn("Pmodel", 30) + ", " + textColumn("Pproductor", 30)
            + ", " + textColumn("ProductDate", 20) + ", " + textColumn("PPackage", 20) + ", Pquantity integer "
            + int32Check.arg(QStringLiteral("Pquantity")) + ", " + textColumn("Remark", 50) + ", "
            + textColumn("Username", 20) + ")",
        QStringLiteral("create table hqmodel(") + textColumn("Pmodel", kQueueTextSize) + ", Runed integer)",
        // The duplicate tests of the batch saver look suppliers up by user
        // name, and stock lines by supplier and model; the other compared
        // columns are read from the few rows found. A narrower index keeps
        // inserts into a table of millions of rows fast.
        QStringLiteral("create index Hq_Company_Username on Hq_Company(Username)"),
        QStringLiteral("create index Hq_Product_Offer on Hq_Product(Username, Pmodel)"),
        // The queue takes the first unmarked row and marks rows by their text.
        QStringLiteral("create index hqmodel_Runed on hqmodel(Runed)"),
        QStringLiteral("create index hqmodel_Pmodel on hqmodel(Pmodel)"),
    };
}

void Database::connect(const QString &uri)
{
    close();
    bool opened = false;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
        db.setDatabaseName(uri);
        opened = db.open();
        if (!opened)
            failure = errorText(db.lastError());
    }
    if (!opened) {
        close();
        throw DbError(failure);
    }
}

void Database::configure()
{
    QSqlDatabase db = connection();
    QSqlQuery q(db);
    // Reading the schema is what tells a database from any other file.
    if (!q.exec(QStringLiteral("select count(*) from sqlite_master"))) {
        const QString text = errorText(q.lastError());
        q = QSqlQuery();
        db = QSqlDatabase();
        close();
        throw DbError(text);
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

void Database::open(const QString &path)
{
    connect(sqliteUri(path, "rw"));
    configure();
}

void Database::create(const QString &path)
{
    if (QFileInfo::exists(path))
        throw DbError(QStringLiteral("%1 已经存在，保持原样").arg(path));
    connect(sqliteUri(path, "rwc"));
    configure();
    beginTransaction();
    QSqlQuery q(connection());
    for (const QString &statement : schemaStatements()) {
        if (!q.exec(statement))
            throw DbError(errorText(q.lastError()));
    }
    commit();
}

void Database::close()
{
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

void Database::beginTransaction()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        throw DbError(QStringLiteral("数据库没有打开"));
    if (db.driverName() != QLatin1String("QSQLITE")) {
        if (!db.transaction())
            throw DbError(errorText(db.lastError()));
        return;
    }
    // A deferred transaction would take the write lock only at its first
    // write, where the engine refuses at once (no busy wait) when another
    // program holds it.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("begin immediate")))
        throw DbError(errorText(q.lastError()));
}

bool Database::inTransaction() const
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return false;
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return true; // another engine: assume the transaction stands
    sqlite3 *sqlite = *static_cast<sqlite3 *const *>(handle.constData());
    return sqlite && sqlite3_get_autocommit(sqlite) == 0;
}

void Database::commit()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        throw DbError(QStringLiteral("数据库没有打开"));
    if (!db.commit())
        throw DbError(errorText(db.lastError()));
}

void Database::rollback()
{
    QSqlDatabase db = connection();
    if (db.isOpen())
        db.rollback();
}

QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(text);
}

QVariant textValue(const QByteArray &gbkBytes)
{
    return textValue(Gbk::toUnicode(gbkBytes));
}

DbQuery::DbQuery(Database &db)
    : m_db(db)
{
}

void DbQuery::setStatement(const QString &sql)
{
    close();
    m_statement = sql;
}

QSqlQuery &DbQuery::prepared()
{
    if (!m_db.isOpen())
        throw DbError(QStringLiteral("数据库没有打开"));
    auto it = m_cache.find(m_statement);
    if (it == m_cache.end()) {
        QSqlQuery q(m_db.connection());
        q.setForwardOnly(true);
        if (!q.prepare(m_statement))
            throw DbError(errorText(q.lastError()));
        it = m_cache.insert(m_statement, q);
    }
    return it.value();
}

void DbQuery::run(const QVariantList &values)
{
    close();
    QSqlQuery &q = prepared();
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        const QString text = errorText(q.lastError());
        q.finish();
        throw DbError(text);
    }
    m_current = &q;
}

void DbQuery::open(const QVariantList &values)
{
    run(values);
    m_onRow = m_current->next();
}

void DbQuery::execute(const QVariantList &values)
{
    run(values);
    m_onRow = false;
}

void DbQuery::close()
{
    if (m_current)
        m_current->finish();
    m_current = nullptr;
    m_onRow = false;
}

bool DbQuery::isActive() const
{
    return m_current && m_current->isActive();
}

bool DbQuery::next()
{
    m_onRow = m_current && m_current->next();
    return m_onRow;
}

QString DbQuery::fieldText(int column) const
{
    const QVariant v = value(column);
    return v.isNull() ? QString() : v.toString();
}

QVariant DbQuery::value(int column) const
{
    if (!m_onRow)
        throw DbError(QStringLiteral("查询结果没有当前行"));
    return m_current->value(column);
}

int DbQuery::rowsAffected() const
{
    return m_current ? m_current->numRowsAffected() : -1;
}
