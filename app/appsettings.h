#pragma once

#include <QString>

// Where the program goes on the web: the harvested site and the maker's own
// web server. Every maker address is the base followed by a path.
struct AppSettings
{
    static constexpr const char *kDefaultSiteUrl = "http://www.hqew.com";
    static constexpr const char *kDefaultMakerUrl = "http://www.zorvex.com.cn";

    QString siteUrl = QLatin1String(kDefaultSiteUrl);
    QString makerUrl = QLatin1String(kDefaultMakerUrl);
    // Put after each live search site's host name; empty: the real sites.
    // ".localhost:PORT" sends them all to a local server, each under its own name.
    QString searchHostSuffix;

    // `path` starts with "/", e.g. "/service/".
    QString makerAddress(const QString &path) const { return makerUrl + path; }
};
