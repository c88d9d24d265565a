#include "startupnavigation.h"

#include "webbrowser.h"

StartupNavigation::StartupNavigation(WebBrowser &browser, int timeLimitMs, QObject *parent)
    : QObject(parent), m_browser(browser)
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(timeLimitMs);
    connect(&m_limit, &QTimer::timeout, this, &StartupNavigation::onTimeLimit);
}

void StartupNavigation::start(const QString &first)
{
    m_first = QUrl(first, QUrl::TolerantMode);
    m_then.clear();
    m_firstDone = false;
    m_finished = false;
    connect(&m_browser, &WebBrowser::documentComplete, this, &StartupNavigation::onDocumentComplete,
            Qt::UniqueConnection);
    m_browser.navigate(first);
    m_limit.start();
}

void StartupNavigation::thenShow(const QString &then)
{
    m_then = then;
    if (m_firstDone && !m_finished) {
        m_browser.navigate(m_then);
        finish(true);
    }
}

bool StartupNavigation::isFirst(const QUrl &url) const
{
    return url.matches(m_first, QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
}

void StartupNavigation::onDocumentComplete(const QUrl &url)
{
    if (m_firstDone || m_finished)
        return;
    if (isFirst(url))
        firstDone();
    else
        finish(false); // another page finished loading: someone else navigated
}

void StartupNavigation::onTimeLimit()
{
    if (m_firstDone || m_finished)
        return;
    // The first request went out but got no answer in time; unless another
    // page has replaced it, it gives way now.
    const QUrl shown = m_browser.documentUrl();
    if (shown.isEmpty() || isFirst(shown))
        firstDone();
    else
        finish(false);
}

void StartupNavigation::firstDone()
{
    m_firstDone = true;
    m_limit.stop();
    if (!m_then.isEmpty()) {
        m_browser.navigate(m_then);
        finish(true);
    }
}

void StartupNavigation::finish(bool showedSecond)
{
    m_finished = true;
    m_limit.stop();
    disconnect(&m_browser, &WebBrowser::documentComplete, this, &StartupNavigation::onDocumentComplete);
    emit finished(showedSecond);
}
