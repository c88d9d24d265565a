#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "harvestpool.h"
#include "mainform.h"
#include "statuspanel.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include "../common/windowtestkit.h"

#include <QtTest>

// The status bar while the site makes the harvest wait: the wait counts
// down, goes with Stop, and however long its line, the window keeps its
// size and every button stays in it, the line cut with the whole of it in
// the tool tip; the cycle's line says the harvest waits or stopped instead
// of an estimate.
class TestMainFormStatusBar : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;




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

    void waitCountsDownAndGoesWithStop()
    {
        // A model name long enough for a line wider than the window.
        const QByteArray model = "LM358" + QByteArray(70, 'X');
        makeModelStore({model, "NE555"});
        DemoSite::Options options;
        options.pagesPerModel = 50;
        options.blocksPerPage = 3;
        DemoSite site(options);
        QVERIFY(site.listen());
        AppSettings settings;
        settings.siteUrl = site.baseUrl();
        settings.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(settings, WindowHooks::collectingErrors(&m_errors));
        w.resize(1116, 484);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QSize size = w.size();
        int handled = 0;
        connect(w.harvest(), &HarvestPool::pageHandled, this, [&handled] { ++handled; });
        windowChild<QToolButton>(w, "ToolButton1")->click();
        QVERIFY(waitUntil([&] { return handled >= 1; }, 60000));

        site.setRefusal(DemoRefusal{DemoRefusal::TooManyRequests, 30});
        auto *note = windowChild<StatusPanel>(w, "StatusPanel1");
        auto *cycle = windowChild<StatusPanel>(w, "StatusPanel2");
        auto *progress = windowChild<QLabel>(w, "harvestProgress");
        QVERIFY2(waitUntil([&] { return note->text().startsWith(QStringLiteral("采集暂停：")); }, 60000),
                 qPrintable(note->text()));

        // The window keeps its size; the buttons stay in sight; the line is
        // cut, its whole text heading the tool tip.
        QTRY_VERIFY2_WITH_TIMEOUT(cycle->text().endsWith(QStringLiteral("，采集暂停中")), qPrintable(cycle->text()),
                                  10000);
        QCOMPARE(w.size(), size);
        QVERIFY(w.minimumSizeHint().width() <= size.width());
        auto *bar = windowChild<QStatusBar>(w, "StatusBar1");
        for (const char *name : {"btnharvestsettings", "btnmodelqueue"}) {
            auto *button = windowChild<QToolButton>(w, name);
            QVERIFY2(button->isVisible() && button->geometry().right() < bar->width()
                         && button->width() >= button->sizeHint().width(),
                     name);
        }
        QVERIFY(note->isCut());
        QVERIFY2(note->toolTip().startsWith(note->text() + QLatin1Char('\n')), qPrintable(note->toolTip()));
        QVERIFY2(note->toolTip().contains(QStringLiteral("请求的地址：")), qPrintable(note->toolTip()));

        // The wait counts down, in the panel and in the tool tips.
        const int first = secondsLeft(note->text());
        QVERIFY2(first > 20 && first <= 30, qPrintable(note->text()));
        QVERIFY2(waitUntil([&] { return secondsLeft(note->text()) == first - 2; }, 5000), qPrintable(note->text()));
        QCOMPARE(secondsLeft(note->toolTip()), first - 2);
        QCOMPARE(secondsLeft(progress->toolTip()), first - 2);
        QVERIFY(w.harvest()->isPaused());

        // Stop: the wait is over, and so is its line.
        windowChild<QToolButton>(w, "ToolButton2")->click();
        QVERIFY(w.stopFlag());
        QVERIFY2(!note->text().contains(QStringLiteral("采集暂停")), qPrintable(note->text()));
        QVERIFY2(!note->toolTip().contains(QStringLiteral("采集暂停")), qPrintable(note->toolTip()));
        QVERIFY2(progress->text().startsWith(QStringLiteral("已停止")), qPrintable(progress->text()));
        QVERIFY2(!progress->toolTip().contains(QStringLiteral("采集暂停")), qPrintable(progress->toolTip()));
        QVERIFY(!windowChild<QTimer>(w, "pauseCountdown")->isActive());
        QVERIFY2(cycle->text().endsWith(QStringLiteral("，采集已停止")), qPrintable(cycle->text()));
        QCOMPARE(w.size(), size);
        site.setRefusal(DemoRefusal());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMainFormStatusBar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform_statusbar.moc"
