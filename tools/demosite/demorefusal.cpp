#include "demorefusal.h"

#include <QStringList>

namespace {

struct NamedMode
{
    DemoRefusal::Mode mode;
    const char *name;
};

// In the order a usage line lists them, "off" last.
const NamedMode Names[] = {
    {DemoRefusal::TooManyRequests, "429"}, {DemoRefusal::Unavailable, "503"},   {DemoRefusal::Unauthorized, "401"},
    {DemoRefusal::Forbidden, "403"},       {DemoRefusal::Drop, "drop"},          {DemoRefusal::Redirect, "redirect"},
    {DemoRefusal::VerifyInPlace, "verify"}, {DemoRefusal::Soft, "soft"},         {DemoRefusal::Cookie, "cookie"},
    {DemoRefusal::Hang, "hang"},           {DemoRefusal::Half, "half"},          {DemoRefusal::Endless, "endless"},
    {DemoRefusal::Reset, "reset"},         {DemoRefusal::Junk, "junk"},          {DemoRefusal::Bomb, "bomb"},
    {DemoRefusal::Heap, "heap"},           {DemoRefusal::Blocks, "blocks"},      {DemoRefusal::None, "off"},
};

} // namespace

QString DemoRefusal::modeName(Mode mode)
{
    for (const NamedMode &named : Names) {
        if (named.mode == mode)
            return QString::fromLatin1(named.name);
    }
    return QStringLiteral("off");
}

bool DemoRefusal::modeFromName(const QString &name, Mode *mode)
{
    for (const NamedMode &named : Names) {
        if (name == QLatin1String(named.name)) {
            *mode = named.mode;
            return true;
        }
    }
    return false;
}

QString DemoRefusal::modeNames()
{
    QStringList names;
    for (const NamedMode &named : Names)
        names.append(QString::fromLatin1(named.name));
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString DemoRefusal::describe() const
{
    QString text = modeName(mode);
    if (takesRetryAfter(mode) && retryAfterSeconds >= 0)
        text += QStringLiteral(", Retry-After ") + QString::number(retryAfterSeconds);
    return text;
}
