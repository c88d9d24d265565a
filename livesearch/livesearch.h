#pragma once

#include <QString>

// What the live search tab does with a typed key and a chosen site: refuse
// a key that is too short, or name the address to load.
class LiveSearch
{
public:
    // The message for a key shorter than three bytes.
    static constexpr const char *kTooShortText = "关键字长度不能少于3";

    struct Outcome
    {
        enum class Action {
            Load,        // load `address`
            KeyTooShort, // show kTooShortText; the page shown stays
            NoSite,      // no site is chosen: nothing to do
        };
        Action action = Action::NoSite;
        QString address;
    };

    // `hostSuffix` goes after every site's host name (see SearchSite::address).
    explicit LiveSearch(QString hostSuffix = QString()) : m_hostSuffix(std::move(hostSuffix)) {}

    // The search for the box's text `keyText` on site `siteIndex` of searchSites().
    Outcome search(const QString &keyText, int siteIndex) const;

    // Choosing another site searches again only when the box holds a key.
    static bool searchesOnSiteChange(const QString &keyText);

    const QString &hostSuffix() const { return m_hostSuffix; }

private:
    QString m_hostSuffix;
};
