#include "listsql.h"

#include "database.h"

#include <QSqlError>

namespace ListSql {

QString noDatabaseText()
{
    return QStringLiteral("数据库没有打开（程序启动时未能打开数据库），列表无法使用：请排除启动时报告的问题，"
                          "再重新启动程序");
}

QString engineText(const QSqlError &error)
{
    const QString text = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).trimmed();
    // SQLite's limit on the length of a LIKE pattern (50,000 bytes): a
    // filter or a search text that long.
    if (text.contains(QLatin1String("LIKE or GLOB pattern too complex")))
        return QStringLiteral("要筛选或查找的文字太长，数据库无法按它查找：请缩短文字后再试（%1）").arg(text);
    return QStringLiteral("数据库未能完成列表的这一步操作，请稍后再试，仍不行时请检查数据库：%1").arg(text);
}

QSqlQuery run(Database &db, const SqlStatement &statement)
{
    if (!db.isOpen())
        throw DbError(noDatabaseText());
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

} // namespace ListSql
