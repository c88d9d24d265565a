#include "siterefusal.h"


#include <QLocale>
#include <QTimeZone>

SiteRefusal::StatusClass SiteRefusal::statusClass(int status)
{
    switch (status) {
    case 404:
    case 410:
        return StatusClass::Missing;
    case 401:
    case 403:
    case 407:
        return StatusClass::Blocking;
    default:
        // 408, 425, 429 and the server's own failures say "not now"; a
        // status the harvest cannot read otherwise is waited on as well,
        // which keeps a site that answers its visitors oddly from being
        // walked at full pace.
        return StatusClass::Transient;
    }
}

bool SiteRefusal::mayWantVerification() const
{
    return kind == Redirected || kind == Suspected || kind == EmptyCycle
        || (kind == HttpStatus && statusClass(status) == StatusClass::Blocking);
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
