#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QUrl;
class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;
class WebBrowser;

// What the live-search browser's own menu items "保存页面" and
// "查看页面源代码" do; the engine offers them but leaves the work to the
// program. The page is saved as one HTML file, as the site sent it, into
// the folder the exports go to, under a name from its title (or host) that
// no file there has; its source shows in the same browser, for a web page.
class BrowserMenuActions : public QObject
{
    Q_OBJECT

public:
    // The longest name taken from a title, in characters.
    static constexpr int kLongestName = 80;
    static constexpr int kLongestNameBytes = 200;

    struct Hooks
    {
        // The folder to save into, asked at each save.
        std::function<QString()> folder;
        // A page was saved at `path`.
        std::function<void(const QString &path)> saved;
        // A page could not be saved: the text says where and why.
        std::function<void(const QString &text)> failed;
    };

    BrowserMenuActions(WebBrowser *browser, Hooks hooks, QObject *parent = nullptr);

    // A file name for the page, without a folder: the title, or the host
    // when there is none, without the characters a file name may not hold.
    static QString baseName(const QString &title, const QUrl &url);
    // The first of "NAME.html", "NAME (2).html", … that is not in `folder`,
    // made there empty so that nothing else takes it; empty when none
    // could be made (`error` says why).
    static QString claimFile(const QString &folder, const QString &name, QString *error);

private:
    void downloadRequested(QWebEngineDownloadRequest *download);
    void newWindowRequested(QWebEngineNewWindowRequest &request);

    WebBrowser *m_browser;
    Hooks m_hooks;
};
