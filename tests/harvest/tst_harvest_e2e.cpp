#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "base64.h"
#include "demosite.h"
#include "gbktext.h"
#include "harvestsession.h"
#include "isinteger.h"

#include <QApplication>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The harvest end to end: the real engine, the demo site on loopback, the
// real queue and saver on an SQLite file.
class TestHarvestEndToEnd : public QObject
{
    Q_OBJECT

    struct Rig
    {
        QTemporaryDir dir;
        Database db;
        WebBrowser browser;
        std::unique_ptr<HarvestSession> session;
        HarvestController *controller = nullptr;
        QStringList errors;
        int handled = 0;

        Rig(const QString &name, const QStringList &models, const QString &siteUrl)
            : db(name)
        {
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, models);
            session.reset(new HarvestSession(db, browser, siteUrl));
            controller = &session->controller();
            controller->setErrorReporter([this](const QString &e) { errors << e; });
            QObject::connect(controller, &HarvestController::pageHandled, [this] { ++handled; });
        }

        // Waits until no page is loading or being read.
        bool settle()
        {
            spinFor(300);
            return waitUntil([this] { return !browser.isLoading() && !controller->isReadingPage(); }, 20000);
        }
    };

    static void addModels(Database &db, const QStringList &models)
    {
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const QString &m : models)
            insert.execute({QString::fromLatin1(Base64::encode(Gbk::fromUnicode(m)))});
    }

    static QSet<QString> column(Database &db, const QString &sql)
    {
        QSet<QString> values;
        DbQuery q(db);
        q.setStatement(sql);
        q.open();
        for (bool row = q.hasRow(); row; row = q.next())
            values.insert(q.fieldText(0).toLower());
        return values;
    }

    static int count(Database &db, const QString &sql)
    {
        DbQuery q(db);
        q.setStatement(sql);
        q.open();
        return q.value(0).toInt();
    }

    static void expect(const DemoSite &site, const QString &model, int pages, QSet<QString> &users,
                       QSet<QString> &offers)
    {
        expectStored(site, model, pages, users, offers);
    }

    static const char *offerSql() { return storedOffersSql(); }

private slots:
    void threeModelsPageByPage()
    {
        DemoSite::Options options;
        options.blocksPerPage = 12;
        options.pagesForModel = {{QStringLiteral("LM358"), 2}, {QStringLiteral("AB 1#2?3"), 1},
                                 {QStringLiteral("TL431"), 2}};
        DemoSite site(options);
        QVERIFY(site.listen());
        const QStringList models{QStringLiteral("LM358"), QStringLiteral("AB 1#2?3"), QStringLiteral("TL431")};
        Rig rig(QStringLiteral("e2e-three"), models, site.baseUrl());

        // LM358: 2 result pages and the empty third; the odd model: 1 and
        // the empty second; TL431: its 2 result pages, then Stop.
        QObject::connect(rig.controller, &HarvestController::pageHandled, [&rig] {
            if (rig.handled == 7)
                rig.controller->stop();
        });
        rig.controller->start();
        QVERIFY(waitUntil([&] { return rig.handled >= 7; }, 60000));
        QVERIFY(rig.settle());
        QCOMPARE(rig.errors, QStringList());

        for (int page = 1; page <= 3; ++page)
            QCOMPARE(site.hits(QStringLiteral("LM358"), page), 1);
        QCOMPARE(site.hits(QStringLiteral("AB 1#2?3"), 1), 1);
        QCOMPARE(site.hits(QStringLiteral("AB 1#2?3"), 2), 1);
        QCOMPARE(site.hits(QStringLiteral("TL431"), 3), 1); // loading at Stop: saved, nothing after
        QCOMPARE(site.hits(QStringLiteral("LM358"), 4), 0);

        QSet<QString> users, offers;
        expect(site, QStringLiteral("LM358"), 2, users, offers);
        expect(site, QStringLiteral("AB 1#2?3"), 1, users, offers);
        expect(site, QStringLiteral("TL431"), 2, users, offers);
        QVERIFY(users.size() > 5);
        QCOMPARE(column(rig.db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(count(rig.db, QStringLiteral("select count(*) from Hq_Company")), int(users.size()));
        QCOMPARE(column(rig.db, QString::fromLatin1(offerSql())), offers);
        QCOMPARE(count(rig.db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));

        // The first two models ran out of pages; the third was stopped.
        DbQuery flags(rig.db);
        flags.setStatement(QStringLiteral("select Runed from hqmodel order by rowid"));
        flags.open();
        QList<int> runed;
        for (bool row = flags.hasRow(); row; row = flags.next())
            runed << flags.value(0).toInt();
        QCOMPARE(runed, (QList<int>{1, 1, 0}));
    }

    void stopDuringLoadSavesThatPageOnly()
    {
        DemoSite site;
        QVERIFY(site.listen());
        Rig rig(QStringLiteral("e2e-stop"), {QStringLiteral("NE555")}, site.baseUrl());
        // The page is on its way to the browser when Stop comes.
        QObject::connect(&site, &DemoSite::pageServed, [&rig](const QString &, int page) {
            if (page == 1)
                rig.controller->stop();
        });
        rig.controller->start();
        QVERIFY(waitUntil([&] { return rig.handled == 1; }, 30000));
        QVERIFY(rig.settle());
        spinFor(500);
        QCOMPARE(site.hits(QStringLiteral("NE555"), 2), 0);
        QSet<QString> users, offers;
        expect(site, QStringLiteral("NE555"), 1, users, offers);
        QCOMPARE(count(rig.db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
        QCOMPARE(count(rig.db, QStringLiteral("select count(*) from Hq_Company")), int(users.size()));
        QCOMPARE(count(rig.db, QStringLiteral("select count(*) from hqmodel where Runed=1")), 0);
    }

    void lastPageWithoutNextIsReloadedByWatchdog()
    {
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.lastPageWithoutNext = true;
        DemoSite site(options);
        QVERIFY(site.listen());
        Rig rig(QStringLiteral("e2e-watchdog"), {QStringLiteral("LM317")}, site.baseUrl());
        rig.controller->start();
        QVERIFY(waitUntil([&] { return rig.handled == 1; }, 30000));
        QVERIFY(rig.settle());
        QCOMPARE(site.hits(QStringLiteral("LM317"), 1), 1);
        QCOMPARE(site.hits(QStringLiteral("LM317"), 2), 0);
        // The watchdog's clock: 20 ticks wait, the 21st reloads page one.
        for (int i = 0; i < 20; ++i)
            rig.controller->tick();
        QVERIFY(rig.settle());
        QCOMPARE(site.hits(QStringLiteral("LM317"), 1), 1);
        rig.controller->tick();
        QVERIFY(waitUntil([&] { return rig.handled == 2; }, 30000));
        QCOMPARE(site.hits(QStringLiteral("LM317"), 1), 2);
        QCOMPARE(count(rig.db, QStringLiteral("select count(*) from hqmodel where Runed=1")), 0);
    }

    void headlessRunExitsOnSigtermWithPageSaved()
    {
        DemoSite site;
        QVERIFY(site.listen());
        QTemporaryDir dir;
        {
            Database db(QStringLiteral("e2e-headless"));
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, {QStringLiteral("AD620"), QStringLiteral("LM393")});
        }
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        zorvex.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&site, &DemoSite::pageServed, [&zorvex](const QString &, int page) {
            if (page == 2)
                ::kill(pid_t(zorvex.processId()), SIGTERM);
        });
        zorvex.start(QStringLiteral(ZORVEX_EXE), {QStringLiteral("--harvest"), QStringLiteral("--site-url"),
                                                  site.baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 60000));
        const QString output = QString::fromUtf8(zorvex.readAllStandardOutput());
        QCOMPARE(zorvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zorvex.exitCode(), 0);
        QVERIFY2(output.contains(QStringLiteral("第 2 页")), qPrintable(output));
        QCOMPARE(site.hits(QStringLiteral("AD620"), 3), 0);

        Database db(QStringLiteral("e2e-headless-check"));
        db.open(dir.filePath(QStringLiteral("h.db3")));
        QSet<QString> users, offers;
        expect(site, QStringLiteral("AD620"), 2, users, offers);
        QCOMPARE(column(db, QString::fromLatin1(offerSql())), offers);
        QCOMPARE(column(db, QStringLiteral("select Username from Hq_Company")), users);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestHarvestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_harvest_e2e.moc"
