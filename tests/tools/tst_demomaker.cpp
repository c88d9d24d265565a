#include "adfeed.h"
#include "demomaker.h"
#include "gbktext.h"

#include <QBuffer>
#include <QImageReader>
#include <QtTest>

// The maker's demo server gives the program a feed it can use: two banners
// whose pictures are 270 x 60 JPEGs on the same server, and a GBK notice.
class TestDemoMaker : public QObject
{
    Q_OBJECT

private slots:
    void feedNamesItsOwnPictures()
    {
        DemoMaker maker;
        QVERIFY(maker.listen());
        const HttpResponse feed = maker.respond("/tools/QZAD.xml");
        QCOMPARE(feed.status, 200);
        QList<AdFeedEntry> entries;
        QString error;
        QVERIFY2(AdFeed::readEntries(feed.body, &entries, &error), qPrintable(error));
        const BannerChoice c = AdFeed::chooseBanners(entries);
        QVERIFY(c.picture1.startsWith(maker.baseUrl()));
        QVERIFY(c.picture2.startsWith(maker.baseUrl()));
        QVERIFY(c.link1.startsWith(maker.baseUrl()) && c.link2.startsWith(maker.baseUrl()));

        for (const QString &picture : {c.picture1, c.picture2}) {
            HttpResponse r = maker.respond(picture.mid(maker.baseUrl().size()).toLatin1());
            QCOMPARE(r.status, 200);
            QBuffer buffer(&r.body);
            QImageReader reader(&buffer, "jpeg");
            QImage image;
            QVERIFY(reader.read(&image));
            QCOMPARE(image.size(), QSize(270, 60));
        }
    }

    void noticeIsGbk()
    {
        DemoMaker maker;
        const HttpResponse r = maker.respond("/Tools/Zorvpop.txt");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, DemoMaker::noticeText());
        QVERIFY(Gbk::toUnicode(r.body).contains(QStringLiteral("演示公告")));
    }
};

QTEST_MAIN(TestDemoMaker)
#include "tst_demomaker.moc"
