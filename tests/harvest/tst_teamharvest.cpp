#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "../common/teststores.h"
#include "base64.h"
#include "database.h"
#include "demoaddress.h"
#include "demosite.h"
#include "localhttpserver.h"
#include "modelqueue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

// A team store end to end, as the README sets it up: `zorvex --init-db
// --database URL` on an empty PostgreSQL database, then headless harvests of
// the demo site on it, each its own process.
class TestTeamHarvest : public QObject
{
    Q_OBJECT

    static constexpr int kPages = 3; // result pages a model; the fourth is empty

    QTemporaryDir m_dir;

    static QString url(const StoreLocation &store)
    {
        return QStringLiteral("postgresql://%1@%2:%3/%4").arg(store.user, store.host).arg(store.port).arg(store.database);
    }

    // A new database with the store's tables and `models` in the queue.
    StoreLocation initStore(const QStringList &models)
    {
        const StoreLocation store = TestStores::server().location(TestStores::server().createDatabase());
        QFile list(m_dir.filePath(QStringLiteral("models.txt")));
        if (!list.open(QIODevice::WriteOnly))
            qFatal("cannot write the models file");
        list.write(models.join(QLatin1Char('\n')).toUtf8());
        list.close();
        QProcess init;
        init.start(QStringLiteral(ZORVEX_EXE), {QStringLiteral("--init-db"), QStringLiteral("--database"), url(store),
                                                QStringLiteral("--models"), list.fileName()});
        if (!init.waitForFinished(60000) || init.exitCode() != 0)
            qFatal("zorvex --init-db failed: %s", init.readAllStandardError().constData());
        return store;
    }

    // One page at a time unless told: the cases follow one harvest's pages
    // in their order.
    std::unique_ptr<QProcess> startHarvest(const StoreLocation &store, const QString &siteUrl, int pagesAtOnce = 1)
    {
        auto zorvex = std::make_unique<QProcess>();
        zorvex->setWorkingDirectory(m_dir.path());
        zorvex->start(QStringLiteral(ZORVEX_EXE),
                      {QStringLiteral("--harvest"), QStringLiteral("--database"), url(store),
                       QStringLiteral("--site-url"), siteUrl, QStringLiteral("--pages-at-once"),
                       QString::number(pagesAtOnce)});
        return zorvex;
    }

    // True once every model's empty page past its results was served.
    static bool everyModelDone(const DemoSite &site, const QStringList &models)
    {
        for (const QString &m : models) {
            if (site.hits(m, kPages + 1) == 0)
                return false;
        }
        return true;
    }

    static bool stopAll(const std::vector<QProcess *> &harvests)
    {
        for (QProcess *p : harvests)
            ::kill(pid_t(p->processId()), SIGTERM);
        return waitUntil(
            [&] {
                for (QProcess *p : harvests) {
                    if (p->state() != QProcess::NotRunning)
                        return false;
                }
                return true;
            },
            90000);
    }

    // The store holds every supplier and stock line of all models' pages,
    // each once.
    static void verifyStored(const StoreLocation &store, const DemoSite &site, const QStringList &models)
    {
        QSet<QString> users, offers;
        for (const QString &m : models)
            expectStored(site, m, kPages, users, offers);
        Database db(QStringLiteral("check"));
        db.open(store);
        QCOMPARE(storedValues(db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Company")), int(users.size()));
        QCOMPARE(storedValues(db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
    }

    // The processes the store lists as its harvests ("采集机").
    static QSet<qint64> listedHarvests(const StoreLocation &store)
    {
        Database db(QStringLiteral("harvesters"));
        db.open(store);
        DbQuery q(db);
        q.setStatement(QStringLiteral("select Pid from hqharvester"));
        q.open();
        QSet<qint64> pids;
        for (bool row = q.hasRow(); row; row = q.next())
            pids.insert(q.value(0).toLongLong());
        q.close();
        return pids;
    }

    static DemoSite::Options siteOptions()
    {
        DemoSite::Options options;
        options.pagesPerModel = kPages;
        options.blocksPerPage = 10;
        return options;
    }

private slots:
    // Two harvests share the queue: every model is handled, no page after a
    // first one is loaded twice (no model went to both), and the store holds
    // exactly what one harvest would have stored.
    // Two PCs, each with one page at a time or with several pages at once:
    // no model is loaded by two pages, of one PC or of two.
    void twoHarvestsStoreEachRowOnce_data()
    {
        QTest::addColumn<int>("pagesAtOnce");
        QTest::newRow("one page each") << 1;
        QTest::newRow("three pages each") << 3;
    }

    void twoHarvestsStoreEachRowOnce()
    {
        QFETCH(int, pagesAtOnce);
        const QStringList models{"LM358", "NE555", "TL431", "AD620", "LM393", "AMS1117", "STM32F103", "ATMEGA8"};
        DemoSite site(siteOptions());
        QVERIFY(site.listen());
        // The demo site's pages through a gate that keeps model pages back
        // until both harvests have asked for one: the one that starts first
        // on a busy machine could otherwise harvest every model alone.
        QSet<QString> asked;
        bool open = false;
        LocalHttpServer gate([&](const QByteArray &target) {
            const DemoPageRequest request = DemoAddress::parse(target);
            if (!open && request.valid) {
                asked.insert(request.model);
                HttpResponse held;
                held.delivery = HttpResponse::Held;
                return held;
            }
            return site.respond(target);
        });
        QVERIFY(gate.listen());
        const StoreLocation store = initStore(models);
        const QString siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(gate.port());
        auto first = startHarvest(store, siteUrl, pagesAtOnce);
        auto second = startHarvest(store, siteUrl, pagesAtOnce);
        // Each harvest waits on its own model's page.
        QVERIFY(waitUntil([&] { return asked.size() >= 2; }, 120000));
        open = true;
        gate.answerHeld([&](const QByteArray &target) { return site.respond(target); });
        QVERIFY(waitUntil([&] { return everyModelDone(site, models); }, 240000));
        QVERIFY(stopAll({first.get(), second.get()}));
        for (QProcess *p : {first.get(), second.get()}) {
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
            const QString err = QString::fromUtf8(p->readAllStandardError());
            QVERIFY2(!err.contains(QStringLiteral("错误")), qPrintable(err));
            // Both took part.
            QVERIFY(QString::fromUtf8(p->readAllStandardOutput()).contains(QStringLiteral("第 1 页")));
        }
        for (const QString &m : models) {
            for (int page = 2; page <= kPages + 1; ++page)
                QCOMPARE(site.hits(m, page), 1);
        }
        verifyStored(store, site, models);
    }

    // A table dropped while the harvest runs: it halts at the first page it
    // cannot save, says why, leaves that model unmarked, keeps what it
    // stored, and exits with a failure so that a service is restarted.
    void harvestHaltsWhenATableIsDropped_data()
    {
        QTest::addColumn<QString>("table");
        QTest::newRow("Hq_Product") << "Hq_Product";
        QTest::newRow("Hq_Company") << "Hq_Company";
    }
    void harvestHaltsWhenATableIsDropped()
    {
        QFETCH(QString, table);
        const QStringList models{"LM358", "NE555", "TL431"};
        const QString kept = table == QLatin1String("Hq_Product") ? QStringLiteral("Hq_Company")
                                                                  : QStringLiteral("Hq_Product");
        DemoSite site(siteOptions());
        QVERIFY(site.listen());
        const StoreLocation store = initStore(models);
        // Another program's connection, made while the store is whole.
        Database other(QStringLiteral("other"));
        other.open(store);
        int storedBefore = -1;
        QObject::connect(&site, &DemoSite::pageServed, [&](const QString &model, int page) {
            if (model != models.at(1) || page != 1 || storedBefore >= 0)
                return;
            storedBefore = storedCount(other, QStringLiteral("select count(*) from ") + kept);
            other.run(QStringLiteral("drop table ") + table);
        });
        auto harvest = startHarvest(store, site.baseUrl());
        QVERIFY(waitUntil([&] { return harvest->state() == QProcess::NotRunning; }, 120000));
        const QString out = QString::fromUtf8(harvest->readAllStandardOutput());
        const QString err = QString::fromUtf8(harvest->readAllStandardError());
        QCOMPARE(harvest->exitStatus(), QProcess::NormalExit);
        QCOMPARE(harvest->exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("数据库无法使用")) && err.contains(table, Qt::CaseInsensitive),
                 qPrintable(err));
        QVERIFY2(!out.contains(QStringLiteral("型号：") + models.at(1)), qPrintable(out));
        QCOMPARE(site.hits(models.at(2), 1), 0);

        // Only the first model is marked (the queue holds models as Base64
        // text), and nothing stored before is lost.
        QCOMPARE(storedValues(other, QStringLiteral("select Pmodel from hqmodel where Runed=1")),
                 QSet<QString>{QString::fromLatin1(Base64::encode(models.at(0).toLatin1())).toLower()});
        QVERIFY(storedBefore > 0);
        QVERIFY(storedCount(other, QStringLiteral("select count(*) from ") + kept) >= storedBefore);
    }

    // The harvest that holds the only model ends while another one waits
    // for it: the waiting harvest takes the model within seconds after a
    // clean stop, and after a crash (the server ends the crashed harvest's
    // session, and with it its claim's lock); so does the same harvest
    // started again after a crash. The bound only catches a hang; the time
    // it took is printed.
    void endedHarvestsModelIsTakenBack_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("startedAgain");
        QTest::newRow("stopped, another one waits") << int(SIGTERM) << false;
        QTest::newRow("killed, another one waits") << int(SIGKILL) << false;
        QTest::newRow("killed, started again") << int(SIGKILL) << true;
    }
    void endedHarvestsModelIsTakenBack()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, startedAgain);
        const QString model = QStringLiteral("LM358");
        // One result page whose "下一页" is no link: the harvest that holds
        // the model stays on it until the watchdog's reload.
        DemoSite::Options options = siteOptions();
        options.pagesPerModel = 1;
        options.lastPageWithoutNext = true;
        DemoSite site(options);
        QVERIFY(site.listen());
        const StoreLocation store = initStore({model});
        auto holder = startHarvest(store, site.baseUrl());
        QVERIFY(waitUntil([&] { return site.hits(model, 1) == 1; }, 90000));
        std::unique_ptr<QProcess> other;
        QByteArray otherOut;
        if (!startedAgain) {
            other = startHarvest(store, site.baseUrl());
            QVERIFY(waitUntil(
                [&] {
                    otherOut += other->readAllStandardOutput();
                    return QString::fromUtf8(otherOut).contains(QStringLiteral("开始采集"));
                },
                90000));
        }
        QCOMPARE(site.hits(model, 1), 1); // still the holder's alone
        // Each harvest lists itself in the store while it runs.
        const qint64 holderPid = holder->processId();
        const QSet<qint64> running = other ? QSet<qint64>{holderPid, other->processId()} : QSet<qint64>{holderPid};
        QVERIFY(waitUntil([&] { return listedHarvests(store) == running; }, 30000));
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        ::kill(pid_t(holderPid), signalNumber);
        QVERIFY(holder->waitForFinished(60000));
        // A clean end takes its row away; a killed harvest's row stays, to
        // fall silent, until its claim is taken back.
        QCOMPARE(listedHarvests(store).contains(holderPid), signalNumber == SIGKILL);
        if (startedAgain)
            other = startHarvest(store, site.baseUrl());
        QVERIFY(waitUntil([&] { return site.hits(model, 1) == 2; }, 90000));
        QCOMPARE(listedHarvests(store), QSet<qint64>{other->processId()});
        qInfo("%s: the model was taken again %.1f s after the holder ended", QTest::currentDataTag(),
              sinceEnd.elapsed() / 1000.0);
        if (signalNumber == SIGTERM)
            QCOMPARE(holder->exitCode(), 0);
        QVERIFY(stopAll({other.get()}));
        QCOMPARE(other->exitCode(), 0);
        QCOMPARE(listedHarvests(store), QSet<qint64>());
        const QString err = QString::fromUtf8(other->readAllStandardError());
        QVERIFY2(!err.contains(QStringLiteral("错误")), qPrintable(err));
    }

    // The site refuses for longer than a claim may go without renewal:
    // each harvest waits on its own, holds its model all along, and takes
    // its pages once the site answers again.
    void waitingHarvestsKeepTheirClaims()
    {
        const QStringList models{"LM358", "NE555", "TL431", "AD620"};
        DemoSite site(siteOptions());
        QVERIFY(site.listen());
        const qint64 refusalMs = 30000;
        site.setRefusal(DemoRefusal{DemoRefusal::Unavailable, 25}, int(refusalMs));
        const StoreLocation store = initStore(models);
        auto first = startHarvest(store, site.baseUrl());
        auto second = startHarvest(store, site.baseUrl());
        QString errors[2];
        auto read = [&] {
            errors[0] += QString::fromUtf8(first->readAllStandardError());
            errors[1] += QString::fromUtf8(second->readAllStandardError());
        };
        QVERIFY(waitUntil(
            [&] {
                read();
                return errors[0].contains(QStringLiteral("采集暂停：")) && errors[1].contains(QStringLiteral("采集暂停："));
            },
            60000));
        QVERIFY(errors[0].contains(QStringLiteral("（25 秒后）")));

        // Past the time an unrenewed claim counts: both claims are renewed
        // still (each within its last few seconds), and a third harvest gets
        // neither model.
        QVERIFY(waitUntil([&] { return site.clockMs() >= refusalMs - 5000; }, refusalMs));
        QVERIFY(site.refusal().mode == DemoRefusal::Unavailable);
        Database db(QStringLiteral("claims"));
        db.open(store);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from hqmodel where ClaimedBy is not null "
                                                "and ClaimedUntil > now() + interval '280 seconds'")),
                 2);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from hqmodel where Runed<>0")), 0);
        DbQuery scratch(db);
        ModelQueue third(scratch, QStringLiteral("third"));
        QVERIFY(!third.NextModel().isEmpty());
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from hqmodel where ClaimedBy is not null "
                                                "and ClaimedUntil > now()")),
                 3);
        third.releaseClaim();
        QCOMPARE(site.pagesServed(), 0);

        QVERIFY(waitUntil([&] { return everyModelDone(site, models); }, 240000));
        QVERIFY(stopAll({first.get(), second.get()}));
        read();
        for (const QString &err : errors)
            QVERIFY2(err.contains(QStringLiteral("采集继续：")), qPrintable(err));
        for (const QString &m : models) {
            for (int page = 2; page <= kPages + 1; ++page)
                QCOMPARE(site.hits(m, page), 1);
        }
        verifyStored(store, site, models);
    }

    // The server stops in the middle of the harvest and comes back: the
    // harvest says it lost and regained the store, and nothing is lost.
    void serverRestartLosesNothing()
    {
        const QStringList models{"LM358", "NE555", "TL431"};
        DemoSite site(siteOptions());
        QVERIFY(site.listen());
        const StoreLocation store = initStore(models);
        bool stopped = false;
        QElapsedTimer sinceBack;
        qint64 nextPageAfterMs = -1;
        QObject::connect(&site, &DemoSite::pageServed, [&](const QString &model, int page) {
            if (sinceBack.isValid() && nextPageAfterMs < 0)
                nextPageAfterMs = sinceBack.elapsed();
            if (stopped || model != QLatin1String("NE555") || page != 2)
                return;
            stopped = true;
            TestStores::server().stop();
            QTimer::singleShot(3000, [&] {
                QString error;
                if (!TestStores::server().startServer(&error))
                    qWarning("the test server did not start again: %s", qPrintable(error));
                sinceBack.start();
            });
        });
        auto harvest = startHarvest(store, site.baseUrl());
        QVERIFY(waitUntil([&] { return everyModelDone(site, models); }, 240000));
        QVERIFY(stopAll({harvest.get()}));
        qInfo("the next page came %lld ms after the server was back", nextPageAfterMs);
        QCOMPARE(harvest->exitCode(), 0);
        const QString err = QString::fromUtf8(harvest->readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("与数据库的连接已断开")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("已重新连接数据库")), qPrintable(err));
        // The statements prepared on the lost connection go without a word,
        // and no copy of the old connection outlives it.
        QVERIFY2(!err.contains(QLatin1String("Unable to free statement")), qPrintable(err));
        QVERIFY2(!err.contains(QLatin1String("still in use")), qPrintable(err));
        // The harvest went on where it stood, its kept rows saved again
        // soon after the server came back: the watchdog never had to load
        // a model's first page again.
        for (const QString &m : models)
            QCOMPARE(site.hits(m, 1), 1);
        verifyStored(store, site, models);
    }

    // The server restarts again and again, each time as quickly as pg_ctl
    // restarts it, while harvests walk the site: after each restart every
    // page of every harvest goes on where it stood (its model's next page
    // is asked for, a model whose pages ran out is marked) within a bound
    // that only a page left to the watchdog (20 s) breaks; no model is
    // walked twice, and every model harvested to its end is stored whole.
    void quickServerRestartsStopNoPage_data()
    {
        QTest::addColumn<int>("harvests");
        QTest::addColumn<int>("pagesAtOnce");
        QTest::newRow("one harvest, one page") << 1 << 1;
        QTest::newRow("one harvest, four pages") << 1 << 4;
        QTest::newRow("three harvests, one page each") << 3 << 1;
        QTest::newRow("three harvests, four pages each") << 3 << 4;
    }
    void quickServerRestartsStopNoPage()
    {
        QFETCH(int, harvests);
        QFETCH(int, pagesAtOnce);
        constexpr int kRestarts = 6;
        constexpr qint64 kGoesOnWithinMs = 10000;
        const int pages = harvests * pagesAtOnce;
        // Short walks answered at once: pages end their models, and so mark
        // them and take the next, while the server is down.
        DemoSite::Options options = siteOptions();
        options.pagesPerModel = 2;
        options.blocksPerPage = 4;
        options.answerDelayMs = 20;
        DemoSite site(options);
        QVERIFY(site.listen());
        QStringList models;
        for (int i = 1; i <= 4000; ++i)
            models << QStringLiteral("RS%1").arg(i, 4, 10, QLatin1Char('0'));
        const StoreLocation store = initStore(models);
        // Each model's walk as the site saw it, on the site's clock.
        struct Walk
        {
            qint64 lastAskedMs = -1;
            bool ended = false; // the page past its results was asked for
        };
        QHash<QString, Walk> walks;
        QObject::connect(&site, &DemoSite::pageServed, [&](const QString &model, int page) {
            Walk &walk = walks[model];
            walk.lastAskedMs = site.clockMs();
            walk.ended = walk.ended || page > options.pagesPerModel;
        });
        auto standing = [&] {
            QStringList open;
            for (auto it = walks.cbegin(); it != walks.cend(); ++it) {
                if (!it->ended)
                    open << it.key();
            }
            return open;
        };
        std::vector<std::unique_ptr<QProcess>> running;
        std::vector<QProcess *> all;
        for (int i = 0; i < harvests; ++i) {
            running.push_back(startHarvest(store, site.baseUrl(), pagesAtOnce));
            all.push_back(running.back().get());
        }
        QVERIFY(waitUntil([&] { return standing().size() == pages; }, 120000));

        Database check(QStringLiteral("restarts"));
        check.open(store);
        const QString unmarkedSql = QStringLiteral("select Pmodel from hqmodel where Runed=0");
        QSet<QString> markedSeen; // models found marked after their walk ended
        qint64 slowestMs = 0;
        for (int restart = 1; restart <= kRestarts; ++restart) {
            // A few pages between two restarts, so that each finds the
            // pages at other steps.
            const int servedBefore = site.pagesServed();
            QVERIFY(waitUntil([&] { return site.pagesServed() >= servedBefore + 2 * pages; }, 60000));
            QString error;
            QVERIFY2(TestStores::server().restart(&error), qPrintable(error));
            const qint64 backAtMs = site.clockMs();
            const QStringList stood = standing();
            QStringList ended;
            for (auto it = walks.cbegin(); it != walks.cend(); ++it) {
                if (it->ended && !markedSeen.contains(it.key()))
                    ended << it.key();
            }
            QStringList still, unmarked;
            QElapsedTimer sinceRead;
            bool allWentOn = false;
            auto goneOn = [&] {
                if (allWentOn)
                    return true;
                still.clear();
                for (const QString &m : stood) {
                    if (walks.value(m).lastAskedMs < backAtMs)
                        still << m;
                }
                if (!still.isEmpty())
                    return false;
                // The store is read ten times a second at most.
                if (sinceRead.isValid() && !sinceRead.hasExpired(100))
                    return false;
                sinceRead.start();
                const QSet<QString> due = storedValues(check, unmarkedSql);
                unmarked.clear();
                for (const QString &m : ended) {
                    if (due.contains(QString::fromLatin1(Base64::encode(m.toLatin1())).toLower()))
                        unmarked << m;
                    else
                        markedSeen.insert(m);
                }
                allWentOn = unmarked.isEmpty();
                return allWentOn;
            };
            const bool wentOn = waitUntil(goneOn, int(kGoesOnWithinMs));
            QVERIFY2(wentOn, qPrintable(QStringLiteral("restart %1: %2 s after the server was back, no page asked "
                                                       "for since (%3), not marked (%4)")
                                            .arg(restart)
                                            .arg((site.clockMs() - backAtMs) / 1000.0)
                                            .arg(still.join(QLatin1Char(' ')), unmarked.join(QLatin1Char(' ')))));
            slowestMs = qMax(slowestMs, site.clockMs() - backAtMs);
        }
        qInfo("%s: every page went on within %lld ms after the server was back", QTest::currentDataTag(),
              slowestMs);
        QVERIFY(stopAll(all));
        for (QProcess *p : all) {
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 0);
        }
        // Far from the end of the cycle: every first page asked for once.
        QVERIFY(walks.size() < models.size());
        QStringList twice;
        for (const QString &m : models) {
            if (site.hits(m, 1) > 1)
                twice << m;
        }
        QVERIFY2(twice.isEmpty(), qPrintable(twice.join(QLatin1Char(' '))));
        QSet<QString> users, offers;
        for (auto it = walks.cbegin(); it != walks.cend(); ++it) {
            if (it->ended)
                expectStored(site, it.key(), options.pagesPerModel, users, offers);
        }
        Database db(QStringLiteral("stored"));
        db.open(store);
        const QSet<QString> storedUsers = storedValues(db, QStringLiteral("select Username from Hq_Company"));
        const QSet<QString> storedOffers = storedValues(db, QString::fromLatin1(storedOffersSql()));
        QVERIFY2(storedUsers.contains(users), "a supplier of a harvested model is missing");
        QVERIFY2(storedOffers.contains(offers), "a stock line of a harvested model is missing");
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestTeamHarvest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_teamharvest.moc"
