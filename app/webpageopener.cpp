#include "webpageopener.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

WebPageOpener::WebPageOpener()
    : WebPageOpener(&WebPageOpener::openWithDesktop, &WebPageOpener::openWithWebBrowser)
{
}

WebPageOpener::WebPageOpener(Opener first, Opener second)
    : m_first(std::move(first)), m_second(std::move(second))
{
}

void WebPageOpener::open(const QString &target) const
{
    if (m_first && m_first(target))
        return;
    // The second answer is not examined: a target neither can open is
    // silently dropped.
    if (m_second)
        m_second(target);
}

bool WebPageOpener::isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool WebPageOpener::openWebAddress(const QUrl &url) const
{
    if (!isWebAddress(url))
        return false;
    open(url.toString(QUrl::FullyEncoded));
    return true;
}

QUrl WebPageOpener::targetUrl(const QString &target)
{
    const QUrl url(target, QUrl::TolerantMode);
    // No scheme (or a drive letter) means a path on this machine.
    if (url.scheme().size() <= 1 || QDir::isAbsolutePath(target))
        return QUrl::fromLocalFile(QFileInfo(target).absoluteFilePath());
    return url;
}

bool WebPageOpener::openWithDesktop(const QString &target)
{
    return QDesktopServices::openUrl(targetUrl(target));
}

bool WebPageOpener::openWithWebBrowser(const QString &target)
{
    return QProcess::startDetached(QStringLiteral("x-www-browser"), {target});
}

void OpenWebPage(const QString &target)
{
    WebPageOpener().open(target);
}
