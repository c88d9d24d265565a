#pragma once

#include <QSqlQueryModel>
#include <QString>
#include <QVariantList>

class Database;

// One list behind a grid: a SELECT on the shared connection whose rows are
// all read when it opens (a static snapshot: rows stored later appear only
// when it is opened again). Values are bound, never joined into the
// statement.
class ListQueryModel : public QSqlQueryModel
{
    Q_OBJECT

public:
    explicit ListQueryModel(Database &db, QObject *parent = nullptr);

    // Closes the list and makes the next open run `sql`.
    void setStatement(const QString &sql);
    QString statement() const { return m_statement; }

    // Runs the statement and reads every row. A failure raises DbError with
    // the engine's text and leaves the list closed and empty.
    void open(const QVariantList &values = {});
    void close();
    bool isActive() const { return m_active; }

    // The number of rows of the open list; 0 when it is closed.
    int recordCount() const { return m_active ? rowCount() : 0; }

private:
    Database &m_db;
    QString m_statement;
    bool m_active = false;
};
