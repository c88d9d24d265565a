#pragma once

#include "headercheck.h"
#include "webbrowser.h"

#include <QUrl>
#include <QWebEngineSettings>

// What the harvest needs of its hidden browser. The controller talks to this
// seam, so that its transitions can be driven by a test without an engine.
class HarvestBrowser
{
public:
    virtual ~HarvestBrowser() = default;

    // Starts loading an address; raises DomError when it is no address.
    virtual void navigate(const QString &address) = 0;
    // The same in a new renderer process, ending the current one: a page
    // whose script never returns cannot hold the load.
    virtual void navigateInFreshRenderer(const QString &address) = 0;
    // The address of the document shown; empty before the first navigation.
    virtual QUrl documentUrl() const = 0;
    virtual void takeSnapshot(const QList<DomCaptureRule> &rules, WebBrowser::SnapshotCallback callback) = 0;
    // The same, then clicks the link `follow` names in the same round trip
    // (see DomFollowRule); the snapshot's followedLink() tells whether it
    // did. A browser that cannot reads only.
    virtual void takeSnapshotAndFollow(const QList<DomCaptureRule> &rules, const DomFollowRule &follow,
                                       WebBrowser::SnapshotCallback callback)
    {
        Q_UNUSED(follow);
        takeSnapshot(rules, std::move(callback));
    }
    // Clicks link `index` of the page that `pageToken` names; `done` hears
    // whether the link was clicked (not when the page went meanwhile). A
    // click dropped by cancelPendingClicks() is never answered.
    virtual void clickLink(int index, const QString &pageToken, WebBrowser::ClickCallback done) = 0;
    // Drops the clicks not yet sent to the page.
    virtual void cancelPendingClicks() = 0;
    // How the load last reported as complete ended (see WebBrowser::lastLoad()).
    virtual LoadOutcome lastLoad() const { return {}; }
    // One light request of `url` for what the engine keeps to itself: the
    // answer's status and its Retry-After and Location (see HeaderCheck).
    // A browser that cannot says the site answered, so that the page itself
    // is loaded.
    virtual void checkHeaders(const QUrl &url, HeaderCheck::Callback callback)
    {
        Q_UNUSED(url);
        HeaderCheckAnswer answer;
        answer.answered = true;
        answer.status = 200;
        callback(answer);
    }
    // Drops the header check in flight: its callback never runs.
    virtual void cancelHeaderCheck() {}
    // The least time between two page loads (navigations and clicks alike).
    virtual void setPageInterval(int ms) { Q_UNUSED(ms); }
};

// The seam over the real embedded browser.
class WebHarvestBrowser : public HarvestBrowser
{
public:
    explicit WebHarvestBrowser(WebBrowser &browser) : m_browser(browser) {}

    void navigate(const QString &address) override { m_browser.navigate(address); }
    void navigateInFreshRenderer(const QString &address) override { m_browser.navigateInFreshRenderer(address); }
    QUrl documentUrl() const override { return m_browser.documentUrl(); }
    void takeSnapshot(const QList<DomCaptureRule> &rules, WebBrowser::SnapshotCallback callback) override
    {
        m_browser.takeSnapshot(rules, std::move(callback));
    }
    void takeSnapshotAndFollow(const QList<DomCaptureRule> &rules, const DomFollowRule &follow,
                               WebBrowser::SnapshotCallback callback) override
    {
        m_browser.takeSnapshot(rules, std::move(callback), &follow);
    }
    void clickLink(int index, const QString &pageToken, WebBrowser::ClickCallback done) override
    {
        m_browser.clickLink(index, pageToken, std::move(done));
    }
    void cancelPendingClicks() override { m_browser.cancelPendingClicks(); }
    LoadOutcome lastLoad() const override { return m_browser.lastLoad(); }
    void checkHeaders(const QUrl &url, HeaderCheck::Callback callback) override
    {
        m_check.check(url, std::move(callback));
    }
    void cancelHeaderCheck() override { m_check.cancel(); }
    void setPageInterval(int ms) override { m_browser.setPageInterval(ms); }

private:
    WebBrowser &m_browser;
    HeaderCheck m_check{m_browser.page()->profile()};
};

// The hidden harvest browser's settings: no pictures, videos or background
// sounds (scripts run), no edit shortcuts, sound off, and no page icon,
// which nobody sees and would cost a request after every page. Its scroll
// bars are left as the engine has them: nobody sees them either, and hiding
// them costs the engine about a tenth more time on every page.
inline void configureHarvestBrowser(WebBrowser &browser)
{
    browser.setDownloadOptions(0);
    browser.setEditShortcutsEnabled(false);
    browser.page()->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}
