#include "scratchsettings.h"
#include "windowhooks.h"
#include "../common/eventwait.h"
#include "../common/scratchworkdir.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "harvestpool.h"
#include "mainform.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

// The second status panel says where the harvest's cycle stands: at start,
// and after models the window's harvest finished, with the estimate once
// there is a pace; the whole line shows.
class TestMainFormCycleProgress : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;

    // Counts models with both a mark and a run time. The two fixture models marked in advance have
    // no LastRun, so only models finished by this run are counted.
    static int marked()
    {
        Database db(QStringLiteral("check"));
        db.open(QStringLiteral("h.db3"));
        DbQuery q(db);
        q.setStatement(QStringLiteral("select count(*) from hqmodel where Runed=1 and LastRun is not null"));
        q.open();
        return q.value(0).toInt();
    }

private slots:
    void init()
    {
        // Comes before the QSettings write below, which would otherwise land in the user's own
        // settings.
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

    void statusBarShowsTheCycle()
    {
        // Enough models that the cycle cannot end (and a new one begin)
        // between two reads, which come every 2 s at the least.
        constexpr int kModels = 400;
        {
            Database db(QStringLiteral("fixture"));
            db.create(QStringLiteral("h.db3"));
            DbQuery q(db);
            q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, ?)"));
            for (int i = 0; i < kModels; ++i)
                q.execute({QString::fromLatin1(Base64::encode("M" + QByteArray::number(i))), i < 2 ? 1 : 0});
        }
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 3;
        DemoSite site(options);
        QVERIFY(site.listen());
        AppSettings settings;
        settings.siteUrl = site.baseUrl();
        settings.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(settings, WindowHooks::collectingErrors(&m_errors));
        w.show();
        auto *panel = w.findChild<QLabel *>(QStringLiteral("StatusPanel2"));
        QVERIFY(panel);
        QTRY_COMPARE_WITH_TIMEOUT(panel->text(), QStringLiteral("本轮：已采 2 / 400 个型号"), 20000);
        auto *minute = w.findChild<QTimer *>(QStringLiteral("cycleProgressTimer"));
        QVERIFY(minute && minute->isActive());
        QCOMPARE(minute->interval(), 60000);

        // Models done: the count follows, and with a pace the estimate.
        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        static const QRegularExpression line(QStringLiteral("^本轮：已采 (\\d+) / 400 个型号，预计.+后完成$"));
        QVERIFY2(waitUntil([&] { return line.match(panel->text()).hasMatch(); }, 120000), qPrintable(panel->text()));
        const int shown = line.match(panel->text()).captured(1).toInt();
        // Run under a real display, the screen as the user sees it.
        const QString shot = qEnvironmentVariable("ZORVEX_TEST_SCREENSHOT");
        if (!shot.isEmpty())
            QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
        w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
        // Stopped, nothing ends at its pace: the line says so.
        QVERIFY2(panel->text().endsWith(QStringLiteral("，采集已停止")), qPrintable(panel->text()));
        QVERIFY(waitUntil([&] { return !w.harvest()->isAwaitingPage() && !w.harvest()->isReadingPage()
                                       && !w.harvest()->isClickPending(); }, 60000));
        // Four models finished in this run give the three intervals a pace
        // needs; the two marked before have no time.
        QVERIFY2(shown >= 6 && shown - 2 <= marked(), qPrintable(panel->text()));
        QVERIFY(panel->width() >= panel->fontMetrics().horizontalAdvance(panel->text()));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // Several models a second, faster than the store's whole seconds tell
    // (their intervals' median is 0): the estimate comes from the harvest's
    // own pace, so a queue that takes minutes never reads "不到 1 分". Four
    // pages at once against a site 300 ms away do at most about 7 models a
    // second: 2,000 models take five minutes at the least.
    void manyModelsASecondKeepTheirEstimate()
    {
        constexpr int kModels = 2000;
        {
            Database db(QStringLiteral("fixture"));
            db.create(QStringLiteral("h.db3"));
            DbQuery q(db);
            q.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
            for (int i = 0; i < kModels; ++i)
                q.execute({QString::fromLatin1(Base64::encode("M" + QByteArray::number(i)))});
        }
        QSettings(QStringLiteral("Zorvex"), QStringLiteral("zorvex")).setValue(QStringLiteral("harvest/pagesAtOnce"), 4);
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 2;
        options.answerDelayMs = 300;
        DemoSite site(options);
        QVERIFY(site.listen());
        AppSettings settings;
        settings.siteUrl = site.baseUrl();
        settings.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(settings, WindowHooks::collectingErrors(&m_errors));
        w.show();
        auto *panel = w.findChild<QLabel *>(QStringLiteral("StatusPanel2"));
        QVERIFY(panel);
        w.findChild<QToolButton *>(QStringLiteral("ToolButton1"))->click();
        static const QRegularExpression line(QStringLiteral("^本轮：已采 (\\d+) / 2000 个型号，预计(.+)后完成$"));
        // Each estimate from the first on, until 30 models are done.
        QStringList estimates;
        QVERIFY2(waitUntil([&] {
                     const QRegularExpressionMatch m = line.match(panel->text());
                     if (m.hasMatch() && (estimates.isEmpty() || estimates.last() != panel->text()))
                         estimates << panel->text();
                     return m.hasMatch() && m.captured(1).toInt() >= 30;
                 }, 120000),
                 qPrintable(panel->text() + u'\n' + estimates.join(u'\n')));
        for (const QString &estimate : estimates)
            QVERIFY2(!estimate.contains(QStringLiteral("不到 1 分")), qPrintable(estimates.join(u'\n')));
        w.findChild<QToolButton *>(QStringLiteral("ToolButton2"))->click();
        QVERIFY(waitUntil([&] { return !w.harvest()->isAwaitingPage() && !w.harvest()->isReadingPage()
                                       && !w.harvest()->isClickPending(); }, 60000));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }
};

int main(int argc, char **argv)
{
    // Qt requires this attribute to be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestMainFormCycleProgress test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_mainform_cycleprogress.moc"
