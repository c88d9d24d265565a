/*
 * Checks how a target string or a banner link becomes an opened page. Some tests hand
 * WebPageOpener two lambdas that write each call to a log, so the fallback from the first to the
 * second can be read off without starting a program. The banner test instead sends raw bytes
 * through BannerLink::clickTarget and openWebAddress with the default openers, and reads the
 * outcome from DesktopRecorder. Slots ending in _data supply the rows for the slot of the same
 * name, which Qt Test runs once per row.
 */
#include "bannerlink.h"
#include "gbktext.h"
#include "webpageopener.h"
#include "../common/desktoprecorder.h"

#include <QDir>
#include <QtTest>

class TestWebPageOpener : public QObject
{
    Q_OBJECT

private slots:
    void secondAttemptOnlyAfterFailedFirst_data()
    {
        QTest::addColumn<bool>("firstOpens");
        QTest::addColumn<bool>("secondOpens");
        QTest::addColumn<QStringList>("calls");

        const QString t = QStringLiteral("http://www.zorvex.com.cn/conact.html");
        QTest::newRow("first opens") << true << true << QStringList{"first " + t};
        QTest::newRow("first fails") << false << true << QStringList{"first " + t, "second " + t};
        // The second opener is the last resort: when it fails too, the log still ends after two
        // entries, with no retry.
        QTest::newRow("both fail, silently") << false << false << QStringList{"first " + t, "second " + t};
    }

    void secondAttemptOnlyAfterFailedFirst()
    {
        QFETCH(bool, firstOpens);
        QFETCH(bool, secondOpens);
        QFETCH(QStringList, calls);

        QStringList log;
        // Both lambdas hold references to this row's locals, so the opener must not outlive the
        // function.
        const WebPageOpener opener(
            [&](const QString &target) {
                log << "first " + target;
                return firstOpens;
            },
            [&](const QString &target) {
                log << "second " + target;
                return secondOpens;
            });
        opener.open(QStringLiteral("http://www.zorvex.com.cn/conact.html"));
        // Compared at once, without waiting, so open() has to call its openers before it returns.
        QCOMPARE(log, calls);
    }

    void targetUrl_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QUrl>("url");

        QTest::newRow("web address") << "http://www.zorvex.com.cn/conact.html"
                                     << QUrl("http://www.zorvex.com.cn/conact.html");
        QTest::newRow("absolute path") << "/opt/zorvex/qzic.csv" << QUrl::fromLocalFile("/opt/zorvex/qzic.csv");
        QTest::newRow("relative path") << "qzCmp.csv" << QUrl::fromLocalFile(QDir::current().absoluteFilePath("qzCmp.csv"));
        QTest::newRow("file url") << "file:///tmp/a.csv" << QUrl("file:///tmp/a.csv");
    }

    void targetUrl()
    {
        QFETCH(QString, target);
        QFETCH(QUrl, url);
        QCOMPARE(WebPageOpener::targetUrl(target), url);
    }

    // A banner link from the feed, clicked, as the desktop's programs get
    // it through the program's own openers: the checked address, or nothing;
    // never a local path.
    void bannerLinkAtTheDesktopsDoor_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QString>("opened"); // empty: nothing is opened

        QTest::newRow("plain") << QByteArray("http://ad.example/1") << "http://ad.example/1";
        QTest::newRow("padded") << QByteArray("  http://ad.example/1 ") << "http://ad.example/1";
        QTest::newRow("tabs and line breaks around") << QByteArray("\t\r\nhttp://ad.example/1\r\n")
                                                     << "http://ad.example/1";
        QTest::newRow("padded, climbing out") << QByteArray(" http://x/../../../../etc/passwd")
                                              << "http://x/../../../../etc/passwd";
        // %2e decodes to a plain dot, but the dot segments stay inside the path and the host is
        // still x, so this remains a web address.
        QTest::newRow("encoded dots") << QByteArray("http://x/%2e%2e/%2e%2e/etc/passwd") << "http://x/../../etc/passwd";
        QTest::newRow("inner blank encoded") << QByteArray("http://ad.example/a b") << "http://ad.example/a%20b";
        QTest::newRow("capitals") << QByteArray("HTTPS://AD.EXAMPLE/1") << "https://ad.example/1";
        QTest::newRow("query and fragment") << QByteArray("https://ad.example/?q=1&r=2#top")
                                            << "https://ad.example/?q=1&r=2#top";
        // The link arrives as GBK, two bytes a character, and leaves as percent-encoded UTF-8,
        // three bytes each: 广 becomes %E5%B9%BF.
        QTest::newRow("Chinese path") << Gbk::fromUnicode(QStringLiteral("http://ad.example/广告"))
                                      << "http://ad.example/%E5%B9%BF%E5%91%8A";
        // Only literal blanks are trimmed. This link starts with a percent sign, which cannot
        // begin a scheme, so it is refused.
        QTest::newRow("encoded blank before the scheme") << QByteArray("%20http://ad.example/1") << "";
        QTest::newRow("encoded scheme separator") << QByteArray("http%3A%2F%2Fad.example%2F1") << "";
        QTest::newRow("relative path") << QByteArray("../../../../etc/passwd") << "";
        QTest::newRow("relative name") << QByteArray("ad.example/1") << "";
        QTest::newRow("absolute path") << QByteArray("/etc/passwd") << "";
        QTest::newRow("padded absolute path") << QByteArray("  /etc/passwd ") << "";
        QTest::newRow("host without scheme") << QByteArray("//ad.example/1") << "";
        QTest::newRow("file address") << QByteArray(" file:///etc/passwd") << "";
        QTest::newRow("script") << QByteArray("javascript:alert(1)") << "";
        // A web scheme alone is not enough: with a single slash there is no host part, and in the
        // next row the host is there but empty.
        QTest::newRow("web scheme without host") << QByteArray("http:/etc/passwd") << "";
        QTest::newRow("web scheme, empty host") << QByteArray("http:///etc/passwd") << "";
        QTest::newRow("option") << QByteArray("--help") << "";
        QTest::newRow("blanks only") << QByteArray(" \t ") << "";
    }

    void bannerLinkAtTheDesktopsDoor()
    {
        QFETCH(QByteArray, link);
        QFETCH(QString, opened);
        DesktopRecorder desktop;
        const WebPageOpener opener; // the real one
        const QUrl target = BannerLink::clickTarget(link);
        // An empty target means the link was already refused, so the opener is not asked and the
        // result counts as false.
        QCOMPARE(target.isEmpty() ? false : opener.openWebAddress(target), !opened.isEmpty());
        // A mark after the click, so that a refused link is seen to have
        // started nothing while the mark went through. The two programs run
        // side by side and may record in either order.
        const QString mark = QStringLiteral("http://mark.example/");
        opener.open(mark);
        QStringList expected{mark};
        if (!opened.isEmpty())
            expected << opened;
        expected.sort();
        // The openings are recorded by separate processes, so the comparison is repeated until it
        // holds or times out.
        QTRY_COMPARE(desktop.addresses(), expected);
    }

    // The same door refuses what is not a web address, whoever asks.
    void openWebAddressRefusesOtherAddresses()
    {
        QStringList log;
        // The comma operator logs the target, then yields the result. With the first opener
        // failing, every target let through leaves two entries.
        const WebPageOpener opener([&](const QString &t) { return log << t, false; },
                                   [&](const QString &t) { return log << t, true; });
        QVERIFY(!opener.openWebAddress(QUrl::fromLocalFile(QStringLiteral("/etc/passwd"))));
        QVERIFY(!opener.openWebAddress(QUrl(QStringLiteral("javascript:alert(1)"))));
        QVERIFY(!opener.openWebAddress(QUrl(QStringLiteral("etc/passwd"))));
        QVERIFY(!opener.openWebAddress(QUrl()));
        // Checked before the accepted address below, while an empty log still proves that none of
        // the four refusals reached an opener.
        QVERIFY(log.isEmpty());
        QVERIFY(opener.openWebAddress(QUrl(QStringLiteral("https://ad.example/1"))));
        QCOMPARE(log, (QStringList{"https://ad.example/1", "https://ad.example/1"}));
    }
};

// The Q_OBJECT class is defined in this source file, so the moc output must be included after it,
// or its meta-object code would be missing at link time.
QTEST_MAIN(TestWebPageOpener)
#include "tst_webpageopener.moc"
