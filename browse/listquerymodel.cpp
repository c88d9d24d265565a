#include "listquerymodel.h"

#include "database.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

QString engineText(const QSqlError &error)
{
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.trimmed();
}

} // namespace

ListQueryModel::ListQueryModel(Database &db, QObject *parent)
    : QSqlQueryModel(parent), m_db(db)
{
}

void ListQueryModel::setStatement(const QString &sql)
{
    close();
    m_statement = sql;
}

void ListQueryModel::open(const QVariantList &values)
{
    close();
    if (!m_db.isOpen())
        throw DbError(QStringLiteral("The database is not open"));
    QSqlQuery query(m_db.connection());
    if (!query.prepare(m_statement))
        throw DbError(engineText(query.lastError()));
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec())
        throw DbError(engineText(query.lastError()));
    setQuery(std::move(query));
    // The model reads in chunks as a view scrolls; the list is a snapshot,
    // so every row is read now.
    while (canFetchMore())
        fetchMore();
    if (lastError().isValid()) {
        const QString text = engineText(lastError());
        clear();
        throw DbError(text);
    }
    m_active = true;
}

void ListQueryModel::close()
{
    clear();
    m_active = false;
}
