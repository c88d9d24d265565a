#include "searchsites.h"

#include "gbktext.h"

#include <QUrl>

const QList<SearchSite> &searchSites()
{
    using P = SearchSite::KeyPlace;
    static const QList<SearchSite> sites = {
        {QStringLiteral("IC交易网"), QStringLiteral("www.ic.net.cn"), QStringLiteral("/partsearch/"), P::PathSegment,
         QStringLiteral(".html")},
        {QStringLiteral("华强网"), QStringLiteral("www.hqew.com"), QStringLiteral("/ic/"), P::PathSegment,
         QStringLiteral(".html")},
        {QStringLiteral("维库网"), QStringLiteral("www.dzsc.com"), QStringLiteral("/ic/sell_search.html?keyword="),
         P::QueryValue, QString()},
        {QStringLiteral("中发网"), QStringLiteral("www.zhongfa.net"), QStringLiteral("/iclp/iclookup?q="),
         P::QueryValue, QString()},
        {QStringLiteral("IC37"), QStringLiteral("www.ic37.com"), QStringLiteral("/Sell/Search.asp?keyword="),
         P::QueryValue, QString()},
    };
    return sites;
}

QString SearchSite::address(const QString &key, const QString &hostSuffix) const
{
    // Every byte but the unreserved ones is encoded, so that a blank, "&",
    // "#", "?" or "/" in a key stays part of the key and cannot change which
    // page or which parameters are asked for.
    const QByteArray encoded = place == KeyPlace::PathSegment ? QUrl::toPercentEncoding(key)
                                                              : Gbk::toGb18030(key).toPercentEncoding();
    return QLatin1String("http://") + host + hostSuffix + before + QString::fromLatin1(encoded) + after;
}
