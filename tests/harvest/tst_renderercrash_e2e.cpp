#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "../common/headlessrun.h"
#include "database.h"
#include "demosite.h"

#include <QProcess>
#include <QSet>
#include <QtTest>

#include <csignal>
#include <utility>

namespace {

const QStringList kModels{QStringLiteral("LM358"),    QStringLiteral("NE555"),     QStringLiteral("TL431"),
                          QStringLiteral("LM317"),    QStringLiteral("AMS1117"),   QStringLiteral("BC547"),
                          QStringLiteral("2N2222"),   QStringLiteral("LM7805"),    QStringLiteral("ATMEGA328"),
                          QStringLiteral("STM32F103"), QStringLiteral("ESP32"),    QStringLiteral("CH340G")};

// The result pages of the queue whose rows the store lacks, as "MODEL/PAGE".
QStringList pagesNotStored(const DemoSite &site, const QStringList &models, const QSet<QString> &storedUsers,
                           const QSet<QString> &storedOffers)
{
    QStringList missing;
    for (const QString &m : models) {
        for (int page = 1; page <= site.pageCount(m); ++page) {
            QSet<QString> users, offers;
            expectStored(site, m, page, users, offers);
            QSet<QString> before, beforeOffers;
            expectStored(site, m, page - 1, before, beforeOffers);
            offers.subtract(beforeOffers);
            users.subtract(before);
            if (!storedOffers.contains(offers) || !storedUsers.contains(users))
                missing << QStringLiteral("%1/%2").arg(m).arg(page);
        }
    }
    return missing;
}

} // namespace

// The headless harvest, four pages at once, while the engine's renderer
// processes die under it: killed as the site is asked for a page in the
// middle of a model's chain, or for a model's first page, every renderer of
// the run at once, so that other pages lose theirs wherever they are. No
// page may be lost for it: by the time every model of the queue is marked,
// the store holds every row the site has, as after an undisturbed run.
class TestRendererCrashEndToEnd : public QObject
{
    Q_OBJECT

    // One kill: when the site was asked for the page, and how many renderers died.
    struct Kill
    {
        QString page; // "MODEL/PAGE"
        int renderers = 0;
    };

    struct Outcome
    {
        bool everyModelMarked = false;
        QStringList rows;
        QSet<QString> users, offers;
        QList<Kill> kills;
        QString out, err;
    };

    // The rows of an undisturbed run of the queue, made once.
    QStringList m_undisturbedRows;

    static DemoSite::Options siteOptions()
    {
        DemoSite::Options options;
        options.pagesPerModel = 4;
        options.blocksPerPage = 8;
        // Each page is in flight for a while: a kill as it is asked for
        // comes while it loads.
        options.answerDelayMs = 250;
        return options;
    }

    // When the renderers die: round by round, as the site is asked for
    // page `pages[i]` of a model. Each round is of a model of its own, once
    // the pages have gone on by a few pages since the round before (so that
    // each round meets renderers at work, wherever their pages are), or,
    // with `oneChain`, of the first round's model, page after page.
    struct Kills
    {
        QList<int> pages;
        bool oneChain = false;
    };
    // Pages served before a round of models of their own.
    static constexpr int kPagesBetweenRounds = 6;

    // Harvests the queue until every model is marked once (its LastRun
    // set: the mark stays when the next cycle begins), killing every
    // renderer of the run as `kills` says.
    static void harvestOnce(DemoSite &site, const Kills &kills, Outcome &outcome)
    {
        HeadlessRun harvest(kModels, site.baseUrl(), {QStringLiteral("--pages-at-once"), QStringLiteral("4")});
        QVERIFY(harvest.process.waitForStarted());
        Database watch(QStringLiteral("crash-watch"));
        watch.open(harvest.dbPath());
        bool lookAgain = false;
        QStringList killedModels;
        int servedAtLastRound = 0;
        const QMetaObject::Connection served =
            QObject::connect(&site, &DemoSite::pageServed, [&](const QString &model, int page) {
                lookAgain = true;
                const qsizetype round = outcome.kills.size();
                if (round >= kills.pages.size() || page != kills.pages.at(round))
                    return;
                if (kills.oneChain && round > 0) {
                    if (model != killedModels.first())
                        return;
                } else if (killedModels.contains(model)
                           || site.pagesServed() - servedAtLastRound < kPagesBetweenRounds) {
                    return;
                }
                killedModels << model;
                servedAtLastRound = site.pagesServed();
                Kill hit{QStringLiteral("%1/%2").arg(model).arg(page), 0};
                for (const pid_t pid : harvest.rendererPids())
                    hit.renderers += ::kill(pid, SIGKILL) == 0 ? 1 : 0;
                outcome.kills << hit;
            });
        const QString markedSql = QStringLiteral("select count(*) from hqmodel where LastRun is not null");
        bool everyModelMarked = false;
        waitUntil(
            [&] {
                // A model is marked after its last page: some page is asked for next.
                if (!everyModelMarked && std::exchange(lookAgain, false)) {
                    try {
                        everyModelMarked = storedCount(watch, markedSql) == int(kModels.size());
                    } catch (const DbError &) {
                        // Busy for a moment: the next look asks again.
                        lookAgain = true;
                    }
                }
                return everyModelMarked || !harvest.running();
            },
            120000);
        outcome.everyModelMarked = everyModelMarked;
        QObject::disconnect(served);
        const bool wasRunning = harvest.running();
        QVERIFY(harvest.stop(15000));
        outcome.out = harvest.out;
        outcome.err = harvest.err;
        QVERIFY2(wasRunning, qPrintable(harvest.err));
        QCOMPARE(harvest.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(harvest.process.exitCode(), 0);

        Database db(QStringLiteral("crash-check"));
        db.open(harvest.dbPath());
        outcome.rows = storedRows(db);
        outcome.users = storedValues(db, QStringLiteral("select Username from Hq_Company"));
        outcome.offers = storedValues(db, QString::fromLatin1(storedOffersSql()));
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Product")), int(outcome.offers.size()));
    }

    // Every row of every page of the queue, as the site has them.
    static void verifyEveryPageStored(const DemoSite &site, const Outcome &outcome)
    {
        QSet<QString> users, offers;
        for (const QString &m : kModels)
            expectStored(site, m, site.pageCount(m), users, offers);
        const QStringList lost = pagesNotStored(site, kModels, outcome.users, outcome.offers);
        // What the run said of the pages it lost.
        QStringList told = outcome.out.split(QLatin1Char('\n')).filter(QStringLiteral("（页面未能加载）"));
        told += outcome.err.split(QLatin1Char('\n')).filter(QStringLiteral("错误："));
        // And every line of a model it lost a page of.
        QSet<QString> lostModels;
        for (const QString &page : lost)
            lostModels.insert(page.section(QLatin1Char('/'), 0, 0));
        for (const QString &line : (outcome.out + outcome.err).split(QLatin1Char('\n'))) {
            for (const QString &model : std::as_const(lostModels)) {
                if (line.contains(model) && !told.contains(line))
                    told << line;
            }
        }
        QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("rows of these pages not stored: %1\n%2")
                                                .arg(lost.join(QLatin1Char(' ')), told.join(QLatin1Char('\n')))));
        QCOMPARE(outcome.users, users);
        QCOMPARE(outcome.offers, offers);
    }

    const QStringList &undisturbedRows()
    {
        if (m_undisturbedRows.isEmpty()) {
            DemoSite site(siteOptions());
            if (!site.listen())
                return m_undisturbedRows;
            Outcome outcome;
            harvestOnce(site, Kills(), outcome);
            if (!QTest::currentTestFailed() && outcome.everyModelMarked)
                m_undisturbedRows = outcome.rows;
        }
        return m_undisturbedRows;
    }

private slots:
    // The harness itself: undisturbed, a cycle stores every row the site has.
    void undisturbed()
    {
        DemoSite site(siteOptions());
        QVERIFY(site.listen());
        Outcome outcome;
        harvestOnce(site, Kills(), outcome);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(outcome.everyModelMarked, qPrintable(outcome.out + outcome.err));
        verifyEveryPageStored(site, outcome);
        m_undisturbedRows = outcome.rows;
    }

    void renderersKilled_data()
    {
        QTest::addColumn<QList<int>>("pages"); // of the chains, round by round
        QTest::addColumn<bool>("oneChain");
        QTest::newRow("page 2 of three models") << QList<int>{2, 2, 2} << false;
        QTest::newRow("first page of two models") << QList<int>{1, 1} << false;
        QTest::newRow("pages 3 and 4 of one chain, the last with results") << QList<int>{3, 4} << true;
    }

    void renderersKilled()
    {
        QFETCH(QList<int>, pages);
        QFETCH(bool, oneChain);
        const QStringList &reference = undisturbedRows();
        QVERIFY(!reference.isEmpty());
        DemoSite site(siteOptions());
        QVERIFY(site.listen());
        Outcome outcome;
        harvestOnce(site, Kills{pages, oneChain}, outcome);
        if (QTest::currentTestFailed())
            return;

        QStringList killText;
        for (const Kill &k : std::as_const(outcome.kills))
            killText << QStringLiteral("%1: %2 renderers").arg(k.page).arg(k.renderers);
        qInfo("kills: %s; pages told as not loaded: %lld", qPrintable(killText.join(QStringLiteral(", "))),
              qlonglong(outcome.out.count(QStringLiteral("（页面未能加载）"))));
        QVERIFY2(outcome.everyModelMarked, qPrintable(outcome.out + outcome.err));
        verifyEveryPageStored(site, outcome);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(outcome.rows, reference);
        // Each kill came, and hit renderers of the run.
        QCOMPARE(outcome.kills.size(), pages.size());
        for (const Kill &k : std::as_const(outcome.kills))
            QVERIFY2(k.renderers > 0, qPrintable(k.page));
    }
};

QTEST_GUILESS_MAIN(TestRendererCrashEndToEnd)
#include "tst_renderercrash_e2e.moc"
