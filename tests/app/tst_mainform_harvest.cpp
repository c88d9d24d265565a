#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "gbktext.h"
#include "harvestpool.h"
#include "localhttpserver.h"
#include "mainform.h"
#include "webbrowser.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QSettings>
#include <QWebEnginePage>
#include <QtTest>

// The window's harvest: "开始" and "停止" drive the controller against the
// demo site, and the window shows what was stored.
class TestMainFormHarvest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;

    MainFormHooks hooks() { return WindowHooks::collectingErrors(&m_errors); }

    static AppSettings settings(const DemoSite &site)
    {
        AppSettings s;
        s.siteUrl = site.baseUrl();
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        return s;
    }

    static void makeQueue(const QList<QByteArray> &models)
    {
        Database db(QStringLiteral("fixture"));
        db.create(QStringLiteral("h.db3"));
        DbQuery q(db);
        q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const QByteArray &m : models)
            q.execute({QString::fromLatin1(Base64::encode(m))});
    }

    // Runs `script` in the page `browser` shows and returns its value.
    static QVariant evaluate(WebBrowser *browser, const QString &script)
    {
        QVariant result;
        bool done = false;
        browser->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        waitUntil([&] { return done; }, 20000);
        return result;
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
        // The user's own settings are never read or written here. The
        // cases follow one page's order, unless they set more pages.
        m_config = std::make_unique<ScratchSettings>();
        QVERIFY(m_config->isValid());
        QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).setValue(QStringLiteral("harvest/pagesAtOnce"), 1);
        m_workDir = std::make_unique<ScratchWorkDir>();
        m_errors.clear();
    }
    void cleanup()
    {
        m_workDir.reset();
        m_config.reset();
    }

    // With the number of pages set in "采集设置", the window's harvest runs
    // them at once: the progress names the models under way and the rate,
    // and Stop stops every page.
    void severalPagesShowInProgress()
    {
        QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).setValue(QStringLiteral("harvest/pagesAtOnce"), 3);
        const QList<QByteArray> models{"LM358", "NE555", "TL431"};
        makeQueue(models);
        DemoSite::Options options;
        options.pagesPerModel = 20;
        options.blocksPerPage = 5;
        options.answerDelayMs = 100; // a site far away: the pages overlap
        DemoSite site(options);
        QVERIFY(site.listen());

        TMainForm w(settings(site), hooks());
        w.show();
        auto *progress = w.findChild<QLabel *>(QStringLiteral("harvestProgress"));
        QVERIFY(progress);
        int handled = 0;
        connect(w.harvest(), &HarvestPool::pageHandled, this, [&handled] { ++handled; });
        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        QCOMPARE(w.harvest()->pagesAtOnce(), 3);
        QVERIFY2(waitUntil([&] { return handled >= 6 && progress->text().contains(QStringLiteral(" 等 3 个")); }, 60000),
                 qPrintable(progress->text()));
        QVERIFY2(progress->text().startsWith(QStringLiteral("采集型号：LM358 等 3 个")), qPrintable(progress->text()));
        QVERIFY2(progress->text().contains(QStringLiteral("每秒 ")), qPrintable(progress->text()));
        QVERIFY(progress->heightForWidth(progress->width()) <= progress->height());
        QVERIFY2(progress->toolTip().startsWith(QStringLiteral("同时采集的型号：LM358、NE555、TL431")),
                 qPrintable(progress->toolTip()));
        w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
        QVERIFY(w.stopFlag());
        QVERIFY(waitUntil([&] { return !w.harvest()->isAwaitingPage() && !w.harvest()->isReadingPage()
                                       && !w.harvest()->isClickPending(); }, 60000));
        // Each model's pages came from one page only, in their order.
        for (const QByteArray &m : models) {
            QCOMPARE(site.hits(QString::fromLatin1(m), 1), 1);
            QVERIFY(site.hits(QString::fromLatin1(m), 2) == 1);
        }
        QCOMPARE(m_errors, QStringList());
    }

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
        // Neither button is in effect before the first start.
        QVERIFY(!start->isDown() && !stop->isDown());
        int handled = 0;
        connect(w.harvest(), &HarvestPool::pageHandled, this, [&handled] { ++handled; });
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(start->isDown());
        QVERIFY(!stop->isDown());
        QVERIFY(watchdog->isActive());
        QVERIFY(progress->text().contains(QStringLiteral("采集型号：LM358")));

        // LM358's two pages and its empty third, then NE555's first page.
        QVERIFY(waitUntil([&] { return progress->text().contains(QStringLiteral("页数 4")); }, 60000));
        // NE555's "下一页" was clicked with its first page: its second page
        // is on its way when Stop comes. It is saved, and nothing follows.
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(!start->isDown());
        QVERIFY(stop->isDown()); // "停止" is in effect now
        QVERIFY(w.stopFlag());
        QVERIFY2(progress->text().startsWith(QStringLiteral("已停止  采集型号：NE555\n页数 4  ")),
                 qPrintable(progress->text()));
        auto *wb1 = w.findChild<WebBrowser *>(QStringLiteral("wb1"));
        QVERIFY(waitUntil([&] { return handled == 5; }, 60000));
        QCOMPARE(site.hits(QStringLiteral("NE555"), 2), 1);
        QVERIFY(!wb1->isLoading() && !wb1->isClickPending() && !w.harvest()->isReadingPage());
        QCOMPARE(m_errors, QStringList());

        const int suppliers = count(QStringLiteral("select count(*) from Hq_Company"));
        const int stocks = count(QStringLiteral("select count(*) from Hq_Product"));
        QVERIFY(suppliers > 0 && stocks > 0);
        QVERIFY2(progress->text().contains(QStringLiteral("采集型号：NE555")), qPrintable(progress->text()));
        QVERIFY2(progress->text().contains(QStringLiteral("供应商 %1  库存 %2").arg(suppliers).arg(stocks)),
                 qPrintable(progress->text()));
        QCOMPARE(count(QStringLiteral("select count(*) from hqmodel where Runed=1")), 1);
        QVERIFY(site.hits(QStringLiteral("NE555"), 3) == 0);
        // The page in flight at Stop counts in the totals; the label still
        // says the harvest has stopped, and gives no rate.
        QVERIFY2(progress->text().startsWith(QStringLiteral("已停止  采集型号：NE555\n页数 5  ")),
                 qPrintable(progress->text()));
        QVERIFY2(!progress->text().contains(QStringLiteral("每秒")), qPrintable(progress->text()));
        QVERIFY(stop->isDown() && !start->isDown());

        // "停止" pressed again keeps it in effect; "开始" takes over.
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(stop->isDown() && !start->isDown() && w.stopFlag());
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(start->isDown() && !stop->isDown() && !w.stopFlag());
        QVERIFY2(!progress->text().contains(QStringLiteral("已停止")), qPrintable(progress->text()));
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(stop->isDown() && !start->isDown() && w.stopFlag());
        QVERIFY2(progress->text().startsWith(QStringLiteral("已停止")), qPrintable(progress->text()));
        QVERIFY(waitUntil([&] { return !wb1->isLoading() && !wb1->isClickPending()
                                       && !w.harvest()->isReadingPage(); }, 60000));
        QCOMPARE(m_errors, QStringList());
    }

    // The window's own watchdog, ticking every second, reloads the model's
    // page when it never finishes: on the 21st tick.
    void realWatchdogReloadsPageThatNeverFinishes()
    {
        makeQueue({"HANG"});
        // When each request for the model's page arrived, counted from the
        // click on Start, which starts the watchdog's clock.
        QList<qint64> requests;
        QElapsedTimer clock;
        LocalHttpServer site([&](const QByteArray &path) {
            HttpResponse r;
            if (path.startsWith("/ic/HANG")) {
                requests << clock.elapsed();
                r.delivery = HttpResponse::Held;
            } else {
                r.status = 404;
            }
            return r;
        });
        QVERIFY(site.listen());
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(site.port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(s, hooks());
        w.show();
        auto *watchdog = w.findChild<QTimer *>(QStringLiteral("Stocktimer"));
        QCOMPARE(watchdog->interval(), 1000);
        clock.start();
        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        QVERIFY(waitUntil([&] { return requests.size() >= 1; }, 20000));
        QVERIFY(waitUntil([&] { return requests.size() >= 2; }, 60000));
        // Twenty ticks wait; the 21st reloads (the timer may fire a little
        // early). Counted from Start, not from the first request's arrival:
        // on a busy machine the first page may take seconds to be asked for.
        QVERIFY2(requests.at(1) >= 19000,
                 qPrintable(QStringLiteral("%1 %2").arg(requests.at(0)).arg(requests.at(1))));
        QCOMPARE(w.harvest()->currentModel(), QByteArray("HANG"));
        QCOMPARE(m_errors, QStringList());
        w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
    }

    // A model that holds the harvest through five reloads is given up: the
    // progress label names it and the harvest goes on with the next model.
    void modelGivenUpShowsInProgress()
    {
        makeQueue({"HANG", "LM358"});
        DemoSite demo;
        LocalHttpServer site([&](const QByteArray &path) {
            if (path.startsWith("/ic/HANG")) {
                HttpResponse r;
                r.delivery = HttpResponse::Held;
                return r;
            }
            return demo.respond(path);
        });
        QVERIFY(site.listen());
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(site.port());
        s.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(s, hooks());
        w.show();
        auto *progress = w.findChild<QLabel *>(QStringLiteral("harvestProgress"));
        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        // The watchdog's ticks, faster than its timer gives them.
        for (int tick = 0; tick < 21 * 6 && demo.hits(QStringLiteral("LM358"), 1) == 0; ++tick) {
            w.StocktimerTimer();
            spinFor(15);
        }
        QVERIFY(waitUntil([&] { return progress->text().contains(QStringLiteral("采集型号：LM358")); }, 30000));
        QVERIFY2(progress->text().contains(QStringLiteral("已放弃型号：HANG")), qPrintable(progress->text()));
        w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
        QCOMPARE(m_errors, QStringList());
        QCOMPARE(count(QStringLiteral("select count(*) from hqmodel where Runed=1 and Pmodel='SEFORw=='")), 1);
    }

    // The harvest browser shows no page dialog (alert, confirm, prompt, and
    // the "leave this page?" question), and the keyboard shortcuts Ctrl+A,
    // Ctrl+C, Ctrl+F and Ctrl+P never reach its page.
    void harvestBrowserIsQuiet()
    {
        LocalHttpServer site([](const QByteArray &) {
            HttpResponse r;
            r.body = "<html><body><p>甲乙丙 text to select</p><script>"
                     "var keys = [];"
                     "addEventListener('keydown', function (e) { if (e.ctrlKey && e.key !== 'Control') keys.push(e.key); });"
                     "alert('a');"
                     "var answers = [confirm('c'), prompt('p', 'x')];"
                     "</script></body></html>";
            return r;
        });
        QVERIFY(site.listen());
        AppSettings s;
        s.siteUrl = QStringLiteral("http://hqew.localhost:%1").arg(site.port());
        s.makerUrl = s.siteUrl;
        TMainForm w(s, hooks());
        w.show();
        auto *wb1 = w.findChild<WebBrowser *>(QStringLiteral("wb1"));
        QVERIFY(wb1);
        QSignalSpy done(wb1, &WebBrowser::documentComplete);
        wb1->navigate(s.siteUrl + QStringLiteral("/page.html"));
        QVERIFY(done.wait(30000));
        // Had a dialog shown, the page's script would still be waiting.
        QCOMPARE(evaluate(wb1, QStringLiteral("JSON.stringify(answers)")).toString(), QStringLiteral("[false,null]"));
        QVERIFY(!QApplication::activeModalWidget());

        QApplication::clipboard()->setText(QStringLiteral("before"));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        wb1->setFocus();
        QWidget *input = wb1->focusProxy() ? wb1->focusProxy() : wb1;

        for (Qt::Key key : {Qt::Key_A, Qt::Key_C, Qt::Key_F, Qt::Key_P, Qt::Key_B})
            QTest::keyClick(input, key, Qt::ControlModifier);
        // Ctrl+B is no shortcut of the list: it shows that keys do arrive.
        QVERIFY(waitUntil([&] { return evaluate(wb1, QStringLiteral("keys.join(',')")).toString() == "b"; }, 10000));
        QCOMPARE(evaluate(wb1, QStringLiteral("String(window.getSelection())")).toString(), QString());
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // Nothing to harvest: the error box says so and the window stays idle,
    // instead of loading "/ic/.Html" again and again.
    void startWithEmptyQueueStaysIdle_data()
    {
        QTest::addColumn<QList<QByteArray>>("models");
        QTest::newRow("empty queue") << QList<QByteArray>();
        QTest::newRow("only blank models") << QList<QByteArray>{"", "  "};
    }
    void startWithEmptyQueueStaysIdle()
    {
        QFETCH(QList<QByteArray>, models);
        makeQueue(models);
        DemoSite site;
        QVERIFY(site.listen());
        TMainForm w(settings(site), hooks());
        QCOMPARE(m_errors, QStringList());
        auto *start = w.findChild<QToolButton *>(QStringLiteral("ToolButton1"));
        start->click();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.last().contains(QStringLiteral("没有可采集的型号")), qPrintable(m_errors.last()));
        QVERIFY(!start->isDown());
        QVERIFY(w.stopFlag());
        QVERIFY(!w.findChild<QTimer *>(QStringLiteral("Stocktimer"))->isActive());
        QVERIFY(!w.harvest()->isAwaitingPage());
        QCOMPARE(site.pagesServed(), 0);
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
