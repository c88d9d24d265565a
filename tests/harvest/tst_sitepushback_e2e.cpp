#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "../common/headlessrun.h"
#include "database.h"
#include "demosite.h"

#include <QProcess>
#include <QtTest>

// The real headless harvest against a demo site that refuses it for a
// while: the requests it makes meanwhile are few, it says that it waits and
// when it goes on, and afterwards it stores exactly what an undisturbed
// harvest stores. A page the site does not have is no refusal: the harvest
// takes it as the model's end and goes on. One page at a time: the requests
// are counted in its order.
class TestSitePushbackEndToEnd : public QObject
{
    Q_OBJECT

    static QStringList onePage() { return {QStringLiteral("--pages-at-once"), QStringLiteral("1")}; }

    // Whether the queue row of `model` was marked as harvested in the run:
    // its LastRun is set then, and stays when the next cycle sets Runed back.
    static bool marked(Database &db, const QString &model)
    {
        DbQuery q(db);
        q.setStatement(QStringLiteral("select count(*) from hqmodel where LastRun is not null and Pmodel=?"));
        q.open({HeadlessRun::storedModel(model)});
        return q.value(0).toInt() == 1;
    }

    static QStringList models(int count)
    {
        static const QStringList names{
            "LM358", "NE555", "TL431", "LM317", "AMS1117", "BC547", "2N2222", "LM7805", "ATMEGA328", "STM32F103",
            "ESP32", "CH340G", "MAX232", "PC817", "IRF540", "LM393", "AD8605", "INA128", "OPA2134", "TPS5430",
            "SN74HC595", "ULN2003", "L298N", "DS18B20", "NRF24L01", "W25Q64", "AT24C02", "LM2596", "MP1584", "XL6009"};
        return names.mid(0, count);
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
        // Past the third ask (at 15 s) the next model is tried, 20 s on: it
        // loads, and the model in hand, asked once more, loads too.
        QTest::newRow("redirect to a verification page for 18 s")
            << int(DemoRefusal::Redirect) << -1 << 18000 << 8 << false << 8 << QStringLiteral("网站要求验证");
        QTest::newRow("verification page at the result address for 20 s")
            << int(DemoRefusal::VerifyInPlace) << -1 << 20000 << 30 << true << 15
            << QStringLiteral("网站可能要求验证或已改版");
        QTest::newRow("503 for 3 s") << int(DemoRefusal::Unavailable) << -1 << 3000 << 8 << false << 4
                                     << QStringLiteral("网站返回 503（服务暂不可用）；");
        // Signing in or a block is no page the site lacks: the harvest waits.
        QTest::newRow("401 for 3 s") << int(DemoRefusal::Unauthorized) << -1 << 3000 << 8 << false << 4
                                     << QStringLiteral("网站返回 401（需要登录）；");
        QTest::newRow("403 for 3 s") << int(DemoRefusal::Forbidden) << -1 << 3000 << 8 << false << 4
                                     << QStringLiteral("网站返回 403（拒绝访问）；");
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
        HeadlessRun harvest(queue, site.baseUrl(), onePage());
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
        const QHash<QString, int> afterRefusals = pageHits(site, queue);
        QVERIFY2(waitUntil([&] { return harvest.err.contains(QStringLiteral("采集继续：")); }, 60000),
                 qPrintable(harvest.err));
        QVERIFY2(waitUntil([&] { return cycleServed(site, queue, afterRefusals); }, 120000),
                 qPrintable(harvest.err));
        QVERIFY(harvest.stop(10000));
        QCOMPARE(harvest.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(harvest.process.exitCode(), 0);
        QVERIFY2(!harvest.err.contains(QStringLiteral("本轮跳过型号")), qPrintable(harvest.err));
        QVERIFY2(!harvest.out.contains(QStringLiteral("页面未能加载")), qPrintable(harvest.out));

        expectUndisturbedStore(site, harvest.dbPath(), queue);
    }

    // A page the site does not have, 404 or 410: a "下一页" that leads to
    // one ends the model's chain there, a first page answered so is a model
    // the site has nothing of; either way the model is marked at once and
    // the harvest goes on with the next one, without a pause.
    void missingPages_data()
    {
        QTest::addColumn<int>("page"); // the first model's page that is missing
        QTest::addColumn<int>("status");
        QTest::newRow("\"下一页\" to a 404") << 3 << 404;
        QTest::newRow("\"下一页\" to a 410") << 2 << 410;
        QTest::newRow("first page 404") << 1 << 404;
        QTest::newRow("first page 410") << 1 << 410;
    }

    void missingPages()
    {
        QFETCH(int, page);
        QFETCH(int, status);
        // The third model has no stock: once it is asked for, the two before
        // it are done, and what is in flight stores no row of its own.
        const QString gone = QStringLiteral("LM358"), next = QStringLiteral("NE555"), third = QStringLiteral("TL431");
        DemoSite::Options options;
        options.pagesPerModel = 2;
        options.blocksPerPage = 6;
        options.pagesForModel.insert(gone, 4);
        options.pagesForModel.insert(third, 0);
        options.missingPages.insert({gone, page}, status);
        DemoSite site(options);
        QVERIFY(site.listen());
        HeadlessRun harvest({gone, next, third}, site.baseUrl(), onePage());
        QVERIFY(harvest.process.waitForStarted());

        // On to the third model, or the harvest waiting for the site.
        const bool ended = waitUntil(
            [&] {
                return site.hits(third, 1) > 0 || harvest.err.contains(QStringLiteral("采集暂停："))
                    || harvest.err.contains(QStringLiteral("本轮跳过型号")) || !harvest.running();
            },
            60000);
        QVERIFY(harvest.stop(10000));
        QVERIFY2(!harvest.err.contains(QStringLiteral("采集暂停：")), qPrintable(harvest.err));
        QVERIFY2(!harvest.err.contains(QStringLiteral("本轮跳过型号")), qPrintable(harvest.err));
        QVERIFY2(ended, qPrintable(harvest.out + harvest.err));
        QCOMPARE(harvest.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(harvest.process.exitCode(), 0);
        QVERIFY(site.hits(gone, page) > 0);
        // Nothing links to the pages after it.
        QCOMPARE(site.hits(gone, page + 1), 0);

        Database db(QStringLiteral("pushback-missing"));
        db.open(harvest.dbPath());
        QVERIFY2(marked(db, gone), qPrintable(harvest.out));
        QVERIFY2(marked(db, next), qPrintable(harvest.out));
        // Every row of the pages before it, and of the next model.
        QSet<QString> users, offers;
        expectStored(site, gone, page - 1, users, offers);
        expectStored(site, next, site.pageCount(next), users, offers);
        QCOMPARE(storedValues(db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedValues(db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
    }

    // SIGTERM during a wait ends the run at once, with status 0.
    void sigtermDuringAWait()
    {
        DemoSite site;
        QVERIFY(site.listen());
        site.setRefusal(DemoRefusal{DemoRefusal::Unavailable, 600});
        HeadlessRun harvest(models(3), site.baseUrl(), onePage());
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
