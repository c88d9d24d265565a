#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "gbktext.h"
#include "harvestcontroller.h"
#include "mainform.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

// The window's harvest: "开始" and "停止" drive the controller against the
// demo site, and the window shows what was stored.
class TestMainFormHarvest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;
    QStringList m_errors;

    MainFormHooks hooks()
    {
        MainFormHooks h;
        h.showError = [this](const QString &text) { m_errors << text; };
        h.pageOpener = WebPageOpener([](const QString &) { return true; }, [](const QString &) { return true; });
        return h;
    }

    static AppSettings settings(const DemoSite &site)
    {
        AppSettings s;
        s.siteUrl = site.baseUrl();
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        return s;
    }

    static int count(const QString &sql)
    {
        Database db(QStringLiteral("check"));
        db.open(QStringLiteral("h.db3"));
        DbQuery q(db);
        q.setStatement(sql);
        q.open();
        return q.value(0).toInt();
    }

private slots:
    void init()
    {
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_errors.clear();
    }
    void cleanup() { m_workDir.reset(); }

    void startHarvestsAndShowsProgress()
    {
        {
            Database db(QStringLiteral("fixture"));
            db.create(QStringLiteral("h.db3"));
            DbQuery q(db);
            q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
            q.execute({QString::fromLatin1(Base64::encode("LM358"))});
            q.execute({QString::fromLatin1(Base64::encode("NE555"))});
        }
        DemoSite::Options options;
        options.pagesPerModel = 2;
        options.blocksPerPage = 10;
        DemoSite site(options);
        QVERIFY(site.listen());

        TMainForm w(settings(site), hooks());
        w.show();
        auto *start = w.findChild<QToolButton *>(QStringLiteral("ToolButton1"));
        auto *stop = w.findChild<QToolButton *>(QStringLiteral("ToolButton2"));
        auto *progress = w.findChild<QLabel *>(QStringLiteral("harvestProgress"));
        auto *watchdog = w.findChild<QTimer *>(QStringLiteral("Stocktimer"));
        QVERIFY(start && stop && progress && watchdog);

        QVERIFY(!watchdog->isActive());
        start->click();
        QVERIFY(start->isDown());
        QVERIFY(watchdog->isActive());
        QVERIFY(progress->text().contains(QStringLiteral("采集型号：LM358")));

        // LM358's two pages and its empty third, then NE555's first page.
        QVERIFY(waitUntil([&] { return progress->text().contains(QStringLiteral("页数 4")); }, 60000));
        stop->click();
        QVERIFY(!start->isDown());
        QVERIFY(w.stopFlag());
        spinFor(1500); // a page still on its way is saved, nothing follows
        QCOMPARE(m_errors, QStringList());

        const int suppliers = count(QStringLiteral("select count(*) from Hq_Company"));
        const int stocks = count(QStringLiteral("select count(*) from Hq_Product"));
        QVERIFY(suppliers > 0 && stocks > 0);
        QVERIFY2(progress->text().contains(QStringLiteral("采集型号：NE555")), qPrintable(progress->text()));
        QVERIFY2(progress->text().contains(QStringLiteral("供应商 %1  库存 %2").arg(suppliers).arg(stocks)),
                 qPrintable(progress->text()));
        QCOMPARE(count(QStringLiteral("select count(*) from hqmodel where Runed=1")), 1);
        QVERIFY(site.hits(QStringLiteral("NE555"), 3) == 0);
    }

    void startWithoutDatabaseSaysSo()
    {
        DemoSite site;
        QVERIFY(site.listen());
        TMainForm w(settings(site), hooks());
        QCOMPARE(m_errors.size(), 1); // the start-up's own
        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        QCOMPARE(m_errors.size(), 2);
        QVERIFY(m_errors.last().contains(QStringLiteral("数据库")));
        QVERIFY(!w.findChild<QTimer *>(QStringLiteral("Stocktimer"))->isActive());
        spinFor(300);
        QCOMPARE(site.pagesServed(), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMainFormHarvest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform_harvest.moc"
