#include "database.h"
#include "emptyrunwatch.h"
#include "stallwatch.h"

#include <QtTest>

// The two watches over a harvest page: the one for a page that stands
// still, and the one for a site that shows something else in place of its
// results.
class TestHarvestWatches : public QObject
{
    Q_OBJECT

    static ModelQueue::Handed model(int row) { return {row, QByteArray("M") + QByteArray::number(row)}; }

private slots:
    // Twenty ticks without progress wait, the 21st asks for a reload; while
    // the queue waits for other harvests it is asked every other tick; a
    // read in progress is not a stall until it passes its own limit.
    void stallWatch()
    {
        StallWatch watch;
        for (int i = 0; i < StallWatch::kLimit; ++i)
            QCOMPARE(watch.tick(false, false), StallWatch::Step::None);
        QCOMPARE(watch.tick(false, false), StallWatch::Step::Reload);
        QCOMPARE(watch.idleTicks(), 0);
        watch.tick(false, false);
        watch.progressed();
        QCOMPARE(watch.idleTicks(), 0);

        QCOMPARE(watch.tick(false, true), StallWatch::Step::None);
        QCOMPARE(watch.tick(false, true), StallWatch::Step::Reload);

        watch.readStarted();
        for (int i = 0; i < StallWatch::kReadLimit; ++i)
            QCOMPARE(watch.tick(true, false), StallWatch::Step::None);
        QCOMPARE(watch.idleTicks(), 0); // reading is not idling
        QCOMPARE(watch.tick(true, false), StallWatch::Step::ReadHung);
        watch.readStarted();
        QCOMPARE(watch.tick(true, false), StallWatch::Step::None);
    }

    // A run of first pages without results is suspicious only when the
    // store holds stock of most of its models; the models it put back are
    // what they seem the next time; a first page with results, or a chain
    // that ran out after its first page, breaks the run.
    void emptyRun()
    {
        EmptyRunWatch watch;
        QSet<QByteArray> stocked{"M1", "M2", "M3", "M5", "M6", "M7"};
        int asked = 0;
        watch.setStockCheck([&](const QByteArray &m) {
            ++asked;
            return stocked.contains(m);
        });
        watch.setLimit(3);
        QVERIFY(!watch.firstPageWithout(model(1)));
        QVERIFY(!watch.firstPageWithout(model(2)));
        const std::optional<EmptyRunWatch::Suspicion> s = watch.firstPageWithout(model(3));
        QVERIFY(s);
        QCOMPARE(s->run.size(), 3);
        QCOMPARE(s->run.last().model, QByteArray("M3"));
        QCOMPARE(s->holding, 3);

        // Put back once and still without results: not suspected again.
        QVERIFY(!watch.firstPageWithout(model(1)));
        QVERIFY(!watch.firstPageWithout(model(2)));
        QVERIFY(!watch.firstPageWithout(model(3)));
        QVERIFY(!watch.firstPageWithout(model(5)));

        // Most of the run without stock: taken as it comes.
        watch.chainEnded();
        QVERIFY(!watch.firstPageWithout(model(4)));
        QVERIFY(!watch.firstPageWithout(model(8)));
        QVERIFY(!watch.firstPageWithout(model(5)));

        // Broken by results: a new run has to fill up.
        watch.firstPageWithResults("M6");
        QVERIFY(!watch.firstPageWithout(model(6)));
        QVERIFY(!watch.firstPageWithout(model(7)));
        QVERIFY(watch.firstPageWithout(model(5)));
        // What the store said of each model was asked once.
        QCOMPARE(asked, 8);
    }

    void emptyRunOffOrUnknown()
    {
        EmptyRunWatch watch;
        watch.setLimit(1);
        QVERIFY(!watch.firstPageWithout(model(1))); // no stock check: off
        watch.setStockCheck([](const QByteArray &) -> bool { throw DbError(QStringLiteral("gone")); });
        QVERIFY(!watch.firstPageWithout(model(2))); // the store cannot tell: taken as it comes
        watch.setStockCheck([](const QByteArray &) { return true; });
        watch.setLimit(0);
        QVERIFY(!watch.firstPageWithout(model(3)));
        watch.setLimit(1);
        QVERIFY(!watch.firstPageWithout({4, QByteArray(" ")})); // a blank model
        QVERIFY(watch.firstPageWithout(model(5)));
    }
};

QTEST_GUILESS_MAIN(TestHarvestWatches)

#include "tst_harvestwatches.moc"
