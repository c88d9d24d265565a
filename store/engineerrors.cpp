#include "engineerrors.h"

#include <QSqlError>
#include <QStringList>

#include <sqlite3.h>

namespace EngineErrors {

QString errorText(const QSqlError &error)
{
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    return text.trimmed();
}

bool cannotHeal(const QString &sqlState, bool atPrepare)
{
    if (sqlState.size() == 5) {
        // PostgreSQL's SQLSTATE: a statement the schema cannot run (an
        // undefined table or column, missing privileges: class 42), a read
        // only transaction or server, refused credentials, a database or
        // schema that is gone.
        static const QStringList kClasses{QStringLiteral("42"), QStringLiteral("28"), QStringLiteral("3D"),
                                          QStringLiteral("3F")};
        return kClasses.contains(sqlState.left(2)) || sqlState == QLatin1String("25006");
    }
    bool isNumber = false;
    const int code = sqlState.toInt(&isNumber) & 0xff; // an extended code's primary part
    if (!isNumber)
        return false;
    switch (code) {
    case SQLITE_ERROR: // also a transaction begun inside another, which heals
        return atPrepare;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
    case SQLITE_NOTADB:
        return true;
    default:
        return false;
    }
}

DbError engineError(const QSqlError &error, bool atPrepare)
{
    DbError e(errorText(error), error.nativeErrorCode());
    e.setCannotHeal(cannotHeal(e.sqlState(), atPrepare));
    return e;
}

DbError unusableStore(const QString &text, const QString &sqlState)
{
    DbError e(text, sqlState);
    e.setCannotHeal(true);
    return e;
}

DbError incompleteStore(const DbError &error)
{
    return unusableStore(QStringLiteral("数据库的表不完整（缺少表或字段）：%1").arg(error.text()), error.sqlState());
}

RowRule brokenRule(const QString &sqlState)
{
    if (sqlState.size() == 5) {
        // PostgreSQL: class 23 is a broken constraint; class 22 a value the
        // column cannot hold (too long for a sized text, bad characters).
        if (sqlState == QLatin1String("23505"))
            return RowRule::Unique;
        if (sqlState == QLatin1String("23502"))
            return RowRule::NotNull;
        if (sqlState == QLatin1String("23514") || sqlState.startsWith(QLatin1String("22")))
            return RowRule::Check;
        return RowRule::None;
    }
    bool isNumber = false;
    const int code = sqlState.toInt(&isNumber);
    if (!isNumber)
        return RowRule::None;
    switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        return RowRule::Unique;
    case SQLITE_CONSTRAINT_CHECK:
    case SQLITE_TOOBIG:
        return RowRule::Check;
    case SQLITE_CONSTRAINT_NOTNULL:
        return RowRule::NotNull;
    default:
        return RowRule::None;
    }
}

bool isPlainSqliteError(const QString &sqlState)
{
    bool isNumber = false;
    const int code = sqlState.toInt(&isNumber);
    return isNumber && (code & 0xff) == SQLITE_ERROR;
}

} // namespace EngineErrors
