#pragma once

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
// of its control path and the command line's --refuse. Both take the mode
// ("429", "503", "401", "403", "drop", "redirect", "verify" or "off"), a Retry-After of 0 to
// 86400 seconds for 429 and 503, and a duration of 1 to 86400 seconds for
// any mode but "off"; nothing else, and no key twice.
namespace DemoControl {

// "mode=M[&retry-after=N][&for=S]", keys in any order. False, with the
// reason in `error`, for anything else.
bool parseQuery(const QByteArray &query, DemoRefusalSwitch *result, QString *error);

// "M[,retry-after=N][,for=S]".
bool parseOption(const QString &text, DemoRefusalSwitch *result, QString *error);

// "refusing 429, Retry-After 5 for 30 s": what a switch turns on, in a line.
QString describe(const DemoRefusalSwitch &change);

} // namespace DemoControl
