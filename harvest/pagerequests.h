#pragma once

#include "domsnapshot.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class HarvestBrowser;

// The loads one harvest page asks of its browser, one at a time: a
// navigation or a click of "下一页", the one whose page is awaited, when and
// for which address it was asked, and whether that is the model's first
// page. While held, a load due waits for release(); a load due in a fresh
// renderer ends the current one first.
class PageRequests
{
public:
    explicit PageRequests(HarvestBrowser &browser) : m_browser(browser) {}

    // Loads `address` (raises DomError when it is no address). A `probe`
    // is another model's page, asked only to see whether the site shows
    // results again: it is not a page of the walk.
    void load(const QString &address, bool firstPage, bool probe = false);
    // The next load ends the current renderer: the page it shows may hold it.
    void renewRenderer() { m_freshRenderer = true; }
    // Clicks link `link` of the page `pageToken` names; `href` is where it
    // leads, where the page tells.
    void click(int link, const QString &pageToken, const QString &href);
    // The read clicked the page's "下一页" itself: its page is awaited.
    void adoptFollowed(const DomSnapshot &page);
    // Follows the page's first link whose text (`byMarkup`: inner HTML)
    // holds `linkText`, unless it leads off `host`: those offers are not
    // the site's stock. A link the read clicked already is awaited. False
    // when the page has no such link.
    bool follow(const DomSnapshot &page, const QString &linkText, bool byMarkup, const QString &host);

    // What a completed page was asked for as.
    struct Asked
    {
        bool firstPage = false;
        bool probe = false;
        QString address;   // the address, or where the clicked link led
        qint64 loadUs = 0; // from the request to the completion
        int askedAgain = 0;  // times it was asked again after the engine gave it up
        int loadedAgain = 0; // times it was loaded again after its renderer ended
    };
    // A top-level page completed: what was awaited, or nothing for a page
    // nobody asked for (one that navigated by itself, a load after Stop).
    std::optional<Asked> completed();
    // The page is asked for again, as it is (`abortedLoad`: the engine
    // gave it up) or in a new renderer (its renderer ended).
    void askAgain(const Asked &asked, const QString &address, bool abortedLoad);

    bool isAwaiting() const { return m_awaited != 0; }
    // Nothing is awaited any more (the page in flight is dropped).
    void drop() { m_awaited = 0; }
    // A read failed: the request's own completion, still to come, tells.
    void awaitCompletionAgain()
    {
        if (!m_awaited)
            m_awaited = m_requests;
    }
    // Whether the page being loaded is the model's first.
    bool onFirstPage() const { return m_firstPage; }

    void hold() { m_held = true; }
    bool isHeld() const { return m_held; }
    // Ends the hold, and gives the load that waited for it, if any.
    std::function<void()> release()
    {
        m_held = false;
        return std::exchange(m_heldStep, nullptr);
    }
    // The load that waits for the hold's end is not due any more.
    void dropHeld() { m_heldStep = nullptr; }

private:
    void awaitNew(const QString &address);

    HarvestBrowser &m_browser;
    quint64 m_requests = 0; // navigations and clicks made
    quint64 m_awaited = 0;  // the one whose page is awaited; 0: none
    QString m_address;
    QElapsedTimer m_since;
    bool m_firstPage = false;
    bool m_probe = false;
    bool m_freshRenderer = false;
    int m_askedAgain = 0;
    int m_loadedAgain = 0;
    bool m_held = false;
    std::function<void()> m_heldStep;
    // Lives as long as these requests: a click's answer after that is dropped.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
