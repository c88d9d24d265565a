#include "headercheck.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

namespace {

// What a browser's navigation accepts.
const QByteArray kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                           "image/apng,*/*;q=0.8";
// Only headers are wanted: whatever of a body comes with them stays below this.
constexpr qint64 kReadCap = 16 * 1024;

bool isLoopbackName(const QString &host)
{
    return host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"));
}

QString failureText(QNetworkReply *reply)
{
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("连接被拒绝");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("服务器没有回应就关闭了连接");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到服务器（主机名无法解析）");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("连接超时");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("安全连接失败");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("网络连接中断");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return QStringLiteral("代理服务器连接失败");
    default:
        return QStringLiteral("网络错误：%1").arg(reply->errorString());
    }
}

} // namespace

HeaderCheck::HeaderCheck(QWebEngineProfile *profile, QObject *parent)
    : QObject(parent), m_profile(profile), m_network(new QNetworkAccessManager(this)),
      m_cookies(new QNetworkCookieJar(this))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &HeaderCheck::onDeadline);
    // The jar follows the engine's store; the checks' own answers never set
    // a cookie in it (see check()). A store kept on disk lists what it
    // loads; one kept in memory reports only the changes from now on.
    QWebEngineCookieStore *store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, m_cookies,
            [this](const QNetworkCookie &cookie) { m_cookies->insertCookie(cookie); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, m_cookies,
            [this](const QNetworkCookie &cookie) { m_cookies->deleteCookie(cookie); });
    store->loadAllCookies();
}

HeaderCheck::~HeaderCheck()
{
    cancel();
}

void HeaderCheck::check(const QUrl &url, Callback callback, int timeoutMs)
{
    cancel();
    m_callback = std::move(callback);
    m_url = url;
    m_timeoutMs = timeoutMs;
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        HeaderCheckAnswer answer;
        answer.errorText = QStringLiteral("只能检查 http 或 https 网址：%1").arg(url.toDisplayString());
        const quint64 checkNo = m_checks;
        QTimer::singleShot(0, this, [this, checkNo, answer] {
            if (checkNo == m_checks)
                finish(answer);
        });
        return;
    }

    QUrl target = url;
    target.setFragment(QString());
    QNetworkRequest request;
    if (isLoopbackName(url.host())) {
        // The engine takes these names for loopback whatever the system's
        // resolver says; the server still hears the name.
        target.setHost(QStringLiteral("127.0.0.1"));
        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        if (url.port() != -1)
            host += ':' + QByteArray::number(url.port());
        request.setRawHeader("Host", host);
        request.setPeerVerifyName(url.host());
    }
    request.setUrl(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Cookies go by the address asked, not by where it is sent, and an
    // answer's cookies belong to the engine's store alone.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    const QList<QNetworkCookie> cookies = m_cookies->cookiesForUrl(url);
    if (!cookies.isEmpty())
        request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    request.setHeader(QNetworkRequest::UserAgentHeader, m_profile->httpUserAgent());
    request.setRawHeader("Accept", kAccept);
    const QString languages = m_profile->httpAcceptLanguage();
    if (!languages.isEmpty())
        request.setRawHeader("Accept-Language", languages.toLatin1());

    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(kReadCap);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HeaderCheck::onHeaders);
    connect(m_reply, &QNetworkReply::finished, this, &HeaderCheck::onFinished);
    m_deadline.start(qMax(0, timeoutMs));
}

void HeaderCheck::onHeaders()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    HeaderCheckAnswer answer;
    answer.answered = true;
    answer.status = status.toInt();
    answer.retryAfter = m_reply->rawHeader("Retry-After");
    const QByteArray location = m_reply->rawHeader("Location");
    if (answer.status >= 300 && answer.status < 400 && !location.isEmpty())
        answer.location = m_url.resolved(QUrl::fromEncoded(location.trimmed()));
    finish(answer);
}

void HeaderCheck::onFinished()
{
    // An answer without a body may end the reply before its headers were heard.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        onHeaders();
        return;
    }
    HeaderCheckAnswer answer;
    answer.errorText = failureText(m_reply);
    finish(answer);
}

void HeaderCheck::onDeadline()
{
    HeaderCheckAnswer answer;
    answer.errorText = QStringLiteral("%1 秒内没有回应").arg(m_timeoutMs / 1000.0, 0, 'g', 3);
    finish(answer);
}

void HeaderCheck::finish(const HeaderCheckAnswer &answer)
{
    if (!m_callback)
        return;
    const Callback callback = std::exchange(m_callback, {});
    ++m_checks;
    m_deadline.stop();
    dropReply();
    callback(answer);
}

void HeaderCheck::cancel()
{
    ++m_checks;
    m_callback = {};
    m_deadline.stop();
    dropReply();
}

void HeaderCheck::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    disconnect(reply, nullptr, this, nullptr);
    // Deleting the reply ends its request and connection: the body is never
    // read. Aborting it first would only have the network thread report the
    // end a second time.
    reply->deleteLater();
}
