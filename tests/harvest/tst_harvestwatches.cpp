#include "database.h"
#include "emptyrunwatch.h"
#include "fieldwatch.h"
#include "stallwatch.h"

#include <QtTest>

// The watches over a harvest page: the one for a page that stands still,
// the one for a site that shows something else in place of its results,
// and the one for result blocks that lost their fields.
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
        watch.chainEnded(model(9));
        QVERIFY(!watch.firstPageWithout(model(4)));
        QVERIFY(!watch.firstPageWithout(model(8)));
        QVERIFY(!watch.firstPageWithout(model(5)));

        // Broken by results: a new run has to fill up.
        watch.pageWithResults("M6", true);
        QVERIFY(!watch.firstPageWithout(model(6)));
        QVERIFY(!watch.firstPageWithout(model(7)));
        QVERIFY(watch.firstPageWithout(model(5)));
        // What the store said of each model was asked once.
        QCOMPARE(asked, 8);
    }

    // Without a store that knows the models, a run is judged on the
    // harvest's own models so far: suspicious once it is less likely than
    // one in ten thousand, never before a model had results nor when
    // shorter than the shortest run judged.
    void improbableRun_data()
    {
        QTest::addColumn<int>("withResults");
        QTest::addColumn<int>("without");
        QTest::addColumn<int>("suspectedAt"); // 0: not within 200
        QTest::newRow("none with results yet") << 0 << 5 << 0;
        QTest::newRow("2 with results") << 2 << 0 << 7;
        QTest::newRow("30, 3 of them without") << 27 << 3 << 5;
        QTest::newRow("many with results: the shortest run") << 1000 << 0 << EmptyRunWatch::kShortestRun;
        QTest::newRow("half without") << 50 << 50 << 14;
        QTest::newRow("nearly all without") << 2 << 98 << 0;
    }

    void improbableRun()
    {
        QFETCH(int, withResults);
        QFETCH(int, without);
        QFETCH(int, suspectedAt);
        EmptyRunWatch watch;
        int row = 0;
        for (int i = 0; i < without; ++i) // judged on nothing yet: taken as they come
            QVERIFY(!watch.firstPageWithout(model(++row)));
        watch.chainEnded(model(++row));
        for (int i = 0; i < withResults; ++i)
            watch.pageWithResults(model(++row).model, true);
        QCOMPARE(watch.modelsWithout(), without);
        QCOMPARE(watch.modelsWithResults(), withResults);
        int at = 0;
        std::optional<EmptyRunWatch::Suspicion> s;
        while (!s && at < 200) {
            ++at;
            s = watch.firstPageWithout(model(++row));
        }
        QCOMPARE(s ? at : 0, suspectedAt);
        if (!s)
            return;
        QCOMPARE(s->ground, EmptyRunWatch::Suspicion::Improbable);
        QCOMPARE(s->firstPages, at);
        // Put back with it: the last models without results before it.
        QCOMPARE(s->run.size(), at + std::min(without, int(EmptyRunWatch::kRecentKept)));
        QCOMPARE(s->probe, model(row - at).model); // the last model with results
        // Found what it seemed, the run counts: the next run has to be longer.
        watch.runGenuine(*s);
        int next = 0;
        std::optional<EmptyRunWatch::Suspicion> again;
        while (!again && next < 400) {
            ++next;
            again = watch.firstPageWithout(model(++row));
        }
        QVERIFY2(at == EmptyRunWatch::kShortestRun ? next >= at : next > at, qPrintable(QString::number(next)));
    }

    // Models put back stay in the runs they meet: walked again while the
    // site still withholds its data, they are suspected and put back again,
    // never marked without their rows. A chain cut short by the site (its
    // next page without results, and no results since) is put back with
    // the run that follows it.
    void putBackModelsStayWatched()
    {
        EmptyRunWatch watch;
        watch.pageWithResults("R1", true);
        watch.pageWithResults("R2", true);
        watch.pageWithResults("R2", false);
        watch.chainEnded({2, "R2"});
        std::optional<EmptyRunWatch::Suspicion> s;
        int row = 10;
        while (!s)
            s = watch.firstPageWithout(model(++row));
        QCOMPARE(s->firstPages, 7);
        QCOMPARE(s->run.size(), 8);
        QCOMPARE(s->run.first().model, QByteArray("R2"));
        QCOMPARE(s->run.last().model, model(row).model);
        std::optional<EmptyRunWatch::Suspicion> again;
        for (const ModelQueue::Handed &h : s->run.mid(1)) // walked again, still without results
            again = watch.firstPageWithout(h);
        QVERIFY(again);
        QCOMPARE(again->firstPages, 7);
        QCOMPARE(watch.modelsWithout(), 0);
    }

    // Result blocks that lost a field the store's lines and the run's pages
    // usually hold: the page is held back. Too few blocks, a field seldom
    // there, or nothing to go by yet: not judged.
    void fields_data()
    {
        QTest::addColumn<bool>("storeKnown");
        QTest::addColumn<double>("storeQuantities");
        QTest::addColumn<int>("soundPages");
        QTest::addColumn<QList<int>>("page"); // blocks, links, models, quantities
        QTest::addColumn<int>("changed");     // -1: none
        QTest::newRow("links gone") << true << 1.0 << 0 << QList<int>{20, 0, 20, 20} << int(FieldWatch::SupplierLink);
        QTest::newRow("models gone") << true << 1.0 << 0 << QList<int>{20, 20, 3, 20} << int(FieldWatch::Model);
        QTest::newRow("quantities gone") << true << 1.0 << 0 << QList<int>{20, 20, 20, 2} << int(FieldWatch::Quantity);
        QTest::newRow("a few missing") << true << 1.0 << 0 << QList<int>{20, 15, 18, 14} << -1;
        QTest::newRow("too few blocks") << true << 1.0 << 0 << QList<int>{4, 0, 0, 0} << -1;
        QTest::newRow("quantities seldom there") << true << 0.3 << 0 << QList<int>{20, 20, 20, 0} << -1;
        // Offers that often say "现货" in place of a number: a page that does
        // so throughout is one model's way.
        QTest::newRow("quantities often words") << true << 0.68 << 0 << QList<int>{8, 8, 8, 1} << -1;
        QTest::newRow("a small page without links") << true << 1.0 << 0 << QList<int>{5, 1, 5, 5} << -1;
        QTest::newRow("nothing to go by") << false << 1.0 << 0 << QList<int>{20, 0, 20, 20} << -1;
        QTest::newRow("the run's own pages") << false << 1.0 << 2 << QList<int>{20, 0, 20, 20}
                                             << int(FieldWatch::SupplierLink);
    }

    void fields()
    {
        QFETCH(bool, storeKnown);
        QFETCH(double, storeQuantities);
        QFETCH(int, soundPages);
        QFETCH(QList<int>, page);
        QFETCH(int, changed);
        FieldWatch watch;
        int asked = 0;
        watch.setStoreShares([&]() -> std::optional<FieldWatch::Shares> {
            ++asked;
            if (!storeKnown)
                return std::nullopt;
            return FieldWatch::Shares{1.0, 1.0, storeQuantities};
        });
        for (int i = 0; i < soundPages; ++i)
            QVERIFY(!watch.pageRead({20, 20, 20, 20}));
        const std::optional<FieldWatch::Change> change = watch.pageRead({page[0], page[1], page[2], page[3]});
        QCOMPARE(change ? int(change->field) : -1, changed);
        QCOMPARE(asked, 1);
        if (change) {
            QCOMPARE(change->blocks, page[0]);
            // Held back, the page does not move what is usual.
            QVERIFY(watch.pageRead({page[0], page[1], page[2], page[3]}));
        }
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
