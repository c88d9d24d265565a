#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "gbktext.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real headless harvest against a demo site that refuses it for a
// while: the requests it makes meanwhile are few, it says that it waits and
// when it goes on, and afterwards it stores exactly what an undisturbed
// harvest stores. One page at a time: the requests are counted in its order.
class TestSitePushbackEndToEnd : public QObject
{
    Q_OBJECT

    // A headless harvest of its own on a queue of its own.
    struct Harvest
    {
        QTemporaryDir dir;
        QProcess process;
        QString err;
        QString out;

        Harvest(const QStringList &models, const QString &siteUrl, const QStringList &extra = {})
        {
            {
                Database db(QStringLiteral("pushback-fixture"));
                db.create(dir.filePath(QStringLiteral("h.db3")));
                DbQuery insert(db);
                insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
                for (const QString &m : models)
                    insert.execute({QString::fromLatin1(Base64::encode(Gbk::fromUnicode(m)))});
            }
            process.setWorkingDirectory(dir.path());
            QObject::connect(&process, &QProcess::readyReadStandardError,
                             [this] { err += QString::fromUtf8(process.readAllStandardError()); });
            QObject::connect(&process, &QProcess::readyReadStandardOutput,
                             [this] { out += QString::fromUtf8(process.readAllStandardOutput()); });
            process.start(QStringLiteral(ZORVEX_EXE),
                          QStringList{QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--site-url"), siteUrl} + extra);
        }
        ~Harvest()
        {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished();
            }
        }
        bool stop(int withinMs)
        {
            ::kill(pid_t(process.processId()), SIGTERM);
            return waitUntil([this] { return process.state() == QProcess::NotRunning; }, withinMs);
        }
        QString dbPath() const { return dir.filePath(QStringLiteral("h.db3")); }
    };

    static QStringList models(int count)
    {
        static const QStringList names{
            "LM358", "NE555", "TL431", "LM317", "AMS1117", "BC547", "2N2222", "LM7805", "ATMEGA328", "STM32F103",
            "ESP32", "CH340G", "MAX232", "PC817", "IRF540", "LM393", "AD8605", "INA128", "OPA2134", "TPS5430",
            "SN74HC595", "ULN2003", "L298N", "DS18B20", "NRF24L01", "W25Q64", "AT24C02", "LM2596", "MP1584", "XL6009"};
        return names.mid(0, count);
    }

    // Every page of every model served since `since` hits.
    static bool cycleServed(const DemoSite &site, const QStringList &queue, const QHash<QString, int> &since)
    {
        for (const QString &m : queue) {
            for (int page = 1; page <= site.pageCount(m) + 1; ++page) {
                if (site.hits(m, page) <= since.value(m + QString::number(page)))
                    return false;
            }
        }
        return true;
    }
    static QHash<QString, int> hitsNow(const DemoSite &site, const QStringList &queue)
    {
        QHash<QString, int> hits;
        for (const QString &m : queue) {
            for (int page = 1; page <= site.pageCount(m) + 1; ++page)
                hits.insert(m + QString::number(page), site.hits(m, page));
        }
        return hits;
    }

private slots:
    void refusalsWhileUnderWay_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<int>("forMs");
        QTest::addColumn<int>("queueSize");
        QTest::addColumn<bool>("afterACycle"); // every model's stock stored before the refusal
        QTest::addColumn<int>("mostRequests");
        QTest::addColumn<QString>("reason");

        QTest::newRow("429 with Retry-After: 4 for 16 s")
            << int(DemoRefusal::TooManyRequests) << 4 << 16000 << 8 << false << 6
            << QStringLiteral("网站返回 429（请求过多）；");
        QTest::newRow("dropped connections for 12 s")
            << int(DemoRefusal::Drop) << -1 << 12000 << 8 << false << 6 << QStringLiteral("无法连接网站");
        QTest::newRow("redirect to a verification page for 12 s")
            << int(DemoRefusal::Redirect) << -1 << 12000 << 8 << false << 6 << QStringLiteral("网站要求验证");
        QTest::newRow("verification page at the result address for 20 s")
            << int(DemoRefusal::VerifyInPlace) << -1 << 20000 << 30 << true << 15
            << QStringLiteral("网站可能要求验证或已改版");
    }

    void refusalsWhileUnderWay()
    {
        QFETCH(int, mode);
        QFETCH(int, retryAfter);
        QFETCH(int, forMs);
        QFETCH(int, queueSize);
        QFETCH(bool, afterACycle);
        QFETCH(int, mostRequests);
        QFETCH(QString, reason);

        DemoSite::Options options;
        options.pagesPerModel = 2;
        options.blocksPerPage = 10;
        DemoSite site(options);
        QVERIFY(site.listen());
        const QStringList queue = models(queueSize);
        Harvest harvest(queue, site.baseUrl());
        QVERIFY(harvest.process.waitForStarted());

        // Under way: some pages in, or a whole cycle stored.
        const QHash<QString, int> none;
        if (afterACycle)
            QVERIFY(waitUntil([&] { return cycleServed(site, queue, none); }, 120000));
        else
            QVERIFY(waitUntil([&] { return site.pagesServed() >= 4; }, 60000));
        const qint64 from = site.clockMs();
        site.setRefusal(DemoRefusal{DemoRefusal::Mode(mode), retryAfter}, forMs);
        QVERIFY(waitUntil([&] { return site.refusal().mode == DemoRefusal::None; }, forMs + 10000));
        // Every request that met the refusal (a result page served in the
        // switch's millisecond was on its way before it).
        int requests = 0;
        for (const DemoRequest &r : site.requests()) {
            if (r.atMs >= from && r.atMs < from + forMs && r.answer != DemoRequest::Answer::ResultPage
                && r.answer != DemoRequest::Answer::NoResultPage)
                ++requests;
        }
        qInfo("%d requests in %d ms of refusals", requests, forMs);
        if (requests > mostRequests) {
            // What was asked, and what the harvest said meanwhile.
            QString log;
            for (const DemoRequest &r : site.requests()) {
                if (r.atMs >= from - 2000)
                    log += QStringLiteral("%1 ms %2 %3\n").arg(r.atMs - from).arg(r.status).arg(QString::fromUtf8(r.target));
            }
            QFAIL(qPrintable(QStringLiteral("%1 requests\n%2%3").arg(requests).arg(log, harvest.err)));
        }
        QVERIFY2(harvest.err.contains(QStringLiteral("采集暂停：") + reason), qPrintable(harvest.err));
        if (retryAfter > 0)
            QVERIFY2(harvest.err.contains(QStringLiteral("（%1 秒后）").arg(retryAfter)), qPrintable(harvest.err));

        // It goes on by itself, and walks a whole cycle again.
        const QHash<QString, int> afterRefusals = hitsNow(site, queue);
        QVERIFY2(waitUntil([&] { return harvest.err.contains(QStringLiteral("采集继续：")); }, 60000),
                 qPrintable(harvest.err));
        QVERIFY2(waitUntil([&] { return cycleServed(site, queue, afterRefusals); }, 120000),
                 qPrintable(harvest.err));
        QVERIFY(harvest.stop(10000));
        QCOMPARE(harvest.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(harvest.process.exitCode(), 0);
        QVERIFY2(!harvest.err.contains(QStringLiteral("本轮跳过型号")), qPrintable(harvest.err));
        QVERIFY2(!harvest.out.contains(QStringLiteral("页面未能加载")), qPrintable(harvest.out));

        // What an undisturbed harvest stores.
        QSet<QString> users, offers;
        for (const QString &m : queue)
            expectStored(site, m, site.pageCount(m), users, offers);
        Database db(QStringLiteral("pushback-check"));
        db.open(harvest.dbPath());
        QCOMPARE(storedValues(db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Company")), int(users.size()));
        QCOMPARE(storedValues(db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
    }

    // SIGTERM during a wait ends the run at once, with status 0.
    void sigtermDuringAWait()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.setRefusal(DemoRefusal{DemoRefusal::Unavailable, 600});
        Harvest harvest(models(3), site.baseUrl());
        QVERIFY(harvest.process.waitForStarted());
        QVERIFY2(waitUntil([&] { return harvest.err.contains(QStringLiteral("采集暂停：网站返回 503")); }, 60000),
                 qPrintable(harvest.err));
        QVERIFY(harvest.err.contains(QStringLiteral("（10 分钟后）")));
        const int requests = site.requestsSince(0);
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        QVERIFY(harvest.stop(5000));
        qInfo("exit %lld ms after SIGTERM", sinceSignal.elapsed());
        QCOMPARE(harvest.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(harvest.process.exitCode(), 0);
        QCOMPARE(site.requestsSince(0), requests);
        QCOMPARE(site.pagesServed(), 0);
        Database db(QStringLiteral("pushback-sigterm"));
        db.open(harvest.dbPath());
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from hqmodel where Runed=1")), 0);
    }
};

QTEST_MAIN(TestSitePushbackEndToEnd)
#include "tst_sitepushback_e2e.moc"
