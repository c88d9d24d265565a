#include "adfeed.h"
#include "gbktext.h"

#include <QtTest>

// Reading the banner feed and choosing each banner's picture and link.
class TestAdFeed : public QObject
{
    Q_OBJECT

private slots:
    void readEntries_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("expected"); // "imgurl|linkurl" per entry

        QTest::newRow("two entries") << QByteArray("<?xml version=\"1.0\"?><ads>"
                                                   "<ad><Imgurl>http://a/1.jpg</Imgurl><LinkUrl>http://a/1</LinkUrl></ad>"
                                                   "<ad><LinkUrl>http://b/2</LinkUrl><Imgurl>http://b/2.jpg</Imgurl></ad>"
                                                   "</ads>")
                                     << QStringList{"http://a/1.jpg|http://a/1", "http://b/2.jpg|http://b/2"};
        QTest::newRow("root of any name, no entries") << QByteArray("<Feed/>") << QStringList{};
        QTest::newRow("values kept as they are")
            << QByteArray("<r><e><Imgurl>  http://a/1.jpg\n</Imgurl><LinkUrl> </LinkUrl></e></r>")
            << QStringList{"  http://a/1.jpg\n| "};
        QTest::newRow("whitespace and comments are no entries")
            << QByteArray("<r>\n  <!-- first -->\n  <e><Imgurl>i</Imgurl><LinkUrl>l</LinkUrl></e>\n  stray text\n</r>")
            << QStringList{"i|l"};
        QTest::newRow("missing elements count as empty")
            << QByteArray("<r><e><Imgurl>i</Imgurl></e><e><LinkUrl>l</LinkUrl></e><e/></r>")
            << QStringList{"i|", "|l", "|"};
        QTest::newRow("names match exactly")
            << QByteArray("<r><e><imgurl>x</imgurl><IMGURL>y</IMGURL><LinkURL>z</LinkURL></e></r>") << QStringList{"|"};
        QTest::newRow("first element of a name wins")
            << QByteArray("<r><e><Imgurl>i1</Imgurl><Imgurl>i2</Imgurl><LinkUrl>l</LinkUrl></e></r>")
            << QStringList{"i1|l"};
        QTest::newRow("CDATA, entities and nested text")
            << QByteArray("<r><e><Imgurl><![CDATA[http://a/?x=1&y=2]]></Imgurl>"
                          "<LinkUrl>http://a/?p=1&amp;q=<b>2</b></LinkUrl></e></r>")
            << QStringList{"http://a/?x=1&y=2|http://a/?p=1&q=2"};
        QTest::newRow("GB2312 declared")
            << (QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?><r><e><Imgurl>http://a/1.jpg</Imgurl><LinkUrl>")
                + Gbk::fromUnicode(QStringLiteral("http://a/电子")) + "</LinkUrl></e></r>")
            << QStringList{QStringLiteral("http://a/1.jpg|http://a/电子")};
        QTest::newRow("UTF-8") << QByteArray("<r><e><Imgurl>i</Imgurl><LinkUrl>http://a/\xe7\x94\xb5</LinkUrl></e></r>")
                               << QStringList{QStringLiteral("i|http://a/电")};
    }

    void readEntries()
    {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, expected);
        QList<AdFeedEntry> entries;
        QString error;
        QVERIFY2(AdFeed::readEntries(document, &entries, &error), qPrintable(error));
        QStringList got;
        for (const AdFeedEntry &e : entries)
            got << e.imgUrl + QLatin1Char('|') + e.linkUrl;
        QCOMPARE(got, expected);
    }

    void unreadableDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not XML") << QByteArray("<html><body>Server busy<br></body></html>");
        QTest::newRow("cut off") << QByteArray("<r><e><Imgurl>http://a/1.jpg</Imgurl>");
        QTest::newRow("text only") << QByteArray("404 not found");
        QTest::newRow("junk after the root") << QByteArray("<r><e/></r><r/>");
    }

    void unreadableDocuments()
    {
        QFETCH(QByteArray, document);
        QList<AdFeedEntry> entries{{QStringLiteral("old"), QStringLiteral("old")}};
        QString error;
        QVERIFY(!AdFeed::readEntries(document, &entries, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(entries.isEmpty());
    }

    void chooseBanners_data()
    {
        QTest::addColumn<QStringList>("entries"); // "imgurl|linkurl"
        QTest::addColumn<QStringList>("expected"); // picture1, picture2, link1, link2

        QTest::newRow("none") << QStringList{} << QStringList{"", "", "", ""};
        QTest::newRow("one") << QStringList{"p1|l1"} << QStringList{"p1", "", "l1", ""};
        QTest::newRow("two") << QStringList{"p1|l1", "p2|l2"} << QStringList{"p1", "p2", "l1", "l2"};
        QTest::newRow("three: the third decides banner 2")
            << QStringList{"p1|l1", "p2|l2", "p3|l3"} << QStringList{"p1", "p3", "l1", "l3"};
        QTest::newRow("a later empty value empties banner 2")
            << QStringList{"p1|l1", "p2|l2", "|"} << QStringList{"p1", "", "l1", ""};
        QTest::newRow("empty first picture, link of its own")
            << QStringList{"|l1", "p2|l2"} << QStringList{"p2", "", "l1", "l2"};
        QTest::newRow("empty first link") << QStringList{"p1|", "p2|l2"} << QStringList{"p1", "p2", "l2", ""};
        QTest::newRow("empty values only") << QStringList{"|", "|"} << QStringList{"", "", "", ""};
        QTest::newRow("picture without link") << QStringList{"p1|"} << QStringList{"p1", "", "", ""};
    }

    void chooseBanners()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, expected);
        QList<AdFeedEntry> list;
        for (const QString &e : entries)
            list.append({e.section(QLatin1Char('|'), 0, 0), e.section(QLatin1Char('|'), 1)});
        const BannerChoice c = AdFeed::chooseBanners(list);
        QCOMPARE((QStringList{c.picture1, c.picture2, c.link1, c.link2}), expected);
    }
};

QTEST_GUILESS_MAIN(TestAdFeed)
#include "tst_adfeed.moc"
