#include "livesearch.h"
#include "searchoptions.h"
#include "searchsites.h"

#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

// The live search without a window: which keys are refused, which address
// each site gets, and what the check boxes make of the browser's options.
class TestLiveSearch : public QObject
{
    Q_OBJECT

private slots:
    void sitesInListOrder()
    {
        QStringList names;
        QStringList hosts;
        for (const SearchSite &site : searchSites()) {
            names << site.name;
            hosts << site.host;
        }
        QCOMPARE(names, (QStringList{"IC交易网", "华强网", "维库网", "中发网", "IC37"}));
        // Each site its own host.
        hosts.removeDuplicates();
        QCOMPARE(hosts.size(), 5);
    }

    void search_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("site");
        QTest::addColumn<QString>("address"); // empty: the key is refused

        // Each key with its encoded forms: UTF-8 in a path, GBK in a query.
        struct Key
        {
            const char *name;
            QString text;
            QString inPath;
            QString inQuery;
        };
        const QList<Key> keys = {
            {"two letters", "LM", {}, {}},
            {"three letters", "LMV", "LMV", "LMV"},
            {"two letters, blanks around", "  LM \t", {}, {}},
            {"model, blanks around", " LM358\r\n", "LM358", "LM358"},
            {"one Chinese character", "运", {}, {}},
            {"one Chinese character, blanks around", " 运  ", {}, {}},
            {"two Chinese characters", "运放", "%E8%BF%90%E6%94%BE", "%D4%CB%B7%C5"},
            {"one Chinese character and a letter", "运A", "%E8%BF%90A", "%D4%CBA"},
            {"inner blank", "LM 358", "LM%20358", "LM%20358"},
            {"ampersand", "A&B=C", "A%26B%3DC", "A%26B%3DC"},
            {"hash", "LM#358", "LM%23358", "LM%23358"},
            {"question mark", "LM?358", "LM%3F358", "LM%3F358"},
            {"slash and percent", "AD/DA%", "AD%2FDA%25", "AD%2FDA%25"},
            {"empty", "", {}, {}},
            // Characters outside GBK: UTF-8 in a path, GB18030 in a query,
            // never a '?'.
            {"emoji", QStringLiteral(u"LM358\U0001F600"), "LM358%F0%9F%98%80", "LM358%949%FC6"},
            {"CJK extension B", QStringLiteral(u"\U00020000AB"), "%F0%A0%80%80AB", "%952%826AB"},
            {"Hangul", QStringLiteral(u"한국"), "%ED%95%9C%EA%B5%AD", "%836%843%827%F40"},
            {"Arabic", QStringLiteral(u"مرحبا"), "%D9%85%D8%B1%D8%AD%D8%A8%D8%A7",
             "%811%869%811%849%811%845%811%840%811%839"},
            {"euro sign", QStringLiteral(u"LM358\u20AC"), "LM358%E2%82%AC", "LM358%A2%E3"},
            // One character GBK lacks is four bytes long: enough.
            {"one emoji", QStringLiteral(u"\U0001F600"), "%F0%9F%98%80", "%949%FC6"},
        };
        const QStringList sites = {"http://www.ic.net.cn/partsearch/{path}.html", "http://www.hqew.com/ic/{path}.html",
                                   "http://www.dzsc.com/ic/sell_search.html?keyword={query}",
                                   "http://www.zhongfa.net/iclp/iclookup?q={query}",
                                   "http://www.ic37.com/Sell/Search.asp?keyword={query}"};
        for (const Key &k : keys) {
            for (int s = 0; s < sites.size(); ++s) {
                QString address;
                if (!k.inPath.isEmpty()) {
                    address = sites.at(s);
                    address.replace(QLatin1String("{path}"), k.inPath).replace(QLatin1String("{query}"), k.inQuery);
                }
                QTest::addRow("%s, site %d", k.name, s) << k.text << s << address;
            }
        }
        QTest::newRow("the example: LM358 on 维库网")
            << "LM358" << 2 << "http://www.dzsc.com/ic/sell_search.html?keyword=LM358";
    }

    void search()
    {
        QFETCH(QString, key);
        QFETCH(int, site);
        QFETCH(QString, address);

        const LiveSearch::Outcome outcome = LiveSearch().search(key, site);
        if (address.isEmpty()) {
            QCOMPARE(outcome.action, LiveSearch::Outcome::Action::KeyTooShort);
            return;
        }
        QCOMPARE(outcome.action, LiveSearch::Outcome::Action::Load);
        QCOMPARE(outcome.address, address);

        QVERIFY(!outcome.address.contains(QLatin1String("%3F")) || key.contains(u'?'));

        // The key stays one path segment or one query value.
        const QUrl url(outcome.address, QUrl::StrictMode);
        QVERIFY(url.isValid());
        QCOMPARE(url.host(), searchSites().at(site).host);
        QVERIFY(!url.hasFragment());
        if (searchSites().at(site).place == SearchSite::KeyPlace::QueryValue) {
            const QUrlQuery query(url);
            QCOMPARE(query.queryItems().size(), 1);
        } else {
            QVERIFY(!url.hasQuery());
            QCOMPARE(url.path(QUrl::FullyEncoded).count(QLatin1Char('/')), 2);
        }
    }

    void tooShortMessage()
    {
        QCOMPARE(QString::fromUtf8(LiveSearch::kTooShortText), QStringLiteral("关键字长度不能少于3"));
    }

    void noSiteChosen()
    {
        QCOMPARE(LiveSearch().search("LM358", -1).action, LiveSearch::Outcome::Action::NoSite);
        QCOMPARE(LiveSearch().search("LM358", 5).action, LiveSearch::Outcome::Action::NoSite);
        // The key is judged first.
        QCOMPARE(LiveSearch().search("LM", -1).action, LiveSearch::Outcome::Action::KeyTooShort);
    }

    void hostSuffixKeepsEachSiteApart()
    {
        const LiveSearch local(QStringLiteral(".localhost:8123"));
        QCOMPARE(local.search("LM358", 0).address, QStringLiteral("http://www.ic.net.cn.localhost:8123/partsearch/LM358.html"));
        QCOMPARE(local.search("LM358", 4).address,
                 QStringLiteral("http://www.ic37.com.localhost:8123/Sell/Search.asp?keyword=LM358"));
    }

    void siteChange_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("searches");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks only") << " \t " << false;
        QTest::newRow("two bytes") << "LM" << true; // and then refuses the key
        QTest::newRow("model") << "LM358" << true;
    }

    void siteChange()
    {
        QFETCH(QString, key);
        QFETCH(bool, searches);
        QCOMPARE(LiveSearch::searchesOnSiteChange(key), searches);
    }

    void optionBoxes_data()
    {
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("noAnimations");
        QTest::addColumn<bool>("noPictures");
        QTest::addColumn<bool>("noScripts");
        QTest::addColumn<int>("expected");

        using W = WebBrowser;
        const int media = W::DownloadVideos | W::DownloadBGSounds;
        QTest::newRow("start boxes keep the start set")
            << kSearchStartOptions << true << false << true << kSearchStartOptions;
        QTest::newRow("all unchecked") << kSearchStartOptions << false << false << false
                                       << (W::DownloadImages | media);
        QTest::newRow("all checked") << kSearchStartOptions << true << true << true
                                     << (media | W::DontExecuteScripts | W::DontExecuteActiveX);
        QTest::newRow("only pictures blocked") << int(W::DownloadImages | media) << false << true << false << media;
        QTest::newRow("only animations blocked") << int(media) << true << false << false
                                                 << (media | W::DownloadImages | W::DontExecuteActiveX);
        QTest::newRow("only scripts blocked") << int(media) << false << false << true
                                              << (media | W::DownloadImages | W::DontExecuteScripts);
        QTest::newRow("other options stay as they are")
            << int(W::DontExecuteJava) << false << true << false << int(W::DontExecuteJava);
    }

    void optionBoxes()
    {
        QFETCH(int, options);
        QFETCH(bool, noAnimations);
        QFETCH(bool, noPictures);
        QFETCH(bool, noScripts);
        QFETCH(int, expected);

        const SearchOptionBoxes boxes{noAnimations, noPictures, noScripts};
        const std::array<int, 3> steps = searchOptionSteps(options, boxes);
        QCOMPARE(steps[2], expected);
        // One box per step, animations first, then pictures, then scripts.
        const int activeX = WebBrowser::DontExecuteActiveX;
        QCOMPARE(steps[0], (options & ~activeX) | (noAnimations ? activeX : 0));
        QCOMPARE(steps[1] & ~int(WebBrowser::DownloadImages), steps[0] & ~int(WebBrowser::DownloadImages));
        QCOMPARE(steps[2] & ~int(WebBrowser::DontExecuteScripts), steps[1] & ~int(WebBrowser::DontExecuteScripts));
    }

    void startBoxesMatchStartOptions()
    {
        const SearchOptionBoxes start;
        QVERIFY(start.noAnimations);
        QVERIFY(!start.noPictures);
        QVERIFY(start.noScripts);
        QCOMPARE(kSearchStartOptions, 0x2F); // pictures, videos, sounds; no scripts, no plug-ins
    }
};

QTEST_GUILESS_MAIN(TestLiveSearch)
#include "tst_livesearch.moc"
