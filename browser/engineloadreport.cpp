#include "engineloadreport.h"

#include <QRegularExpression>
#include <QWebEngineLoadingInfo>

namespace {

// The engine's text for a failed load. For an HTTP status it is a line of
// its error page's template, with the host or address still to be filled in.
QString engineText(const QWebEngineLoadingInfo &info)
{
    static const QRegularExpression slot(QStringLiteral("<(\\w+)[^>]*\\bjscontent=\"(\\w+)\"[^>]*>\\s*</\\1>"));
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    QString text = info.errorString();
    if (!text.contains(QLatin1Char('<')))
        return text;
    QString filled;
    qsizetype from = 0;
    for (auto it = slot.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        filled += QStringView(text).mid(from, m.capturedStart() - from);
        const QString name = m.captured(2);
        if (name == QLatin1String("hostName"))
            filled += info.url().host();
        else if (name == QLatin1String("failedUrl"))
            filled += info.url().toDisplayString();
        from = m.capturedEnd();
    }
    filled += QStringView(text).mid(from);
    return filled.remove(markup).simplified();
}

// The engine's own network failures, where no whole answer came: the net
// error codes of a refused, dropped, reset, timed-out or unresolved
// connection, and of an answer that broke off or cannot be made out. The
// engine reports the latter as failed also where it shows what arrived of
// the document.
bool isConnectionFailure(const QWebEngineLoadingInfo &info)
{
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::DnsErrorDomain:
        return true;
    case QWebEngineLoadingInfo::InternalErrorDomain:
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
    case QWebEngineLoadingInfo::HttpErrorDomain:
        break;
    default:
        return false;
    }
    switch (info.errorCode()) {
    case -7:   // timed out
    case -15:  // socket not connected
    case -21:  // network changed
    case -100: // connection closed
    case -101: // connection reset
    case -102: // connection refused
    case -103: // connection aborted
    case -104: // connection failed
    case -105: // name not resolved
    case -106: // internet disconnected
    case -108: // address invalid
    case -109: // address unreachable
    case -111: // tunnel connection failed
    case -118: // connection timed out
    case -130: // proxy connection failed
    case -137: // name resolution failed
    case -320: // invalid response
    case -321: // invalid chunked encoding
    case -324: // empty response: closed without a word
    case -325: // response headers too big
    case -330: // content decoding failed (a packed body that does not unpack)
    case -354: // content length mismatch: closed before the length came
    case -355: // incomplete chunked encoding: closed before the last chunk
    case -357: // response headers truncated
    case -370: // invalid HTTP response
    case -371: // content decoding init failed
        return true;
    default:
        return false;
    }
}

} // namespace

LoadOutcome EngineLoadReport::outcomeOf(const QWebEngineLoadingInfo &info, bool ok)
{
    LoadOutcome outcome;
    outcome.finalUrl = info.url();
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        outcome.httpStatus = info.errorCode();
    if (outcome.httpStatus >= 400) {
        outcome.kind = LoadOutcome::HttpError;
        outcome.errorText = engineText(info);
    } else if (ok) {
        outcome.kind = LoadOutcome::Loaded;
    } else if (info.status() == QWebEngineLoadingInfo::LoadStoppedStatus) {
        // The engine calls a download, an answer without content, and a
        // navigation that a page's script ended, aborted.
        outcome.kind = LoadOutcome::Aborted;
        outcome.errorText = QStringLiteral("该地址没有给出页面（回应是下载或没有内容，或加载被页面中止）");
    } else {
        outcome.kind = isConnectionFailure(info) ? LoadOutcome::ConnectionError : LoadOutcome::OtherError;
        outcome.errorText = engineText(info);
    }
    return outcome;
}
