#pragma once

#include "demoratelimit.h"
#include "demorefusal.h"

#include <QByteArray>
#include <QString>

// A switch of the demo site's refusal mode: what it refuses with, and for how long.
struct DemoRefusalSwitch
{
    DemoRefusal refusal;
    int forMs = 0; // 0: until switched again
};

// Reads the switches that reach a running demo site from outside: the query
// of its control paths and the command line's --refuse and --rate-limit.
// A refusal takes the mode (DemoRefusal::modeNames()), a Retry-After of 0 to
// 86400 seconds for 429 and 503, and a duration of 1 to 86400 seconds for
// any mode but "off". A rate limit takes 1 to 100000 requests in 1 to 86400
// seconds, the answer over it (DemoRateLimit::canAnswer()) and a Retry-After
// for answer 429 and 503. Nothing else, and no key twice.
namespace DemoControl {

// "mode=M[&retry-after=N][&for=S]", keys in any order. False, with the
// reason in `error`, for anything else.
bool parseQuery(const QByteArray &query, DemoRefusalSwitch *result, QString *error);

// "M[,retry-after=N][,for=S]".
bool parseOption(const QString &text, DemoRefusalSwitch *result, QString *error);

// "refusing 429, Retry-After 5 for 30 s": what a switch turns on, in a line.
QString describe(const DemoRefusalSwitch &change);

// "requests=N&seconds=S[&answer=A][&retry-after=N]", keys in any order, or
// "off" for no limit.
bool parseLimitQuery(const QByteArray &query, DemoRateLimit *result, QString *error);

// "N/S[,answer=A][,retry-after=N]".
bool parseLimitOption(const QString &text, DemoRateLimit *result, QString *error);

} // namespace DemoControl
