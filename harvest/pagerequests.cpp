#include "pagerequests.h"

#include "harvestbrowser.h"

void PageRequests::awaitNew(const QString &address)
{
    m_awaited = ++m_requests;
    m_address = address;
    m_since.start();
}

void PageRequests::load(const QString &address, bool firstPage, bool probe)
{
    m_firstPage = firstPage;
    m_probe = probe;
    if (m_held) {
        m_heldStep = [this, address, firstPage, probe] { load(address, firstPage, probe); };
        return;
    }
    if (std::exchange(m_freshRenderer, false))
        m_browser.navigateInFreshRenderer(address);
    else
        m_browser.navigate(address);
    awaitNew(address);
}

void PageRequests::click(int link, const QString &pageToken, const QString &href)
{
    if (m_held) {
        m_heldStep = [this, link, pageToken, href] { click(link, pageToken, href); };
        return;
    }
    m_firstPage = false;
    m_probe = false;
    awaitNew(href);
    const quint64 clickRequest = m_awaited;
    m_browser.clickLink(link, pageToken, [this, life = std::weak_ptr<int>(m_life), clickRequest](bool clicked) {
        // The page went before the click reached it: no page follows.
        if (!life.expired() && !clicked && m_awaited == clickRequest)
            m_awaited = 0;
    });
}

void PageRequests::adoptFollowed(const DomSnapshot &page)
{
    // The page of the read's click completes after the read has answered:
    // the renderer commits it only once the reading script has ended.
    m_firstPage = false;
    m_probe = false;
    awaitNew(page.links().value(page.followedLink()).href);
}

bool PageRequests::follow(const DomSnapshot &page, const QString &linkText, bool byMarkup, const QString &host)
{
    const QList<DomLink> &links = page.links();
    for (int i = 0; i < links.size(); ++i) {
        if (!(byMarkup ? links.at(i).innerHTML : links.at(i).innerText).contains(linkText))
            continue;
        if (i == page.followedLink())
            adoptFollowed(page);
        else if (linkStaysOnHost(links.at(i).href, host))
            click(i, page.pageToken(), links.at(i).href);
        return true;
    }
    return false;
}

std::optional<PageRequests::Asked> PageRequests::completed()
{
    if (!m_awaited)
        return std::nullopt;
    m_awaited = 0;
    Asked asked;
    asked.firstPage = m_firstPage;
    asked.probe = m_probe;
    asked.address = m_address;
    asked.loadUs = m_since.isValid() ? m_since.nsecsElapsed() / 1000 : 0;
    asked.askedAgain = std::exchange(m_askedAgain, 0);
    asked.loadedAgain = std::exchange(m_loadedAgain, 0);
    return asked;
}

void PageRequests::askAgain(const Asked &asked, const QString &address, bool abortedLoad)
{
    if (abortedLoad) {
        m_askedAgain = asked.askedAgain + 1;
    } else {
        m_loadedAgain = asked.loadedAgain + 1;
        m_freshRenderer = true;
    }
    load(address, asked.firstPage, asked.probe);
}
