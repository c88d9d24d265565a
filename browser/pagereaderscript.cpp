/*
 * Builds, as text, the JavaScript that makes the page reader and asks it for a snapshot or a
 * click. The reader's source is read from the resources once and wrapped in two ways: as a
 * definition for document creation, and as an expression yielding a reader, to which each request
 * appends its call. Strings travel as JSON, which escapes their quotes and backslashes.
 */
#include "pagereaderscript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// The page reader's own source is snapshot.js, among the browser layer's
// resources; a static library's resources are registered by hand.
static void registerBrowserResources()
{
    // The macro declares a function at global scope, so it must not be used inside a namespace.
    Q_INIT_RESOURCE(browser);
}

namespace {

QString loadSnapshotFunction()
{
    registerBrowserResources();
    QFile file(QStringLiteral(":/browser/snapshot.js"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("The page snapshot script is missing from the resources");
    return QString::fromUtf8(file.readAll());
}

const QString &snapshotFunction()
{
    static const QString script = loadSnapshotFunction();
    return script;
}

// The page reader of this document: the one made when the document was
// created, or, where that did not run, one made now.
const QString &pageReader()
{
    // The whole is parenthesised so that a method call can follow it. Should defining the property
    // throw, the new reader is still returned and serves this one call.
    static const QString reader = QStringLiteral("(window.__zorvex || (function () { var z = (")
        + snapshotFunction()
        + QStringLiteral(")(); try { Object.defineProperty(window, '__zorvex', {value: z}); } catch (e) {} "
                         "return z; })())");
    return reader;
}

QJsonValue optional(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

namespace PageReaderScript {

QString atDocumentCreation()
{
    return QStringLiteral("Object.defineProperty(window, '__zorvex', {value: (") + snapshotFunction()
        + QStringLiteral(")()});");
}

QString snapshot(const QList<DomCaptureRule> &rules, const DomFollowRule *follow, qint64 sizeCap)
{
    QJsonArray list;
    for (const DomCaptureRule &r : rules) {
        QJsonObject o;
        // A null class name goes out as null, an empty one as "": optional() would merge the two.
        o.insert(QLatin1String("c"), r.className.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.className));
        o.insert(QLatin1String("t"), optional(r.tagName));
        o.insert(QLatin1String("it"), optional(r.insideTag));
        o.insert(QLatin1String("ic"), r.insideClass.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.insideClass));
        o.insert(QLatin1String("x"), r.text);
        o.insert(QLatin1String("h"), r.html);
        list.append(o);
    }
    QString followJson = QStringLiteral("null");
    if (follow) {
        const QJsonObject o{{QLatin1String("x"), follow->linkText},
                            {QLatin1String("c"), follow->elementClass},
                            {QLatin1String("g"), follow->elementTag.toUpper()},
                            {QLatin1String("o"), optional(follow->host)}};
        followJson = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return pageReader() + QStringLiteral(".snapshot(")
        + QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)) + QLatin1Char(',') + followJson
        + QLatin1Char(',') + QString::number(sizeCap) + QLatin1Char(')');
}

QString click(int index, const QString &pageToken)
{
    // arg() binds before +, so only the short template is filled in, not a %1 in the reader's
    // source. The token is quoted by way of an array: ["ab"] loses its first and last character
    // and leaves "ab".
    return pageReader()
        + QStringLiteral(".click(%1, %2)")
              .arg(index)
              .arg(QString::fromUtf8(QJsonDocument(QJsonArray{pageToken}).toJson(QJsonDocument::Compact))
                       .mid(1)
                       .chopped(1));
}

} // namespace PageReaderScript
