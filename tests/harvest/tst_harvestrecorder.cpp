// The notes a harvest keeps in the store about where it stands: one per page
// saved, and on a team store a row about each harvest.
#include "../common/teststores.h"
#include "base64.h"
#include "database.h"
#include "harvesterlist.h"
#include "harvestwords.h"
#include "harvestrecorder.h"
#include "modelqueue.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TestHarvestRecorder : public QObject
{
    Q_OBJECT

public:
    explicit TestHarvestRecorder(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

    QList<QVariantList> rows(const QString &sql)
    {
        QSqlQuery q(m_db->connection());
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        QList<QVariantList> result;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            result << row;
        }
        return result;
    }
    int count(const QString &sql) { return rows(sql).value(0).value(0).toInt(); }

    static QDateTime utc(const char *text)
    {
        QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
        time.setTimeSpec(Qt::UTC);
        return time;
    }

private slots:
    void init()
    {
        m_db = std::make_unique<Database>();
        m_db->create(TestStores::freshLocation(m_engine, m_dir));
    }
    void cleanup() { m_db.reset(); }

    // Pages are noted in memory and written together; nothing waits once
    // written, and a clean end writes what is left.
    void pagesAreWrittenTogether()
    {
        HarvestRecorder recorder(*m_db, QStringLiteral("pc1:100:abcd"));
        const QDateTime now = utc("2026-05-01T10:00:00");
        recorder.setClock([now] { return now; });
        recorder.started();
        recorder.pageSaved(3);
        recorder.pageSaved(0);
        QCOMPARE(count(QStringLiteral("select count(*) from hqpagelog")), 0);
        QCOMPARE(recorder.waitingNotes(), 2);
        recorder.write();
        QVERIFY2(recorder.lastError().isEmpty(), qPrintable(recorder.lastError()));
        QCOMPARE(recorder.waitingNotes(), 0);
        QCOMPARE(rows(QStringLiteral("select NewRows from hqpagelog order by NewRows")),
                 (QList<QVariantList>{{0}, {3}}));
        if (!onServer()) {
            const QList<QVariantList> at = rows(QStringLiteral("select At from hqpagelog"));
            for (const QVariantList &row : at)
                QCOMPARE(Database::timeFromValue(row.at(0)), now);
        } else {
            // Dated by the server's clock, a moment ago.
            QCOMPARE(count(QStringLiteral("select count(*) from hqpagelog where At > now() - interval '1 minute' "
                                          "and At <= now()")),
                     2);
        }
        recorder.pageSaved(5);
        recorder.finished();
        QCOMPARE(count(QStringLiteral("select sum(NewRows) from hqpagelog")), 8);
        // Not running: nothing is noted.
        recorder.pageSaved(7);
        recorder.write();
        QCOMPARE(count(QStringLiteral("select count(*) from hqpagelog")), 3);
    }

    void notesOlderThanTheirKeepGo()
    {
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into hqpagelog(At, NewRows) values (?, ?)"));
        const QDateTime now = onServer() ? QDateTime::currentDateTimeUtc() : utc("2026-05-10T00:00:00");
        for (int days : {1, 2, 4, 30})
            insert.execute({m_db->timeValue(now.addDays(-days)), days});
        HarvestRecorder recorder(*m_db, QStringLiteral("pc1:100:abcd"));
        recorder.setClock([now] { return now; });
        recorder.started();
        QCOMPARE(rows(QStringLiteral("select NewRows from hqpagelog order by NewRows")),
                 (QList<QVariantList>{{1}, {2}}));
    }

    // A write the store refuses keeps what was gathered for the next round.
    void failedWriteKeepsTheNotes()
    {
        HarvestRecorder recorder(*m_db, QStringLiteral("pc1:100:abcd"));
        recorder.started();
        m_db->run(QStringLiteral("alter table hqpagelog rename to hqpagelog_away"));
        recorder.pageSaved(4);
        recorder.pageSaved(6);
        recorder.write();
        QVERIFY(!recorder.lastError().isEmpty());
        QCOMPARE(recorder.waitingNotes(), 2);
        m_db->run(QStringLiteral("alter table hqpagelog_away rename to hqpagelog"));
        recorder.write();
        QVERIFY2(recorder.lastError().isEmpty(), qPrintable(recorder.lastError()));
        QCOMPARE(count(QStringLiteral("select sum(NewRows) from hqpagelog")), 10);
    }

    // Set a column of the harvests' rows to so many seconds ago.
    void setAgo(const char *column, int seconds)
    {
        if (onServer())
            m_db->run(QStringLiteral("update hqharvester set %1 = now() - interval '%2 seconds'")
                          .arg(QLatin1String(column))
                          .arg(seconds));
        else
            m_db->run(QStringLiteral("update hqharvester set %1 = %2")
                          .arg(QLatin1String(column))
                          .arg(QDateTime::currentSecsSinceEpoch() - seconds));
    }

    void rowFollowsTheHarvest()
    {
        HarvestRecorder recorder(*m_db, QStringLiteral("pc1:100:abcd"));
        recorder.setModelsSource([] { return QList<QByteArray>{"LM358", "NE555"}; });
        QCOMPARE(count(QStringLiteral("select count(*) from hqharvester")), 0);
        recorder.started();
        QList<HarvesterInfo> list = HarvesterList::read(*m_db);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).host, HarvestRecorder::hostName());
        QCOMPARE(list.at(0).user, HarvestRecorder::userName());
        QCOMPARE(list.at(0).pid, QCoreApplication::applicationPid());
        QCOMPARE(list.at(0).model, QStringLiteral("LM358、NE555"));
        QCOMPARE(list.at(0).pages, qint64(0));
        QVERIFY(!list.at(0).lastPageAgo);
        QVERIFY(qAbs(list.at(0).started.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QVERIFY(!HarvesterList::isSilent(list.at(0)));

        recorder.pageSaved(3);
        recorder.pageSaved(2);
        recorder.write();
        list = HarvesterList::read(*m_db);
        QCOMPARE(list.at(0).pages, qint64(2));
        QCOMPARE(list.at(0).newRows, qint64(5));
        QVERIFY(list.at(0).lastPageAgo && *list.at(0).lastPageAgo < 60);
        QCOMPARE(HarvesterList::cells(list.at(0)).last(), QStringLiteral("正常"));

        // Its last page came six minutes ago: it is marked silent.
        setAgo("LastPage", 360);
        list = HarvesterList::read(*m_db);
        QVERIFY(HarvesterList::isSilent(list.at(0)));
        QCOMPARE(HarvesterList::cells(list.at(0)).at(7), QStringLiteral("6 分钟前"));
        const QStringList lines = HarvesterList::statusLines(*m_db);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(2).contains(QStringLiteral("超过 5 分钟没有新页面")), qPrintable(lines.join(u'\n')));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("主机")));
        // Nothing of the store's address or its password is in the row.
        if (onServer()) {
            const QByteArray password = qgetenv("PGPASSWORD");
            for (const QVariant &value : rows(QStringLiteral("select * from hqharvester")).value(0)) {
                QVERIFY(password.isEmpty() || !value.toString().contains(QString::fromLatin1(password)));
                QVERIFY(!value.toString().contains(m_db->location().database));
            }
        }

        // A wait is written at once, and told in place of the state while
        // the harvest writes its row; its end as well.
        const QString line = QStringLiteral("采集暂停：网站可能已改版：结果块缺少供应商链接；本页未保存；12:00:05 再试（5 秒后），型号：LM358");
        recorder.setPause(line);
        list = HarvesterList::read(*m_db);
        QCOMPARE(list.at(0).pause, line);
        QCOMPARE(HarvesterList::cells(list.at(0)).last(), line);
        QVERIFY2(HarvesterList::statusLines(*m_db).at(2).endsWith(line), qPrintable(HarvesterList::statusLines(*m_db).join(u'\n')));
        setAgo("Heartbeat", 2 * HarvesterList::kCurrentSeconds); // the harvest stopped writing
        QCOMPARE(HarvesterList::read(*m_db).at(0).pause, QString());
        recorder.write();
        QCOMPARE(HarvesterList::read(*m_db).at(0).pause, line);
        recorder.setPause(QString());
        QCOMPARE(HarvesterList::read(*m_db).at(0).pause, QString());
        QCOMPARE(HarvesterList::cells(HarvesterList::read(*m_db).at(0)).last(), QStringLiteral("正常"));

        // A clean end takes the row away.
        recorder.finished();
        QCOMPARE(count(QStringLiteral("select count(*) from hqharvester")), 0);
        QCOMPARE(HarvesterList::statusLines(*m_db), QStringList{QStringLiteral("采集机：没有正在采集的电脑")});
    }

    // On a file store nobody takes claims back: a harvest that starts
    // removes the rows of this PC's harvests whose process is gone, and
    // leaves those of live ones and of other PCs.
    void fileStoreRowsOfEndedProcessesGo()
    {
        if (onServer())
            QSKIP("a team store's rows go with their claims");
        // No process has a number above the system's largest.
        const qint64 endedPid = 999999999;
        QProcess live;
        live.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(live.waitForStarted());
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into hqharvester(Harvest, Host, Pid, Started, Heartbeat) values (?, ?, ?, ?, ?)"));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        insert.execute({QStringLiteral("ended"), HarvestRecorder::hostName(), endedPid, now - 100, now - 90});
        insert.execute({QStringLiteral("live"), HarvestRecorder::hostName(), live.processId(), now - 100, now - 1});
        insert.execute({QStringLiteral("elsewhere"), QStringLiteral("another-pc"), endedPid, now - 100, now - 1});
        HarvestRecorder recorder(*m_db, QStringLiteral("pc1:100:abcd"));
        recorder.started();
        QCOMPARE(rows(QStringLiteral("select Harvest from hqharvester order by Harvest")),
                 (QList<QVariantList>{{QStringLiteral("elsewhere")}, {QStringLiteral("live")}, {QStringLiteral("pc1:100:abcd")}}));
        live.kill();
        live.waitForFinished();
    }

    // A harvest whose claim lapsed (killed, unplugged) loses its row when
    // another harvest takes its model back; a live one's row stays.
    void claimTakenBackTakesTheRowAway()
    {
        if (!onServer())
            QSKIP("only a team store lists its harvests");
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values (?, 0)"));
        insert.execute({QString::fromLatin1(Base64::encode("LM358"))});
        insert.execute({QString::fromLatin1(Base64::encode("NE555"))});

        Database lost(QStringLiteral("lost"));
        lost.open(m_db->location());
        DbQuery lostScratch(lost);
        ModelQueue lostQueue(lostScratch, QStringLiteral("pc1:100:aaaa"));
        HarvestRecorder lostRecorder(lost, lostQueue.harvestId());
        lostRecorder.started();
        QCOMPARE(lostQueue.NextModel(), QByteArray("LM358"));

        DbQuery scratch(*m_db);
        ModelQueue queue(scratch, QStringLiteral("pc2:200:bbbb"));
        HarvestRecorder recorder(*m_db, queue.harvestId());
        recorder.started();
        QCOMPARE(queue.NextModel(), QByteArray("NE555"));
        QCOMPARE(count(QStringLiteral("select count(*) from hqharvester")), 2);

        // The first harvest's claim lapses while its row is still there.
        m_db->run(QStringLiteral("update hqmodel set ClaimedUntil = now() - interval '1 second' where ClaimedBy like "
                                 "'%pc1:100:aaaa'"));
        queue.MarkModelRun("NE555");
        QCOMPARE(queue.NextModel(), QByteArray("LM358"));
        QCOMPARE(rows(QStringLiteral("select Harvest from hqharvester")),
                 (QList<QVariantList>{{QStringLiteral("pc2:200:bbbb")}}));
        // Should it come back, its next write puts its row back.
        lostRecorder.write();
        QCOMPARE(count(QStringLiteral("select count(*) from hqharvester")), 2);
    }

    void agoTexts_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << QStringLiteral("0 秒前");
        QTest::newRow("59") << qint64(59) << QStringLiteral("59 秒前");
        QTest::newRow("60") << qint64(60) << QStringLiteral("1 分钟前");
        QTest::newRow("3599") << qint64(3599) << QStringLiteral("59 分钟前");
        QTest::newRow("3600") << qint64(3600) << QStringLiteral("1 小时前");
        QTest::newRow("2 days") << qint64(2 * 86400 + 5) << QStringLiteral("2 天前");
    }
    void agoTexts()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(HarvestWords::duration(seconds * 1000, HarvestWords::Precision::Ago), text);
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestHarvestRecorder)
#include "tst_harvestrecorder.moc"
