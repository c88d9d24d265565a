#include "adfeed.h"

#include "gbktext.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace AdFeed {
namespace {

// The maker's server is Chinese and may declare its feed in one of the GB
// encodings, which the XML reader does not know; such a document is decoded
// here and handed over as text.
bool declaresGbEncoding(const QByteArray &document)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"'](gb2312|gbk|cp936|gb_2312-80)[\"']"),
        QRegularExpression::CaseInsensitiveOption);
    return declaration.match(QString::fromLatin1(document.left(200))).hasMatch();
}

} // namespace

bool readEntries(const QByteArray &document, QList<AdFeedEntry> *entries, QString *error)
{
    entries->clear();
    QXmlStreamReader xml;
    if (declaresGbEncoding(document))
        xml.addData(Gbk::toUnicode(document));
    else
        xml.addData(document);

    if (!xml.readNextStartElement()) {
        *error = xml.hasError() ? xml.errorString() : QStringLiteral("the feed has no root element");
        return false;
    }
    while (xml.readNextStartElement()) {
        AdFeedEntry entry;
        bool haveImage = false;
        bool haveLink = false;
        while (xml.readNextStartElement()) {
            // The first element of each name counts, with the text of
            // everything inside it.
            if (!haveImage && xml.name() == QLatin1String("Imgurl")) {
                entry.imgUrl = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                haveImage = true;
            } else if (!haveLink && xml.name() == QLatin1String("LinkUrl")) {
                entry.linkUrl = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                haveLink = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        entries->append(entry);
    }
    // A fault after the last entry still makes the document unreadable.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        *error = QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
        entries->clear();
        return false;
    }
    return true;
}

BannerChoice chooseBanners(const QList<AdFeedEntry> &entries)
{
    BannerChoice c;
    for (const AdFeedEntry &e : entries) {
        if (c.picture1.isEmpty())
            c.picture1 = e.imgUrl;
        else
            c.picture2 = e.imgUrl;
        if (c.link1.isEmpty())
            c.link1 = e.linkUrl;
        else
            c.link2 = e.linkUrl;
    }
    return c;
}

} // namespace AdFeed
