#pragma once

#include "harvestbounds.h"
#include "headercheck.h"
#include "pagefetch.h"
#include "webbrowser.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QUrl>
#include <QWebEngineSettings>

#include <functional>
#include <memory>

// What the harvest needs of its hidden browser. The controller talks to this
// seam, so that its transitions can be driven by a test without an engine.
// Each top-level page that completes is answered as one PageFetch, to the
// handler the harvest sets; its read fills in the same value.
class HarvestBrowser
{
public:
    virtual ~HarvestBrowser() = default;

    using PageHandler = std::function<void(const PageFetch &fetch)>;
    // Hears every top-level page that completes.
    void setPageHandler(PageHandler handler) { m_pageHandler = std::move(handler); }
    // A top-level page completed (the browser's documentComplete).
    void pageCompleted(const QUrl &url, bool ok, const LoadOutcome &load)
    {
        if (m_pageHandler)
            m_pageHandler(PageFetch::completed(url, ok, load));
    }

    using ReadCallback = std::function<void(const PageFetch &fetch)>;
    // Reads the document of `fetch` with `rules`, and with `follow` clicks
    // that link in the same round trip; `done` hears the same value with
    // its snapshot (or why it could not be read) and the read's time.
    void read(PageFetch fetch, const QList<DomCaptureRule> &rules, const DomFollowRule *follow, ReadCallback done)
    {
        QElapsedTimer reading;
        reading.start();
        auto answer = [fetch, reading, done = std::move(done)](const DomSnapshot &page, const QString &error) mutable {
            fetch.read = true;
            fetch.page = page;
            fetch.readError = error;
            fetch.readUs = reading.nsecsElapsed() / 1000;
            done(fetch);
        };
        if (follow)
            takeSnapshotAndFollow(rules, *follow, std::move(answer));
        else
            takeSnapshot(rules, std::move(answer));
    }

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
    // A click waits for its turn or its answer.
    virtual bool isClickPending() const { return false; }
    // A navigation or click was asked and waits for its turn under the page
    // interval: it has not started yet.
    virtual bool isWaitingForTurn() const { return false; }
    // One light request of `url` for what the engine keeps to itself: the
    // answer's status and its Retry-After and Location (see HeaderCheck).
    // The site counts it as a page: the next page load keeps the least
    // interval from it. A browser that cannot says the site answered, so
    // that the page itself is loaded.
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
    // The engine's browser behind the seam, where there is one.
    virtual WebBrowser *engine() { return nullptr; }

private:
    PageHandler m_pageHandler;
};

// The hidden harvest browser's settings: no pictures, videos or background
// sounds (scripts run), no edit shortcuts, sound off, and no page icon,
// which nobody sees and would cost a request after every page. Its scroll
// bars are left as the engine has them: nobody sees them either, and hiding
// them costs the engine about a tenth more time on every page. Its loads,
// the pages it reads and its renderer are bounded (see HarvestBounds).
inline void configureHarvestBrowser(WebBrowser &browser)
{
    browser.setLoadTimeLimitMs(HarvestBounds::kLoadTimeLimitMs);
    browser.setPageSizeCap(HarvestBounds::kPageSizeCapBytes);
    browser.setRendererMemoryBudget(HarvestBounds::kRendererMemoryBudgetBytes);
    browser.setDownloadOptions(0);
    browser.setEditShortcutsEnabled(false);
    browser.page()->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
}

// The seam over the real embedded browser: one the owner lends, or one of
// its own.
class WebHarvestBrowser : public HarvestBrowser
{
public:
    // Over `browser`; with `hearPages` its completed pages come in by
    // themselves, else the owner passes them on (pageCompleted()).
    WebHarvestBrowser(WebBrowser &browser, bool hearPages) : m_browser(browser) { listen(hearPages); }
    // Over a browser of its own.
    WebHarvestBrowser(std::unique_ptr<WebBrowser> own)
        : m_own(std::move(own)), m_browser(*m_own)
    {
        listen(true);
    }
    ~WebHarvestBrowser() override { QObject::disconnect(m_heard); }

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
    bool isClickPending() const override { return m_browser.isClickPending(); }
    bool isWaitingForTurn() const override { return m_browser.isWaitingForTurn(); }
    void checkHeaders(const QUrl &url, HeaderCheck::Callback callback) override
    {
        m_browser.noteSiteRequest();
        m_check.check(url, std::move(callback));
    }
    void cancelHeaderCheck() override { m_check.cancel(); }
    void setPageInterval(int ms) override { m_browser.setPageInterval(ms); }
    WebBrowser *engine() override { return &m_browser; }

private:
    void listen(bool hearPages)
    {
        if (hearPages)
            m_heard = QObject::connect(&m_browser, &WebBrowser::documentComplete,
                                       [this](const QUrl &url, bool ok, const LoadOutcome &load) {
                                           pageCompleted(url, ok, load);
                                       });
    }

    std::unique_ptr<WebBrowser> m_own;
    WebBrowser &m_browser;
    HeaderCheck m_check{m_browser.page()->profile()};
    QMetaObject::Connection m_heard;
};

// Makes the browser of each page of a harvest: the first one, then those
// of the pages added when several run at once.
class HarvestBrowserFactory
{
public:
    virtual ~HarvestBrowserFactory() = default;
    // The browser of page `index` (0: the first, made once).
    virtual std::unique_ptr<HarvestBrowser> make(int index) = 0;
};

// The engine's pages: the first over the browser the owner lends, the
// others browsers of their own in its engine profile, so that the site sees
// one visitor, cookies and all, with its options and its least interval
// between loads.
class WebHarvestBrowserFactory : public HarvestBrowserFactory
{
public:
    WebHarvestBrowserFactory(WebBrowser &first, bool firstHearsPages)
        : m_first(first), m_firstHearsPages(firstHearsPages)
    {
    }

    std::unique_ptr<HarvestBrowser> make(int index) override
    {
        if (index == 0) {
            configureHarvestBrowser(m_first);
            return std::make_unique<WebHarvestBrowser>(m_first, m_firstHearsPages);
        }
        auto browser = std::make_unique<WebBrowser>(m_first.page()->profile());
        configureHarvestBrowser(*browser);
        browser->setDownloadOptions(m_first.downloadOptions());
        browser->sharePageIntervalWith(m_first);
        return std::make_unique<WebHarvestBrowser>(std::move(browser));
    }

private:
    WebBrowser &m_first;
    bool m_firstHearsPages;
};
