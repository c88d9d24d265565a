#include "../common/teststores.h"
#include "../common/untimedstore.h"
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

    // A statement on `db`, on a new connection when the old one was cut.
    static void run(Database &db, const QString &sql, const QVariantList &values = {})
    {
        DbQuery q(db);
        q.setStatement(sql);
        q.execute(values);
    }
    static QVariantList rows(Database &db, const QString &sql, const QVariantList &values = {})
    {
        DbQuery q(db);
        q.setStatement(sql);
        q.open(values);
        QVariantList result;
        for (bool row = q.hasRow(); row; row = q.next())
            result << q.value(0);
        return result;
    }
    // Each row's LastRun in natural order, "-" for none.
    static QStringList lastRuns(Database &db)
    {
        QStringList result;
        for (const QVariant &v : rows(db, QStringLiteral("select LastRun from hqmodel order by ") + db.rowKey())) {
            const QDateTime time = Database::timeFromValue(v);
            result << (time.isValid() ? time.toString(Qt::ISODate) : QStringLiteral("-"));
        }
        return result;
    }
    static qint64 backendPid(Database &db)
    {
        return rows(db, QStringLiteral("select pg_backend_pid()")).value(0).toLongLong();
    }
    // The rows (by Seq) whose advisory lock the session `pid` holds.
    static QList<qint64> lockedRows(Database &db, qint64 pid)
    {
        QList<qint64> seqs;
        for (const QVariant &v : rows(db,
                                      QStringLiteral("select objid::bigint from pg_locks where locktype = "
                                                     "'advisory' and objsubid = 2 and pid = ? order by objid"),
                                      {pid}))
            seqs << v.toLongLong();
        return seqs;
    }
    static QStringList claimants(Database &db)
    {
        QStringList result;
        for (const QVariant &v : rows(db, QStringLiteral("select ClaimedBy from hqmodel order by Seq")))
            result << v.toString();
        return result;
    }
    // Makes the claim of row `seq` look last renewed `seconds` ago.
    static void renewedSecondsAgo(Database &db, qint64 seq, int seconds)
    {
        run(db, QStringLiteral("update hqmodel set ClaimedUntil = now() + ? * interval '1 second' where Seq = ?"),
            {ModelQueue::kClaimSeconds - seconds, seq});
    }
    // Waits until the server no longer runs the session `pid`.
    static bool sessionEnded(Database &db, qint64 pid)
    {
        return QTest::qWaitFor(
            [&] {
                return rows(db, QStringLiteral("select count(*) from pg_stat_activity where pid = ?"), {pid})
                           .value(0)
                           .toInt()
                    == 0;
            },
            30000);
    }
    // A crash: the harvest's connection ends without a word.
    static bool endSession(Database &db, OtherHarvest &harvest)
    {
        const qint64 pid = backendPid(harvest.db);
        harvest.db.close();
        return sessionEnded(db, pid);
    }
    // The server ends the harvest's session, as it does when the harvest's
    // PC stops answering.
    static bool cutConnection(Database &db, OtherHarvest &harvest)
    {
        const qint64 pid = backendPid(harvest.db);
        run(db, QStringLiteral("select pg_terminate_backend(?)"), {pid});
        return sessionEnded(db, pid);
    }
    // A claim whose lock is gone is taken back only from the grace on
    // after the server started: waits for that.
    bool serverUpLongerThanGrace()
    {
        return QTest::qWaitFor(
            [&] {
                return rows(m_q->db, QStringLiteral("select pg_postmaster_start_time() < now() - ? * interval "
                                                     "'1 second'"),
                            {ModelQueue::kLockGraceSeconds})
                    .value(0)
                    .toBool();
            },
            (ModelQueue::kLockGraceSeconds + 10) * 1000);
    }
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

    // A model passed over stays unmarked and out of the turn until only
    // such rows are left; taken back, it comes in its turn again.
    void passedOverRowsWaitForTheCycleEnd()
    {
        Queue &q = *m_q;
        for (const QByteArray model : {"A1", "A2", "A3"})
            q.addModel(model);
        QCOMPARE(q.queue.NextModel(), QByteArray("A1"));
        const qint64 a1 = *q.queue.handedRow();
        q.queue.passOver(a1);
        QCOMPARE(q.queue.NextModel(), QByteArray("A2"));
        const qint64 a2 = *q.queue.handedRow();
        q.queue.passOver(a2);
        q.queue.takeBack(a2);
        QCOMPARE(q.queue.NextModel(), QByteArray("A2"));
        q.queue.MarkModelRun("A2");
        QCOMPARE(q.queue.NextModel(), QByteArray("A3"));
        q.queue.MarkModelRun("A3");
        QCOMPARE(q.flags(), (QStringList{"0", "1", "1"}));
        // Only the row passed over is left: a file's queue begins the next
        // cycle; a team store's, whose cycle ends only with every row
        // marked, hands it out again.
        QCOMPARE(q.queue.NextModel(), QByteArray("A1"));
        QVERIFY(!q.queue.isPassedOver(a1));
        QCOMPARE(q.flags(), onServer() ? (QStringList{"0", "1", "1"}) : (QStringList{"0", "0", "0"}));
    }

    // Models put back are due again, by their text and by the row they
    // came from; rows never marked stay as they are.
    void putBackUnmarks()
    {
        Queue &q = *m_q;
        q.addRow("QR=="); // another encoding of "A"
        q.addModel("B");
        q.addModel("C");
        QCOMPARE(q.queue.NextModel(), QByteArray("A"));
        const ModelQueue::Handed a{*q.queue.handedRow(), "A"};
        q.queue.MarkModelRun("A");
        QCOMPARE(q.queue.NextModel(), QByteArray("B"));
        const ModelQueue::Handed b{*q.queue.handedRow(), "B"};
        q.queue.MarkModelRun("B");
        QCOMPARE(q.flags(), (QStringList{"1", "1", "0"}));
        q.queue.putBack({a, b});
        QCOMPARE(q.flags(), (QStringList{"0", "0", "0"}));
        QCOMPARE(q.queue.NextModel(), QByteArray("A"));
    }

    // The model's rows get the clock's time as LastRun when marked after
    // their pages: every row holding its text, and the row it came from.
    // Blank rows marked on the way, rows passed over and rows put back
    // are given no time.
    void markSetsLastRun()
    {
        Queue &q = *m_q;
        QVERIFY(q.db.hasSeenTimes());
        q.addModel("A");
        q.addRow("ICAg"); // blanks: marked on the way
        q.addModel("B");
        q.addRow("QR=="); // another encoding of "A"
        q.addModel("C");
        q.addModel("D");
        QDateTime now(QDate(2026, 3, 1), QTime(8, 30, 15), Qt::UTC);
        q.queue.setClock([&now] { return now; });
        QCOMPARE(q.queue.NextModel(), QByteArray("A"));
        q.queue.MarkModelRun("A");
        now = now.addSecs(95);
        QCOMPARE(q.queue.NextModel(), QByteArray("B"));
        q.queue.passOver(*q.queue.handedRow());
        QCOMPARE(q.queue.NextModel(), QByteArray("A")); // the row "QR=="
        q.queue.MarkModelRun("A");
        // A page of the same harvest marks by the same clock.
        ModelQueue second(q.scratch, QStringLiteral("first/1"));
        second.shareTurnWith(q.queue);
        QCOMPARE(q.queue.NextModel(), QByteArray("C"));
        now = now.addSecs(3600);
        second.MarkModelRun("C");
        QCOMPARE(q.queue.NextModel(), QByteArray("D"));
        q.queue.MarkModelRun("D");
        q.queue.putBack({{*q.queue.handedRow(), "D"}});
        QCOMPARE(q.flags(), (QStringList{"1", "1", "0", "1", "1", "0"}));
        QCOMPARE(lastRuns(q.db), (QStringList{"2026-03-01T08:31:50Z", "-", "-", "2026-03-01T08:31:50Z",
                                              "2026-03-01T09:31:50Z", "2026-03-01T09:31:50Z"}));
    }

    // A team store whose user may not add LastRun: models are marked as
    // before, without a time.
    void markWithoutSeenTimes()
    {
        if (!onServer())
            QSKIP("a file store always gets its seen times");
        const StoreLocation location = TestStores::untimedTeamStore([](Database &owner) {
            owner.run(QStringLiteral("insert into hqmodel(Pmodel, Runed) values ('QQ==', 0), ('Qg==', 0)"));
        });
        OtherHarvest clerk(location, QStringLiteral("clerk"));
        QVERIFY(!clerk.db.hasSeenTimes());
        clerk.queue.checkStore();
        QCOMPARE(clerk.queue.NextModel(), QByteArray("A"));
        clerk.queue.MarkModelRun("A");
        QCOMPARE(rows(clerk.db, QStringLiteral("select Runed from hqmodel order by Seq")), (QVariantList{1, 0}));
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

    // Pages of one harvest on one connection: a row or a model text one
    // page holds is never handed to another; the cycle ends once, after
    // the last page is done with its model; a model let go is free.
    void pagesOfOneHarvestTakeTurns()
    {
        Queue &q = *m_q;
        for (const QByteArray model : {"A", "B", "A", "C"})
            q.addModel(model);
        ModelQueue second(q.scratch, QStringLiteral("first/1"));
        second.shareTurnWith(q.queue);
        QCOMPARE(q.queue.NextModel(), QByteArray("A"));
        // Neither A's row nor the other row holding A.
        QCOMPARE(second.NextModel(), QByteArray("B"));
        // Asked again, a page keeps its own model.
        QCOMPARE(second.NextModel(), QByteArray("B"));
        q.queue.MarkModelRun("A");
        QCOMPARE(q.queue.NextModel(), QByteArray("C"));
        second.MarkModelRun("B");
        // Only the first page's model is left: the second waits for it
        // rather than begin the next cycle under it.
        QCOMPARE(second.NextModel(), QByteArray());
        QVERIFY(second.isWaiting());
        QCOMPARE(q.flags(), (QStringList{"1", "1", "1", "0"}));
        q.queue.MarkModelRun("C");
        QCOMPARE(second.NextModel(), QByteArray("A"));
        QVERIFY(!second.isWaiting());
        QCOMPARE(q.flags(), (QStringList{"0", "0", "0", "0"}));
        QCOMPARE(q.queue.NextModel(), QByteArray("B"));
        second.letGo();
        QCOMPARE(q.queue.NextModel(), QByteArray("A"));
        // A page that leaves holds nothing any more.
        {
            ModelQueue third(q.scratch, QStringLiteral("first/2"));
            third.shareTurnWith(q.queue);
            QCOMPARE(third.NextModel(), QByteArray("B"));
            third.letGo();
        }
        QCOMPARE(second.NextModel(), QByteArray("B"));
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

    // A harvest that crashed or dropped off the network: the server ends
    // its session, and the lock of its claim goes with it. Another harvest
    // takes the model once the claim was last renewed longer ago than the
    // grace, long before it lapses. The claim of a living harvest is not
    // taken, nor the claim of an earlier version's harvest (it has no
    // lock), before it lapses.
    void claimOfAGoneHarvestIsTakenBack_data()
    {
        QTest::addColumn<bool>("holderGone");
        QTest::addColumn<bool>("earlierVersion");
        QTest::addColumn<int>("renewedAgo");
        QTest::addColumn<QByteArray>("taken");
        const int past = ModelQueue::kLockGraceSeconds + 5;
        QTest::newRow("gone") << true << false << past << QByteArray("M1");
        QTest::newRow("gone, renewed just now") << true << false << 0 << QByteArray("M2");
        QTest::newRow("living") << false << false << 200 << QByteArray("M2");
        QTest::newRow("earlier version's, gone") << true << true << 200 << QByteArray("M2");
    }
    void claimOfAGoneHarvestIsTakenBack()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        QFETCH(bool, holderGone);
        QFETCH(bool, earlierVersion);
        QFETCH(int, renewedAgo);
        QFETCH(QByteArray, taken);
        QVERIFY(serverUpLongerThanGrace());
        Queue &a = *m_q;
        for (const QByteArray model : {"M1", "M2", "M3"})
            a.addModel(model);
        auto holder = std::make_unique<OtherHarvest>(m_server, QStringLiteral("holder"));
        QCOMPARE(holder->queue.NextModel(), QByteArray("M1"));
        if (earlierVersion)
            run(a.db, QStringLiteral("update hqmodel set ClaimedBy = 'pc7:4242:0badcafe' where Seq = 1"));
        renewedSecondsAgo(a.db, 1, renewedAgo);
        if (holderGone)
            QVERIFY(endSession(a.db, *holder));
        OtherHarvest taker(m_server, QStringLiteral("taker"));
        QCOMPARE(taker.queue.NextModel(), taken);
    }

    // Each harvest holds the lock of the row it claims and no other: giving
    // a model up frees its lock at once, a clean end frees all.
    void locksFollowTheClaims()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        Queue &a = *m_q;
        for (const QByteArray model : {"M1", "M2", "M3"})
            a.addModel(model);
        OtherHarvest h(m_server, QStringLiteral("holder"));
        const qint64 pid = backendPid(h.db);
        QCOMPARE(h.queue.NextModel(), QByteArray("M1"));
        QCOMPARE(lockedRows(a.db, pid), QList<qint64>{1});
        QCOMPARE(h.queue.NextModel(), QByteArray("M1")); // given up and taken again: still one lock
        QCOMPARE(lockedRows(a.db, pid), QList<qint64>{1});
        h.queue.MarkModelRun("M1");
        QCOMPARE(h.queue.NextModel(), QByteArray("M2"));
        QCOMPARE(lockedRows(a.db, pid), QList<qint64>{2});
        h.queue.renewClaim();
        QCOMPARE(lockedRows(a.db, pid), QList<qint64>{2});
        h.queue.releaseClaim();
        QCOMPARE(lockedRows(a.db, pid), QList<qint64>());
    }

    // The harvest's connection was cut and another harvest took its model
    // meanwhile: the renewal finds that and the harvest leaves the model;
    // its next model is another one. Had no one taken it, the renewal holds
    // the lock again on the new connection.
    void claimTakenMeanwhileIsLeft()
    {
        if (!onServer())
            QSKIP("one PC's file has one harvest");
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Unable to free statement")));
        QVERIFY(serverUpLongerThanGrace());
        Queue &a = *m_q;
        for (const QByteArray model : {"M1", "M2", "M3"})
            a.addModel(model);
        OtherHarvest holder(m_server, QStringLiteral("holder"));
        QCOMPARE(holder.queue.NextModel(), QByteArray("M1"));
        QVERIFY(cutConnection(a.db, holder));
        holder.queue.renewClaim(); // on a new connection
        QVERIFY(!holder.queue.claimLost());
        QCOMPARE(lockedRows(a.db, backendPid(holder.db)), QList<qint64>{1});

        renewedSecondsAgo(a.db, 1, ModelQueue::kLockGraceSeconds + 5);
        QVERIFY(cutConnection(a.db, holder));
        OtherHarvest taker(m_server, QStringLiteral("taker"));
        QCOMPARE(taker.queue.NextModel(), QByteArray("M1"));
        holder.queue.renewClaim();
        QVERIFY(holder.queue.claimLost());
        QCOMPARE(claimants(a.db), (QStringList{"session:taker", "", ""}));
        QCOMPARE(holder.queue.NextModel(), QByteArray("M2"));
        QVERIFY(!holder.queue.claimLost());
    }

    // A restart of the server ends every session at once: until each
    // harvest has had time to connect again, no claim is handed over for
    // want of its lock, and the holder's renewal takes the lock again.
    void serverRestartHandsNoModelOver()
    {
        if (!onServer())
            QSKIP("a file has no server to restart");
        Queue &a = *m_q;
        for (const QByteArray model : {"M1", "M2"})
            a.addModel(model);
        OtherHarvest holder(m_server, QStringLiteral("holder"));
        QCOMPARE(holder.queue.NextModel(), QByteArray("M1"));
        renewedSecondsAgo(a.db, 1, ModelQueue::kLockGraceSeconds + 5);
        TestStores::server().stop();
        QString error;
        QVERIFY2(TestStores::server().startServer(&error), qPrintable(error));
        OtherHarvest taker(m_server, QStringLiteral("taker"));
        QCOMPARE(taker.queue.NextModel(), QByteArray("M2"));
        holder.queue.renewClaim();
        QVERIFY(!holder.queue.claimLost());
        QCOMPARE(lockedRows(taker.db, backendPid(holder.db)), QList<qint64>{1});
    }

    // A harvest that waits for the others asks the queue again while the
    // server is out of reach: the ask fails and the harvest still waits (it
    // holds no model whose page could be loaded), and once the server is
    // back it waits on, the holder having renewed its claim.
    void waitingHarvestWaitsOnWhenTheServerIsGone()
    {
        if (!onServer())
            QSKIP("a file has no server to lose");
        Queue &a = *m_q;
        a.addModel("M1");
        OtherHarvest holder(m_server, QStringLiteral("holder"));
        QCOMPARE(holder.queue.NextModel(), QByteArray("M1"));
        QCOMPARE(a.queue.NextModel(), QByteArray());
        QVERIFY(a.queue.isWaiting());
        TestStores::server().stop();
        QVERIFY_THROWS_EXCEPTION(DbError, a.queue.NextModel());
        QVERIFY(a.queue.isWaiting());
        QVERIFY(!a.queue.handedRow());
        QString error;
        QVERIFY2(TestStores::server().startServer(&error), qPrintable(error));
        holder.queue.renewClaim();
        QVERIFY(!holder.queue.claimLost());
        QCOMPARE(a.queue.NextModel(), QByteArray());
        QVERIFY(a.queue.isWaiting());
        QCOMPARE(a.flags(), QStringList{"0"});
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
    // run on a new connection, and the statements prepared on the old one
    // go without a warning each.
    void queueGoesOnAfterServerRestart()
    {
        if (!onServer())
            QSKIP("a file has no connection to lose");
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Unable to free statement")));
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
