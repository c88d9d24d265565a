#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkCookieJar;
class QNetworkReply;
class QWebEngineProfile;

// What one header check heard.
struct HeaderCheckAnswer
{
    bool answered = false;      // an HTTP answer came (any status)
    int status = 0;
    QByteArray retryAfter;      // the Retry-After header as sent, empty when none
    QUrl location;              // a redirect's target, resolved against the address; empty when none
    QString errorText;          // why no answer came (connection refused, timed out, ...), empty when answered
};

// A light GET of one address as the harvest browser would send it, for what
// the engine keeps to itself: the answer's status and its Retry-After and
// Location headers. Only the headers are read; the body is never asked for.
class HeaderCheck : public QObject
{
    Q_OBJECT

public:
    // Asks with the user agent and the cookies of `profile` (the harvest
    // browser's). Made with the browser, before its first page: the engine
    // tells of a cookie as it is set, and a profile without a disk store
    // never lists those set before.
    explicit HeaderCheck(QWebEngineProfile *profile, QObject *parent = nullptr);
    ~HeaderCheck() override;

    using Callback = std::function<void(const HeaderCheckAnswer &)>;
    // One GET of `url`; the callback runs once, later, on this thread.
    // Redirects are not followed, the request ends as soon as the headers
    // are in, and the whole check is bounded by `timeoutMs`. A check still
    // in flight is dropped (see cancel()). Names under "localhost" are asked
    // of the loopback address, as the engine does.
    void check(const QUrl &url, Callback callback, int timeoutMs = 20000);
    // Drops the check in flight: its callback never runs.
    void cancel();
    bool isBusy() const { return bool(m_callback); }

private:
    void onHeaders();
    void onFinished();
    void onDeadline();
    void finish(const HeaderCheckAnswer &answer);
    void dropReply();

    QWebEngineProfile *m_profile;
    QNetworkAccessManager *m_network;
    // The profile's cookies as its store reports them.
    QNetworkCookieJar *m_cookies;
    QNetworkReply *m_reply = nullptr;
    QTimer m_deadline;
    Callback m_callback;
    QUrl m_url;
    int m_timeoutMs = 0;
    quint64 m_checks = 0; // bumped by every check and cancel
};
