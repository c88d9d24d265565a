#include "bannerlink.h"

#include "gbktext.h"

#include <QUrl>

namespace BannerLink {

QString clickTarget(const QByteArray &link)
{
    const QByteArray bare = Gbk::trimmed(link);
    if (bare.isEmpty())
        return QString();
    const QUrl url(Gbk::toUnicode(bare), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return QString();
    return Gbk::toUnicode(link);
}

} // namespace BannerLink
