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
        return fail(QStringLiteral("不是 postgresql:// 地址"));
    // Checked before anything is echoed: the address may carry a password.
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const bool userInfoHasColon = at > 0 && text.left(at).mid(scheme.size() + 3).contains(QLatin1Char(':'));
    if (!url.password().isEmpty() || userInfoHasColon)
        return fail(QStringLiteral("地址中不能含有密码；请把密码放在 PGPASSWORD 或 ~/.pgpass 中"));
    if (!url.isValid())
        return fail(QStringLiteral("不是有效的地址"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("地址不带“?”或“#”之后的选项"));
    if (url.userName().isEmpty())
        return fail(QStringLiteral("地址中没有用户名（postgresql://用户@主机/数据库名）"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("地址中没有主机名（postgresql://用户@主机/数据库名）"));
    QString name = url.path(QUrl::FullyDecoded);
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return fail(QStringLiteral("地址中没有数据库名（postgresql://用户@主机/数据库名）"));
    if (url.port() == 0)
        return fail(QStringLiteral("端口 0 不是服务器端口"));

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
