// "采集机": the harvests of a team store, in their dialog and from the main
// window, where the window's own harvest shows among them while it runs.
#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "../common/teststores.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "harvestersdialog.h"
#include "harvestrecorder.h"
#include "mainform.h"

#include <QApplication>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

class TestHarvestersDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;

    static StoreLocation teamStore(const QList<QByteArray> &models = {})
    {
        const StoreLocation store = TestStores::server().location(TestStores::server().createDatabase());
        Database db(QStringLiteral("fixture"));
        db.create(store);
        DbQuery q(db);
        q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const QByteArray &m : models)
            q.execute({QString::fromLatin1(Base64::encode(m))});
        return store;
    }

    static QStringList rowTexts(QTableWidget *table, int row)
    {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << (table->item(row, c) ? table->item(row, c)->text() : QString());
        return cells;
    }

private slots:
    void init()
    {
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

    void listsHarvestsAndMarksSilentOnes()
    {
        Database db;
        db.open(teamStore());
        HarvestersDialog dialog(db);
        QCOMPARE(dialog.summary(), QStringLiteral("没有正在采集的电脑"));
        QCOMPARE(dialog.table()->rowCount(), 0);

        db.run(QStringLiteral(
            "insert into hqharvester(Harvest, Host, UserName, Pid, Started, Model, Pages, NewRows, LastPage, Heartbeat) "
            "values ('a', 'pc-a', 'li', 11, now() - interval '1 hour', 'LM358', 40, 120, now() - interval '10 second', now()), "
            "('b', 'pc-b', 'wang', 22, now() - interval '2 hour', 'NE555', 7, 3, now() - interval '12 minute', now() - interval '11 minute'), "
            "('c', 'pc-c', 'zhao', 33, now() - interval '20 second', '', 0, 0, null, now()), "
            // The same PC's second harvest (the service beside the window).
            "('d', 'pc-a', 'li', 44, now() - interval '5 second', 'TL431', 1, 2, now() - interval '3 second', now())"));
        dialog.refresh();
        QCOMPARE(dialog.table()->rowCount(), 4);
        // Harvests are counted, each row naming its PC.
        QCOMPARE(dialog.summary(), QStringLiteral("4 个采集正在进行，其中 1 个超过 5 分钟没有新页面"));
        QCOMPARE(rowTexts(dialog.table(), 3).mid(0, 3), (QStringList{"pc-a", "li", "44"}));
        // In the order they started.
        const QStringList silent = rowTexts(dialog.table(), 0);
        QCOMPARE(silent.mid(0, 3), (QStringList{"pc-b", "wang", "22"}));
        QCOMPARE(silent.mid(4), (QStringList{"NE555", "7", "3", "12 分钟前", "超过 5 分钟没有新页面"}));
        QCOMPARE(dialog.table()->item(0, 0)->foreground().color(), QColor(Qt::red));
        const QStringList working = rowTexts(dialog.table(), 1);
        QCOMPARE(working.mid(4), (QStringList{"LM358", "40", "120", "10 秒前", "正常"}));
        QVERIFY(dialog.table()->item(1, 0)->foreground().color() != QColor(Qt::red));
        QCOMPARE(rowTexts(dialog.table(), 2).mid(7), (QStringList{"还没有", "正常"}));
        QCOMPARE(dialog.table()->horizontalHeaderItem(7)->text(), QStringLiteral("最后一页"));
    }

    // The window's own harvest on a team store shows in "采集机" while it
    // runs, with its pages, and goes when it stops; the button is there on
    // a team store only.
    void windowShowsItsHarvestAmongThem()
    {
        {
            Database(QStringLiteral("fixture")).create(QStringLiteral("h.db3"));
            AppSettings local;
            TMainForm w(local, WindowHooks::collectingErrors(&m_errors));
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(!w.findChild<QToolButton *>(QStringLiteral("btnharvesters"))->isVisible());
        }
        DemoSite::Options options;
        options.blocksPerPage = 2;
        options.pagesPerModel = 50;
        DemoSite site(options);
        QVERIFY(site.listen());
        AppSettings settings;
        settings.store = teamStore({"LM358"});
        settings.siteUrl = site.baseUrl();
        settings.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(settings, WindowHooks::collectingErrors(&m_errors));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto *button = w.findChild<QToolButton *>(QStringLiteral("btnharvesters"));
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), QStringLiteral("采集机"));
        QTest::mouseClick(button, Qt::LeftButton);
        auto *dialog = w.findChild<HarvestersDialog *>(QStringLiteral("HarvestersDialog"));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("采集机"));
        QCOMPARE(dialog->summary(), QStringLiteral("没有正在采集的电脑"));

        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        // Its row appears at the start, and counts its pages as they come
        // (written every few seconds).
        QVERIFY2(waitUntil(
                     [&] {
                         dialog->refresh();
                         return dialog->table()->rowCount() == 1
                             && rowTexts(dialog->table(), 0).at(5).toInt() >= 2;
                     },
                     60000),
                 qPrintable(m_errors.join(u'\n') + dialog->summary()));
        const QStringList row = rowTexts(dialog->table(), 0);
        QCOMPARE(row.at(0), HarvestRecorder::hostName());
        QCOMPARE(row.at(2), QString::number(QCoreApplication::applicationPid()));
        QCOMPARE(row.at(4), QStringLiteral("LM358"));
        QCOMPARE(row.last(), QStringLiteral("正常"));
        QCOMPARE(dialog->summary(), QStringLiteral("1 个采集正在进行"));

        w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
        QVERIFY(waitUntil(
            [&] {
                dialog->refresh();
                return dialog->table()->rowCount() == 0;
            },
            30000));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestHarvestersDialog test;
    return TestStores::runPass(&test, argc, argv);
}
#include "tst_harvestersdialog.moc"
