#include "storelocation.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

StoreLocation StoreLocation::file(const QString &path)
{
    StoreLocation location;
    location.path = path;
    return location;
}

bool StoreLocation::parseUrl(const QString &text, StoreLocation *location, QString *error)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    auto fail = [error](const QString &why) {
        *error = why;
        return false;
    };
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
        return fail(QStringLiteral("not a postgresql:// address"));
    // Checked before anything is echoed: the address may carry a password.
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const bool userInfoHasColon = at > 0 && text.left(at).mid(scheme.size() + 3).contains(QLatin1Char(':'));
    if (!url.password().isEmpty() || userInfoHasColon)
        return fail(QStringLiteral("the address must not hold a password; put it in PGPASSWORD or ~/.pgpass"));
    if (!url.isValid())
        return fail(QStringLiteral("not a valid address"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("the address takes no options after \"?\" or \"#\""));
    if (url.userName().isEmpty())
        return fail(QStringLiteral("the address names no user (postgresql://USER@HOST/DBNAME)"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("the address names no host (postgresql://USER@HOST/DBNAME)"));
    QString name = url.path(QUrl::FullyDecoded);
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return fail(QStringLiteral("the address names no database (postgresql://USER@HOST/DBNAME)"));
    if (url.port() == 0)
        return fail(QStringLiteral("port 0 is no server port"));

    StoreLocation result;
    result.engine = Engine::PostgreSQL;
    result.user = url.userName(QUrl::FullyDecoded);
    result.host = url.host(QUrl::FullyDecoded);
    result.port = url.port(-1);
    result.database = name;
    *location = result;
    return true;
}

QString StoreLocation::displayName() const
{
    if (!isPostgres())
        return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + database);
    return url.toString();
}
