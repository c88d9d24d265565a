#include "database.h"

#include "engineerrors.h"
#include "gbktext.h"

#include <QSqlError>


using namespace EngineErrors;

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
    m_db.m_queries.append(this);
}

DbQuery::~DbQuery()
{
    m_db.m_queries.removeOne(this);
}

void DbQuery::forgetPrepared()
{
    m_current = nullptr;
    m_onRow = false;
    m_cache.clear();
    m_generation = m_db.generation();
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
    if (m_generation != m_db.generation()) {
        // Prepared on a connection that is gone.
        m_current = nullptr;
        m_cache.clear();
        m_generation = m_db.generation();
    }
    auto it = m_cache.find(m_statement);
    if (it == m_cache.end()) {
        QSqlQuery q(m_db.connection());
        q.setForwardOnly(true);
        if (!q.prepare(m_statement))
            throw engineError(q.lastError(), true);
        it = m_cache.insert(m_statement, q);
    }
    return it.value();
}

void DbQuery::run(const QVariantList &values)
{
    close();
    if (m_db.isPostgres()) {
        // A server text holds no NUL character. Qt's driver writes the
        // values into the statement's text, which the client library ends at
        // the NUL: the statement would fail as broken SQL that names no
        // value. Refused here before anything is sent, the value is never
        // stored cut short and an open transaction stays usable, so a saver
        // drops that record alone.
        for (const QVariant &v : values) {
            if (v.typeId() == QMetaType::QString && v.toString().contains(QChar(0)))
                throw DbError(QStringLiteral("含有 NUL 字符的文本无法存入数据库"), QString(), false);
        }
    }
    try {
        exec(values);
    } catch (const DbError &e) {
        // Outside a transaction a statement stands alone: when the server
        // store restarted, it runs again on a new connection.
        const quint64 before = m_db.generation();
        if (!m_db.isPostgres() || m_db.inTransaction() || !e.reachedEngine() || !m_db.recover()
            || m_db.generation() == before)
            throw;
        exec(values);
    }
}

void DbQuery::exec(const QVariantList &values)
{
    QSqlQuery &q = prepared();
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec()) {
        const DbError error = engineError(q.lastError());
        q.finish();
        if (!m_db.isPostgres() && !error.cannotHeal() && isPlainSqliteError(error.sqlState())) {
            // SQLite prepares a kept statement again when another program
            // changed the schema since; a table or column gone meanwhile
            // then fails it here, with the same plain code as a failure of
            // this execution alone. Preparing the text afresh tells the two
            // apart: only a store without what the statement names refuses.
            QSqlQuery fresh(m_db.connection());
            if (!fresh.prepare(m_statement)) {
                const DbError gone = engineError(fresh.lastError(), true);
                if (gone.cannotHeal())
                    throw incompleteStore(gone);
            }
        }
        throw error;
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

void DbQuery::readToEnd()
{
    if (!m_current)
        return;
    while (m_current->next()) {
    }
    m_onRow = false;
    // A server sends a statement's rows as they come: a failure after them
    // (a check made at the commit of a statement that is its own
    // transaction) shows only once they are read.
    if (m_current->lastError().isValid())
        throw engineError(m_current->lastError());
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
