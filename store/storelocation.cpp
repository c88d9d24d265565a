#include "storelocation.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

// A character a user, host or database name of an address may hold as it
// is: one that no address or connection syntax gives a meaning.
bool isPlainChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), isPlainChar);
}

// The text with its percent-encoding undone as often as it was applied (a
// "%253A" is a "%3A" is a ":"), within a few rounds.
QString decodedThrough(const QString &text)
{
    QString decoded = text;
    for (int round = 0; round < 8; ++round) {
        const QString next = QUrl::fromPercentEncoding(decoded.toUtf8());
        if (next == decoded)
            break;
        decoded = next;
    }
    return decoded;
}

// A host name or IPv4 address, or an IPv6 address in brackets.
bool isPlainHost(const QString &host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')) && host.size() > 2) {
        const QString inner = host.mid(1, host.size() - 2);
        return std::all_of(inner.cbegin(), inner.cend(), [](QChar c) {
            return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                || c == QLatin1Char(':') || c == QLatin1Char('.');
        });
    }
    return isPlainName(host) && !host.startsWith(QLatin1Char('.')) && !host.startsWith(QLatin1Char('-'));
}

} // namespace

StoreLocation StoreLocation::file(const QString &path)
{
    StoreLocation location;
    location.path = path;
    return location;
}

bool StoreLocation::parseUrl(const QString &text, StoreLocation *location, QString *error)
{
    auto fail = [error](const QString &why) {
        *error = why;
        return false;
    };
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    const QString scheme = schemeEnd > 0 ? text.left(schemeEnd).toLower() : QString();
    if (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))
        return fail(QStringLiteral("不是 postgresql:// 地址"));
    const QString rest = text.mid(schemeEnd + 3);
    qsizetype authorityEnd = rest.size();
    for (QChar end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    const QString authority = rest.left(authorityEnd);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QString userInfo = at >= 0 ? authority.left(at) : QString();
    const QString hostPort = authority.mid(at + 1);
    const QString path = rest.mid(authorityEnd);

    // Checked first: a password after the user name, however it is
    // spelled. Anything else that is no plain name (a connection keyword in
    // the database name, say) is refused below, and never repeated.
    if (decodedThrough(userInfo).contains(QLatin1Char(':')))
        return fail(QStringLiteral("地址中不能含有密码；请把密码放在 PGPASSWORD 或 ~/.pgpass 中"));
    if (path.contains(QLatin1Char('?')) || path.contains(QLatin1Char('#')))
        return fail(QStringLiteral("地址不带“?”或“#”之后的选项"));
    if (text.contains(QLatin1Char('%')))
        return fail(QStringLiteral("地址中不能有“%”编码的字符：用户名、主机名和数据库名只能由字母、数字、"
                                   "“_”、“-”和“.”组成"));
    if (userInfo.isEmpty())
        return fail(QStringLiteral("地址中没有用户名（postgresql://用户@主机/数据库名）"));
    if (!isPlainName(userInfo))
        return fail(QStringLiteral("地址中的用户名只能由字母、数字、“_”、“-”和“.”组成"));

    QString host = hostPort;
    int port = -1;
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0 && colon > hostPort.lastIndexOf(QLatin1Char(']'))) {
        host = hostPort.left(colon);
        const QString digits = hostPort.mid(colon + 1);
        bool isNumber = false;
        port = digits.toInt(&isNumber);
        const bool plainDigits = !digits.isEmpty() && digits.size() <= 5
            && std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!plainDigits || !isNumber || port > 65535)
            return fail(QStringLiteral("不是有效的地址：端口须是 1 到 65535 之间的数"));
        if (port == 0)
            return fail(QStringLiteral("端口 0 不是服务器端口"));
    }
    if (host.isEmpty())
        return fail(QStringLiteral("地址中没有主机名（postgresql://用户@主机/数据库名）"));
    if (!isPlainHost(host))
        return fail(QStringLiteral("不是有效的地址：主机名只能由字母、数字、“-”和“.”组成"));

    QString name = path;
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return fail(QStringLiteral("地址中没有数据库名（postgresql://用户@主机/数据库名）"));
    if (!isPlainName(name))
        return fail(QStringLiteral("地址中的数据库名只能由字母、数字、“_”、“-”和“.”组成"));

    StoreLocation result;
    result.engine = Engine::PostgreSQL;
    result.user = userInfo;
    result.host = host.startsWith(QLatin1Char('[')) ? host.mid(1, host.size() - 2) : host.toLower();
    result.port = port;
    result.database = name;
    *location = result;
    return true;
}

QString StoreLocation::shownAddress(const QString &text)
{
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    if (schemeEnd < 0)
        return text;
    qsizetype end = schemeEnd + 3;
    while (end < text.size() && isPlainChar(text.at(end)))
        ++end;
    return end < text.size() ? text.left(end) + QStringLiteral("…") : text;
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
