#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class WebBrowser;

// Loads one page and only then another in a browser. Loading the second page
// at once would cancel the first request before it leaves, so the second
// waits until the first page has finished (or failed), or at most the time
// limit. A navigation of someone else's in the meantime stands: the second
// page is then not loaded.
class StartupNavigation : public QObject
{
    Q_OBJECT

public:
    StartupNavigation(WebBrowser &browser, int timeLimitMs, QObject *parent = nullptr);

    // Navigates to `first` now. A `first` that is no valid address raises
    // DomError, like the browser's navigate.
    void start(const QString &first);
    // Navigates to `then` once the first page has had its turn (at once if it
    // already has).
    void thenShow(const QString &then);
    bool isFinished() const { return m_finished; }

signals:
    // Both steps are done; `showedSecond` is false when another navigation
    // took the browser over first.
    void finished(bool showedSecond);

private:
    void onDocumentComplete(const QUrl &url);
    void onTimeLimit();
    bool isFirst(const QUrl &url) const;
    void firstDone();
    void finish(bool showedSecond);

    WebBrowser &m_browser;
    QTimer m_limit;
    QUrl m_first;
    QString m_then;
    bool m_firstDone = false;
    bool m_finished = false;
};
