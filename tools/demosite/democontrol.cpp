#include "democontrol.h"

#include <QList>
#include <QPair>
#include <QStringList>

namespace {

constexpr int LongestSeconds = 86400;
constexpr int MostRequests = 100000;

using Items = QList<QPair<QString, QString>>;

// A whole number of digits only, from `low` to `high` (at most six digits).
bool readNumber(const QString &text, int low, int high, int *value)
{
    if (text.isEmpty() || text.size() > 6)
        return false;
    int number = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        number = number * 10 + (c.unicode() - u'0');
    }
    if (number < low || number > high)
        return false;
    *value = number;
    return true;
}

bool readSeconds(const QString &text, int low, int *value)
{
    return readNumber(text, low, LongestSeconds, value);
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool parseItems(const Items &items, DemoRefusalSwitch *result, QString *error)
{
    DemoRefusalSwitch change;
    bool haveMode = false, haveRetryAfter = false, haveFor = false;
    for (const auto &[key, value] : items) {
        if (key == QLatin1String("mode")) {
            if (haveMode)
                return fail(error, QStringLiteral("mode given twice"));
            if (!DemoRefusal::modeFromName(value, &change.refusal.mode))
                return fail(error, QStringLiteral("unknown mode \"%1\" (%2)").arg(value, DemoRefusal::modeNames()));
            haveMode = true;
        } else if (key == QLatin1String("retry-after")) {
            if (haveRetryAfter)
                return fail(error, QStringLiteral("retry-after given twice"));
            if (!readSeconds(value, 0, &change.refusal.retryAfterSeconds))
                return fail(error, QStringLiteral("retry-after takes seconds from 0 to %1").arg(LongestSeconds));
            haveRetryAfter = true;
        } else if (key == QLatin1String("for")) {
            int seconds = 0;
            if (haveFor)
                return fail(error, QStringLiteral("for given twice"));
            if (!readSeconds(value, 1, &seconds))
                return fail(error, QStringLiteral("for takes seconds from 1 to %1").arg(LongestSeconds));
            change.forMs = seconds * 1000;
            haveFor = true;
        } else {
            return fail(error, QStringLiteral("unknown setting \"%1\" (mode, retry-after, for)").arg(key));
        }
    }
    if (!haveMode)
        return fail(error, QStringLiteral("no mode given"));
    // Said but meaningless would leave the caller believing it took effect.
    if (haveRetryAfter && !DemoRefusal::takesRetryAfter(change.refusal.mode))
        return fail(error, QStringLiteral("retry-after goes with 429 and 503 only"));
    if (haveFor && change.refusal.mode == DemoRefusal::None)
        return fail(error, QStringLiteral("for does not go with off"));
    *result = change;
    return true;
}

bool parseLimitItems(const Items &items, DemoRateLimit *result, QString *error)
{
    DemoRateLimit limit;
    bool haveRequests = false, haveSeconds = false, haveAnswer = false, haveRetryAfter = false;
    for (const auto &[key, value] : items) {
        if (key == QLatin1String("requests")) {
            if (haveRequests)
                return fail(error, QStringLiteral("requests given twice"));
            if (!readNumber(value, 1, MostRequests, &limit.requests))
                return fail(error, QStringLiteral("requests takes a number from 1 to %1").arg(MostRequests));
            haveRequests = true;
        } else if (key == QLatin1String("seconds")) {
            if (haveSeconds)
                return fail(error, QStringLiteral("seconds given twice"));
            if (!readSeconds(value, 1, &limit.seconds))
                return fail(error, QStringLiteral("seconds takes a number from 1 to %1").arg(LongestSeconds));
            haveSeconds = true;
        } else if (key == QLatin1String("answer")) {
            if (haveAnswer)
                return fail(error, QStringLiteral("answer given twice"));
            if (!DemoRefusal::modeFromName(value, &limit.answer.mode) || !DemoRateLimit::canAnswer(limit.answer.mode))
                return fail(error, QStringLiteral("unknown answer \"%1\" (soft, 429, 503, drop, verify or redirect)")
                                       .arg(value));
            haveAnswer = true;
        } else if (key == QLatin1String("retry-after")) {
            if (haveRetryAfter)
                return fail(error, QStringLiteral("retry-after given twice"));
            if (!readSeconds(value, 0, &limit.answer.retryAfterSeconds))
                return fail(error, QStringLiteral("retry-after takes seconds from 0 to %1").arg(LongestSeconds));
            haveRetryAfter = true;
        } else {
            return fail(error,
                        QStringLiteral("unknown setting \"%1\" (requests, seconds, answer, retry-after)").arg(key));
        }
    }
    if (!haveRequests)
        return fail(error, QStringLiteral("no number of requests given"));
    if (!haveSeconds)
        return fail(error, QStringLiteral("no number of seconds given"));
    // Said but meaningless would leave the caller believing it took effect.
    if (haveRetryAfter && !DemoRefusal::takesRetryAfter(limit.answer.mode))
        return fail(error, QStringLiteral("retry-after goes with answer 429 and 503 only"));
    *result = limit;
    return true;
}

// The key=value items of a control query, decoded.
bool splitQuery(const QByteArray &query, Items *items, QString *error)
{
    for (const QByteArray &item : query.split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            return fail(error, QStringLiteral("\"%1\" is no key=value").arg(QString::fromUtf8(item)));
        items->append({QString::fromUtf8(QByteArray::fromPercentEncoding(item.left(equals))),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(equals + 1)))});
    }
    return true;
}

// The ",key=value" items after the first part of an option.
bool splitOption(const QStringList &parts, Items *items, QString *error)
{
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts.at(i).indexOf(u'=');
        if (equals < 0)
            return fail(error, QStringLiteral("\"%1\" is no key=value").arg(parts.at(i)));
        items->append({parts.at(i).left(equals), parts.at(i).mid(equals + 1)});
    }
    return true;
}

} // namespace

namespace DemoControl {

bool parseQuery(const QByteArray &query, DemoRefusalSwitch *result, QString *error)
{
    if (query.isEmpty())
        return fail(error, QStringLiteral("no mode given"));
    Items items;
    return splitQuery(query, &items, error) && parseItems(items, result, error);
}

bool parseOption(const QString &text, DemoRefusalSwitch *result, QString *error)
{
    const QStringList parts = text.split(u',');
    Items items{{QStringLiteral("mode"), parts.first()}};
    return splitOption(parts, &items, error) && parseItems(items, result, error);
}

QString describe(const DemoRefusalSwitch &change)
{
    if (change.refusal.mode == DemoRefusal::None)
        return QStringLiteral("refusing nothing");
    QString text = QStringLiteral("refusing ") + change.refusal.describe();
    if (change.forMs > 0)
        text += QStringLiteral(" for %1 s").arg(change.forMs / 1000.0);
    return text;
}

bool parseLimitQuery(const QByteArray &query, DemoRateLimit *result, QString *error)
{
    if (query == "off") {
        *result = DemoRateLimit();
        return true;
    }
    if (query.isEmpty())
        return fail(error, QStringLiteral("no limit given"));
    Items items;
    return splitQuery(query, &items, error) && parseLimitItems(items, result, error);
}

bool parseLimitOption(const QString &text, DemoRateLimit *result, QString *error)
{
    const QStringList parts = text.split(u',');
    const qsizetype slash = parts.first().indexOf(u'/');
    if (slash < 0)
        return fail(error, QStringLiteral("\"%1\" is no N/S (requests/seconds)").arg(parts.first()));
    Items items{{QStringLiteral("requests"), parts.first().left(slash)},
                {QStringLiteral("seconds"), parts.first().mid(slash + 1)}};
    return splitOption(parts, &items, error) && parseLimitItems(items, result, error);
}

} // namespace DemoControl
