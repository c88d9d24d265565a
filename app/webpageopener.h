#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opens a web address or a file for the user: first through the desktop's
// URL opener, and when that fails once more through the system's web
// browser. Nothing is reported either way.
class WebPageOpener
{
public:
    // Returns whether the target was handed over.
    using Opener = std::function<bool(const QString &target)>;

    // The desktop's opener, then "x-www-browser".
    WebPageOpener();
    WebPageOpener(Opener first, Opener second);

    void open(const QString &target) const;
    // A web address from outside the program (a banner link): opened only
    // when it is an http or https address with a host, and then handed to
    // the openers as that address in full, which neither takes for a local
    // file. False, and nothing is opened, otherwise.
    bool openWebAddress(const QUrl &url) const;
    static bool isWebAddress(const QUrl &url);

    // The URL the desktop opener gets: a local file path becomes a file URL,
    // anything else is taken as a web address.
    static QUrl targetUrl(const QString &target);
    static bool openWithDesktop(const QString &target);
    static bool openWithWebBrowser(const QString &target);

private:
    Opener m_first;
    Opener m_second;
};

// The shared helper: opens `target` with the default openers.
void OpenWebPage(const QString &target);
