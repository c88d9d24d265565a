#include "../common/eventwait.h"
#include "../common/programrun.h"
#include "../common/scratchworkdir.h"
#include "../common/teststores.h"
#include "../common/untimedstore.h"
#include "base64.h"
#include "database.h"
#include "databaseinit.h"
#include "demosite.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

// `zorvex --status` and the headless harvest's progress lines, run as the
// real program on h.db3 and on a team store: the times a harvest records,
// what --status makes of them, and a store it cannot read.
class TestStatusCommand : public QObject
{
    Q_OBJECT

public:
    explicit TestStatusCommand(TestStores::Engine engine) : m_engine(engine) {}

private:
    TestStores::Engine m_engine;
    std::unique_ptr<ScratchWorkDir> m_workDir;
    StoreLocation m_location;

    bool onServer() const { return m_engine == TestStores::Engine::PostgreSQL; }

    using Run = ProgramRun;

    // Runs zorvex with `arguments` on the case's store, serving events (the
    // demo site) while it runs.
    Run zorvex(QStringList arguments, const StoreLocation &store)
    {
        if (store.isPostgres())
            arguments << QStringLiteral("--database") << store.displayName();
        return runProgram(QStringLiteral(ZORVEX_EXECUTABLE), arguments);
    }
    Run status(const StoreLocation &store) { return zorvex({QStringLiteral("--status")}, store); }

    static QString local(const QDateTime &utc)
    {
        return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    static QStringList column(Database &db, const QString &sql)
    {
        DbQuery q(db);
        q.setStatement(sql);
        q.open();
        QStringList values;
        for (bool row = q.hasRow(); row; row = q.next())
            values << q.fieldText(0);
        return values;
    }
    static QStringList models(int count)
    {
        QStringList m;
        for (int i = 1; i <= count; ++i)
            m << QStringLiteral("M%1").arg(i);
        return m;
    }
    static QStringList cycleLines(const QString &out)
    {
        QStringList lines;
        for (const QString &line : out.split(u'\n')) {
            if (line.startsWith(QStringLiteral("本轮：")))
                lines << line;
        }
        return lines;
    }

private slots:
    void init()
    {
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_location = onServer() ? TestStores::server().location(TestStores::server().createDatabase())
                                : StoreLocation::file(QStringLiteral("h.db3"));
    }
    void cleanup() { m_workDir.reset(); }

    // A headless harvest of four models, each with one result page, and
    // then --status: each model finished has its time, those not reached
    // none; the run prints where the cycle stands from its start to its
    // end, and --status tells the same.
    void harvestRecordsTimesThatStatusShows()
    {
        DatabaseInit::createDatabase(m_location, models(6));
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 4;
        DemoSite site(options);
        QVERIFY(site.listen());
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        const Run run = zorvex({QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"),
                                QStringLiteral("--max-pages"), QStringLiteral("8"), QStringLiteral("--site-url"),
                                site.baseUrl()},
                               m_location);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        QCOMPARE(run.status, 0);
        QStringList lines = cycleLines(run.out);
        QVERIFY2(lines.size() >= 2, qPrintable(run.out));
        QCOMPARE(lines.first(), QStringLiteral("本轮：已采 0 / 6 个型号"));
        // The run's end is told; no estimate once it ended.
        QCOMPARE(lines.last(), QStringLiteral("本轮：已采 4 / 6 个型号，采集已停止"));
        QCOMPARE(lines.removeDuplicates(), 0); // a line only when the counts changed

        Database db(QStringLiteral("check"));
        db.open(m_location);
        QList<QDateTime> times;
        DbQuery q(db);
        q.setStatement(QStringLiteral("select LastRun from hqmodel order by ") + db.rowKey());
        q.open();
        for (bool row = q.hasRow(); row; row = q.next())
            times << Database::timeFromValue(q.value(0));
        QCOMPARE(times.size(), 6);
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(times.at(i) >= before.addMSecs(-before.time().msec()) && times.at(i) <= after,
                     qPrintable(times.at(i).toString(Qt::ISODate)));
            if (i > 0)
                QVERIFY(times.at(i - 1) <= times.at(i));
        }
        QVERIFY(!times.at(4).isValid() && !times.at(5).isValid());

        const Run shown = status(m_location);
        QCOMPARE(shown.status, 0);
        QCOMPARE(shown.err, QString());
        const QStringList out = shown.out.split(u'\n');
        QCOMPARE(out.at(0), QStringLiteral("数据库：%1").arg(m_location.displayName()));
        // No harvest runs any more: nothing ends at its pace.
        QCOMPARE(out.at(1), QStringLiteral("本轮：已采 4 / 6 个型号，没有正在进行的采集"));
        QCOMPARE(out.at(2), QStringLiteral("本轮开始：%1（本轮第一个采完的型号）").arg(local(times.at(0))));
        QCOMPARE(out.at(3), QStringLiteral("最近采完的型号：M4（%1）").arg(local(times.at(3))));
        QVERIFY2(out.at(4).startsWith(QStringLiteral("最近一小时：保存 ")), qPrintable(shown.out));
        QCOMPARE(out.at(5), QStringLiteral("采集机：没有正在采集的电脑")); // it ended
    }

    // While a harvest waits, --status tells why, as its own line does; once
    // it goes on, its state is back to normal, and once it ends its row is
    // gone.
    void statusTellsAHarvestsWait()
    {
        DatabaseInit::createDatabase(m_location, models(3));
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 2;
        DemoSite site(options);
        QVERIFY(site.listen());
        DemoRefusal refusal;
        refusal.mode = DemoRefusal::TooManyRequests;
        refusal.retryAfterSeconds = 2;
        site.setRefusal(refusal);

        QStringList arguments{QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"),
                              QStringLiteral("--site-url"), site.baseUrl()};
        if (m_location.isPostgres())
            arguments << QStringLiteral("--database") << m_location.displayName();
        QProcess harvest;
        QString said;
        connect(&harvest, &QProcess::readyReadStandardError, this,
                [&] { said += QString::fromUtf8(harvest.readAllStandardError()); });
        harvest.start(QStringLiteral(ZORVEX_EXECUTABLE), arguments);
        const QString waitLine = QStringLiteral("采集暂停：网站返回 429（请求过多）");
        QVERIFY2(waitUntil([&] { return said.contains(waitLine); }, 60000), qPrintable(said));

        Run shown = status(m_location);
        QCOMPARE(shown.status, 0);
        QStringList out = shown.out.split(u'\n');
        QVERIFY2(out.contains(QStringLiteral("采集机（1 个采集）：")), qPrintable(shown.out));
        QVERIFY2(out.last().isEmpty() && out.at(out.size() - 2).contains(waitLine), qPrintable(shown.out));

        site.setRefusal(DemoRefusal());
        QVERIFY2(waitUntil([&] { return said.contains(QStringLiteral("采集继续")); }, 60000), qPrintable(said));
        shown = status(m_location);
        out = shown.out.split(u'\n');
        QVERIFY2(out.at(out.size() - 2).endsWith(QStringLiteral("正常")), qPrintable(shown.out));

        ::kill(pid_t(harvest.processId()), SIGTERM);
        QVERIFY(harvest.waitForFinished(60000));
        QCOMPARE(harvest.exitCode(), 0);
        shown = status(m_location);
        QVERIFY2(shown.out.split(u'\n').contains(QStringLiteral("采集机：没有正在采集的电脑")), qPrintable(shown.out));
    }

    // A store laid out by hand: the exact lines, and nothing in it changed.
    void statusLines()
    {
        DatabaseInit::createDatabase(m_location, {});
        const QDateTime now = QDateTime::currentDateTimeUtc();
        {
            Database db(QStringLiteral("fill"));
            db.open(m_location);
            DbQuery insert(db);
            insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed, LastRun) values (?, ?, ?)"));
            // Four models finished ten minutes apart, the last ten minutes
            // ago; six due, two of them with times of the cycle before.
            for (int i = 1; i <= 10; ++i) {
                QVariant time;
                if (i <= 4)
                    time = db.timeValue(now.addSecs(-60 * (50 - 10 * i)));
                else if (i <= 6)
                    time = db.timeValue(now.addDays(-1).addSecs(i));
                insert.execute({textValue(Base64::encode("M" + QByteArray::number(i))), i <= 4 ? 1 : 0, time});
            }
            insert.setStatement(QStringLiteral("insert into hqpagelog(At, NewRows) values (?, ?)"));
            const QList<QPair<int, int>> pages{{-50, 5}, {-20, 7}, {-5, 0}, {-120, 100}};
            for (const auto &[minutes, rows] : pages)
                insert.execute({db.timeValue(now.addSecs(60 * minutes)), rows});
        }
        auto snapshot = [this] {
            Database db(QStringLiteral("snapshot"));
            db.open(m_location);
            return column(db, QStringLiteral("select Pmodel || ':' || Runed || ':' || coalesce(cast(LastRun as text), '-') "
                                             "from hqmodel order by ")
                                  + db.rowKey());
        };
        const QStringList rows = snapshot();
        const Run shown = status(m_location);
        QCOMPARE(shown.status, 0);
        QStringList expected{
            QStringLiteral("数据库：%1").arg(m_location.displayName()),
            // The pace is ten minutes, but no harvest runs.
            QStringLiteral("本轮：已采 4 / 10 个型号，没有正在进行的采集"),
            QStringLiteral("本轮开始：%1（本轮第一个采完的型号）").arg(local(now.addSecs(-40 * 60))),
            QStringLiteral("最近采完的型号：M4（%1）").arg(local(now.addSecs(-10 * 60))),
            QStringLiteral("最近一小时：保存 3 页，新增 12 行"),
        };
        expected << QStringLiteral("采集机：没有正在采集的电脑");
        QCOMPARE(shown.out, expected.join(u'\n') + u'\n');
        QCOMPARE(snapshot(), rows);
    }

    // The estimate only while a harvest of the store brings pages, as the
    // rows of its harvests tell: waiting, silent or killed, the line says
    // so instead.
    void estimateFollowsTheHarvests_data()
    {
        QTest::addColumn<QList<QList<int>>>("harvesters"); // seconds since its last page, its row written, waiting
        QTest::addColumn<QString>("line");
        const QString counts = QStringLiteral("本轮：已采 4 / 10 个型号");
        // The pace is ten minutes and the next model is overdue.
        QTest::newRow("one runs") << QList<QList<int>>{{2, 2, 0}} << counts + QStringLiteral("，预计 50 分后完成");
        QTest::newRow("one runs, one waits")
            << QList<QList<int>>{{2, 2, 1}, {3, 1, 0}} << counts + QStringLiteral("，预计 50 分后完成");
        QTest::newRow("it waits") << QList<QList<int>>{{40, 2, 1}} << counts + QStringLiteral("，采集暂停中");
        QTest::newRow("silent") << QList<QList<int>>{{400, 2, 0}} << counts + QStringLiteral("，采集机最近没有新页面");
        QTest::newRow("killed") << QList<QList<int>>{{90, 90, 0}} << counts + QStringLiteral("，采集机最近没有新页面");
        QTest::newRow("killed while waiting")
            << QList<QList<int>>{{90, 90, 1}} << counts + QStringLiteral("，采集机最近没有新页面");
    }
    void estimateFollowsTheHarvests()
    {
        QFETCH(QList<QList<int>>, harvesters);
        QFETCH(QString, line);
        DatabaseInit::createDatabase(m_location, {});
        const QDateTime now = QDateTime::currentDateTimeUtc();
        {
            Database db(QStringLiteral("fill"));
            db.open(m_location);
            DbQuery insert(db);
            insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed, LastRun) values (?, ?, ?)"));
            for (int i = 1; i <= 10; ++i) {
                const QVariant time = i <= 4 ? db.timeValue(now.addSecs(-60 * (50 - 10 * i))) : QVariant();
                insert.execute({textValue(Base64::encode("M" + QByteArray::number(i))), i <= 4 ? 1 : 0, time});
            }
            insert.setStatement(QStringLiteral("insert into hqharvester(Harvest, Host, UserName, Pid, Started, Model, "
                                               "Pages, NewRows, LastPage, Heartbeat, Pause) "
                                               "values (?, 'pc1', 'li', ?, ?, 'M5', 3, 9, ?, ?, ?)"));
            int n = 0;
            for (const QList<int> &h : harvesters) {
                ++n;
                insert.execute({QStringLiteral("h%1").arg(n), 4000 + n, db.timeValue(now.addSecs(-3600)),
                                db.timeValue(now.addSecs(-h.at(0))), db.timeValue(now.addSecs(-h.at(1))),
                                h.at(2) ? QVariant(QStringLiteral("采集暂停：网站返回 429（请求过多）；再试"))
                                        : QVariant(QString())});
            }
        }
        const Run shown = status(m_location);
        QCOMPARE(shown.status, 0);
        const QStringList out = shown.out.split(u'\n');
        QCOMPARE(out.at(1), line);
        QVERIFY2(out.contains(QStringLiteral("采集机（%1 个采集）：").arg(harvesters.size())), qPrintable(shown.out));
    }

    // No store: an error and status 1, and nothing made.
    void missingStore()
    {
        const Run shown = status(m_location);
        QCOMPARE(shown.status, 1);
        QCOMPARE(shown.out, QString());
        if (onServer()) {
            QVERIFY2(shown.err.startsWith(QStringLiteral("zorvex: 无法读取数据库 %1：").arg(m_location.displayName())),
                     qPrintable(shown.err));
            Database db(QStringLiteral("none"));
            QVERIFY_THROWS_EXCEPTION(DbError, db.open(m_location));
        } else {
            QCOMPARE(shown.err, QStringLiteral("zorvex: 没有数据库 %1：--status 只读取已有的数据库（新建请用 zorvex --init-db）\n")
                                    .arg(m_location.displayName()));
            QVERIFY(!QFile::exists(QStringLiteral("h.db3")));
        }
    }

    // A team store whose user may not add the times: the counts, and the
    // times said not to be recorded.
    void storeWithoutTimes()
    {
        if (!onServer())
            QSKIP("a file store always gets its seen times");
        const StoreLocation location = TestStores::untimedTeamStore([](Database &owner) {
            owner.run(QStringLiteral("insert into hqmodel(Pmodel, Runed) values ('QQ==', 1), ('Qg==', 0)"));
        });
        const Run shown = status(location);
        QCOMPARE(shown.status, 0);
        const QStringList out = shown.out.split(u'\n');
        QCOMPARE(out.at(1), QStringLiteral("本轮：已采 1 / 2 个型号"));
        QCOMPARE(out.at(2), QStringLiteral("本数据库不记录采集时间：没有预计完成时间、本轮开始时间和最近采完的型号"));
        QVERIFY2(shown.out.contains(QStringLiteral("最近一小时：本数据库不记录采集的页数\n")), qPrintable(shown.out));
        QVERIFY2(!out.at(1).contains(QStringLiteral("预计")), qPrintable(shown.out));
    }
};

ZORVEX_TEST_MAIN_BOTH_STORES(TestStatusCommand)
#include "tst_statuscommand.moc"
