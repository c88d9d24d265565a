#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "../common/headlessrun.h"
#include "database.h"
#include "demosite.h"

#include <QProcess>
#include <QtTest>

// The real headless harvest against a demo site that stops giving data
// without saying so, or whose answers never end: the harvest asks little
// meanwhile, says why it waits, marks no model whose pages did not come,
// goes on by itself, and in the end stores exactly what an undisturbed
// harvest stores. One page at a time, so the requests are counted in order.
class TestWithheldDataEndToEnd : public QObject
{
    Q_OBJECT

    static QStringList models(int count)
    {
        static const QStringList names{"LM358", "NE555", "TL431", "LM317", "AMS1117", "BC547", "2N2222", "LM7805",
                                       "ATMEGA328", "STM32F103", "ESP32", "CH340G"};
        return names.mid(0, count);
    }

private slots:
    // The site's defence from the harvest's start, on a store that knows
    // nothing: a check shown in place of the results until a cookie, the
    // site's own layout without results, or the same with the text of the
    // site's own page without results named. The harvest walks one cycle
    // at most, then waits; with the text named it waits at the first page.
    void defenceFromTheStart_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("mostRequests");
        QTest::addColumn<QString>("reason");
        const QStringList none;
        QTest::newRow("check until a cookie") << int(DemoRefusal::Cookie) << none << 8 + 3
                                              << QStringLiteral("采集暂停：整轮没有采到任何结果：8 个型号");
        QTest::newRow("soft block") << int(DemoRefusal::Soft) << none << 8 + 3
                                    << QStringLiteral("采集暂停：整轮没有采到任何结果：8 个型号");
        QTest::newRow("soft block, the site's own text named")
            << int(DemoRefusal::Soft) << QStringList{QStringLiteral("--no-results-text"), QStringLiteral("没有找到相关库存")}
            << 3 << QStringLiteral("采集暂停：网站可能要求验证或已改版（页面上既没有结果，也没有“没有找到相关库存”）");
    }

    void defenceFromTheStart()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, options);
        QFETCH(int, mostRequests);
        QFETCH(QString, reason);
        constexpr int kDefenceMs = 12000;
        DemoSite::Options siteOptions;
        siteOptions.pagesPerModel = 2;
        siteOptions.blocksPerPage = 10;
        DemoSite site(siteOptions);
        QVERIFY(site.listen());
        site.setRefusal(DemoRefusal{DemoRefusal::Mode(mode), -1}, kDefenceMs);
        const QStringList queue = models(8);
        HeadlessRun harvest(queue, site.baseUrl(), QStringList{QStringLiteral("--pages-at-once"), QStringLiteral("1")} + options);
        QVERIFY(harvest.process.waitForStarted());
        QVERIFY(waitUntil([&] { return site.refusal().mode == DemoRefusal::None; }, kDefenceMs + 10000));
        const int during = site.resultRequests();
        qInfo("%d requests in %d ms of the defence", during, kDefenceMs);
        QVERIFY2(during <= mostRequests, qPrintable(harvest.err));
        QVERIFY2(harvest.err.contains(reason), qPrintable(harvest.err));
        QVERIFY2(waitUntil([&] { return harvest.err.contains(QStringLiteral("采集继续：")); }, 60000),
                 qPrintable(harvest.err));
        QVERIFY2(waitUntil([&] { return cycleServed(site, queue); }, 60000), qPrintable(harvest.err));
        QVERIFY(harvest.stop(10000));
        QCOMPARE(harvest.process.exitCode(), 0);
        expectUndisturbedStore(site, harvest.dbPath(), queue);
    }

    // After a few requests in a while the site answers every result page in
    // its own layout without results, until fewer came: a soft block. The
    // harvest finds the run of models without results improbable after the
    // ones with results, puts it back, waits, and slows down until the site
    // gives data again; no model's pages are lost.
    void softBlockAfterAFewRequests()
    {
        DemoSite::Options siteOptions;
        siteOptions.pagesPerModel = 2;
        siteOptions.blocksPerPage = 10;
        DemoSite site(siteOptions);
        QVERIFY(site.listen());
        DemoRateLimit limit;
        limit.requests = 6;
        limit.seconds = 4;
        site.setRateLimit(limit);
        const QStringList queue = models(12);
        HeadlessRun harvest(queue, site.baseUrl(), {QStringLiteral("--pages-at-once"), QStringLiteral("1")});
        QVERIFY(harvest.process.waitForStarted());
        QVERIFY2(waitUntil([&] { return cycleServed(site, queue); }, 240000), qPrintable(harvest.err));
        QVERIFY(harvest.stop(10000));
        QCOMPARE(harvest.process.exitCode(), 0);
        QVERIFY2(harvest.err.contains(QStringLiteral("采集暂停：网站可能要求验证或已改版（最近 ")), qPrintable(harvest.err));
        int limited = 0;
        for (const DemoRequest &r : site.requests())
            limited += r.limited ? 1 : 0;
        qInfo("%d requests, %d of them turned away", site.resultRequests(), limited);
        // Each run found costs its models' first pages, and the pace floor
        // grows by half each time.
        QVERIFY2(limited <= 60, qPrintable(harvest.err));
        expectUndisturbedStore(site, harvest.dbPath(), queue);
    }

    // A result page whose answer hangs, stops half way or is reset after
    // the headers, for a while: a failed load, waited on and asked again,
    // never a model without results.
    void brokenAnswers_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("forMs");
        QTest::addColumn<QString>("reason");
        QTest::newRow("hang") << int(DemoRefusal::Hang) << 3000 << QStringLiteral("页面没有在 15 秒内加载完成");
        QTest::newRow("half, then silence") << int(DemoRefusal::Half) << 3000 << QStringLiteral("页面没有在 15 秒内加载完成");
        QTest::newRow("reset after the headers") << int(DemoRefusal::Reset) << 3000 << QStringLiteral("采集暂停：");
    }

    void brokenAnswers()
    {
        QFETCH(int, mode);
        QFETCH(int, forMs);
        QFETCH(QString, reason);
        DemoSite::Options siteOptions;
        siteOptions.pagesPerModel = 2;
        siteOptions.blocksPerPage = 10;
        DemoSite site(siteOptions);
        QVERIFY(site.listen());
        const QStringList queue = models(4);
        HeadlessRun harvest(queue, site.baseUrl(), {QStringLiteral("--pages-at-once"), QStringLiteral("1")});
        QVERIFY(harvest.process.waitForStarted());
        QVERIFY(waitUntil([&] { return site.pagesServed() >= 2; }, 60000));
        site.setRefusal(DemoRefusal{DemoRefusal::Mode(mode), -1}, forMs);
        QVERIFY2(waitUntil([&] { return harvest.err.contains(QStringLiteral("采集继续：")); }, 90000),
                 qPrintable(harvest.err));
        QVERIFY2(harvest.err.contains(reason), qPrintable(harvest.err));
        const QHash<QString, int> afterTheBreak = pageHits(site, queue);
        QVERIFY2(waitUntil([&] { return cycleServed(site, queue, afterTheBreak); }, 90000), qPrintable(harvest.err));
        QVERIFY(harvest.stop(10000));
        QCOMPARE(harvest.process.exitCode(), 0);
        QVERIFY2(!harvest.err.contains(QStringLiteral("放弃型号")), qPrintable(harvest.err));
        expectUndisturbedStore(site, harvest.dbPath(), queue);
    }
};

QTEST_GUILESS_MAIN(TestWithheldDataEndToEnd)

#include "tst_withhelddata_e2e.moc"
