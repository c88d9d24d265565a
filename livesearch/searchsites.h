#pragma once

#include <QList>
#include <QString>

// One IC trading site that the live search can ask for a model. Its search
// address is "http://" + host + before + key + after, with the key
// percent-encoded for the place it takes in the address.
struct SearchSite
{
    // Where the key goes, which decides how it is encoded.
    enum class KeyPlace {
        PathSegment, // UTF-8, as browsers send the path
        QueryValue,  // GBK, the bytes these sites expect in their query (GB18030
                     // for a character GBK lacks)
    };

    QString name; // as listed to the user
    QString host;
    QString before;
    KeyPlace place = KeyPlace::PathSegment;
    QString after;

    // The search address for `key` (already trimmed). `hostSuffix` is put
    // after the host name ("" in the program; ".localhost:PORT" sends every
    // site to a local server while each keeps its own name).
    QString address(const QString &key, const QString &hostSuffix = QString()) const;
};

// The five sites, in the order the tab lists them.
const QList<SearchSite> &searchSites();
