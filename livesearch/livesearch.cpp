#include "livesearch.h"

#include "searchkey.h"
#include "searchsites.h"

LiveSearch::Outcome LiveSearch::search(const QString &keyText, int siteIndex) const
{
    Outcome outcome;
    const QString key = SearchKey::fromText(keyText);
    if (!SearchKey::isLongEnough(key)) {
        outcome.action = Outcome::Action::KeyTooShort;
        return outcome;
    }
    const QList<SearchSite> &sites = searchSites();
    if (siteIndex < 0 || siteIndex >= sites.size())
        return outcome;
    outcome.action = Outcome::Action::Load;
    outcome.address = sites.at(siteIndex).address(key, m_hostSuffix);
    return outcome;
}

bool LiveSearch::searchesOnSiteChange(const QString &keyText)
{
    return !SearchKey::fromText(keyText).isEmpty();
}
