/*
 * Puts a site's refusal into short Chinese text and works out how long the site asks to be left
 * alone. reason() builds its sentence from the kind, the status and the detail, with
 * statusMeaning() explaining the status. connectionDetail() and whereTo() produce short texts from
 * an engine error and an address, endedElsewhere() tells whether a load finished on another page,
 * and RetryAfter::parse() turns a header value into milliseconds. No function here changes stored
 * state, so they can be called in any order.
 */
#include "siterefusal.h"

#include <QLocale>
#include <QTimeZone>

QString SiteRefusal::statusMeaning(int status)
{
    switch (status) {
    case 400: return QStringLiteral("请求无效");
    case 401: return QStringLiteral("需要登录");
    case 403: return QStringLiteral("拒绝访问");
    case 404: return QStringLiteral("页面不存在");
    case 408: return QStringLiteral("请求超时");
    case 429: return QStringLiteral("请求过多");
    case 500: return QStringLiteral("服务器内部错误");
    case 502: return QStringLiteral("网关错误");
    case 503: return QStringLiteral("服务暂不可用");
    case 504: return QStringLiteral("网关超时");
    // Other codes are told apart only at 500: 520 reads as a server error, while 418, and also
    // anything below 400, reads as a refused request.
    default:
        return status >= 500 ? QStringLiteral("服务器出错") : QStringLiteral("请求被拒绝");
    }
}

QString SiteRefusal::reason() const
{
    QString text;
    switch (kind) {
    case HttpStatus:
        text = QStringLiteral("网站返回 %1（%2）").arg(status).arg(statusMeaning(status));
        break;
    case Unreachable:
        text = QStringLiteral("无法连接网站");
        break;
    case Redirected:
        text = QStringLiteral("网站要求验证");
        break;
    case Suspected:
        text = QStringLiteral("网站可能要求验证或已改版");
        break;
    }
    // The detail gets its own brackets after those of the status, so a 503 with a detail ends in
    // two bracketed parts.
    if (!detail.isEmpty())
        text += QStringLiteral("（%1）").arg(detail);
    return text;
}

namespace RetryAfter {

namespace {

// The three forms of an HTTP date, always in GMT.
std::optional<QDateTime> httpDate(const QByteArray &value)
{
    // simplified() also reduces the two spaces asctime puts before a one-digit day, which the
    // single space in the third form needs.
    QString text = QString::fromLatin1(value).simplified();
    // The day's name adds nothing (and a two-digit year would make it
    // disagree with the date).
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    // The asctime form has no comma, so it keeps its day name, and the third pattern expects one.
    if (comma > 0)
        text = text.mid(comma + 1).trimmed();
    // Month and day names in these dates are English, so the user's own locale must not be used to
    // read them.
    const QLocale c = QLocale::c();
    static const char *const forms[] = {
        "dd MMM yyyy HH:mm:ss 'GMT'", // IMF-fixdate
        "dd-MMM-yy HH:mm:ss 'GMT'",   // RFC 850
        "ddd MMM d HH:mm:ss yyyy",    // asctime
    };
    for (const char *form : forms) {
        QDateTime when = c.toDateTime(text, QLatin1String(form));
        if (!when.isValid())
            continue;
        // A two-digit year of the old form is of this century.
        if (when.date().year() < 1970)
            when = when.addYears(100);
        // The text was read as local time. This keeps the clock reading and changes only the zone;
        // without it the wait would be off by the local offset, eight hours at UTC+8.
        when.setTimeZone(QTimeZone::utc());
        return when;
    }
    return std::nullopt;
}

} // namespace

// Gives the wait in milliseconds, from 0 to kLongestMs. No value means the header was empty or
// unreadable, which a caller can tell from a wait of 0.
std::optional<qint64> parse(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // A sign or a decimal point makes this false, so "-5" is tried as a date, fails there and
    // gives no value.
    bool digitsOnly = true;
    for (char ch : text)
        digitsOnly = digitsOnly && ch >= '0' && ch <= '9';
    if (digitsOnly) {
        // A number too long to read is at least the longest wait.
        if (text.size() > 9)
            return kLongestMs;
        // At most nine digits get here, so the product stays below 10^12 and cannot overflow.
        // "120" gives 120000, unless kLongestMs is less.
        return qMin(text.toLongLong() * 1000, kLongestMs);
    }
    const std::optional<QDateTime> when = httpDate(text);
    if (!when)
        return std::nullopt;
    // A date already past gives 0 rather than a negative wait. msecsTo() compares instants, so
    // `now` may be in any time zone.
    return qBound<qint64>(0, now.msecsTo(*when), kLongestMs);
}

} // namespace RetryAfter

// Looks for parts of error names in any letter case, and the first match wins. An unknown text
// gives an empty string, for which reason() would add no brackets.
QString SiteRefusal::connectionDetail(const QString &engineText)
{
    const QString text = engineText.toUpper();
    if (text.contains(QLatin1String("REFUSED")))
        return QStringLiteral("连接被拒绝");
    if (text.contains(QLatin1String("TIMED_OUT")) || text.contains(QLatin1String("TIMEOUT")))
        return QStringLiteral("连接超时");
    if (text.contains(QLatin1String("NAME_NOT_RESOLVED")) || text.contains(QLatin1String("NAME_RESOLUTION")))
        return QStringLiteral("找不到网站的地址");
    if (text.contains(QLatin1String("RESET")) || text.contains(QLatin1String("CLOSED"))
        || text.contains(QLatin1String("EMPTY_RESPONSE")) || text.contains(QLatin1String("ABORTED")))
        return QStringLiteral("连接被断开");
    if (text.contains(QLatin1String("INTERNET_DISCONNECTED")) || text.contains(QLatin1String("NETWORK_CHANGED")))
        return QStringLiteral("网络已断开");
    return QString();
}

QString SiteRefusal::comparable(const QUrl &url)
{
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host + url.path(QUrl::FullyEncoded).toLower() + QLatin1Char('?') + url.query(QUrl::FullyEncoded);
}

// An invalid address on either side gives false: without two addresses to compare, nothing shows
// that the page moved.
bool SiteRefusal::endedElsewhere(const QUrl &requested, const QUrl &final)
{
    return requested.isValid() && final.isValid() && comparable(requested) != comparable(final);
}

QString SiteRefusal::whereTo(const QUrl &url)
{
    QString text = url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Cuts to 79 characters plus the ellipsis, so the result is never longer than 80.
    if (text.size() > 80)
        text = text.left(79) + QChar(0x2026);
    return text;
}
