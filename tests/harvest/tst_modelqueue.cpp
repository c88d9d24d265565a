#include "../common/teststores.h"
#include "base64.h"
#include "database.h"
#include "gbktext.h"
#include "modelqueue.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// An empty queue: a new file, or the test's server database emptied.
struct Queue
{
    QTemporaryDir dir;
    Database db;
    DbQuery scratch{db};
    ModelQueue queue{scratch, QStringLiteral("first")};

    explicit Queue(const StoreLocation &server)
    {
        if (!server.isPostgres()) {
            db.create(dir.filePath(QString::fromLatin1(Database::kFileName)));
            return;
        }
        db.open(server);
        db.run(QStringLiteral("truncate hqmodel restart identity"));
    }

    // Stores a row as it is: `text` is the stored (Base64) text.
    void addRow(const QByteArray &text, const QVariant &runed = 0)
    {
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, ?)"));
        insert.execute({textValue(text), runed});
    }
    void addModel(const QByteArray &model, const QVariant &runed = 0) { addRow(Base64::encode(model), runed); }

    // The flags in natural order, "null" for a null flag. Without the order
    // the engine may answer from the index on Runed, sorted by flag.
    QStringList flags()
    {
        QSqlQuery q(db.connection());
        if (!q.exec(QStringLiteral("select Runed from hqmodel order by ") + TestStores::naturalOrder(db)))
            qFatal("cannot read hqmodel");
        QStringList result;
        while (q.next())
            result << (q.value(0).isNull() ? QStringLiteral("null") : q.value(0).toString());
        return result;
    }
};

} // namespace

// Another harvest on the same team store, with its own connection.
struct OtherHarvest
{
    Database db;
    DbQuery scratch{db};
    ModelQueue queue;

    OtherHarvest(const StoreLocation &server, const QString &name)
        : db(name), queue(scratch, name)
    {
        db.open(server);
    }
};

class TestModelQueue : public QObject
{
    Q_OBJECT

public:
    explicit TestModelQueue(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    StoreLocation m_server; // unset for SQLite
    std::unique_ptr<Queue> m_q;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }
    static StoreLocation newServerStore()
    {
        const StoreLocation location = TestStores::server().location(TestStores::server().createDatabase());
        Database db(QStringLiteral("setup"));
        db.create(location);
        return location;
    }

private slots:
    void initTestCase()
    {
        if (onServer())
            m_server = newServerStore();
    }
    void init() { m_q = std::make_unique<Queue>(m_server); }
    void cleanup() { m_q.reset(); }

    void oneRowCycles()
    {
        Queue &q = *m_q;
        q.addModel("LM358");
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(q.queue.NextModel(), QByteArray("LM358"));
            QCOMPARE(q.flags(), QStringList{"0"});
            q.queue.MarkModelRun("LM358");
            QCOMPARE(q.flags(), QStringList{"1"});
        }
    }

    // Natural order is insertion order, not the order of the texts.
    void cycleRestartsWithTheFirstRow()
    {
        Queue &q = *m_q;
        for (const QByteArray model : {"ZXM61", "AD620", "NE555"})
            q.addModel(model);
        for (const QByteArray model : {"ZXM61", "AD620", "NE555"}) {
            QCOMPARE(q.queue.NextModel(), model);
            q.queue.MarkModelRun(model);
        }
        QCOMPARE(q.flags(), (QStringList{"1", "1", "1"}));
        QCOMPARE(q.queue.NextModel(), QByteArray("ZXM61"));
        QCOMPARE(q.flags(), (QStringList{"0", "0", "0"}));
    }

    // A restarted program goes on with the first unmarked row; a null flag
    // is not offered until the reset turns it into 0.
    void marksAndNullFlagsSkipped()
    {
        Queue &q = *m_q;
        q.addModel("A1", 1);
        q.addModel("A2", QVariant(QMetaType::fromType<int>()));
        q.addModel("A3", 0);
        QCOMPARE(q.queue.NextModel(), QByteArray("A3"));
        q.queue.MarkModelRun("A3");
        QCOMPARE(q.queue.NextModel(), QByteArray("A1"));
        QCOMPARE(q.flags(), (QStringList{"0", "0", "0"}));
        q.queue.MarkModelRun("A1");
        QCOMPARE(q.queue.NextModel(), QByteArray("A2"));
    }

    // Every row runs its course once a cycle, whatever its text: a row whose
    // text is another encoding of its model's bytes is marked by its place,
    // and a blank model, which has no page, is marked and passed over at
    // once. Two cycles of such a row before a good model.
    void hostileRowsRunTheirCourse_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("model"); // empty: blank, never handed out
        QTest::newRow("empty text") << QByteArray() << QByteArray();
        QTest::newRow("blanks") << QByteArray("ICAg") << QByteArray();
        QTest::newRow("control characters") << QByteArray("CQ0K") << QByteArray();
        QTest::newRow("not the encoding of its own bytes") << QByteArray("QR==") << QByteArray("A");
        QTest::newRow("\"=\" third gives one byte") << QByteArray("Q===") << QByteArray("@");
        QTest::newRow("padding inside the text") << QByteArray("QQ==QUI=") << QByteArray("AAB");
    }
    void hostileRowsRunTheirCourse()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, model);
        Queue &q = *m_q;
        q.addRow(stored);
        q.addModel("NE555");
        QList<QByteArray> expected;
        for (int cycle = 0; cycle < 2; ++cycle) {
            if (!model.isEmpty())
                expected << model;
            expected << "NE555";
        }
        QList<QByteArray> handedOut;
        for (int call = 0; call < expected.size(); ++call) {
            handedOut << q.queue.NextModel();
            q.queue.MarkModelRun(handedOut.last());
            // The row handed out is marked, and so is a blank row before it.
            QCOMPARE(q.flags(), handedOut.last() == "NE555" ? (QStringList{"1", "1"}) : (QStringList{"1", "0"}));
        }
        QCOMPARE(handedOut, expected);
    }

    // A queue of blank models holds nothing to harvest: the empty model, at
    // once, not a loop.
    void onlyBlankRowsGiveTheEmptyModel()
    {
        Queue &q = *m_q;
        q.addRow("");
        q.addRow("ICAg");
        q.addRow("CQ0K", 1);
        for (int call = 0; call < 2; ++call) {
            QCOMPARE(q.queue.NextModel(), QByteArray());
            QVERIFY(!q.queue.isWaiting());
        }
    }

    // Marking another model than the one handed out marks by text alone.
    void markByTextAloneForAnotherModel()
    {
        Queue &q = *m_q;
        q.addRow("QR==");
        q.addModel("B");
        QCOMPARE(q.queue.NextModel(), QByteArray("A"));
        q.queue.MarkModelRun("B");
        QCOMPARE(q.flags(), (QStringList{"0", "1"}));
    }

    // The model is encoded as it is: surrounding blanks are part of it.
    void markEncodesUntrimmed()
    {
        Queue &q = *m_q;
        q.addModel(" LM358");
        q.queue.MarkModelRun("LM358");
        QCOMPARE(q.flags(), QStringList{"0"});
        q.queue.MarkModelRun(" LM358");
        QCOMPARE(q.flags(), QStringList{"1"});
    }

    void markIgnoresLetterCase()
    {
        Queue &q = *m_q;
        q.addRow("QUJD");  // "ABC"
        q.addRow("qujd");  // other bytes, same text but for letter case
        q.addModel("XYZ");
        q.queue.MarkModelRun("ABC");
        QCOMPARE(q.flags(), (QStringList{"1", "1", "0"}));
    }

    void chineseModelRoundTrip()
    {
        Queue &q = *m_q;
        const QByteArray model = Gbk::fromUnicode(QStringLiteral(u"贴片电阻-10K"));
        q.addModel(model);
        q.addModel("NE555");
        QCOMPARE(q.queue.NextModel(), model);
        q.queue.MarkModelRun(model);
        QCOMPARE(q.flags(), (QStringList{"1", "0"}));
    }

    void undecodableRowFails_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("five characters") << QByteArray("QUJDR");
        QTest::newRow("outside the alphabet") << QByteArray("QU*D");
    }
    void undecodableRowFails()
    {
        QFETCH(QByteArray, stored);
        Queue &q = *m_q;
        q.addRow(stored);
        QVERIFY_THROWS_EXCEPTION(Base64::DecodeError, q.queue.NextModel());
        QCOMPARE(q.flags(), QStringList{"0"});
    }

    // Also after a reset: the second select's row is decoded the same way.
    void undecodableRowFailsAfterReset()
    {
        Queue &q = *m_q;
        q.addRow("QUJDR", 1);
        QVERIFY_THROWS_EXCEPTION(Base64::DecodeError, q.queue.NextModel());
        QCOMPARE(q.flags(), QStringList{"0"});
    }

    void emptyTableGivesEmptyModel()
    {
        Queue &q = *m_q;
        QCOMPARE(q.queue.NextModel(), QByteArray());
        QCOMPARE(q.queue.NextModel(), QByteArray());
        QCOMPARE(q.flags(), QStringList());
    }

    void engineErrorReachesCaller()
    {
        std::unique_ptr<Queue> own;
        if (onServer()) // the table goes: not in the database the others share
            own = std::make_unique<Queue>(newServerStore());
        Queue &q = own ? *own : *m_q;
        QSqlQuery drop(q.db.connection());
        QVERIFY(drop.exec(QStringLiteral("drop table hqmodel")));
        QVERIFY_THROWS_EXCEPTION(DbError, q.queue.NextModel());
        QVERIFY_THROWS_EXCEPTION(DbError, q.queue.MarkModelRun("LM358"));
    }

    // The model is handed out with no result left open: a read snapshot
    // held while the page loads would keep the write-ahead log from being
    // written back.
    void nextModelLeavesTheLogFreeToWriteBack()
    {
        if (onServer())
            QSKIP("the write-ahead log of a file");
        Queue &q = *m_q;
        q.addModel("LM358");
        QCOMPARE(q.queue.NextModel(), QByteArray("LM358"));
        QSqlQuery checkpoint(q.db.connection());
        QVERIFY(checkpoint.exec(QStringLiteral("pragma wal_checkpoint(truncate)")));
        QVERIFY(checkpoint.next());
        QCOMPARE(checkpoint.value(0).toInt(), 0); // not blocked
        checkpoint.finish();
        QCOMPARE(QFileInfo(q.dir.filePath(QStringLiteral("h.db3-wal"))).size(), 0);
    }

    // Neither call walks the rows already marked: both are index searches.
    void statementsUseIndexes_data()
    {
        if (onServer())
            QSKIP("the plans of one PC's file");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QStringList>("plan");
        QTest::newRow("first unmarked") << QStringLiteral("select rowid, pmodel from hqmodel where Runed=0 limit 1")
                                        << QVariantList()
                                        << QStringList{QStringLiteral("SEARCH hqmodel USING INDEX hqmodel_Runed (Runed=?)")};
        QTest::newRow("mark") << QStringLiteral("Update Hqmodel set runed=1 where Pmodel=? or rowid=?")
                              << QVariantList{textValue(QStringLiteral("QUJD")), 3}
                              << QStringList{QStringLiteral("MULTI-INDEX OR"), QStringLiteral("INDEX 1"),
                                             QStringLiteral("SEARCH Hqmodel USING COVERING INDEX hqmodel_Pmodel (Pmodel=?)"),
                                             QStringLiteral("INDEX 2"),
                                             QStringLiteral("SEARCH Hqmodel USING INTEGER PRIMARY KEY (rowid=?)")};
    }
    void statementsUseIndexes()
    {
        QFETCH(QString, statement);
        QFETCH(QVariantList, values);
        QFETCH(QStringList, plan);
        QSqlQuery q(m_q->db.connection());
        QVERIFY(q.prepare(QStringLiteral("explain query plan ") + statement));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        QVERIFY(q.exec());
        QStringList details;
        while (q.next())
            details << q.value(3).toString();
        QCOMPARE(details, plan);
    }

    // Two harvests on one team store never hold the same model; a marked
    // model gives its claim up.
    void harvestsTakeDifferentModels()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        Queue &a = *m_q;
        for (const QByteArray model : {"M1", "M2", "M3", "M4"})
            a.addModel(model);
        OtherHarvest b(m_server, QStringLiteral("second"));
        QCOMPARE(a.queue.NextModel(), QByteArray("M1"));
        QCOMPARE(b.queue.NextModel(), QByteArray("M2"));
        a.queue.MarkModelRun("M1");
        QCOMPARE(a.queue.NextModel(), QByteArray("M3"));
        // Taking the next model gives up the one held before, unmarked.
        QCOMPARE(b.queue.NextModel(), QByteArray("M2"));
        QCOMPARE(a.flags(), (QStringList{"1", "0", "0", "0"}));
        QVERIFY(!a.queue.isWaiting() && !b.queue.isWaiting());
    }

    // A claim its harvest stops renewing lapses and another harvest takes
    // the model; a renewed one holds.
    void lapsedClaimIsTakenOver()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        Queue &a = *m_q;
        for (const QByteArray model : {"M1", "M2"})
            a.addModel(model);
        OtherHarvest b(m_server, QStringLiteral("second"));
        QCOMPARE(a.queue.NextModel(), QByteArray("M1"));
        a.db.run(QStringLiteral("update hqmodel set ClaimedUntil = now() - interval '1 second' where Seq = 1"));
        a.queue.renewClaim(); // just in time
        QCOMPARE(b.queue.NextModel(), QByteArray("M2"));
        b.queue.releaseClaim();
        // A crashed harvest: its claim runs out.
        a.db.run(QStringLiteral("update hqmodel set ClaimedUntil = now() - interval '1 second' where Seq = 1"));
        OtherHarvest c(m_server, QStringLiteral("third"));
        QCOMPARE(c.queue.NextModel(), QByteArray("M1"));
    }

    // The end of a cycle: a harvest that finds the last models in others'
    // hands waits, without a reset; the harvest that marks the last one
    // begins the next cycle, once.
    void cycleEndsOnceForAllHarvests()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        Queue &a = *m_q;
        for (const QByteArray model : {"M1", "M2"})
            a.addModel(model);
        OtherHarvest b(m_server, QStringLiteral("second"));
        QCOMPARE(a.queue.NextModel(), QByteArray("M1"));
        QCOMPARE(b.queue.NextModel(), QByteArray("M2"));
        a.queue.MarkModelRun("M1");
        QCOMPARE(a.queue.NextModel(), QByteArray());
        QVERIFY(a.queue.isWaiting());
        QCOMPARE(a.flags(), (QStringList{"1", "0"}));
        b.queue.MarkModelRun("M2");
        QCOMPARE(b.queue.NextModel(), QByteArray("M1"));
        QVERIFY(!b.queue.isWaiting());
        QCOMPARE(a.flags(), (QStringList{"0", "0"}));
        QCOMPARE(a.queue.NextModel(), QByteArray("M2"));
        QVERIFY(!a.queue.isWaiting());
    }

    // Three harvests at once, each on its own connection, through two whole
    // cycles: every model is handed out exactly once a cycle.
    void concurrentHarvestsShareTheCycles()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        constexpr int kModels = 30;
        constexpr int kCycles = 2;
        for (int i = 0; i < kModels; ++i)
            m_q->addModel("M" + QByteArray::number(i));
        std::atomic<int> handedOut{0};
        QMutex mutex;
        QHash<QByteArray, int> times;
        QStringList failures;
        auto harvest = [&](int which) {
            OtherHarvest h(m_server, QStringLiteral("h%1").arg(which));
            while (handedOut.load() < kModels * kCycles) {
                try {
                    const QByteArray model = h.queue.NextModel();
                    if (h.queue.isWaiting()) {
                        QThread::msleep(2);
                        continue;
                    }
                    if (++handedOut > kModels * kCycles)
                        break;
                    {
                        QMutexLocker lock(&mutex);
                        ++times[model];
                    }
                    h.queue.MarkModelRun(model);
                } catch (const DbError &e) {
                    QMutexLocker lock(&mutex);
                    failures << e.text();
                    return;
                }
            }
            h.queue.releaseClaim();
        };
        std::unique_ptr<QThread> second(QThread::create(harvest, 2));
        std::unique_ptr<QThread> third(QThread::create(harvest, 3));
        second->start();
        third->start();
        harvest(1);
        QVERIFY(second->wait(120000));
        QVERIFY(third->wait(120000));
        QCOMPARE(failures, QStringList());
        QCOMPARE(times.size(), kModels);
        for (auto it = times.cbegin(); it != times.cend(); ++it)
            QVERIFY2(it.value() == kCycles, it.key().constData());
    }

    // The server restarts between two models: the queue's next statements
    // run on a new connection.
    void queueGoesOnAfterServerRestart()
    {
        if (!onServer())
            QSKIP("a file has no connection to lose");
        Queue &q = *m_q;
        for (const QByteArray model : {"M1", "M2"})
            q.addModel(model);
        QCOMPARE(q.queue.NextModel(), QByteArray("M1"));
        TestStores::server().stop();
        QString error;
        QVERIFY2(TestStores::server().startServer(&error), qPrintable(error));
        q.queue.MarkModelRun("M1");
        QCOMPARE(q.queue.NextModel(), QByteArray("M2"));
        QCOMPARE(q.flags(), (QStringList{"1", "0"}));
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestModelQueue)
#include "tst_modelqueue.moc"
