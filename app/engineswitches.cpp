#include "engineswitches.h"

#include "harvestbounds.h"

#include <QList>

namespace {

// The engine splits its switches at spaces outside double quotes, and
// takes the quotes away.
QList<QByteArray> splitSwitches(const QByteArray &text)
{
    QList<QByteArray> parts;
    QByteArray part;
    bool quoted = false, any = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                parts << part;
            part.clear();
            any = false;
        } else {
            part += c;
            any = true;
        }
    }
    if (any)
        parts << part;
    return parts;
}

QByteArray quotedIfSpaced(const QByteArray &part)
{
    return part.contains(' ') ? '"' + part + '"' : part;
}

} // namespace

namespace EngineSwitches {

QByteArray withProgramSwitches(const QByteArray &given)
{
    const QByteArray heapCap = "--max-old-space-size=" + QByteArray::number(HarvestBounds::kScriptHeapMiB);
    QList<QByteArray> parts = splitSwitches(given);
    bool lang = false, jsFlags = false;
    for (QByteArray &part : parts) {
        if (part.startsWith("--lang="))
            lang = true;
        if (part.startsWith("--js-flags=")) {
            // The engine takes the last --js-flags alone: the cap joins the
            // user's V8 switches, unless they set the heap themselves.
            jsFlags = true;
            if (!part.contains("--max-old-space-size"))
                part += ' ' + heapCap;
        }
    }
    if (!lang)
        parts << "--lang=zh-CN";
    if (!jsFlags)
        parts << "--js-flags=" + heapCap;
    QByteArray out;
    for (const QByteArray &part : std::as_const(parts)) {
        if (!out.isEmpty())
            out += ' ';
        out += quotedIfSpaced(part);
    }
    return out;
}

void apply()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", withProgramSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
}

} // namespace EngineSwitches
