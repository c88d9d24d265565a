#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One entry of the maker's banner feed: the address of a JPEG picture and
// the address a click on the banner opens.
struct AdFeedEntry
{
    QString imgUrl;
    QString linkUrl;
};

// The picture addresses and links the feed gives the two banners. An empty
// picture address leaves its banner as it is.
struct BannerChoice
{
    QString picture1;
    QString picture2;
    QString link1;
    QString link2;
};

// The banner feed is an XML document whose root element (of any name) holds
// one element per entry; each entry's "Imgurl" and "LinkUrl" children carry
// the values, taken as they are (no trimming).
namespace AdFeed {

// Reads the entries in document order. Children of the root that are not
// elements (text, comments) are no entries; an entry without "Imgurl" or
// "LinkUrl" has an empty value there. False, with `error` set, when the
// document is not well-formed or has no root element.
bool readEntries(const QByteArray &document, QList<AdFeedEntry> *entries, QString *error);

// For the picture addresses and the links alike, independently: the first
// entry with a non-empty value fills banner 1, and the last entry after that
// one decides banner 2, even with an empty value.
BannerChoice chooseBanners(const QList<AdFeedEntry> &entries);

} // namespace AdFeed
