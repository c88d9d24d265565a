#include "demorefusal.h"

namespace {

struct NamedMode
{
    DemoRefusal::Mode mode;
    const char *name;
};

const NamedMode Names[] = {
    {DemoRefusal::None, "off"},           {DemoRefusal::TooManyRequests, "429"}, {DemoRefusal::Unavailable, "503"},
    {DemoRefusal::Drop, "drop"},          {DemoRefusal::Redirect, "redirect"},   {DemoRefusal::VerifyInPlace, "verify"},
    {DemoRefusal::Unauthorized, "401"},   {DemoRefusal::Forbidden, "403"},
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

QString DemoRefusal::describe() const
{
    QString text = modeName(mode);
    if (takesRetryAfter(mode) && retryAfterSeconds >= 0)
        text += QStringLiteral(", Retry-After ") + QString::number(retryAfterSeconds);
    return text;
}
