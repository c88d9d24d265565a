#pragma once

#include "storelocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

// Where the program goes on the web: the harvested site and the maker's own
// web server; every maker address is the base followed by a path. Where it
// keeps what it harvests, and the files it writes beside itself.
struct AppSettings
{
    static constexpr const char *kDefaultSiteUrl = "http://www.hqew.com";
    static constexpr const char *kDefaultMakerUrl = "http://www.zorvex.com.cn";

    QString siteUrl = QLatin1String(kDefaultSiteUrl);
    QString makerUrl = QLatin1String(kDefaultMakerUrl);
    // Put after each live search site's host name; empty: the real sites.
    // ".localhost:PORT" sends them all to a local server, each under its own name.
    QString searchHostSuffix;

    // The folder the program writes its own files into (the banner
    // pictures); empty means the executable's folder. Tests set a scratch
    // folder here.
    QString programFolder;

    // "h.db3" in the working directory unless --database names a team store.
    StoreLocation store = StoreLocation::file(QStringLiteral("h.db3"));

    // An installed program keeps its files in the user's folders (see
    // FilePlaces): the exports go to `exportFolder`, made on the first export,
    // and the window's status text says where its files are.
    bool perUserFolders = false;
    QString exportFolder;
    // `store` is the user's own "h.db3": made with the bundled model list when
    // it is missing at start.
    bool userStore = false;

    // `path` starts with "/", e.g. "/service/".
    QString makerAddress(const QString &path) const { return makerUrl + path; }

    QString programFolderPath() const
    {
        return programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(programFolder).absolutePath();
    }
    QString exportFolderPath() const
    {
        return exportFolder.isEmpty() ? QCoreApplication::applicationDirPath() : QDir(exportFolder).absolutePath();
    }
};
