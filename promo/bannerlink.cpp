#include "bannerlink.h"

#include "gbktext.h"

namespace BannerLink {

QUrl clickTarget(const QByteArray &link)
{
    const QByteArray bare = Gbk::trimmed(link);
    if (bare.isEmpty())
        return QUrl();
    const QUrl url(Gbk::toUnicode(bare), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return QUrl();
    return url;
}

} // namespace BannerLink
