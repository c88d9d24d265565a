#include "base64.h"
#include "batchsaver.h"
#include "database.h"
#include "controllertestbase.h"
#include "fakeharvestbrowser.h"
#include "gbktext.h"
#include "harvestcontroller.h"
#include "harvestwords.h"
#include "modelqueue.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

LoadOutcome outcomeOf(LoadOutcome::Kind kind, const QString &requested, const QString &final = QString(),
                      int status = 0, const QString &error = QString())
{
    LoadOutcome o;
    o.kind = kind;
    o.httpStatus = status;
    o.requestedUrl = QUrl(requested);
    o.finalUrl = QUrl(final.isEmpty() ? requested : final);
    o.errorText = error;
    return o;
}

} // namespace

// A site that refuses, drops or redirects the harvest's pages: the model is
// never taken for one without results, the harvest waits before it asks
// again, loads nothing meanwhile, and goes on where it stood.
class TestHarvestRefusals : public ControllerTestBase
{
    Q_OBJECT

    int storedRows()
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("select count(*) from Hq_Product"));
        q.open();
        const int rows = q.value(0).toInt();
        q.close();
        return rows;
    }

    QStringList marked()
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("select Pmodel from hqmodel where Runed=1 order by rowid"));
        q.open();
        QStringList models;
        for (bool row = q.hasRow(); row; row = q.next())
            models << Gbk::toUnicode(Base64::decode(Gbk::fromUnicode(q.fieldText(0))));
        q.close();
        return models;
    }

    // The page the controller asked for last completes as `outcome` says.
    void complete(const LoadOutcome &outcome, bool ok)
    {
        m_browser.outcome = outcome;
        m_controller->documentComplete(outcome.finalUrl, ok, outcome);
    }
    void refuseWith(int status, const QString &model)
    {
        complete(outcomeOf(LoadOutcome::HttpError, address(model), {}, status), false);
    }
    // A good page of `model` with or without result blocks.
    void serve(const QString &model, bool blocks, bool next = false)
    {
        complete(outcomeOf(LoadOutcome::Loaded, address(model)), true);
        PageBuilder page;
        if (blocks)
            page.block(QStringLiteral("u") + model, model + QStringLiteral("DR"));
        if (next)
            page.link(QStringLiteral("下一页"), QStringLiteral("下一页"));
        m_browser.answer(page.build(QStringLiteral("t%1").arg(m_browser.navigations.size())));
    }

private slots:
    void init() { makeController(QStringLiteral("r")); }

    // A status refusal reads the site's wait with one light request, waits
    // it, asks lightly again until the site answers, and only then loads
    // the page itself.
    void statusRefusalWaitsWhatTheSiteSays()
    {
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        QSignalSpy resumed(m_controller.get(), &HarvestController::resumed);
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_controller->start();
        refuseWith(429, QStringLiteral("LM358"));
        QCOMPARE(m_browser.headerChecks, QList<QUrl>{QUrl(address("LM358"))});
        QCOMPARE(paused.count(), 0); // not before the site's wait is known
        m_browser.answerCheck(429, "4");
        QCOMPARE(paused.count(), 1);
        HarvestPause pause = paused.at(0).at(0).value<HarvestPause>();
        QCOMPARE(pause.waitMs, qint64(4000));
        QCOMPARE(HarvestWords::refusalReason(pause.refusal), QStringLiteral("网站返回 429（请求过多）"));
        QVERIFY(HarvestWords::pauseLine(pause).startsWith(QStringLiteral("采集暂停：网站返回 429（请求过多）；")));
        QVERIFY(m_controller->isPaused());
        QVERIFY(!m_controller->isAwaitingPage());
        QCOMPARE(handled.count(), 0);
        QCOMPARE(marked(), QStringList());

        // Nothing loads while the harvest waits, whatever the watchdog says.
        for (int i = 0; i < 30; ++i)
            m_controller->tick();
        QCOMPARE(m_browser.navigations.size(), 1);

        // "开始" asks at once; the site still refuses, naming a date.
        m_controller->start();
        QCOMPARE(m_browser.headerChecks.size(), 2);
        m_browser.answerCheck(503, QDateTime::currentDateTimeUtc().addSecs(90).toString(
                                       QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1());
        QCOMPARE(paused.count(), 2);
        pause = paused.at(1).at(0).value<HarvestPause>();
        QVERIFY2(pause.waitMs > 85000 && pause.waitMs <= 90000, qPrintable(QString::number(pause.waitMs)));
        QCOMPARE(pause.refusal.status, 503);
        QCOMPARE(m_browser.navigations.size(), 1);

        // The site answers the light request: the page itself is loaded.
        m_controller->start();
        m_browser.answerCheck(200);
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
        QCOMPARE(resumed.count(), 0);
        serve(QStringLiteral("LM358"), true, true);
        QCOMPARE(resumed.count(), 1);
        QVERIFY(!m_controller->isPaused());
        QCOMPARE(handled.count(), 1);
        QCOMPARE(m_browser.clicks.size(), 1);
        QCOMPARE(marked(), QStringList());
    }

    // Each light request is one more the site counts. A site that named no
    // wait is not asked at once the next time it refuses: the harvest
    // waits first, as long as the site needed the last time, and the light
    // request at the wait's end reads whatever it names then.
    void siteThatNamedNoWaitIsAskedAfterTheWait()
    {
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        m_controller->start();
        refuseWith(429, QStringLiteral("LM358"));
        m_browser.answerCheck(429);
        QCOMPARE(paused.last().at(0).value<HarvestPause>().waitMs, qint64(5000));
        m_controller->start();
        m_browser.answerCheck(429); // still counted: the next wait is longer
        QCOMPARE(paused.last().at(0).value<HarvestPause>().waitMs, qint64(10000));
        m_controller->start();
        m_browser.answerCheck(200);
        serve(QStringLiteral("LM358"), true, true);
        QVERIFY(!m_controller->isPaused());
        QCOMPARE(m_browser.headerChecks.size(), 3);

        refuseWith(429, QStringLiteral("LM358"));
        QCOMPARE(m_browser.headerChecks.size(), 3); // none at once
        QCOMPARE(paused.count(), 3);
        QCOMPARE(paused.last().at(0).value<HarvestPause>().waitMs, qint64(10000));
        // The site names a wait now: it is waited, and its next refusal is
        // asked at once again.
        m_controller->start();
        QCOMPARE(m_browser.headerChecks.size(), 4);
        m_browser.answerCheck(429, "30");
        QCOMPARE(paused.last().at(0).value<HarvestPause>().waitMs, qint64(30000));
        m_controller->start();
        m_browser.answerCheck(200);
        QCOMPARE(m_browser.headerChecks.size(), 5);
        refuseWith(429, QStringLiteral("LM358"));
        QCOMPARE(m_browser.headerChecks.size(), 6);
        QCOMPARE(paused.count(), 4); // not before the site's wait is known
    }

    // Without a wait named by the site: 5 s, 10 s, 20 s; after the third
    // refusal of the model's address (the server fails on that page alone)
    // the next model is tried. When it loads, the first is due again at
    // once for one more try (the site may just have come back); refused
    // again, the next model is tried at once, and when that loads the
    // first is passed over, unmarked.
    void modelWhoseOwnPageFailsIsPassedOver()
    {
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        QSignalSpy passed(m_controller.get(), &HarvestController::modelPassedOver);
        m_controller->start();
        refuseWith(500, QStringLiteral("LM358"));
        m_browser.answerCheck(500);
        for (int i = 0; i < 2; ++i) {
            m_controller->start();
            m_browser.answerCheck(200); // the light request passes, the engine's page not
            QCOMPARE(m_browser.navigations.last(), address("LM358"));
            refuseWith(500, QStringLiteral("LM358")); // the site named no wait before: none is read
        }
        QList<qint64> waits;
        for (const QList<QVariant> &signal : paused)
            waits << signal.at(0).value<HarvestPause>().waitMs;
        QCOMPARE(waits, (QList<qint64>{5000, 10000, 20000}));
        // The next try is the next model's.
        QCOMPARE(Gbk::toUnicode(m_controller->currentModel()), QStringLiteral("NE555"));
        m_controller->start();
        m_browser.answerCheck(200);
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        serve(QStringLiteral("NE555"), false);
        QCOMPARE(passed.count(), 0);
        QVERIFY(!m_controller->isPaused());
        // NE555 ran out; LM358 is asked once more.
        QCOMPARE(marked(), QStringList{QStringLiteral("NE555")});
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
        refuseWith(500, QStringLiteral("LM358"));
        QCOMPARE(paused.last().at(0).value<HarvestPause>().waitMs, qint64(5000));
        QCOMPARE(Gbk::toUnicode(m_controller->currentModel()), QStringLiteral("TL431"));
        m_controller->start();
        m_browser.answerCheck(200);
        QCOMPARE(m_browser.navigations.last(), address("TL431"));
        serve(QStringLiteral("TL431"), true, true);
        QCOMPARE(passed.count(), 1);
        QCOMPARE(Gbk::toUnicode(passed.at(0).at(0).toByteArray()), QStringLiteral("LM358"));
        QVERIFY(!m_controller->isPaused());
        // TL431's pages have results, and the cycle is not one without any.
        serve(QStringLiteral("TL431"), false);
        // The cycle is over without LM358: the next one begins with it.
        QCOMPARE(marked(), QStringList());
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
    }

    // Sent to the site's check for longer than three tries: the next model
    // is tried, and it loads once the check has cleared. The model in hand
    // was refused with every other one: asked once more, its pages come,
    // and nobody is passed over.
    void modelInHandIsAskedAgainAfterASiteWideWait()
    {
        QSignalSpy passed(m_controller.get(), &HarvestController::modelPassedOver);
        const QString verify = kSite + QStringLiteral("/verify?from=x");
        m_controller->start();
        for (int i = 0; i < HarvestController::kPassOverTries; ++i) {
            if (i > 0)
                m_controller->start();
            QCOMPARE(m_browser.navigations.last(), address("LM358"));
            complete(outcomeOf(LoadOutcome::Loaded, address("LM358"), verify), true);
            m_browser.answer(PageBuilder().build());
        }
        QCOMPARE(Gbk::toUnicode(m_controller->currentModel()), QStringLiteral("NE555"));
        m_controller->start();
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        serve(QStringLiteral("NE555"), true, true);
        QVERIFY(!m_controller->isPaused());
        serve(QStringLiteral("NE555"), false); // its chain ends
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
        serve(QStringLiteral("LM358"), true, true);
        serve(QStringLiteral("LM358"), false);
        QCOMPARE(passed.count(), 0);
        QCOMPARE(marked(), (QStringList{QStringLiteral("LM358"), QStringLiteral("NE555")}));
        QCOMPARE(m_browser.navigations.last(), address("TL431"));
    }

    // When the next model fails as well, the site fails everyone: nobody is
    // passed over, and the first model comes back in its turn.
    void failureOfEveryModelPassesNobodyOver()
    {
        QSignalSpy passed(m_controller.get(), &HarvestController::modelPassedOver);
        m_controller->start();
        for (int i = 0; i < HarvestController::kPassOverTries; ++i) {
            if (i > 0) {
                m_controller->start();
                QCOMPARE(m_browser.navigations.last(), address("LM358"));
            }
            complete(outcomeOf(LoadOutcome::ConnectionError, address("LM358"), {}, 0,
                               QStringLiteral("net::ERR_CONNECTION_REFUSED")),
                     false);
        }
        QCOMPARE(m_browser.headerChecks.size(), 0); // nothing to read of no answer
        QCOMPARE(HarvestWords::refusalReason(m_controller->pause()->refusal), QStringLiteral("无法连接网站（连接被拒绝）"));
        m_controller->start();
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        complete(outcomeOf(LoadOutcome::ConnectionError, address("NE555"), {}, 0,
                           QStringLiteral("net::ERR_CONNECTION_RESET")),
                 false);
        QCOMPARE(HarvestWords::refusalReason(m_controller->pause()->refusal), QStringLiteral("无法连接网站（连接被断开）"));
        m_controller->start();
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
        serve(QStringLiteral("NE555"), false);
        QCOMPARE(passed.count(), 0);
        QCOMPARE(marked(), QStringList{QStringLiteral("NE555")});
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
    }

    // Sent elsewhere to a page without results: a verification page. Sent
    // elsewhere to the results (the site moved to https, say): a page.
    void redirectWithoutResultsIsARefusal()
    {
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        QSignalSpy handled(m_controller.get(), &HarvestController::pageHandled);
        m_controller->start();
        complete(outcomeOf(LoadOutcome::Loaded, address("LM358"), kSite + QStringLiteral("/verify?from=x")), true);
        m_browser.answer(PageBuilder().link(QStringLiteral("下一页"), QStringLiteral("下一页")).build());
        QCOMPARE(paused.count(), 1);
        const HarvestPause pause = paused.at(0).at(0).value<HarvestPause>();
        QCOMPARE(pause.refusal.kind, SiteRefusal::Redirected);
        QVERIFY(HarvestWords::refusalReason(pause.refusal).startsWith(QStringLiteral("网站要求验证（页面被转到 ")));
        QVERIFY(pause.refusal.mayWantVerification());
        QCOMPARE(pause.refusal.shownUrl, QUrl(kSite + QStringLiteral("/verify?from=x")));
        QCOMPARE(pause.waitMs, qint64(5000));
        QCOMPARE(handled.count(), 0);
        QCOMPARE(m_browser.clicks.size(), 0);
        QCOMPARE(marked(), QStringList());

        // The engine asks again itself; the site now answers in https.
        m_controller->start();
        QCOMPARE(m_browser.headerChecks.size(), 0);
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
        QString https = address("LM358");
        https.replace(QStringLiteral("http://"), QStringLiteral("https://www."));
        complete(outcomeOf(LoadOutcome::Loaded, address("LM358"), https), true);
        m_browser.answer(PageBuilder().build());
        QVERIFY(!m_controller->isPaused());
        QCOMPARE(handled.count(), 1);
        QCOMPARE(marked(), QStringList{QStringLiteral("LM358")});
    }

    // Stop ends a wait at once and keeps what the harvest waited for; Start
    // asks again at once.
    void stopEndsTheWait()
    {
        m_controller->start();
        refuseWith(503, QStringLiteral("LM358"));
        m_controller->stop();
        QCOMPARE(m_browser.cancelledChecks, 1);
        QVERIFY(m_browser.pendingChecks.isEmpty());
        QVERIFY(m_controller->isPaused());
        QVERIFY(!m_controller->isAwaitingPage());
        m_controller->start();
        QCOMPARE(m_browser.headerChecks.size(), 2);
        m_browser.answerCheck(200);
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
    }

    // A run of models whose first pages show no result although the store
    // holds stock of most of them: the site shows something else. The run is
    // put back and the harvest waits on the last model.
    void emptyRunOfStockedModelsIsSuspected_data()
    {
        QTest::addColumn<int>("stocked");
        QTest::addColumn<bool>("suspected");
        QTest::newRow("all stocked") << 3 << true;
        QTest::newRow("most stocked") << 2 << true;
        QTest::newRow("few stocked") << 1 << false;
    }

    void emptyRunOfStockedModelsIsSuspected()
    {
        QFETCH(int, stocked);
        QFETCH(bool, suspected);
        addModels({QStringLiteral("BC547"), QStringLiteral("LM317")});
        const QStringList stockedModels = QStringList{QStringLiteral("LM358"), QStringLiteral("NE555"),
                                                      QStringLiteral("TL431")}
                                              .mid(0, stocked);
        QStringList asked;
        m_controller->setStockCheck([&](const QByteArray &model) {
            asked << Gbk::toUnicode(model);
            return stockedModels.contains(Gbk::toUnicode(model));
        });
        m_controller->setEmptyRunLimit(3);
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        m_controller->start();
        serve(QStringLiteral("LM358"), false);
        serve(QStringLiteral("NE555"), false);
        QVERIFY(asked.isEmpty()); // the store is asked only once the run is long enough
        serve(QStringLiteral("TL431"), false);
        QCOMPARE(asked, (QStringList{QStringLiteral("LM358"), QStringLiteral("NE555"), QStringLiteral("TL431")}));
        if (!suspected) {
            QCOMPARE(paused.count(), 0);
            QCOMPARE(marked().size(), 3);
            QCOMPARE(m_browser.navigations.last(), address("BC547"));
            return;
        }
        QCOMPARE(paused.count(), 1);
        const HarvestPause pause = paused.at(0).at(0).value<HarvestPause>();
        QCOMPARE(pause.refusal.kind, SiteRefusal::Suspected);
        QVERIFY(HarvestWords::refusalReason(pause.refusal).startsWith(QStringLiteral("网站可能要求验证或已改版")));
        QCOMPARE(pause.waitMs, qint64(5000));
        QCOMPARE(marked(), QStringList());
        QCOMPARE(m_browser.navigations.size(), 3);

        // Still no result: still suspected, with a longer wait.
        m_controller->start();
        QCOMPARE(m_browser.navigations.last(), address("TL431"));
        serve(QStringLiteral("TL431"), false);
        QCOMPARE(paused.count(), 2);
        QCOMPARE(paused.at(1).at(0).value<HarvestPause>().waitMs, qint64(10000));

        // The site shows its results again: the harvest goes on with the
        // model, then with the run put back.
        m_controller->start();
        serve(QStringLiteral("TL431"), true, true);
        QVERIFY(!m_controller->isPaused());
        QCOMPARE(m_browser.clicks.size(), 1);
        serve(QStringLiteral("TL431"), false);
        QCOMPARE(marked(), QStringList{QStringLiteral("TL431")});
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
    }

    // A model whose pages show results, to its chain's end.
    void harvestWithResults(const QString &model)
    {
        QCOMPARE(m_browser.navigations.last(), address(model));
        serve(model, true, true);
        serve(model, false);
    }

    // After models with results, a run of models without any that those
    // make improbable is taken for the site withholding its data, on a
    // store that knows none of them. After the wait a model that showed
    // results is asked: while it shows none the harvest waits on, longer
    // each time, asking nothing else; once it shows results the run's last
    // model is asked again, and tells whether the run was the site's doing
    // (its models stay due) or what it seemed (they are marked again).
    void improbableEmptyRunIsTriedOnAModelWithResults_data()
    {
        QTest::addColumn<bool>("lastHasResultsAgain");
        QTest::newRow("the site's doing") << true;
        QTest::newRow("sold out after all") << false;
    }

    void improbableEmptyRunIsTriedOnAModelWithResults()
    {
        QFETCH(bool, lastHasResultsAgain);
        QStringList empty{QStringLiteral("TL431")};
        for (int i = 1; i <= 7; ++i)
            empty << QStringLiteral("M%1").arg(i);
        addModels(empty.mid(1));
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        QSignalSpy resumed(m_controller.get(), &HarvestController::resumed);
        m_controller->start();
        harvestWithResults(QStringLiteral("LM358"));
        harvestWithResults(QStringLiteral("NE555"));
        // With 2 models of results and none without, 7 in a row without
        // results come less than once in ten thousand runs.
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(paused.count(), 0);
            QCOMPARE(m_browser.navigations.last(), address(empty.at(i)));
            serve(empty.at(i), false);
        }
        QCOMPARE(paused.count(), 1);
        const HarvestPause pause = paused.at(0).at(0).value<HarvestPause>();
        QCOMPARE(pause.refusal.kind, SiteRefusal::Suspected);
        QCOMPARE(pause.refusal.probe, QUrl(address("NE555")));
        QCOMPARE(pause.refusal.detail,
                 QStringLiteral("最近 7 个型号的首页都没有结果，而本次采集的 2 个型号中只有 0 个没有结果；"
                                "这些型号已重新记为未采集"));
        // NE555's chain ran out on a page without results right before the
        // run: the site may have cut it short, so it is put back too.
        QCOMPARE(marked(), QStringList{QStringLiteral("LM358")});

        // The model with results shows none now: the suspicion stands.
        const int asked = int(m_browser.navigations.size());
        for (int i = 0; i < 3; ++i) {
            m_controller->start();
            QCOMPARE(m_browser.navigations.size(), asked + i + 1);
            QCOMPARE(m_browser.navigations.last(), address("NE555"));
            serve(QStringLiteral("NE555"), false);
        }
        QCOMPARE(paused.count(), 4);
        QCOMPARE(paused.at(3).at(0).value<HarvestPause>().waitMs, qint64(40000));
        QCOMPARE(resumed.count(), 0);

        // It shows them again: the run's last model is asked again.
        m_controller->start();
        serve(QStringLiteral("NE555"), true, true);
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(m_browser.clicks.size(), 2); // its "下一页" is not followed
        QCOMPARE(m_browser.navigations.last(), address("M6"));
        serve(QStringLiteral("M6"), lastHasResultsAgain);
        if (lastHasResultsAgain) {
            // The run was the site's doing: its models are still to harvest.
            QCOMPARE(marked(), QStringList{QStringLiteral("LM358")});
            return;
        }
        QCOMPARE(marked(), (QStringList{QStringLiteral("LM358"), QStringLiteral("NE555")} + empty.mid(0, 7)));
        QCOMPARE(m_browser.navigations.last(), address("M7"));
        QCOMPARE(paused.count(), 4);
    }

    // A whole cycle without a page of results is not followed by the next at
    // once: the harvest waits, longer each time, asking the next cycle's
    // first model, until the site shows results again.
    void cycleWithoutResultsWaitsBeforeTheNext()
    {
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        QSignalSpy resumed(m_controller.get(), &HarvestController::resumed);
        m_controller->start();
        for (const QString &model : {QStringLiteral("LM358"), QStringLiteral("NE555"), QStringLiteral("TL431")})
            serve(model, false);
        QCOMPARE(paused.count(), 1);
        const HarvestPause pause = paused.at(0).at(0).value<HarvestPause>();
        QCOMPARE(pause.refusal.kind, SiteRefusal::EmptyCycle);
        QCOMPARE(HarvestWords::refusalReason(pause.refusal),
                 QStringLiteral("整轮没有采到任何结果：3 个型号的首页都没有结果；网站可能不再给出数据，稍后再试"));
        QCOMPARE(pause.waitMs, qint64(5000));
        QCOMPARE(m_browser.navigations.size(), 3);
        QCOMPARE(marked(), QStringList()); // the next cycle has begun

        m_controller->start();
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
        serve(QStringLiteral("LM358"), false);
        QCOMPARE(paused.count(), 2);
        QCOMPARE(paused.at(1).at(0).value<HarvestPause>().waitMs, qint64(10000));
        QCOMPARE(m_browser.navigations.size(), 4);

        m_controller->start();
        serve(QStringLiteral("LM358"), true, true);
        QCOMPARE(resumed.count(), 1);
        serve(QStringLiteral("LM358"), false);
        QCOMPARE(marked(), QStringList{QStringLiteral("LM358")});
        QCOMPARE(m_browser.navigations.last(), address("NE555"));
    }

    // Result blocks that lost the supplier's link, which the store's lines
    // and the run's pages usually hold: nothing of the page is stored, the
    // harvest waits and says why, and asks the page again; sound again, it
    // is stored and the harvest goes on.
    void changedBlocksAreNotStored()
    {
        m_controller->setStoreFieldShares([] { return std::optional<FieldWatch::Shares>({1.0, 1.0, 0.0}); });
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        QSignalSpy resumed(m_controller.get(), &HarvestController::resumed);
        auto page = [](bool links) {
            PageBuilder p;
            for (int i = 0; i < 6; ++i)
                p.block(QStringLiteral("u%1").arg(i), QStringLiteral("LM358DR"), QStringLiteral("12345%1").arg(i), links);
            return p.link(QStringLiteral("下一页"), QStringLiteral("下一页")).build();
        };
        m_controller->start();
        complete(outcomeOf(LoadOutcome::Loaded, address("LM358")), true);
        m_browser.answer(page(false));
        QCOMPARE(paused.count(), 1);
        const HarvestPause pause = paused.at(0).at(0).value<HarvestPause>();
        QCOMPARE(pause.refusal.kind, SiteRefusal::ChangedPage);
        QCOMPARE(HarvestWords::refusalReason(pause.refusal),
                 QStringLiteral("网站可能已改版：结果块缺少供应商链接（本页 6 个结果块中有 0 个有，通常 98%）；本页未保存"));
        QCOMPARE(m_companies.size(), 0);
        QCOMPARE(m_browser.clicks.size(), 0);
        QCOMPARE(storedRows(), 0);

        m_controller->start();
        QCOMPARE(m_browser.navigations, (QStringList{address("LM358"), address("LM358")}));
        complete(outcomeOf(LoadOutcome::Loaded, address("LM358")), true);
        m_browser.answer(page(true));
        QCOMPARE(resumed.count(), 1);
        QCOMPARE(storedRows(), 6);
        QCOMPARE(m_browser.clicks.size(), 1);
    }

    // A long stretch of sold-out models in the queue ends after a few waits:
    // each run found to be what it seemed makes the next longer.
    void longRunOfSoldOutModelsEnds()
    {
        QStringList soldOut{QStringLiteral("TL431")};
        for (int i = 1; i < 60; ++i)
            soldOut << QStringLiteral("S%1").arg(i);
        addModels(soldOut.mid(1) + QStringList{QStringLiteral("LAST")});
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        m_controller->start();
        harvestWithResults(QStringLiteral("LM358"));
        harvestWithResults(QStringLiteral("NE555"));
        int requests = 0;
        while (m_browser.navigations.last() != address("LAST") && requests < 200) {
            const QString asked = m_browser.navigations.last();
            ++requests;
            if (!m_controller->isAwaitingPage()) {
                m_controller->start(); // the wait, cut short
                continue;
            }
            const bool probe = asked == address("NE555");
            complete(outcomeOf(LoadOutcome::Loaded, asked), true);
            PageBuilder page;
            if (probe)
                page.block(QStringLiteral("uNE555"), QStringLiteral("NE555DR"));
            m_browser.answer(page.build(QStringLiteral("t%1").arg(m_browser.navigations.size())));
        }
        QCOMPARE(m_browser.navigations.last(), address("LAST"));
        QVERIFY2(paused.count() <= 4, qPrintable(QString::number(paused.count())));
        QCOMPARE(marked().size(), 2 + soldOut.size());
    }

    // A suspicion that outlasts three tries moves on to the next model; its
    // results free the harvest, and the last model is asked again in its
    // turn instead of being passed over.
    void suspicionPassesNobodyOver()
    {
        m_controller->setStockCheck([](const QByteArray &) { return true; });
        m_controller->setEmptyRunLimit(3);
        QSignalSpy passed(m_controller.get(), &HarvestController::modelPassedOver);
        m_controller->start();
        serve(QStringLiteral("LM358"), false);
        serve(QStringLiteral("NE555"), false);
        serve(QStringLiteral("TL431"), false);
        const std::optional<qint64> tl431 = m_queue->handedRow();
        QVERIFY(tl431);
        for (int i = 1; i < HarvestController::kPassOverTries; ++i) {
            m_controller->start();
            serve(QStringLiteral("TL431"), false);
        }
        QVERIFY(m_queue->isPassedOver(*tl431));
        m_controller->start();
        QCOMPARE(m_browser.navigations.last(), address("LM358"));
        serve(QStringLiteral("LM358"), true);
        QVERIFY(!m_controller->isPaused());
        QCOMPARE(passed.count(), 0);
        QVERIFY(!m_queue->isPassedOver(*tl431));
        QCOMPARE(marked(), QStringList());
    }

    // After a refusal the pages come slower for a while.
    void paceEasesAfterARefusal()
    {
        m_controller->setPageInterval(200);
        QCOMPARE(m_browser.pageIntervals, QList<int>{200});
        m_controller->start();
        refuseWith(429, QStringLiteral("LM358"));
        m_browser.answerCheck(429, "1");
        QCOMPARE(m_controller->effectivePageInterval(), 1000);
        QCOMPARE(m_browser.pageIntervals.last(), 1000);
        m_controller->start();
        m_browser.answerCheck(200);
        serve(QStringLiteral("LM358"), true);
        QCOMPARE(m_browser.pageIntervals.last(), 800);
        QCOMPARE(m_controller->pageInterval(), 200);
    }

    // A refusal without a Retry-After leaves the pace it refused as one to
    // stay below: the good pages bring the interval back to 15 % above it,
    // not to the setting; a refused light request after the wait moves that
    // floor no further. With the site's own wait the setting comes back.
    void paceStaysBelowTheRefusedOne_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QList<int>>("intervals");

        QTest::newRow("no Retry-After") << QByteArray() << QList<int>{4000, 8000, 6400, 5120, 4096, 3277, 2622, 2300, 2300};
        QTest::newRow("Retry-After") << QByteArray("1") << QList<int>{4000, 8000, 6400, 5120, 4096, 3277, 2622, 2098, 2000};
    }

    void paceStaysBelowTheRefusedOne()
    {
        QFETCH(QByteArray, retryAfter);
        QFETCH(QList<int>, intervals);
        m_controller->setPageInterval(2000);
        m_controller->start();
        refuseWith(429, QStringLiteral("LM358"));
        m_browser.answerCheck(429, retryAfter);
        QList<int> seen{m_controller->effectivePageInterval()};
        m_controller->start();
        m_browser.answerCheck(503); // the light request after the wait
        seen << m_controller->effectivePageInterval();
        m_controller->start();
        m_browser.answerCheck(200);
        // Pages with results relax the pace (pages without never do).
        for (int i = 0; seen.size() < intervals.size(); ++i) {
            complete(outcomeOf(LoadOutcome::Loaded, address(QStringLiteral("LM358"))), true);
            PageBuilder page;
            page.block(QStringLiteral("u%1").arg(i), QStringLiteral("LM358DR"));
            page.link(QStringLiteral("下一页"), QStringLiteral("下一页"));
            m_browser.answer(page.build(QStringLiteral("t%1").arg(i)));
            QCOMPARE(m_browser.clicks.size(), i + 1);
            seen << m_controller->effectivePageInterval();
        }
        QCOMPARE(seen, intervals);
        QCOMPARE(m_browser.pageIntervals.last(), intervals.last());
        QCOMPARE(m_controller->pageInterval(), 2000);
    }

    // A page held while another page asks the site is refused with it: it
    // neither asks the site itself (no light request, no retry) nor eases
    // the pace a second time, and asks at once when released.
    void refusedWhileHeldWaitsForRelease()
    {
        QSignalSpy paused(m_controller.get(), &HarvestController::paused);
        m_controller->start();
        m_controller->hold();
        refuseWith(429, QStringLiteral("LM358"));
        QVERIFY(m_browser.headerChecks.isEmpty());
        QCOMPARE(m_controller->effectivePageInterval(), 0);
        QCOMPARE(paused.count(), 1);
        const HarvestPause pause = paused.at(0).at(0).value<HarvestPause>();
        m_controller->release();
        QCOMPARE(m_browser.headerChecks, QList<QUrl>{QUrl(address("LM358"))});
        m_browser.answerCheck(200);
        serve(QStringLiteral("LM358"), false);
        QVERIFY(!m_controller->isPaused());
        QVERIFY(pause.waitMs > 0);
    }
};

QTEST_GUILESS_MAIN(TestHarvestRefusals)
#include "tst_harvestrefusals.moc"
