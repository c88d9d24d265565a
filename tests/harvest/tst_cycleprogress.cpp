#include "../common/teststores.h"
#include "../common/untimedstore.h"
#include "base64.h"
#include "cycleprogress.h"
#include "harvestwords.h"
#include "database.h"
#include "gbktext.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A queue row as a case lays it out: its flag and, in seconds after the
// case's start, its LastRun (-1: none).
struct Row
{
    int runed;
    qint64 lastRun;
};

const QDateTime kStart(QDate(2026, 12, 14), QTime(20, 0, 0), Qt::UTC);

} // namespace

Q_DECLARE_METATYPE(QList<Row>)
Q_DECLARE_METATYPE(CycleProgress)

// Where the cycle stands, read from the store with a fake clock: the counts,
// the pace of the models finished last and the time left, on both stores.
class TestCycleProgress : public QObject
{
    Q_OBJECT

public:
    explicit TestCycleProgress(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    QTemporaryDir m_dir;
    std::unique_ptr<Database> m_db;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

    void addRows(const QList<Row> &rows)
    {
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed, LastRun) values (?, ?, ?)"));
        int n = 0;
        for (const Row &row : rows) {
            insert.execute({textValue(Base64::encode("M" + QByteArray::number(++n))), row.runed,
                            row.lastRun < 0 ? QVariant() : m_db->timeValue(kStart.addSecs(row.lastRun))});
        }
    }

    // `count` rows finished `every` seconds apart from `from` on.
    static QList<Row> finished(int count, qint64 every, qint64 from = 0)
    {
        QList<Row> rows;
        for (int i = 0; i < count; ++i)
            rows << Row{1, from + i * every};
        return rows;
    }
    static QList<Row> due(int count, qint64 lastRun = -1)
    {
        return QList<Row>(count, Row{0, lastRun});
    }

private slots:
    void init()
    {
        m_db = std::make_unique<Database>();
        m_db->create(TestStores::freshLocation(m_engine, m_dir));
    }
    void cleanup() { m_db.reset(); }

    void durationText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << QStringLiteral("不到 1 分");
        QTest::newRow("under a minute") << qint64(59) << QStringLiteral("不到 1 分");
        QTest::newRow("a minute") << qint64(60) << QStringLiteral("1 分");
        QTest::newRow("under an hour") << qint64(3599) << QStringLiteral("59 分");
        QTest::newRow("an hour") << qint64(3600) << QStringLiteral("1 小时");
        QTest::newRow("hours and minutes") << qint64(4859) << QStringLiteral("1 小时 20 分");
        QTest::newRow("under a day") << qint64(86399) << QStringLiteral("23 小时 59 分");
        QTest::newRow("a day") << qint64(86400 + 59 * 60) << QStringLiteral("1 天");
        QTest::newRow("days and hours") << qint64(2 * 86400 + 3 * 3600 + 3599) << QStringLiteral("2 天 3 小时");
        QTest::newRow("a long queue") << qint64(400 * 86400) << QStringLiteral("400 天");
    }
    void durationText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(HarvestWords::duration(seconds * 1000, HarvestWords::Precision::Minutes), text);
    }

    // `now` is in seconds after the case's start.
    void progress_data()
    {
        QTest::addColumn<QList<Row>>("rows");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("began"); // -1: none

        QTest::newRow("empty queue") << QList<Row>() << qint64(0) << QStringLiteral("本轮：已采 0 / 0 个型号")
                                     << qint64(-1);
        QTest::newRow("no model done") << due(321) << qint64(0) << QStringLiteral("本轮：已采 0 / 321 个型号")
                                       << qint64(-1);
        QTest::newRow("one done") << finished(1, 0) + due(320) << qint64(600)
                                  << QStringLiteral("本轮：已采 1 / 321 个型号") << qint64(0);
        // Three models give two intervals: not yet a pace.
        QTest::newRow("three done") << finished(3, 600) + due(318) << qint64(1300)
                                    << QStringLiteral("本轮：已采 3 / 321 个型号") << qint64(0);
        // 10 minutes a model, 16 to come, 2 minutes into the next one.
        QTest::newRow("several") << finished(5, 600) + due(16) << qint64(4 * 600 + 120)
                                 << QStringLiteral("本轮：已采 5 / 21 个型号，预计 2 小时 38 分后完成") << qint64(0);
        // A night's stop between two models is one interval of ten: the
        // median keeps the day's pace.
        QTest::newRow("a long stop in the middle")
            << finished(5, 60) + finished(6, 60, 4 * 60 + 12 * 3600) + due(90) << qint64(9 * 60 + 12 * 3600 + 30)
            << QStringLiteral("本轮：已采 11 / 101 个型号，预计 1 小时 29 分后完成") << qint64(0);
        // Only the last ten intervals count: the slow start is forgotten.
        QTest::newRow("the pace of the last models")
            << finished(5, 3600) + finished(11, 60, 5 * 3600) + due(30) << qint64(5 * 3600 + 10 * 60)
            << QStringLiteral("本轮：已采 16 / 46 个型号，预计 30 分后完成") << qint64(0);
        // A model overdue counts as one model begun, no more.
        QTest::newRow("a model overdue") << finished(4, 600) + due(3) << qint64(3 * 600 + 5000)
                                         << QStringLiteral("本轮：已采 4 / 7 个型号，预计 20 分后完成") << qint64(0);
        QTest::newRow("the last model overdue") << finished(4, 600) + due(1) << qint64(3 * 600 + 5000)
                                                << QStringLiteral("本轮：已采 4 / 5 个型号，预计不到 1 分后完成")
                                                << qint64(0);
        QTest::newRow("every model done") << finished(6, 600) << qint64(3600)
                                          << QStringLiteral("本轮：已采 6 / 6 个型号") << qint64(0);
        // After the reset the times of the cycle before count no more.
        QTest::newRow("a new cycle") << due(20, 3600) << qint64(7200) << QStringLiteral("本轮：已采 0 / 20 个型号")
                                     << qint64(-1);
        QTest::newRow("a new cycle under way")
            << due(3, 100) + finished(4, 60, 7200) + due(13, 50) << qint64(7200 + 3 * 60)
            << QStringLiteral("本轮：已采 4 / 20 个型号，预计 16 分后完成") << qint64(7200);
        // Marked by a version that kept no times: counted, but no pace.
        QTest::newRow("marks without times") << QList<Row>(6, Row{1, -1}) + finished(2, 60, 1000) + due(10)
                                             << qint64(2000) << QStringLiteral("本轮：已采 8 / 18 个型号")
                                             << qint64(1000);
    }
    void progress()
    {
        QFETCH(QList<Row>, rows);
        QFETCH(qint64, now);
        QFETCH(QString, line);
        QFETCH(qint64, began);
        addRows(rows);
        CycleProgressReader reader(*m_db);
        reader.setClock([now] { return kStart.addSecs(now); });
        const CycleProgress progress = reader.read();
        QVERIFY(progress.timesRecorded);
        QCOMPARE(progress.line(), line);
        QCOMPARE(reader.cycleBegan(), began < 0 ? QDateTime() : kStart.addSecs(began));
        // The model finished last, whatever the order of the rows.
        qint64 latest = -1;
        int latestRow = 0;
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i).runed == 1 && rows.at(i).lastRun > latest) {
                latest = rows.at(i).lastRun;
                latestRow = i + 1;
            }
        }
        QCOMPARE(progress.lastRun, latest < 0 ? QDateTime() : kStart.addSecs(latest));
        QCOMPARE(progress.lastModel, latest < 0 ? QByteArray() : "M" + QByteArray::number(latestRow));
    }

    // The pace is the median of the intervals, whatever order the times
    // come in; equal times (rows marked together) are intervals of 0.
    void paceIsTheMedian_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<double>("pace"); // -1: none
        QTest::newRow("none") << QList<qint64>() << -1.0;
        QTest::newRow("two intervals") << QList<qint64>{0, 10, 20} << -1.0;
        QTest::newRow("odd") << QList<qint64>{30, 0, 10, 90} << 20.0;
        QTest::newRow("even") << QList<qint64>{0, 10, 30, 60, 100} << 25.0;
        QTest::newRow("marked together") << QList<qint64>{0, 0, 0, 60} << 0.0;
    }
    void paceIsTheMedian()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(double, pace);
        QList<QDateTime> finished;
        for (qint64 t : times)
            finished << kStart.addSecs(t);
        const std::optional<double> got = CycleProgressReader::pace(finished);
        QCOMPARE(got.has_value(), pace >= 0);
        if (got)
            QCOMPARE(*got, pace);
    }

    // The watch of a running harvest reads on the turn after an ask; asks
    // within the wait after a read are served by one read when it ends,
    // which sees what changed meanwhile.
    void watchReadsOnceForAsksWithinTheWait()
    {
        addRows(due(3));
        CycleProgressWatch watch(*m_db);
        QSignalSpy reads(&watch, &CycleProgressWatch::read);
        watch.request();
        QCOMPARE(reads.size(), 0); // not inside the asking step
        QVERIFY(reads.wait(5000));
        QCOMPARE(watch.progress()->line(), QStringLiteral("本轮：已采 0 / 3 个型号"));
        m_db->run(QStringLiteral("update hqmodel set Runed=1"));
        QElapsedTimer sinceRead;
        sinceRead.start();
        for (int i = 0; i < 3; ++i)
            watch.request();
        QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 2, 10000);
        QVERIFY(sinceRead.elapsed() >= CycleProgressWatch::kLeastWaitMs - 100);
        QCOMPARE(reads.last().first().value<CycleProgress>().line(), QStringLiteral("本轮：已采 3 / 3 个型号"));
        QTest::qWait(300);
        QCOMPARE(reads.size(), 2);
        watch.readNow(); // the end of a headless run, whatever the wait
        QCOMPARE(reads.size(), 3);
    }

    // Only a running harvest gets an estimate; one that does not run is
    // told in its place, the counts kept.
    void lineTellsWhatTheHarvestDoes_data()
    {
        QTest::addColumn<int>("activity");
        QTest::addColumn<QString>("line");
        const QString counts = QStringLiteral("本轮：已采 5 / 21 个型号");
        QTest::newRow("running") << int(HarvestActivity::Running) << counts + QStringLiteral("，预计 2 小时 38 分后完成");
        QTest::newRow("not started") << int(HarvestActivity::Idle) << counts;
        QTest::newRow("paused") << int(HarvestActivity::Paused) << counts + QStringLiteral("，采集暂停中");
        QTest::newRow("stopped") << int(HarvestActivity::Stopped) << counts + QStringLiteral("，采集已停止");
        QTest::newRow("no harvest") << int(HarvestActivity::None) << counts + QStringLiteral("，没有正在进行的采集");
        QTest::newRow("harvests silent") << int(HarvestActivity::Silent)
                                         << counts + QStringLiteral("，采集机最近没有新页面");
    }
    void lineTellsWhatTheHarvestDoes()
    {
        QFETCH(int, activity);
        QFETCH(QString, line);
        addRows(finished(5, 600) + due(16));
        CycleProgressReader reader(*m_db);
        reader.setClock([] { return kStart.addSecs(4 * 600 + 120); });
        CycleProgress progress = reader.read();
        progress.activity = HarvestActivity(activity);
        QCOMPARE(progress.line(), line);
    }

    // Models done faster than the file store's whole seconds tell: 311
    // models due at 2.5 a second take two minutes, not "under one", and
    // the harvest's own finer pace counts where it has one. A team store
    // keeps its times finer, so its median stands.
    void coarseTimes_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<double>("ownPace"); // -1: none
        QTest::addColumn<QString>("fileLine");
        QTest::addColumn<QString>("teamLine");
        const QList<qint64> fast{0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4};
        QTest::newRow("2.5 a second") << fast << -1.0 << QStringLiteral("本轮：已采 11 / 322 个型号，预计 2 分后完成")
                                      << QStringLiteral("本轮：已采 11 / 322 个型号，预计不到 1 分后完成");
        QTest::newRow("the harvest's own pace") << fast << 1.0
                                                << QStringLiteral("本轮：已采 11 / 322 个型号，预计 5 分后完成")
                                                << QStringLiteral("本轮：已采 11 / 322 个型号，预计不到 1 分后完成");
        // A stop of an hour among them is no pace.
        QTest::newRow("a stop among them")
            << QList<qint64>{0, 0, 1, 1, 2, 2, 3602, 3603, 3603, 3603, 3604} << -1.0
            << QStringLiteral("本轮：已采 11 / 322 个型号，预计 2 分后完成")
            << QStringLiteral("本轮：已采 11 / 322 个型号，预计 2 分后完成");
        // Ten seconds a model and more: whole seconds tell it well enough.
        QTest::newRow("slow models") << QList<qint64>{0, 10, 21, 31, 40} << 1.0
                                     << QStringLiteral("本轮：已采 5 / 316 个型号，预计 51 分后完成")
                                     << QStringLiteral("本轮：已采 5 / 316 个型号，预计 51 分后完成");
    }
    void coarseTimes()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(double, ownPace);
        QFETCH(QString, fileLine);
        QFETCH(QString, teamLine);
        QList<Row> rows;
        for (qint64 t : times)
            rows << Row{1, t};
        addRows(rows + due(311));
        CycleProgressReader reader(*m_db);
        const qint64 last = times.last();
        reader.setClock([last] { return kStart.addSecs(last); });
        const CycleProgress progress = reader.read(ownPace < 0 ? std::nullopt : std::optional<double>(ownPace));
        QCOMPARE(progress.line(), onServer() ? teamLine : fileLine);
    }

    // The harvest's own pace: the time from the sample at least ten models
    // back (or the oldest) to the last, a model.
    void ownPaceOfSamples_data()
    {
        QTest::addColumn<QList<qint64>>("samples"); // ms, marked; in pairs
        QTest::addColumn<double>("pace");           // -1: none
        QTest::newRow("none") << QList<qint64>{} << -1.0;
        QTest::newRow("one read") << QList<qint64>{0, 4} << -1.0;
        QTest::newRow("two models") << QList<qint64>{0, 4, 800, 6} << -1.0;
        QTest::newRow("three models") << QList<qint64>{0, 4, 1200, 7} << 0.4;
        QTest::newRow("ten back") << QList<qint64>{0, 0, 60000, 2, 61000, 7, 63000, 12, 64000, 17} << 0.3;
        QTest::newRow("no model done between") << QList<qint64>{0, 4, 1000, 4} << -1.0;
    }
    void ownPaceOfSamples()
    {
        QFETCH(QList<qint64>, samples);
        QFETCH(double, pace);
        QList<QPair<qint64, qint64>> pairs;
        for (qsizetype i = 0; i + 1 < samples.size(); i += 2)
            pairs.append({samples.at(i), samples.at(i + 1)});
        const std::optional<double> got = CycleProgressWatch::paceOfSamples(pairs);
        QCOMPARE(got.has_value(), pace >= 0);
        if (got)
            QCOMPARE(*got, pace);
    }

    // A team store whose user may not add the times: the counts, no
    // estimate, no beginning.
    void storeWithoutTimes()
    {
        if (!onServer())
            QSKIP("a file store always gets its seen times");
        const StoreLocation location = TestStores::untimedTeamStore([](Database &owner) {
            owner.run(QStringLiteral("insert into hqmodel(Pmodel, Runed) values ('QQ==', 1), ('Qg==', 0), "
                                     "('Qw==', 0)"));
        });
        Database clerk(QStringLiteral("clerk"));
        clerk.open(location);
        QVERIFY(!clerk.hasSeenTimes());
        CycleProgressReader reader(clerk);
        const CycleProgress progress = reader.read();
        QVERIFY(!progress.timesRecorded);
        QCOMPARE(progress.line(), QStringLiteral("本轮：已采 1 / 3 个型号"));
        QVERIFY(!progress.secondsLeft);
        QCOMPARE(reader.cycleBegan(), QDateTime());
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestCycleProgress)
#include "tst_cycleprogress.moc"
