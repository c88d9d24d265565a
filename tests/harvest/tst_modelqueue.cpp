#include "base64.h"
#include "database.h"
#include "gbktext.h"
#include "modelqueue.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A fresh database with an empty queue.
struct Queue
{
    QTemporaryDir dir;
    Database db;
    DbQuery scratch{db};
    ModelQueue queue{scratch};

    Queue() { db.create(dir.filePath(QString::fromLatin1(Database::kFileName))); }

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
        if (!q.exec(QStringLiteral("select Runed from hqmodel order by rowid")))
            qFatal("cannot read hqmodel");
        QStringList result;
        while (q.next())
            result << (q.value(0).isNull() ? QStringLiteral("null") : q.value(0).toString());
        return result;
    }
};

} // namespace

class TestModelQueue : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Queue> m_q;

private slots:
    void init() { m_q = std::make_unique<Queue>(); }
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

    // Rows that MarkModelRun cannot mark are handed out on every call.
    void rowsNeverMarked_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("model");
        QTest::newRow("empty text") << QByteArray() << QByteArray();
        QTest::newRow("blanks") << QByteArray("ICAg") << QByteArray("   ");
        QTest::newRow("control characters") << QByteArray("CQ0K") << QByteArray("\t\r\n");
        QTest::newRow("not the encoding of its own bytes") << QByteArray("QR==") << QByteArray("A");
        QTest::newRow("\"=\" third gives one byte") << QByteArray("Q===") << QByteArray("@");
        QTest::newRow("padding inside the text") << QByteArray("QQ==QUI=") << QByteArray("AAB");
    }
    void rowsNeverMarked()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QByteArray, model);
        Queue &q = *m_q;
        q.addRow(stored);
        q.addModel("NE555", 1);
        for (int call = 0; call < 3; ++call) {
            QCOMPARE(q.queue.NextModel(), model);
            q.queue.MarkModelRun(model);
            QCOMPARE(q.flags(), (QStringList{"0", "1"}));
        }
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
        Queue &q = *m_q;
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
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<QString>("plan");
        QTest::newRow("first unmarked") << QStringLiteral("select pmodel from hqmodel where Runed=0 limit 1")
                                        << QVariantList()
                                        << QStringLiteral("SEARCH hqmodel USING INDEX hqmodel_Runed (Runed=?)");
        QTest::newRow("mark") << QStringLiteral("Update Hqmodel set runed=1 where Pmodel=?")
                              << QVariantList{textValue(QStringLiteral("QUJD"))}
                              << QStringLiteral("SEARCH Hqmodel USING INDEX hqmodel_Pmodel (Pmodel=?)");
    }
    void statementsUseIndexes()
    {
        QFETCH(QString, statement);
        QFETCH(QVariantList, values);
        QFETCH(QString, plan);
        QSqlQuery q(m_q->db.connection());
        QVERIFY(q.prepare(QStringLiteral("explain query plan ") + statement));
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        QVERIFY(q.exec());
        QStringList details;
        while (q.next())
            details << q.value(3).toString();
        QCOMPARE(details, QStringList{plan});
    }
};

QTEST_GUILESS_MAIN(TestModelQueue)
#include "tst_modelqueue.moc"
