#include "harvestcontroller.h"
#include "harvestwords.h"
#include "harvestpace.h"
#include "siterefusal.h"

#include <QtTest>

#include <deque>
#include <random>

// The waits and the pace of a harvest that the site pushes back on, and how
// they read to the user.
class TestHarvestPace : public QObject
{
    Q_OBJECT

private slots:
    void retryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        // A real wait is at least 0, even for a past date, so -1 is free to mean an empty result.
        QTest::addColumn<qint64>("expected"); // -1: not a Retry-After value

        QTest::newRow("seconds") << QByteArray("4") << qint64(4000);
        QTest::newRow("blanks around") << QByteArray("  120 ") << qint64(120000);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        // 7200 seconds would be 7200000 ms, so the cap of 1800000 applies; dates further ahead
        // than that are cut the same way.
        QTest::newRow("capped at 30 minutes") << QByteArray("7200") << qint64(1800000);
        // Twenty digits overflow a 64-bit integer, yet the value must count as a very long wait
        // and not as unreadable.
        QTest::newRow("too long to read") << QByteArray("99999999999999999999") << qint64(1800000);
        QTest::newRow("imf date") << QByteArray("Mon, 14 Dec 2026 12:00:30 GMT") << qint64(30000);
        QTest::newRow("rfc 850 date") << QByteArray("Monday, 14-Dec-26 12:01:00 GMT") << qint64(60000);
        QTest::newRow("asctime date") << QByteArray("Mon Dec 14 12:00:05 2026") << qint64(5000);
        QTest::newRow("date gone by") << QByteArray("Mon, 14 Dec 2026 11:00:00 GMT") << qint64(0);
        QTest::newRow("date far off") << QByteArray("Tue, 15 Dec 2026 12:00:00 GMT") << qint64(1800000);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
        QTest::newRow("words") << QByteArray("soon") << qint64(-1);
        QTest::newRow("empty") << QByteArray("") << qint64(-1);
        QTest::newRow("date without zone") << QByteArray("Mon, 14 Dec 2026 12:00:30") << qint64(-1);
    }

    void retryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        // The clock is passed in and fixed in UTC, so date rows give the same difference on any
        // machine: 12:00:30 less 12:00:00 is 30000 ms.
        const QDateTime now(QDate(2026, 12, 14), QTime(12, 0, 0), QTimeZone::utc());
        const std::optional<qint64> wait = RetryAfter::parse(value, now);
        if (expected < 0) {
            QVERIFY2(!wait, qPrintable(QString::number(wait.value_or(0))));
        } else {
            // A failed QVERIFY returns from the slot, so the dereference below never touches an
            // empty optional.
            QVERIFY(wait);
            QCOMPARE(*wait, expected);
        }
    }

    void retryWaitGrowsToTenMinutesAndStartsOver()
    {
        RetryWait wait;
        QList<qint64> waits;
        for (int i = 0; i < 10; ++i)
            waits << wait.next();
        // The wait doubles from 5 seconds; 320000 would become 640000, so it stops at 600000 and
        // stays there. Capped waits still count in waits().
        QCOMPARE(waits, (QList<qint64>{5000, 10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000, 600000}));
        QCOMPARE(wait.waits(), 10);
        wait.reset();
        QCOMPARE(wait.next(), qint64(5000));
    }

    // A site that counts requests and let the harvest in only after a
    // longer wait is first asked after that wait the next time (up to a
    // bound); other waits, and one answered at once, leave the first wait.
    void retryWaitStartsWithTheWaitACountingSiteNeeded_data()
    {
        QTest::addColumn<int>("waitsTaken");
        QTest::addColumn<bool>("counted");
        QTest::addColumn<qint64>("nextFirst");
        QTest::newRow("answered after the first wait") << 1 << true << qint64(5000);
        QTest::newRow("after the second") << 2 << true << qint64(10000);
        QTest::newRow("after the third") << 3 << true << qint64(20000);
        QTest::newRow("long after") << 7 << true << RetryWait::kLongestFirstMs;
        QTest::newRow("a wait not for the count") << 3 << false << qint64(5000);
    }

    void retryWaitStartsWithTheWaitACountingSiteNeeded()
    {
        QFETCH(int, waitsTaken);
        QFETCH(bool, counted);
        QFETCH(qint64, nextFirst);
        RetryWait wait;
        for (int i = 0; i < waitsTaken; ++i)
            wait.next();
        wait.answered(counted);
        QCOMPARE(wait.waits(), 0);
        QCOMPARE(wait.firstMs(), nextFirst);
        QCOMPARE(wait.next(), nextFirst);
        // Answered at the first wait: the first wait stays.
        wait.answered(counted);
        QCOMPARE(wait.next(), nextFirst);
        QCOMPARE(wait.next(), std::min(2 * nextFirst, RetryWait::kLongestMs));
        wait.reset();
        QCOMPARE(wait.next(), RetryWait::kFirstMs);
    }

    // A refusal with the site's own Retry-After eases the interval and the
    // good pages afterwards take it back to the setting.
    void paceEasesAfterNamedWaitsAndRelaxesOverGoodPages()
    {
        PagePace pace;
        QCOMPARE(pace.intervalMs(), 0);
        pace.pageLoaded(0);
        QCOMPARE(pace.intervalMs(), 0);

        QList<int> eased;
        for (int i = 0; i < 6; ++i) {
            pace.refused(1000 * i, false);
            eased << pace.intervalMs();
        }
        QCOMPARE(eased, (QList<int>{1000, 2000, 4000, 8000, 10000, 10000}));
        QCOMPARE(pace.floorMs(), 0);

        // Each good page takes a fifth off, down to no wait at all.
        qint64 now = 10000;
        pace.pageLoaded(now);
        QCOMPARE(pace.intervalMs(), 8000);
        int pages = 1;
        while (pace.intervalMs() > 0 && pages < 100) {
            const int before = pace.intervalMs();
            now += before;
            pace.pageLoaded(now);
            QVERIFY(pace.intervalMs() < before);
            ++pages;
        }
        QCOMPARE(pace.intervalMs(), 0);
        QVERIFY2(pages > 10 && pages < 30, qPrintable(QString::number(pages)));
    }

    // Without a Retry-After the site refused the pace: the interval jumps at
    // once, and good pages bring it back only to the spacing refused (the
    // interval in force, or the pages' own time where slower) plus the margin.
    void paceStaysBelowTheRefusedPace()
    {
        PagePace pace;
        qint64 now = 0;
        for (int i = 0; i < 8; ++i) { // a page every 400 ms, no interval
            now += 400;
            pace.pageLoaded(now);
            QCOMPARE(pace.intervalMs(), 0);
        }
        QCOMPARE(pace.floorMs(), 0);
        pace.refused(now + 400);
        QCOMPARE(pace.floorMs(), 460);
        QCOMPARE(pace.intervalMs(), 1000);
        for (int i = 0; i < 20; ++i)
            pace.pageLoaded(now += pace.intervalMs());
        QCOMPARE(pace.intervalMs(), 460);

        // Refused again above the floor, right after its first page: the
        // interval in force was too fast.
        pace.refused(now += 460);
        QCOMPARE(pace.floorMs(), 529);
        QCOMPARE(pace.intervalMs(), 1000);

        // A wait the site names moves no floor.
        pace.refused(now += 1000, false);
        QCOMPARE(pace.floorMs(), 529);
        QCOMPARE(pace.intervalMs(), 2000);

        // The floor comes down by a small step per long run of good pages
        // only, and the interval follows it.
        QList<int> floors;
        for (int i = 1; i <= 3 * PagePace::kLowerAfterPages; ++i) {
            pace.pageLoaded(now += pace.intervalMs());
            QVERIFY(pace.intervalMs() >= pace.floorMs());
            if (i % PagePace::kLowerAfterPages == 0)
                floors << pace.floorMs();
        }
        QCOMPARE(floors, (QList<int>{514, 499, 485}));
        QCOMPARE(pace.intervalMs(), 485);
    }

    // A probe below the floor that the site refuses again makes the next
    // one wait twice as long, up to a bound; a refusal above a floor set
    // (the floor not lowered since) is no probe's.
    void probesRefusedComeRarer()
    {
        PagePace pace;
        qint64 now = 0;
        for (int i = 0; i < 8; ++i)
            pace.pageLoaded(now += 400);
        pace.refused(now += 400);
        QCOMPARE(pace.lowerAfterPages(), PagePace::kLowerAfterPages);
        // Refused before the floor came down: no probe went too far.
        for (int i = 0; i < 10; ++i)
            pace.pageLoaded(now += pace.intervalMs());
        pace.refused(now += pace.intervalMs());
        QCOMPARE(pace.lowerAfterPages(), PagePace::kLowerAfterPages);

        QList<int> after;
        for (int probe = 0; probe < 6; ++probe) {
            const int floor = pace.floorMs();
            int pages = 0;
            while (pace.floorMs() >= floor) {
                pace.pageLoaded(now += pace.intervalMs());
                ++pages;
            }
            QVERIFY2(pages >= after.value(after.size() - 1, 0), QByteArray::number(pages).constData());
            pace.refused(now += pace.intervalMs()); // the probe is refused
            after << pace.lowerAfterPages();
        }
        QCOMPARE(after, (QList<int>{80, 160, 320, 640, 640, 640}));
        QCOMPARE(PagePace::kLongestLowerAfterPages, 640);
    }

    // Pages without results never speed the harvest up: they leave the
    // eased interval as it is, and a long run of them goes no faster than
    // the pages with results before it.
    void emptyPagesNeverRaiseThePace()
    {
        PagePace pace;
        qint64 now = 0;
        for (int i = 0; i < 8; ++i) // pages with results every 300 ms
            pace.pageLoaded(now += 300);
        QCOMPARE(pace.intervalMs(), 0);
        // The chain ends of a round of pages at once go at their own pace.
        for (int i = 0; i < PagePace::kFreeEmptyPages - 1; ++i) {
            pace.pageLoaded(now += 20, false);
            QCOMPARE(pace.intervalMs(), 0);
        }
        pace.pageLoaded(now += 20, false);
        QCOMPARE(pace.intervalMs(), 300);
        for (int i = 0; i < 50; ++i)
            pace.pageLoaded(now += pace.intervalMs(), false);
        QCOMPARE(pace.intervalMs(), 300);
        // A page with results ends the run.
        pace.pageLoaded(now += 300);
        QCOMPARE(pace.intervalMs(), 0);

        // After a refusal the interval shrinks with pages with results only.
        pace.refused(now += 300, false);
        QCOMPARE(pace.intervalMs(), 1000);
        for (int i = 0; i < 30; ++i)
            pace.pageLoaded(now += pace.intervalMs(), false);
        QCOMPARE(pace.intervalMs(), 1000);
        pace.pageLoaded(now += pace.intervalMs());
        QCOMPARE(pace.intervalMs(), 800);
    }

    // A run of pages the site withheld its data from is a refusal of the
    // pace found late: its floor grows by half each time at least, so that
    // a few such runs reach a pace the site accepts.
    void withheldDataRaisesTheFloorQuickly()
    {
        PagePace pace;
        qint64 now = 0;
        for (int i = 0; i < 8; ++i)
            pace.pageLoaded(now += 50, false);
        pace.refused(now += 50, PagePace::Refusal::Withheld);
        QCOMPARE(pace.floorMs(), 57);
        QList<int> floors;
        for (int round = 0; round < 4; ++round) {
            while (pace.intervalMs() > pace.floorMs()) // back to the floor
                pace.pageLoaded(now += pace.intervalMs());
            for (int i = 0; i < PagePace::kSpacingPages; ++i)
                pace.pageLoaded(now += pace.intervalMs(), false);
            pace.refused(now += pace.intervalMs(), PagePace::Refusal::Withheld);
            floors << pace.floorMs();
        }
        QCOMPARE(floors, (QList<int>{85, 127, 190, 285}));
        // Asked again while it waits, the site tells nothing of the pace.
        pace.refused(now += 1000, PagePace::Refusal::Wait);
        QCOMPARE(pace.floorMs(), 285);
    }

    void paceNeverGoesBelowTheSetting()
    {
        PagePace pace;
        pace.setMinimumMs(1500);
        QCOMPARE(pace.intervalMs(), 1500);
        qint64 now = 0;
        for (int i = 0; i < 50; ++i) {
            pace.pageLoaded(now += 1500);
            QCOMPARE(pace.intervalMs(), 1500);
        }
        pace.refused(now += 1500);
        QCOMPARE(pace.intervalMs(), 3000);
        QCOMPARE(pace.floorMs(), 1725);
        // The floor comes down below the setting; the interval does not.
        for (int i = 0; i < 400; ++i) {
            pace.pageLoaded(now += pace.intervalMs());
            QVERIFY(pace.intervalMs() >= 1500);
        }
        QVERIFY(pace.floorMs() < 1500);
        QCOMPARE(pace.intervalMs(), 1500);

        // A setting above the eased ceiling holds through refusals.
        pace.setMinimumMs(20000);
        pace.refused(now += 20000, false);
        QCOMPARE(pace.intervalMs(), 20000);
        pace.setMinimumMs(999999);
        QCOMPARE(pace.minimumMs(), PagePace::kLongestSettingMs);
        pace.setMinimumMs(-5);
        QCOMPARE(pace.minimumMs(), 0);
    }

    // A harvest of one page at a time against a site that refuses a request
    // when `limit` requests it let through (or, stricter, any requests at
    // all) already fall in the `windowMs` before it, on a simulated clock: each page takes `loadMs`; a refused
    // page is asked again the way SitePushback does (a light request at once
    // for the Retry-After, then RetryWait's wait and a light request until
    // the site answers, then the page, paced). After the first minute few
    // requests are refused and the pages come at nearly the site's rate (or
    // the setting's, where slower).
    void paceFindsTheSitesRate_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("windowMs");
        QTest::addColumn<int>("loadMs");
        QTest::addColumn<int>("settingMs");
        QTest::addColumn<bool>("countsRefused"); // the refused requests count in the site's window too

        QTest::newRow("0.5/s") << 5 << 10000 << 300 << 0 << false;
        QTest::newRow("2/s") << 20 << 10000 << 200 << 0 << false;
        QTest::newRow("0.2/s") << 6 << 30000 << 300 << 0 << false;
        QTest::newRow("2/s, slow pages") << 20 << 10000 << 450 << 0 << false;
        QTest::newRow("0.5/s, setting below") << 5 << 10000 << 300 << 1200 << false;
        QTest::newRow("0.5/s, setting above") << 5 << 10000 << 300 << 2500 << false;
        QTest::newRow("0.5/s, refused ones count") << 5 << 10000 << 300 << 0 << true;
        QTest::newRow("2/s, refused ones count") << 20 << 10000 << 200 << 0 << true;
        QTest::newRow("0.2/s over 30 s, refused ones count") << 6 << 30000 << 300 << 0 << true;
    }

    void paceFindsTheSitesRate()
    {
        QFETCH(int, limit);
        QFETCH(int, windowMs);
        QFETCH(int, loadMs);
        QFETCH(int, settingMs);
        QFETCH(bool, countsRefused);
        constexpr qint64 kFirstMinuteMs = 60000;
        constexpr qint64 kRunMs = 30 * 60000;

        std::deque<qint64> letThrough;
        int requests = 0;
        int refusedRequests = 0;
        auto ask = [&](qint64 at) {
            while (!letThrough.empty() && letThrough.front() <= at - windowMs)
                letThrough.pop_front();
            const bool answered = int(letThrough.size()) < limit;
            if (answered || countsRefused)
                letThrough.push_back(at);
            if (at >= kFirstMinuteMs) {
                ++requests;
                refusedRequests += answered ? 0 : 1;
            }
            return answered;
        };

        PagePace pace;
        pace.setMinimumMs(settingMs);
        RetryWait retryWait;
        qint64 now = 0;
        qint64 lastLoad = -1000000;
        int pages = 0;
        bool namedNoWait = false;
        // Pages take a little longer now and then, as real ones do.
        std::minstd_rand jitter(7);
        while (now < kRunMs) {
            const qint64 at = std::max(now, lastLoad + pace.intervalMs());
            lastLoad = at;
            now = at + loadMs + qint64(jitter() % (loadMs / 2 + 1));
            if (ask(at)) {
                pace.pageLoaded(now);
                retryWait.answered(true);
                if (at >= kFirstMinuteMs)
                    ++pages;
            } else {
                pace.refused(now);
                // The light request that reads the wait goes once: the
                // site named none.
                if (!namedNoWait)
                    ask(now);
                namedNoWait = true;
                do
                    now += retryWait.next();
                while (!ask(now) && (pace.refused(now, false), true));
                lastLoad = now; // the light request that was answered
            }
            QVERIFY(pace.intervalMs() >= settingMs);
        }
        const double siteRate = limit * 1000.0 / windowMs;
        const double ownRate = settingMs > 0 ? 1000.0 / std::max(settingMs, loadMs) : 1000.0 / loadMs;
        const double rate = pages * 1000.0 / (kRunMs - kFirstMinuteMs);
        const double refusedShare = double(refusedRequests) / requests;
        const QByteArray figures = QByteArray::number(rate) + " pages/s, " + QByteArray::number(refusedShare * 100)
                                   + " % refused, floor " + QByteArray::number(pace.floorMs());
        qDebug("%s", figures.constData());
        QVERIFY2(refusedShare <= 0.02, figures.constData());
        QVERIFY2(rate >= 0.8 * std::min(siteRate, ownRate), figures.constData());
    }

    void reasons_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("expected");

        QTest::newRow("429") << int(SiteRefusal::HttpStatus) << 429 << QString()
                             << QStringLiteral("网站返回 429（请求过多）");
        QTest::newRow("503") << int(SiteRefusal::HttpStatus) << 503 << QString()
                             << QStringLiteral("网站返回 503（服务暂不可用）");
        QTest::newRow("403") << int(SiteRefusal::HttpStatus) << 403 << QString()
                             << QStringLiteral("网站返回 403（拒绝访问）");
        // 451 and 599 have no wording of their own, so they show the fallback for their class
        // along with the number.
        QTest::newRow("other 4xx") << int(SiteRefusal::HttpStatus) << 451 << QString()
                                   << QStringLiteral("网站返回 451（请求被拒绝）");
        QTest::newRow("other 5xx") << int(SiteRefusal::HttpStatus) << 599 << QString()
                                   << QStringLiteral("网站返回 599（服务器出错）");
        QTest::newRow("unreachable") << int(SiteRefusal::Unreachable) << 0 << QStringLiteral("连接被拒绝")
                                     << QStringLiteral("无法连接网站（连接被拒绝）");
        QTest::newRow("redirected") << int(SiteRefusal::Redirected) << 0 << QString()
                                    << QStringLiteral("网站要求验证");
        QTest::newRow("suspected") << int(SiteRefusal::Suspected) << 0 << QString()
                                   << QStringLiteral("网站可能要求验证或已改版");
    }

    void reasons()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(QString, expected);
        SiteRefusal refusal;
        refusal.kind = SiteRefusal::Kind(kind);
        refusal.status = status;
        refusal.detail = detail;
        QCOMPARE(HarvestWords::refusalReason(refusal), expected);
        // Sent elsewhere, a page that looks like a check, or a site that
        // does not let this visitor in: a person may have to pass a check.
        const bool notLetIn = refusal.kind == SiteRefusal::HttpStatus && (status == 401 || status == 403 || status == 407);
        QCOMPARE(refusal.mayWantVerification(),
                 refusal.kind == SiteRefusal::Redirected || refusal.kind == SiteRefusal::Suspected || notLetIn);
    }

    void pauseLines()
    {
        HarvestPause pause;
        pause.refusal.kind = SiteRefusal::HttpStatus;
        pause.refusal.status = 429;
        pause.model = "LM358";
        pause.waitMs = 4000;
        pause.retryAt = QDateTime(QDate(2026, 12, 14), QTime(12, 0, 4));
        QCOMPARE(HarvestWords::pauseLine(pause), QStringLiteral("采集暂停：网站返回 429（请求过多）；12:00:04 再试（4 秒后），型号：LM358"));
        // Counted down: the wait as it stands, a part of a second a whole
        // one; over, the site is being asked.
        const QDateTime start(QDate(2026, 12, 14), QTime(12, 0, 0));
        QCOMPARE(HarvestWords::pauseLine(pause.leftAt(start.addMSecs(1500))),
                 QStringLiteral("采集暂停：网站返回 429（请求过多）；12:00:04 再试（3 秒后），型号：LM358"));
        QCOMPARE(HarvestWords::pauseLine(pause.leftAt(start.addMSecs(3001))),
                 QStringLiteral("采集暂停：网站返回 429（请求过多）；12:00:04 再试（1 秒后），型号：LM358"));
        QCOMPARE(HarvestWords::pauseLine(pause.leftAt(start.addSecs(9))),
                 QStringLiteral("采集暂停：网站返回 429（请求过多）；正在再试，型号：LM358"));
        QCOMPARE(HarvestWords::resumedLine(16400), QStringLiteral("采集继续：网站已恢复应答（暂停了 17 秒）"));
        QCOMPARE(HarvestWords::duration(0), QStringLiteral("0 秒"));
        QCOMPARE(HarvestWords::duration(600000), QStringLiteral("10 分钟"));
        QCOMPARE(HarvestWords::duration(125000), QStringLiteral("2 分 5 秒"));
        QVERIFY(HarvestWords::passedOverLine("NE555").startsWith(QStringLiteral("本轮跳过型号：NE555")));
    }
};

// Runs the slots under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestHarvestPace)
#include "tst_harvestpace.moc"
