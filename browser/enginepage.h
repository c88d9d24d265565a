#pragma once

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

// A page that never shows a dialog: alerts vanish, confirms and prompts are
// answered "cancel", and script errors go out as a signal.
class QuietPage : public QWebEnginePage
{
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

signals:
    void scriptError(const QString &message, int line, const QString &sourceUrl);
    // A new top-level page is about to load (typed, followed, reloaded or redirected).
    void mainFrameNavigation();

protected:
    bool acceptNavigationRequest(const QUrl &, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame)
            emit mainFrameNavigation();
        return true;
    }
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &sourceId) override
    {
        if (level == ErrorMessageLevel)
            emit scriptError(message, line, sourceId);
    }
};

// Keeps picture and video downloads away when the options say so. It sits in
// the engine's request path itself, so it holds whether requests go out
// directly or through a proxy, and whatever the page asks for.
class MediaBlocker : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    bool blockMedia = false;
    bool blockImages = false;

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const auto type = info.resourceType();
        if ((blockMedia && type == QWebEngineUrlRequestInfo::ResourceTypeMedia)
            || (blockImages && (type == QWebEngineUrlRequestInfo::ResourceTypeImage
                                || type == QWebEngineUrlRequestInfo::ResourceTypeFavicon)))
            info.block(true);
    }
};
