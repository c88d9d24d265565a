#include "../common/teststores.h"
#include "base64.h"
#include "batchsaver.h"
#include "database.h"
#include "gbktext.h"
#include "harvestcontroller.h"
#include "modelqueue.h"
#include "pageverdict.h"
#include "controllertestbase.h"
#include "fakeharvestbrowser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

class TestHarvestController : public ControllerTestBase
{
    Q_OBJECT

    int count(const QString &sql) { return count(*m_db, sql); }
    static int count(Database &db, const QString &sql)
    {
        DbQuery q(db);
        q.setStatement(sql);
        q.open();
        return q.value(0).toInt();
    }

private slots:
    void init() { makeController(QStringLiteral("c")); }

    void modelPageAddress_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "LM358" << "http://hqew.localhost:1/ic/LM358.Html";
        QTest::newRow("blank, hash, question mark")
            << "AB 1#2?3" << "http://hqew.localhost:1/ic/AB%201%232%3F3.Html";
        QTest::newRow("percent and slash") << "50%/x" << "http://hqew.localhost:1/ic/50%25%2Fx.Html";
        QTest::newRow("Chinese") << "芯片" << "http://hqew.localhost:1/ic/%E8%8A%AF%E7%89%87.Html";
        QTest::newRow("empty") << "" << "http://hqew.localhost:1/ic/.Html";
    }

    void modelPageAddress()
    {
        QFETCH(QString, model);
        QFETCH(QString, address);
        QCOMPARE(HarvestController::modelPageAddress(kSite + "/", Gbk::fromUnicode(model)), address);
        // The address names the model's own page: the path decodes to it.
        const QUrl url(address);
        QCOMPARE(url.host(), QStringLiteral("hqew.localhost"));
        QVERIFY(url.query().isEmpty() && url.fragment().isEmpty());
    }

    void firstStartTakesFirstModel()
    {
        QSignalSpy watchdog(m_controller.get(), &HarvestController::watchdogSwitchedOn);
        QSignalSpy pressed(m_controller.get(), &HarvestController::startButtonPressed);
        m_controller->start();
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        QCOMPARE(watchdog.count(), 1);
        QCOMPARE(pressed.count(), 1);
        QCOMPARE(pressed.at(0).at(0).toBool(), true);
        QCOMPARE(Gbk::toUnicode(m_controller->currentModel()), QStringLiteral("LM358"));
    }

    void pageWithBlocksFollowsNextLink()
    {
        m_controller->start();
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder()
                             .block("alpha", "LM358")
                             .block("beta", "LM358")
                             .link("上一页", "上一页")
                             .link("下一页", "<b>下一页</b>")
                             .link("下一页", "下一页")
                             .build("tok"));
        QCOMPARE(m_browser.clicks, (QList<QPair<int, QString>>{{1, QStringLiteral("tok")}}));
        QCOMPARE(m_browser.navigations.size(), 1);
        QCOMPARE(count("select count(*) from Hq_Company"), 2);
        QCOMPARE(count("select count(*) from Hq_Product"), 2);
        QVERIFY(m_companies.isEmpty() && m_stocks.isEmpty());
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);
        QCOMPARE(handled.count(), 1);
        const PageReport report = handled.at(0).at(0).value<PageReport>();
        QCOMPARE(report.blocks, 2);
        QCOMPARE(report.suppliersStored, 2);
        QCOMPARE(report.stocksStored, 2);
    }

    // The read of a page clicks its "下一页" itself where the harvest will
    // follow it, so that the next page loads while this one is saved.
    void readFollowsNextLink_data()
    {
        QTest::addColumn<QString>("meanwhile"); // while page 1 is read
        // A page completes before page 1's read answers: one that went on by
        // itself, since the click's page comes only after the read.
        QTest::addColumn<bool>("strayFirst");
        QTest::newRow("nothing") << "" << false;
        QTest::newRow("a page that went on by itself") << "" << true;
        QTest::newRow("Stop") << "stop" << false;
        QTest::newRow("Stop, a page that went on by itself") << "stop" << true;
        QTest::newRow("page 2 repeats page 1") << "repeat" << false;
    }

    void readFollowsNextLink()
    {
        QFETCH(QString, meanwhile);
        QFETCH(bool, strayFirst);
        m_browser.followInRead = true;
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_controller->start();
        const QUrl page2(address("LM358") + QStringLiteral("?page=2"));
        m_controller->documentComplete(QUrl(address("LM358")), true);
        QCOMPARE(m_browser.readsFollowing, QList<bool>{true});
        QCOMPARE(m_browser.followRules.value(0).linkText, QStringLiteral("下一页"));
        QCOMPARE(m_browser.followRules.value(0).elementClass, QStringLiteral("ubox"));
        QCOMPARE(m_browser.followRules.value(0).elementTag, QStringLiteral("UL"));
        if (meanwhile == QLatin1String("stop"))
            m_controller->stop();
        // The read clicked link 1, the first "下一页".
        const auto page = [](const QString &user, int followed) {
            return PageBuilder()
                .block(user, "LM358")
                .link("上一页", "上一页")
                .link("下一页", "下一页")
                .link("下一页", "下一页")
                .build("tok", followed);
        };
        if (strayFirst) {
            m_controller->documentComplete(QUrl(address("LM358") + QStringLiteral("?again=1")), true);
            QCOMPARE(m_browser.pendingReads.size(), 1); // not read
        }
        m_browser.answer(page("alpha", 1));
        QCOMPARE(handled.count(), 1);
        QVERIFY(m_browser.clicks.isEmpty()); // clicked once, by the read
        QVERIFY(m_controller->isAwaitingPage());
        QVERIFY(m_browser.pendingReads.isEmpty());
        m_controller->documentComplete(page2, true);
        // Page 2 is the harvest's own: it is read.
        QCOMPARE(m_browser.pendingReads.size(), 1);
        const bool stopped = meanwhile == QLatin1String("stop");
        QCOMPARE(m_browser.readsFollowing.value(1), !stopped);
        const bool repeat = meanwhile == QLatin1String("repeat");
        m_browser.answer(page(repeat ? "alpha" : "beta", stopped ? -1 : 1));
        QCOMPARE(handled.count(), 2);
        QCOMPARE(count("select count(*) from Hq_Company"), repeat ? 1 : 2);
        // Stopped, or at a page met before in this walk, the chain ends:
        // nothing is clicked, and a page 3 the read clicked is not harvested.
        QCOMPARE(m_controller->isAwaitingPage(), !stopped && !repeat);
        m_controller->documentComplete(QUrl(address("LM358") + QStringLiteral("?page=3")), true);
        QCOMPARE(m_browser.pendingReads.size(), stopped || repeat ? 0 : 1);
        QVERIFY(m_browser.clicks.isEmpty());
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        QCOMPARE(m_errors, QStringList());
    }

    // No read clicks on: the page limit's last page, a stopped harvest.
    void readFollowsOnlyWhereTheHarvestGoesOn()
    {
        m_browser.followInRead = true;
        m_controller->setPageLimit(2);
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build("t1", 0));
        m_controller->documentComplete(QUrl(address("LM358") + QStringLiteral("?page=2")), true);
        QCOMPARE(m_browser.readsFollowing, (QList<bool>{true, false}));
        m_browser.answer(PageBuilder().block("beta", "LM358").link("下一页", "下一页").build("t2"));
        QVERIFY(m_controller->isStopped());
        QVERIFY(!m_controller->isAwaitingPage());
        QVERIFY(m_browser.clicks.isEmpty());
    }

    void lastPageWithoutNextLinkWaitsForWatchdog()
    {
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("上一页", "上一页").build());
        QVERIFY(m_browser.clicks.isEmpty());
        QCOMPARE(m_browser.navigations.size(), 1);
        // The block reset the counter: 20 ticks wait, the 21st reloads page one.
        for (int i = 0; i < 20; ++i)
            m_controller->tick();
        QCOMPARE(m_browser.navigations.size(), 1);
        m_controller->tick();
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
        QCOMPARE(m_controller->idleTicks(), 0);
    }

    void pageWithoutBlocksMovesToNextModel()
    {
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().link("下一页", "下一页").build());
        QVERIFY(m_browser.clicks.isEmpty());
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("NE555")}));
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
        // A page that could not be loaded (the engine's error page, a
        // download, a renderer that ended) is not read: it has no blocks.
        m_controller->documentComplete(QUrl(address("NE555")), false);
        QVERIFY(m_browser.pendingReads.isEmpty());
        QVERIFY(!m_controller->isReadingPage());
        QCOMPARE(m_browser.navigations.last(), address("TL431"));
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 2);
    }

    // A page held while another page of the harvest asks the site alone
    // finishes the page it has, then loads nothing (no click, no next
    // model, no watchdog reload) until it is released.
    void heldPageLoadsNothingUntilReleased()
    {
        m_browser.followInRead = true;
        m_controller->start();
        m_controller->hold();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        QCOMPARE(m_browser.readsFollowing, QList<bool>{false});
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build("tok"));
        QCOMPARE(count("select count(*) from Hq_Company"), 1);
        QVERIFY(m_browser.clicks.isEmpty());
        for (int tick = 0; tick < 3 * HarvestController::kWatchdogLimit; ++tick)
            m_controller->tick();
        QCOMPARE(m_controller->idleTicks(), 0);
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        m_controller->release();
        QCOMPARE(m_browser.clicks, (QList<QPair<int, QString>>{{0, QStringLiteral("tok")}}));
        QVERIFY(m_controller->isAwaitingPage());

        // The model's last page while held: marked at once, the next
        // model's page waits.
        m_controller->hold();
        m_controller->documentComplete(QUrl(address("LM358") + "?page=2"), true);
        m_browser.answer(PageBuilder().build());
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
        QCOMPARE(Gbk::toUnicode(m_controller->currentModel()), QStringLiteral("NE555"));
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        QVERIFY(!m_controller->isAwaitingPage());
        m_controller->release();
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("NE555")}));
        QVERIFY(m_controller->isAwaitingPage());
    }

    // A page taken out of the harvest finishes its model and leaves: the
    // model is marked, nothing more is loaded, and its queue holds no row.
    void retiringPageLeavesAfterItsModel()
    {
        QSignalSpy retired(m_controller.get(), &HarvestController::retired);
        QSignalSpy pressed(m_controller.get(), &HarvestController::startButtonPressed);
        m_controller->start();
        m_controller->retireAfterModel();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build("tok"));
        QCOMPARE(m_browser.clicks.size(), 1); // the model goes on to its end
        QCOMPARE(retired.count(), 0);
        m_controller->documentComplete(QUrl(address("LM358") + "?page=2"), true);
        m_browser.answer(PageBuilder().build());
        QCOMPARE(retired.count(), 1);
        QVERIFY(m_controller->isStopped());
        QVERIFY(m_controller->currentModel().isEmpty());
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
        QVERIFY(!m_queue->handedRow());
        QCOMPARE(pressed.count(), 1); // quietly: the harvest as a whole goes on
        // Started again it takes the next model.
        m_controller->start(false);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
    }

    void stopLetsTheLoadingPageBeSavedOnly()
    {
        m_controller->start();
        m_controller->stop();
        QVERIFY(m_controller->isStopped());
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build());
        QCOMPARE(count("select count(*) from Hq_Product"), 1);
        QVERIFY(m_browser.clicks.isEmpty());
        // Stopped: a page that completes afterwards (the page loaded it by
        // itself) is not even read; it marks nothing and loads nothing.
        m_controller->documentComplete(QUrl(address("LM358")), true);
        QVERIFY(m_browser.pendingReads.isEmpty());
        QCOMPARE(m_browser.navigations.size(), 1);
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);
        // The watchdog stands still while stopped, and goes on after Start.
        m_controller->tick();
        m_controller->tick();
        QCOMPARE(m_controller->idleTicks(), 0);
    }

    void watchdogCountsAcrossStopAndStart()
    {
        m_controller->start();
        for (int i = 0; i < 15; ++i)
            m_controller->tick();
        m_controller->stop();
        for (int i = 0; i < 30; ++i)
            m_controller->tick();
        QCOMPARE(m_controller->idleTicks(), 15);
        m_browser.shown = QUrl(QStringLiteral("about:blank")); // not a page of the site
        m_controller->start();
        QCOMPARE(m_controller->idleTicks(), 15);
        QCOMPARE(m_browser.navigations.size(), 2);
        for (int i = 0; i < 5; ++i)
            m_controller->tick();
        QCOMPARE(m_browser.navigations.size(), 2);
        m_controller->tick();
        // The unmarked model comes first again, and the reload is its page one.
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358"), address("LM358")}));
    }

    void startOnSitePageClicksNextByMarkup()
    {
        m_controller->start();
        m_controller->stop();
        QSignalSpy watchdog(m_controller.get(), &HarvestController::watchdogSwitchedOn);
        m_controller->start(); // the fake shows the model page: a page of the site
        QCOMPARE(m_browser.pendingReads.size(), 1);
        m_browser.answer(PageBuilder()
                             .link("下一页", "next")
                             .link("next", "<!--下一页-->next")
                             .build());
        QCOMPARE(m_browser.clicks.size(), 1);
        QCOMPARE(m_browser.clicks.at(0).first, 1);
        QCOMPARE(m_browser.navigations.size(), 1); // no model taken
        QCOMPARE(watchdog.count(), 0);
        QVERIFY(!m_controller->isStopped());
    }

    // Only the page of a navigation or click the controller made is
    // harvested: a page that goes on navigating by itself (a script, a
    // refresh) is neither read nor followed, after Stop or the page limit
    // as well as while the harvest runs.
    void pagesNobodyAskedForAreNotHarvested()
    {
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_controller->setPageLimit(2);
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build("one"));
        QCOMPARE(m_browser.clicks.size(), 1);
        QVERIFY(m_controller->isAwaitingPage());
        // The page replaced itself before the click reached it: no page
        // follows the click, and the next completion is the page's own.
        m_browser.clickAnswers.takeFirst()(false);
        QVERIFY(!m_controller->isAwaitingPage());
        m_controller->documentComplete(QUrl(address("LM358") + "?again"), true);
        QVERIFY(m_browser.pendingReads.isEmpty());
        QCOMPARE(handled.count(), 1);

        // The watchdog's reload is asked for: its page is the limit's last.
        for (int i = 0; i <= HarvestController::kWatchdogLimit; ++i)
            m_controller->tick();
        QVERIFY(m_controller->isAwaitingPage());
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("beta", "LM358").link("下一页", "下一页").build("two"));
        QCOMPARE(handled.count(), 2);
        QVERIFY(m_controller->isStopped());
        for (int again = 0; again < 3; ++again)
            m_controller->documentComplete(QUrl(address("LM358") + "?again"), true);
        QVERIFY(m_browser.pendingReads.isEmpty());
        QCOMPARE(handled.count(), 2);
        QCOMPARE(m_browser.clicks.size(), 1);
        QVERIFY(!m_controller->isAwaitingPage());
    }

    // A page that could not be read (its renderer ended under the reader)
    // is told by the completion that follows: a failed load, handled as a
    // page without blocks.
    void unreadPageWaitsForItsEnd()
    {
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        QVERIFY(!m_browser.pendingReads.isEmpty());
        m_browser.pendingReads.takeFirst()(DomSnapshot(), QStringLiteral("renderer gone"));
        QCOMPARE(m_errors, QStringList{QStringLiteral("renderer gone")});
        QVERIFY(m_controller->isAwaitingPage());
        m_controller->documentComplete(QUrl(address("LM358")), false);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
    }

    void startFailureIsReported()
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("delete from hqmodel"));
        q.execute();
        addModels({});
        q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values('QUJDRA=', 0)"));
        q.execute();
        QSignalSpy watchdog(m_controller.get(), &HarvestController::watchdogSwitchedOn);
        QVERIFY(!m_controller->start());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(m_browser.navigations.isEmpty());
        QCOMPARE(watchdog.count(), 0);
        QVERIFY(!m_controller->isStopped());
    }

    // A harvest that cannot go on stops by itself with the reason, instead
    // of loading "/ic/.Html" or reloading pages for ever: nothing loaded
    // (or nothing more), the model unmarked, the page's rows not counted.
    void haltsWhenItCannotGoOn_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty queue") << "empty" << true << QStringLiteral("没有可采集的型号");
        QTest::newRow("only blank models") << "blank" << true << QStringLiteral("没有可采集的型号");
        QTest::newRow("read-only store") << "readonly" << true << QStringLiteral("只读");
        QTest::newRow("stock table missing") << "notable" << true << QStringLiteral("no such table: Hq_Product");
        QTest::newRow("queue emptied meanwhile") << "empty" << false << QStringLiteral("没有可采集的型号");
        QTest::newRow("stock table dropped meanwhile")
            << "notable" << false << QStringLiteral("no such table: Hq_Product");
        QTest::newRow("store made read-only meanwhile") << "readonly" << false << QStringLiteral("readonly");
    }
    void haltsWhenItCannotGoOn()
    {
        QFETCH(QString, fault);
        QFETCH(bool, atStart);
        QFETCH(QString, reason);
        auto breakStore = [&] {
            QSqlQuery q(m_db->connection());
            if (fault == QLatin1String("empty") || fault == QLatin1String("blank")) {
                QVERIFY(q.exec(QStringLiteral("delete from hqmodel")));
                if (fault == QLatin1String("blank"))
                    QVERIFY(q.exec(QStringLiteral("insert into hqmodel(Pmodel, Runed) values('', 0), ('ICAg', 1)")));
            } else if (fault == QLatin1String("notable")) {
                QVERIFY(q.exec(QStringLiteral("drop table Hq_Product")));
            } else {
                QVERIFY(q.exec(QStringLiteral("pragma query_only = 1")));
            }
        };
        QSignalSpy halted(m_controller.get(), &HarvestController::halted);
        QSignalSpy watchdog(m_controller.get(), &HarvestController::watchdogSwitchedOn);
        if (atStart) {
            breakStore();
            QVERIFY(!m_controller->start());
            QVERIFY(m_browser.navigations.isEmpty());
            QCOMPARE(watchdog.count(), 0);
        } else {
            QVERIFY(m_controller->start());
            m_controller->documentComplete(QUrl(address("LM358")), true);
            breakStore();
            // A page of results, or (for the emptied queue) the model's last.
            PageBuilder page;
            if (fault != QLatin1String("empty"))
                page.block("alpha", "LM358").link("下一页", "下一页");
            m_browser.answer(page.build());
            QCOMPARE(m_browser.navigations.size(), 1);
            QVERIFY(m_browser.clicks.isEmpty());
        }
        QVERIFY(m_controller->isStopped());
        QCOMPARE(halted.count(), 1);
        QVERIFY2(halted.at(0).at(0).toString().contains(reason), qPrintable(halted.at(0).at(0).toString()));
        QCOMPARE(m_errors, QStringList{halted.at(0).at(0).toString()});
        QVERIFY(!m_controller->isAwaitingPage());
        // Stopped for good: the watchdog reloads nothing.
        for (int i = 0; i <= HarvestController::kWatchdogLimit; ++i)
            m_controller->tick();
        QVERIFY(m_browser.navigations.size() <= 1);
        if (fault == QLatin1String("readonly") || fault == QLatin1String("notable")) {
            QSqlQuery(m_db->connection()).exec(QStringLiteral("pragma query_only = 0"));
            QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);
            // The batch the store refused stays, not counted as stored; the
            // suppliers were stored before the stock table failed.
            const bool suppliersStored = !atStart && fault == QLatin1String("notable");
            QCOMPARE(count("select count(*) from Hq_Company"), suppliersStored ? 1 : 0);
            if (!atStart)
                QCOMPARE(suppliersStored ? m_stocks.size() : m_companies.size(), 1);
        }
    }

    void watchdogReloadFailureIsIgnored()
    {
        m_controller->start();
        m_browser.failNavigation = true;
        for (int i = 0; i < 21; ++i)
            m_controller->tick();
        QCOMPARE(m_controller->idleTicks(), 0);
        QVERIFY(m_errors.isEmpty());
    }

    // A page whose scripts keep the renderer busy is read for as long as it
    // takes: the watchdog does not count meanwhile, so it never reloads the
    // page under the reader.
    void watchdogWaitsForTheReader()
    {
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        QVERIFY(m_controller->isReadingPage());
        for (int i = 0; i < HarvestController::kReadLimit; ++i)
            m_controller->tick();
        QCOMPARE(m_browser.navigations.size(), 1);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build("tok"));
        QVERIFY(!m_controller->isReadingPage());
        QCOMPARE(m_browser.clicks.size(), 1);
        QCOMPARE(m_controller->idleTicks(), 0);
    }

    // A load or click that waits for its turn under the page interval is no
    // stall, however long the turn takes: the watchdog counts only once it
    // has started, from where it stood (and a "下一页" alike).
    void watchdogWaitsForTheTurn_data()
    {
        QTest::addColumn<bool>("click");
        QTest::newRow("first page") << false;
        QTest::newRow("\"下一页\"") << true;
    }
    void watchdogWaitsForTheTurn()
    {
        QFETCH(bool, click);
        m_controller->start();
        if (click) {
            m_controller->documentComplete(QUrl(address("LM358")), true);
            m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build("tok"));
            QCOMPARE(m_browser.clicks.size(), 1);
        }
        for (int i = 0; i < HarvestController::kWatchdogLimit - 1; ++i)
            m_controller->tick();
        m_browser.waitingForTurn = true;
        for (int i = 0; i < 10 * HarvestController::kWatchdogLimit; ++i)
            m_controller->tick();
        QCOMPARE(m_browser.navigations.size(), 1);
        QCOMPARE(m_controller->idleTicks(), HarvestController::kWatchdogLimit - 1);
        m_browser.waitingForTurn = false;
        m_controller->tick();
        QCOMPARE(m_browser.navigations.size(), 1);
        m_controller->tick();
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
    }

    // A renderer that never answers (a script that loops) holds the read
    // forever: past the read limit the page is reloaded in a new renderer,
    // and the late answer, should it come, stands down.
    void hungReaderIsReloaded()
    {
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        for (int i = 0; i <= HarvestController::kReadLimit; ++i)
            m_controller->tick();
        QVERIFY(!m_controller->isReadingPage());
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
        QCOMPARE(m_browser.freshRenderers, 1);
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build());
        QCOMPARE(handled.count(), 0);
        QVERIFY(m_browser.clicks.isEmpty());
    }

    // A model that holds the harvest forever is given up after its fifth
    // reload without a page of it not seen before: it counts as a page
    // without blocks (marked, the next model loaded).
    void stalledModelIsGivenUp_data()
    {
        QTest::addColumn<QString>("stall");
        QTest::newRow("page never completes") << "silent";
        QTest::newRow("下一页 points to its own page") << "self";
        QTest::newRow("last page without 下一页") << "last";
        QTest::newRow("下一页 leads nowhere") << "dead";
    }
    void stalledModelIsGivenUp()
    {
        QFETCH(QString, stall);
        QSignalSpy givenUp(m_controller.get(), &HarvestController::modelGivenUp);
        m_controller->start();
        auto pageOne = [&] {
            if (stall == QLatin1String("silent"))
                return;
            m_controller->documentComplete(QUrl(address("LM358")), true);
            PageBuilder page;
            page.block("alpha", "LM358");
            if (stall != QLatin1String("last"))
                page.link("下一页", "下一页");
            m_browser.answer(page.build());
            if (stall == QLatin1String("self")) {
                // The click loads the very same page, whose "下一页" is not
                // followed again.
                m_controller->documentComplete(QUrl(address("LM358")), true);
                m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build());
                QVERIFY(!m_controller->isAwaitingPage());
            }
        };
        auto watchdogFires = [&] {
            for (int i = 0; i <= HarvestController::kWatchdogLimit; ++i)
                m_controller->tick();
        };
        pageOne();
        const int clicksAfterFirstWalk = int(m_browser.clicks.size());
        for (int reload = 1; reload <= HarvestController::kGiveUpReloads; ++reload) {
            watchdogFires();
            QCOMPARE(m_browser.navigations.size(), 1 + reload);
            QCOMPARE(m_browser.navigations.last(), address("LM358"));
            pageOne();
        }
        // Each reload walked the page again but found nothing new.
        if (stall == QLatin1String("self"))
            QCOMPARE(clicksAfterFirstWalk, 1);
        QCOMPARE(givenUp.count(), 0);
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);
        watchdogFires();
        QCOMPARE(givenUp.count(), 1);
        QCOMPARE(givenUp.at(0).at(0).toByteArray(), QByteArray("LM358"));
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        QCOMPARE(Gbk::toUnicode(m_controller->currentModel()), QStringLiteral("NE555"));
        QVERIFY(m_errors.isEmpty());
    }

    // A reload after a slow page walks the chain again from page one, and a
    // page not seen before counts as progress: the model is not given up.
    void newPageAfterReloadKeepsTheModel()
    {
        QSignalSpy givenUp(m_controller.get(), &HarvestController::modelGivenUp);
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build());
        QCOMPARE(m_browser.clicks.size(), 1);
        for (int reload = 0; reload < HarvestController::kGiveUpReloads; ++reload) {
            // Page two never comes; the reload brings page one again, and
            // its "下一页" is followed again.
            for (int i = 0; i <= HarvestController::kWatchdogLimit; ++i)
                m_controller->tick();
            m_controller->documentComplete(QUrl(address("LM358")), true);
            m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build());
            QCOMPARE(m_browser.clicks.size(), 2 + reload);
        }
        // At last page two arrives.
        m_controller->documentComplete(QUrl(address("LM358") + "?page=2"), true);
        m_browser.answer(PageBuilder().block("beta", "LM358").link("下一页", "下一页").build());
        for (int i = 0; i <= HarvestController::kWatchdogLimit; ++i)
            m_controller->tick();
        QCOMPARE(givenUp.count(), 0);
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
    }

    // Stop drops a "下一页" click still waiting for its turn, and a Stop made
    // when a page is reported comes before that page's "下一页".
    void stopIsExact()
    {
        m_controller->start();
        m_controller->stop();
        QCOMPARE(m_browser.cancelledClicks, 1);
        m_browser.shown = QUrl(QStringLiteral("about:blank")); // not a page of the site
        m_controller->start();
        QObject::connect(m_controller.get(), &HarvestController::pageHandled, m_controller.get(),
                         &HarvestController::stop);
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build());
        QVERIFY(m_browser.clicks.isEmpty());
        QCOMPARE(count("select count(*) from Hq_Product"), 1);
    }

    // A page limit stops the harvest after its last page: no "下一页" and no
    // next model, but a model whose pages ran out on that page is marked.
    void pageLimitStopsAfterItsLastPage()
    {
        m_controller->setPageLimit(2);
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页").build());
        QCOMPARE(m_browser.clicks.size(), 1);
        m_controller->documentComplete(QUrl(address("LM358") + "?page=2"), true);
        m_browser.answer(PageBuilder().build());
        QVERIFY(m_controller->isStopped());
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);

        m_controller->setPageLimit(1);
        m_browser.shown = QUrl(QStringLiteral("about:blank"));
        m_controller->start();
        m_controller->documentComplete(QUrl(address("NE555")), true);
        m_browser.answer(PageBuilder().block("beta", "NE555").link("下一页", "下一页").build());
        QVERIFY(m_controller->isStopped());
        QCOMPARE(m_browser.clicks.size(), 1);
    }

    void readFailureEndsThePage()
    {
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.pendingReads.takeFirst()(DomSnapshot(), QStringLiteral("page gone"));
        QCOMPARE(m_errors, QStringList{QStringLiteral("page gone")});
        QCOMPARE(m_browser.navigations.size(), 1);
        QVERIFY(m_browser.clicks.isEmpty());
    }

    // On a team store another harvest holds the last model due: Start loads
    // nothing and the watchdog asks the queue again every few ticks, until
    // that harvest marks it and the next cycle hands it out here.
    void waitsWhileOtherHarvestsHoldTheRest()
    {
        PgTestServer &server = TestStores::server();
        const StoreLocation location = server.location(server.createDatabase());
        Database db(QStringLiteral("team"));
        db.create(location);
        DbQuery scratch(db);
        ModelQueue queue(scratch, QStringLiteral("here"));
        BatchSaver saver(db, scratch, [] { return QByteArray("'"); });
        Database otherDb(QStringLiteral("elsewhere"));
        otherDb.open(location);
        DbQuery otherScratch(otherDb);
        ModelQueue other(otherScratch, QStringLiteral("elsewhere"));
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        insert.execute({QString::fromLatin1(Base64::encode("LM358"))});
        QCOMPARE(other.NextModel(), QByteArray("LM358"));

        HarvestController controller(m_browser, queue, saver, m_companies, m_stocks, kSite);
        QSignalSpy watchdog(&controller, &HarvestController::watchdogSwitchedOn);
        controller.start();
        QCOMPARE(watchdog.count(), 1);
        QCOMPARE(m_browser.navigations, QStringList());
        for (int tick = 0; tick <= HarvestController::kWatchdogLimit; ++tick)
            controller.tick();
        QCOMPARE(m_browser.navigations, QStringList());
        QVERIFY(queue.isWaiting());

        other.MarkModelRun("LM358");
        for (int tick = 0; tick <= HarvestController::kWaitingPollTicks; ++tick)
            controller.tick();
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        QCOMPARE(controller.currentModel(), QByteArray("LM358"));
    }

    // Another harvest took this one's model while the store was out of
    // reach: at the next tick after the renewal found that, the harvest
    // leaves the model for the next one, in a fresh renderer (the page of
    // the model left may still be loading).
    void leavesAModelAnotherHarvestTook()
    {
        PgTestServer &server = TestStores::server();
        const StoreLocation location = server.location(server.createDatabase());
        Database db(QStringLiteral("team-lost"));
        db.create(location);
        DbQuery scratch(db);
        ModelQueue queue(scratch, QStringLiteral("here"));
        BatchSaver saver(db, scratch, [] { return QByteArray("'"); });
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const char *model : {"LM358", "NE555"})
            insert.execute({QString::fromLatin1(Base64::encode(model))});

        HarvestController controller(m_browser, queue, saver, m_companies, m_stocks, kSite);
        QStringList errors;
        controller.setErrorReporter([&errors](const QString &e) { errors << e; });
        QVERIFY(controller.start());
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        controller.tick();
        QCOMPARE(m_browser.navigations.size(), 1); // a claim still held changes nothing

        insert.setStatement(QStringLiteral("update hqmodel set ClaimedBy = 'session:elsewhere' where Seq = 1"));
        insert.execute();
        queue.renewClaim();
        QVERIFY(queue.claimLost());
        controller.tick();
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("NE555")}));
        QCOMPARE(m_browser.freshRenderers, 1);
        QCOMPARE(controller.currentModel(), QByteArray("NE555"));
        QVERIFY(!queue.claimLost());
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }

    // On a team store the step after a model's last page fails in a way
    // that may heal (the store refuses the mark, or the next model's claim,
    // for a while, as a server that restarts does): it is tried again while
    // the store keeps refusing, the watchdog never reloads the model
    // meanwhile, and once the store takes it the next model's first page
    // loads. The model is marked once, the failure told once.
    void failedQueueStepIsTriedAgain_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("markRefused");
        QTest::newRow("the mark") << "new.Runed = 1" << true;
        QTest::newRow("the next model's claim") << "new.ClaimedBy is not null" << false;
    }
    void failedQueueStepIsTriedAgain()
    {
        QFETCH(QString, refused);
        QFETCH(bool, markRefused);
        PgTestServer &server = TestStores::server();
        const StoreLocation location = server.location(server.createDatabase());
        Database db(QStringLiteral("team-step"));
        db.create(location);
        DbQuery scratch(db);
        ModelQueue queue(scratch, QStringLiteral("here"));
        int marks = 0; // the clock is read once for each mark sent
        queue.setClock([&marks] {
            ++marks;
            return QDateTime::currentDateTimeUtc();
        });
        BatchSaver saver(db, scratch, [] { return QByteArray("'"); });
        DbQuery sql(db);
        sql.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const char *model : {"LM358", "NE555"})
            sql.execute({QString::fromLatin1(Base64::encode(model))});
        auto refusals = [&db] {
            DbQuery q(db);
            q.setStatement(QStringLiteral("select case when is_called then last_value else 0 end from refusals"));
            q.open();
            return q.value(0).toInt();
        };

        HarvestController controller(m_browser, queue, saver, m_companies, m_stocks, kSite);
        QStringList errors;
        controller.setErrorReporter([&errors](const QString &e) { errors << e; });
        QVERIFY(controller.start());
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        db.run(QStringLiteral("create sequence refusals"));
        db.run(QStringLiteral("create function refuse() returns trigger language plpgsql as "
                              "$$ begin perform nextval('refusals'); raise exception 'refused for now'; end $$"));
        db.run(QStringLiteral("create trigger refuse before update on hqmodel for each row when (%1) "
                              "execute function refuse()")
                   .arg(refused));
        // The model's page without results: its pages ran out.
        controller.documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().link("下一页", "下一页").build());
        QCOMPARE(refusals(), 1);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).contains(QStringLiteral("refused for now")), qPrintable(errors.at(0)));
        for (int tick = 0; tick <= HarvestController::kWatchdogLimit; ++tick)
            controller.tick();
        QCOMPARE(m_browser.navigations.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(refusals() >= 3, 30000);
        QCOMPARE(m_browser.navigations.size(), 1);

        db.run(QStringLiteral("drop trigger refuse on hqmodel"));
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.navigations.size(), 2, 30000);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        QCOMPARE(controller.currentModel(), QByteArray("NE555"));
        QCOMPARE(marks, markRefused ? refusals() + 1 : 1);
        QCOMPARE(count(db, QStringLiteral("select count(*) from hqmodel where Runed=1 and LastRun is not null")), 1);
        QCOMPARE(count(db, QStringLiteral("select count(*) from hqmodel where ClaimedBy = 'session:here'")), 1);
        QCOMPARE(errors.size(), 1);
        controller.stop();
    }

    // On a team store a stalled model is given up as on one PC; when the
    // rest of the cycle is then in another harvest's hands, nothing is
    // loaded (no page of an empty model) until the queue hands a model out,
    // and that one loads in a fresh renderer: the last one may still hold
    // the page that stalled.
    void givenUpModelOnTeamStoreWaitsForTheRest()
    {
        PgTestServer &server = TestStores::server();
        const StoreLocation location = server.location(server.createDatabase());
        Database db(QStringLiteral("team-give-up"));
        db.create(location);
        DbQuery scratch(db);
        ModelQueue queue(scratch, QStringLiteral("here"));
        BatchSaver saver(db, scratch, [] { return QByteArray("'"); });
        Database otherDb(QStringLiteral("team-give-up-elsewhere"));
        otherDb.open(location);
        DbQuery otherScratch(otherDb);
        ModelQueue other(otherScratch, QStringLiteral("elsewhere"));
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const char *model : {"LM358", "NE555"})
            insert.execute({QString::fromLatin1(Base64::encode(model))});
        QCOMPARE(other.NextModel(), QByteArray("LM358"));

        HarvestController controller(m_browser, queue, saver, m_companies, m_stocks, kSite);
        QStringList errors;
        controller.setErrorReporter([&errors](const QString &e) { errors << e; });
        QSignalSpy givenUp(&controller, &HarvestController::modelGivenUp);
        QSignalSpy taken(&controller, &HarvestController::modelTaken);
        auto watchdogFires = [&] {
            for (int tick = 0; tick <= HarvestController::kWatchdogLimit; ++tick)
                controller.tick();
        };
        QVERIFY(controller.start());
        QCOMPARE(m_browser.navigations, QStringList{address("NE555")});
        for (int reload = 1; reload <= HarvestController::kGiveUpReloads; ++reload)
            watchdogFires();
        QCOMPARE(m_browser.navigations.size(), 1 + HarvestController::kGiveUpReloads);
        QCOMPARE(m_browser.freshRenderers, HarvestController::kGiveUpReloads);

        watchdogFires();
        QCOMPARE(givenUp.count(), 1);
        QCOMPARE(givenUp.at(0).at(0).toByteArray(), QByteArray("NE555"));
        QVERIFY(queue.isWaiting());
        QCOMPARE(m_browser.navigations.size(), 1 + HarvestController::kGiveUpReloads);
        watchdogFires();
        QCOMPARE(m_browser.navigations.size(), 1 + HarvestController::kGiveUpReloads);
        QCOMPARE(givenUp.count(), 1);
        QCOMPARE(taken.count(), 1);

        other.MarkModelRun("LM358");
        watchdogFires();
        QVERIFY(!queue.isWaiting());
        QCOMPARE(m_browser.navigations.size(), 2 + HarvestController::kGiveUpReloads);
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
        QCOMPARE(m_browser.freshRenderers, HarvestController::kGiveUpReloads + 1);
        QCOMPARE(controller.currentModel(), QByteArray("LM358"));
        QCOMPARE(taken.count(), 2);
        QCOMPARE(taken.at(1).at(0).toByteArray(), QByteArray("LM358"));
        QCOMPARE(givenUp.count(), 1);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }

    // A page the site does not have (404, 410) counts as a page without
    // result blocks: a first page marks its model, a "下一页" to it ends the
    // model's chain and marks it; nothing waits and nothing is asked again.
    void missingPageEndsTheChain_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("firstPage");
        QTest::newRow("first page 404") << 404 << true;
        QTest::newRow("first page 410") << 410 << true;
        QTest::newRow("下一页 to a 404") << 404 << false;
        QTest::newRow("下一页 to a 410") << 410 << false;
    }
    void missingPageEndsTheChain()
    {
        QFETCH(int, status);
        QFETCH(bool, firstPage);
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        const QString next = kSite + QStringLiteral("/ic/LM358_2.Html");
        m_controller->start();
        QString missing = address("LM358");
        if (!firstPage) {
            m_controller->documentComplete(QUrl(address("LM358")), true);
            m_browser.answer(PageBuilder().block("alpha", "LM358").link("下一页", "下一页", next).build("tok"));
            QCOMPARE(m_browser.clicks.size(), 1);
            missing = next;
        }
        LoadOutcome gone;
        gone.kind = LoadOutcome::HttpError;
        gone.httpStatus = status;
        gone.requestedUrl = QUrl(missing);
        gone.finalUrl = QUrl(missing);
        m_controller->documentComplete(QUrl(missing), false, gone);
        QVERIFY(m_browser.pendingReads.isEmpty());
        QCOMPARE(paused.count(), 0);
        QVERIFY(!m_controller->isPaused());
        QVERIFY(m_browser.headerChecks.isEmpty());
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        QCOMPARE(count("select count(*) from Hq_Product"), firstPage ? 0 : 1);
        const PageReport report = handled.last().at(0).value<PageReport>();
        QVERIFY(report.gone && !report.loaded);
        QCOMPARE(report.httpStatus, status);
        QCOMPARE(report.blocks, 0);
        QCOMPARE(m_errors, QStringList());
    }

    // A renderer that ends under a page is a failed load: the page asked for
    // is loaded again in a new renderer (a "下一页" by its address, even
    // when its load had not begun), the model is not marked, and its chain
    // goes on. A page that takes every renderer down is, after a few tries,
    // a page that could not be loaded.
    void rendererGoneLoadsThePageAgain_data()
    {
        QTest::addColumn<bool>("firstPage");
        QTest::addColumn<bool>("clickedByRead");
        QTest::newRow("first page") << true << false;
        QTest::newRow("下一页 clicked after the save") << false << false;
        QTest::newRow("下一页 clicked by the read") << false << true;
    }
    void rendererGoneLoadsThePageAgain()
    {
        QFETCH(bool, firstPage);
        QFETCH(bool, clickedByRead);
        QSignalSpy again(m_controller.get(), &HarvestController::pageLoadedAgain);
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_browser.followInRead = clickedByRead;
        const QString next = kSite + QStringLiteral("/ic/LM358_2.Html");
        m_controller->start();
        QString lost = address("LM358");
        if (!firstPage) {
            m_controller->documentComplete(QUrl(address("LM358")), true);
            m_browser.answer(PageBuilder()
                                 .block("alpha", "LM358")
                                 .link("下一页", "下一页", next)
                                 .build("tok", clickedByRead ? 0 : -1));
            QCOMPARE(m_browser.clicks.size(), clickedByRead ? 0 : 1);
            lost = next;
        }
        QVERIFY(m_controller->isAwaitingPage());
        // The engine tells of the renderer's end with the page it showed:
        // the click's load had not begun.
        LoadOutcome ended;
        ended.kind = LoadOutcome::OtherError;
        ended.rendererGone = true;
        ended.requestedUrl = QUrl(address("LM358"));
        ended.finalUrl = QUrl(address("LM358"));
        const int freshBefore = m_browser.freshRenderers;
        for (int i = 0; i < PageClassifier::kLoadAgainAfterRendererGone; ++i) {
            m_controller->documentComplete(QUrl(address("LM358")), false, ended);
            QCOMPARE(m_browser.navigations.last(), lost);
            QCOMPARE(m_browser.freshRenderers, freshBefore + i + 1);
            QCOMPARE(again.count(), i + 1);
            QCOMPARE(again.last().at(0).toUrl(), QUrl(lost));
            QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);
            QVERIFY(m_controller->isAwaitingPage());
        }
        QCOMPARE(handled.count(), firstPage ? 0 : 1);
        // The page comes in the new renderer: the chain goes on from it.
        m_controller->documentComplete(QUrl(lost), true);
        m_browser.answer(PageBuilder().block(firstPage ? "alpha" : "beta", "LM358").build("tok2"));
        QCOMPARE(handled.count(), firstPage ? 1 : 2);
        QCOMPARE(count("select count(*) from Hq_Company"), firstPage ? 1 : 2);
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);

        // Ended every time: after as many tries the page is not loaded.
        m_controller->tick();
        for (int i = 0; i <= HarvestController::kWatchdogLimit; ++i)
            m_controller->tick();
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
        for (int i = 0; i < PageClassifier::kLoadAgainAfterRendererGone; ++i)
            m_controller->documentComplete(QUrl(address("LM358")), false, ended);
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
        m_controller->documentComplete(QUrl(address("LM358")), false, ended);
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        QVERIFY(!handled.last().at(0).value<PageReport>().loaded);
    }

    // A mark the store refuses in a way that may heal (a team store that
    // restarted) is asked for again within a fraction of a second, told
    // once, and the harvest goes on with the next model: the watchdog never
    // has to reload the model's first page.
    void markThatFailsIsAskedAgainSoon()
    {
        QSignalSpy taken(m_controller.get(), &HarvestController::modelTaken);
        {
            QSqlQuery q(m_db->connection());
            QVERIFY(q.exec(QStringLiteral("create trigger refuse_mark before update on hqmodel "
                                          "begin select raise(abort, 'store restarting'); end")));
        }
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().build());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QStringLiteral("store restarting")), qPrintable(m_errors.first()));
        QCOMPARE(m_browser.navigations, QStringList{address("LM358")});
        // Nothing is counted against the model while the store is asked again.
        for (int i = 0; i <= HarvestController::kWatchdogLimit + 1; ++i)
            m_controller->tick();
        QCOMPARE(m_controller->idleTicks(), 0);
        {
            QSqlQuery q(m_db->connection());
            QVERIFY(q.exec(QStringLiteral("drop trigger refuse_mark")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_browser.navigations.size(), 2, 10000);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 1);
        QCOMPARE(taken.count(), 2);
        QCOMPARE(m_errors.size(), 1);
    }

    // A renderer that ended under a page being read leaves a blank page in
    // its place: a completion that comes meanwhile reads that blank page,
    // which is not the page (no model is marked for it), and the page's own
    // completion is waited for.
    void blankPageAfterARendererEndedIsNotThePage()
    {
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_controller->start();
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.pendingReads.takeFirst()(DomSnapshot(), QStringLiteral("renderer gone"));
        LoadOutcome ended;
        ended.kind = LoadOutcome::OtherError;
        ended.rendererGone = true;
        ended.requestedUrl = QUrl(address("LM358"));
        ended.finalUrl = ended.requestedUrl;
        m_controller->documentComplete(QUrl(address("LM358")), false, ended);
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
        for (const QString &blank : {QStringLiteral("about:blank"), QStringLiteral("chrome-error://chromewebdata/")}) {
            m_controller->documentComplete(QUrl(address("LM358")), true);
            m_browser.answer(PageBuilder().at(blank).build());
            QCOMPARE(handled.count(), 0);
            QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);
            QVERIFY(m_controller->isAwaitingPage());
        }
        m_controller->documentComplete(QUrl(address("LM358")), true);
        m_browser.answer(PageBuilder().block("alpha", "LM358").build());
        QCOMPARE(handled.count(), 1);
        QCOMPARE(count("select count(*) from Hq_Company"), 1);
        QCOMPARE(count("select count(*) from hqmodel where Runed=1"), 0);
        QCOMPARE(m_browser.navigations.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestHarvestController)
#include "tst_harvestcontroller.moc"
