#include "applicationsetup.h"

#include "chinesetranslations.h"
#include "engineswitches.h"

#include <QCoreApplication>
#include <QFont>
#include <QLoggingCategory>
#include <QString>

namespace {

// The engine's own category for its start-up report; the same name as Qt's,
// so the rules in force for one are those of the other.
Q_LOGGING_CATEGORY(engineStartupReport, "qt.webenginecontext")

// Logged as plain warnings, once a start, when the engine finds no OpenGL
// to share with (offscreen without a display, as the service runs).
const char *const kEngineGraphicsNotes[] = {
    "WebEngineContext used before QtWebEngineCore::initialize() or OpenGL context creation failed.",
    "No suitable graphics backend found",
};

QtMessageHandler g_nextHandler = nullptr;

void leaveOutEngineStartupNotes(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!isEngineStartupNote(type, context.category, message))
        g_nextHandler(type, context, message);
}

} // namespace

void prepareApplication()
{
    quietEngineStartupReport();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    EngineSwitches::apply();
    for (const QString &family : {QStringLiteral("宋体"), QStringLiteral("新宋体")}) {
        if (!QFont::substitutes(family).contains(QLatin1String(kCjkFontFamily)))
            QFont::insertSubstitution(family, QLatin1String(kCjkFontFamily));
    }
}

void registerAppResources()
{
    Q_INIT_RESOURCE(zorvexapp);
}

void quietEngineStartupReport()
{
    // Qt applies QT_LOGGING_CONF and QT_LOGGING_RULES after the program's
    // rules, so a user's rule for the category still decides.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    engineStartupReport(); // made now, never first inside a message handler
    if (g_nextHandler)
        return;
    // Qt 6 hands back its default handler here, which prints as always
    // (QT_MESSAGE_PATTERN, the journal).
    g_nextHandler = qInstallMessageHandler(leaveOutEngineStartupNotes);
    if (!g_nextHandler)
        qInstallMessageHandler(nullptr);
}

bool isEngineStartupNote(QtMsgType type, const char *category, const QString &message)
{
    if (type != QtWarningMsg || qstrcmp(category, "default") != 0 || engineStartupReport().isInfoEnabled())
        return false;
    const QString text = message.trimmed();
    for (const char *note : kEngineGraphicsNotes) {
        if (text == QLatin1String(note))
            return true;
    }
    return false;
}
