#include "navigationpacer.h"

#include <QtTest>

// Link clicks are spaced so that no more than the limit fall in any window.
class TestNavigationPacer : public QObject
{
    Q_OBJECT

private slots:
    void reserve_data()
    {
        QTest::addColumn<QList<qint64>>("wanted");
        QTest::addColumn<QList<qint64>>("granted");
        // Limit 3 in 100 ms.
        QTest::newRow("slow clicks go at once") << QList<qint64>{0, 200, 400, 600} << QList<qint64>{0, 200, 400, 600};
        QTest::newRow("a burst waits for the window")
            << QList<qint64>{0, 0, 0, 10, 50, 60, 150, 1000} << QList<qint64>{0, 0, 0, 100, 100, 100, 200, 1000};
        QTest::newRow("steady fast clicks") << QList<qint64>{0, 20, 40, 60, 80, 100, 120}
                                            << QList<qint64>{0, 20, 40, 100, 120, 140, 200};
    }

    void reserve()
    {
        QFETCH(QList<qint64>, wanted);
        QFETCH(QList<qint64>, granted);
        NavigationPacer pacer(3, 100);
        QList<qint64> got;
        for (qint64 t : wanted) {
            // Asked first, the pacer tells whether this click would wait.
            const bool waits = pacer.wouldWait(t);
            got << pacer.reserve(t);
            QCOMPARE(waits, got.last() > t);
        }
        QCOMPARE(got, granted);
        // Never more than three in any 100 ms.
        for (int i = 3; i < got.size(); ++i)
            QVERIFY(got.at(i) - got.at(i - 3) >= 100);
    }

    // With a least interval, navigations and clicks alike start that far
    // apart; the click limit still holds on top of it.
    void interval()
    {
        NavigationPacer pacer(3, 100);
        pacer.setIntervalMs(40);
        QCOMPARE(pacer.reserveLoad(0), qint64(0));
        QVERIFY(pacer.wouldWait(10));
        QCOMPARE(pacer.reserve(10), qint64(40));   // a click after a navigation
        QCOMPARE(pacer.reserveLoad(45), qint64(80)); // a navigation after a click
        QCOMPARE(pacer.reserve(200), qint64(200));
        QVERIFY(!pacer.wouldWait(240));
        QCOMPARE(pacer.reserve(240), qint64(240));
        QCOMPARE(pacer.reserve(241), qint64(280));
        // Below the interval, the fourth click in 100 ms waits for the window.
        pacer.setIntervalMs(1);
        QCOMPARE(pacer.reserve(281), qint64(300));
        pacer.setIntervalMs(0);
        QCOMPARE(pacer.reserveLoad(301), qint64(301));
        QVERIFY(pacer.wouldWait(339)); // the clicks' window alone
        QVERIFY(!pacer.wouldWait(340));
    }

    // Pages of one harvest share the least interval: a load of either
    // spaces the other's; the click limit stays each page's own.
    void sharedInterval()
    {
        NavigationPacer first(2, 1000);
        NavigationPacer second(2, 1000);
        second.shareIntervalWith(first);
        first.setIntervalMs(50);
        QCOMPARE(second.intervalMs(), qint64(50));
        QCOMPARE(first.reserveLoad(0), qint64(0));
        QCOMPARE(second.reserveLoad(10), qint64(50));
        QCOMPARE(first.reserve(20), qint64(100));
        QCOMPARE(second.reserve(200), qint64(200));
        second.setIntervalMs(0);
        QCOMPARE(first.intervalMs(), qint64(0));
        // The second page's clicks fill its own window, not the first's.
        QCOMPARE(second.reserve(300), qint64(300));
        QCOMPARE(second.reserve(301), qint64(1200));
        QCOMPARE(first.reserve(302), qint64(302));
    }

    // A request of the site's outside the pages (a light one) counts as a
    // load for every page that shares the interval; one before the last
    // load moves nothing.
    void lightRequestSpacesTheNextLoad()
    {
        NavigationPacer first;
        NavigationPacer second;
        second.shareIntervalWith(first);
        first.setIntervalMs(1000);
        QCOMPARE(first.reserveLoad(0), qint64(0));
        first.noteRequest(5000);
        QVERIFY(second.wouldWait(5500));
        QCOMPARE(second.reserveLoad(5500), qint64(6000));
        first.noteRequest(5800); // before the load booked
        QCOMPARE(first.reserveLoad(6100), qint64(7000));
    }

    // A load booked in place of one still waiting for its turn (a reload of
    // a page that stands in line) keeps that turn: it is not put behind the
    // other pages' loads booked meanwhile. Once the turn has come, the next
    // load is booked anew.
    void loadInPlaceOfAWaitingOneKeepsItsTurn()
    {
        NavigationPacer first, second, third;
        second.shareIntervalWith(first);
        third.shareIntervalWith(first);
        first.setIntervalMs(1000);
        QCOMPARE(first.reserveLoad(0), qint64(0));
        QCOMPARE(second.reserveLoad(0), qint64(1000));
        QCOMPARE(third.reserveLoad(0), qint64(2000));
        QCOMPARE(first.reserve(100), qint64(3000)); // the first page's "下一页"
        // The third page asks again while it waits: same turn, every time.
        QCOMPARE(third.reserveLoad(500), qint64(2000));
        QCOMPARE(third.reserveLoad(1999), qint64(2000));
        QCOMPARE(second.reserveLoad(1000), qint64(4000)); // its turn came: booked anew
        QCOMPARE(third.reserveLoad(2000), qint64(5000));
    }
};

QTEST_GUILESS_MAIN(TestNavigationPacer)
#include "tst_navigationpacer.moc"
