#include "engineswitches.h"

#include "harvestbounds.h"

#include <QList>

namespace {

// The engine splits its switches at spaces outside double quotes, and
// takes the quotes away.
QList<QByteArray> splitSwitches(const QByteArray &text)
{
    QList<QByteArray> tokens;
    QByteArray token;
    bool quoted = false, any = false;
    for (const char c : text) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any)
                tokens << token;
            token.clear();
            any = false;
        } else {
            token += c;
            any = true;
        }
    }
    if (any)
        tokens << token;
    return tokens;
}

QByteArray quotedIfSpaced(const QByteArray &token)
{
    return token.contains(' ') ? '"' + token + '"' : token;
}

} // namespace

namespace EngineSwitches {

QByteArray withProgramSwitches(const QByteArray &given)
{
    const QByteArray heapCap = "--max-old-space-size=" + QByteArray::number(HarvestBounds::kScriptHeapMiB);
    QList<QByteArray> tokens = splitSwitches(given);
    bool lang = false, jsFlags = false;
    for (QByteArray &token : tokens) {
        if (token.startsWith("--lang="))
            lang = true;
        if (token.startsWith("--js-flags=")) {
            // The engine takes the last --js-flags alone: the cap joins the
            // user's V8 switches, unless they set the heap themselves.
            jsFlags = true;
            if (!token.contains("--max-old-space-size"))
                token += ' ' + heapCap;
        }
    }
    if (!lang)
        tokens << "--lang=zh-CN";
    if (!jsFlags)
        tokens << "--js-flags=" + heapCap;
    QByteArray out;
    for (const QByteArray &token : std::as_const(tokens)) {
        if (!out.isEmpty())
            out += ' ';
        out += quotedIfSpaced(token);
    }
    return out;
}

void apply()
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", withProgramSwitches(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
}

} // namespace EngineSwitches
