#include "../common/eventwait.h"
#include "applicationsetup.h"
#include "databaseinit.h"
#include "demosite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The browser engine's start-up report (its graphics set-up, its switches
// and two graphics notes) stays out of stderr, which is the harvest
// service's journal; every other warning and error still shows, and a
// user's own logging rules bring the report back.
class TestEngineStartupLog : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    std::unique_ptr<DemoSite> m_site;
    int m_runs = 0;

    // The lines of the report, its notes included; each of them shows at
    // every start without a display.
    static QStringList reportLines()
    {
        return {QStringLiteral("GL Type:"),
                QStringLiteral("Surface Type:"),
                QStringLiteral("Init Parameters:"),
                QStringLiteral("browser-subprocess-path"),
                QStringLiteral("No suitable graphics backend found"),
                QStringLiteral("WebEngineContext used before QtWebEngineCore::initialize()")};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 2;
        m_site = std::make_unique<DemoSite>(options);
        QVERIFY(m_site->listen());
    }

    void cleanupTestCase() { m_site.reset(); }

    // The real program, headless, one page from the local site.
    void harvestStderr_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<bool>("runtimeFolderOpen");
        QTest::addColumn<bool>("harvests");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("absent");

        // A runtime folder others can read is a real warning of Qt's, in the
        // same run as the engine's report.
        QTest::newRow("quiet start, Qt's warning shown")
            << QStringList() << true << true
            << QStringList{QStringLiteral("wrong permissions on runtime directory")} << reportLines();
        QTest::newRow("the user's rule brings the report back")
            << QStringList{QStringLiteral("QT_LOGGING_RULES=qt.webenginecontext.info=true")} << false << true
            << reportLines() << QStringList();
        // Qt's own error (a category's warning, then a fatal message) when it
        // cannot start at all.
        QTest::newRow("Qt's error shown")
            << QStringList{QStringLiteral("QT_QPA_PLATFORM=no-such-platform")} << false << false
            << QStringList{QStringLiteral("Could not find the Qt platform plugin \"no-such-platform\""),
                           QStringLiteral("no Qt platform plugin could be initialized")}
            << QStringList();
    }

    void harvestStderr()
    {
        QFETCH(QStringList, environment);
        QFETCH(bool, runtimeFolderOpen);
        QFETCH(bool, harvests);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, absent);

        const QDir base(m_root.filePath(QStringLiteral("run%1").arg(++m_runs)));
        for (const char *folder : {"work", "config", "runtime"})
            QVERIFY(QDir().mkpath(base.filePath(QLatin1String(folder))));
        QVERIFY(QFile::setPermissions(base.filePath(QStringLiteral("runtime")),
                                      runtimeFolderOpen ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                              | QFile::ExeOther
                                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        DatabaseInit::createDatabase(base.filePath(QStringLiteral("work/h.db3")), {QStringLiteral("LM358")});

        // Without a display, as the service runs, and with none of the
        // developer's own logging settings.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_LOGGING_RULES",
                                 "QT_LOGGING_CONF", "QT_MESSAGE_PATTERN", "QT_FORCE_STDERR_LOGGING"})
            env.remove(QLatin1String(name));
        // The engine's switches of the suite, but its graphics as the
        // service starts them: with --disable-gpu the engine never looks for
        // OpenGL, and the two notes would not come.
        QStringList flags = env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")).split(QLatin1Char(' '));
        flags.removeAll(QStringLiteral("--disable-gpu"));
        env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), flags.join(QLatin1Char(' ')));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), base.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base.filePath(QStringLiteral("runtime")));
        for (const QString &setting : environment)
            env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));

        QProcess zorvex;
        zorvex.setProcessEnvironment(env);
        zorvex.setWorkingDirectory(base.filePath(QStringLiteral("work")));
        zorvex.start(QStringLiteral(ZORVEX_EXECUTABLE),
                     {QStringLiteral("--harvest"), QStringLiteral("--max-pages"), QStringLiteral("1"),
                      QStringLiteral("--site-url"), m_site->baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 120000));
        const QString out = QString::fromUtf8(zorvex.readAllStandardOutput());
        const QString err = QString::fromUtf8(zorvex.readAllStandardError());
        const QString both = out + QLatin1String("\n--- stderr ---\n") + err;

        if (harvests) {
            QVERIFY2(zorvex.exitStatus() == QProcess::NormalExit && zorvex.exitCode() == 0, qPrintable(both));
            QVERIFY2(out.contains(QStringLiteral("第 1 页")), qPrintable(both));
        } else {
            QVERIFY2(zorvex.exitStatus() != QProcess::NormalExit || zorvex.exitCode() != 0, qPrintable(both));
        }
        for (const QString &line : shown)
            QVERIFY2(err.contains(line), qPrintable(QStringLiteral("missing \"%1\":\n%2").arg(line, both)));
        for (const QString &line : absent)
            QVERIFY2(!err.contains(line), qPrintable(QStringLiteral("printed \"%1\":\n%2").arg(line, both)));
    }

    // Only the two notes, word for word and as warnings without a category,
    // are left out, and only while the report is off.
    void notesLeftOut_data()
    {
        QTest::addColumn<bool>("reportOn");
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("leftOut");

        const QString graphics = QStringLiteral("No suitable graphics backend found\n");
        const QString context = QStringLiteral(
            "WebEngineContext used before QtWebEngineCore::initialize() or OpenGL context creation failed.");
        QTest::newRow("graphics note") << false << int(QtWarningMsg) << QByteArray("default") << graphics << true;
        QTest::newRow("context note") << false << int(QtWarningMsg) << QByteArray("default") << context << true;
        QTest::newRow("graphics note, report on")
            << true << int(QtWarningMsg) << QByteArray("default") << graphics << false;
        QTest::newRow("context note, report on")
            << true << int(QtWarningMsg) << QByteArray("default") << context << false;
        QTest::newRow("as a critical") << false << int(QtCriticalMsg) << QByteArray("default") << graphics << false;
        QTest::newRow("in another category")
            << false << int(QtWarningMsg) << QByteArray("qt.qpa.gl") << graphics << false;
        QTest::newRow("without a category") << false << int(QtWarningMsg) << QByteArray() << graphics << false;
        QTest::newRow("longer text")
            << false << int(QtWarningMsg) << QByteArray("default")
            << QStringLiteral("No suitable graphics backend found: the window stays empty") << false;
        QTest::newRow("another warning")
            << false << int(QtWarningMsg) << QByteArray("default")
            << QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set") << false;
        QTest::newRow("sandbox off") << false << int(QtInfoMsg) << QByteArray("default")
                                     << QStringLiteral("Sandboxing disabled by user.") << false;
    }

    void notesLeftOut()
    {
        QFETCH(bool, reportOn);
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        QFETCH(QString, message);
        QFETCH(bool, leftOut);

        QLoggingCategory::setFilterRules(reportOn ? QStringLiteral("qt.webenginecontext.info=true")
                                                  : QStringLiteral("qt.webenginecontext.info=false"));
        QCOMPARE(isEngineStartupNote(QtMsgType(type), category.isNull() ? nullptr : category.constData(), message),
                 leftOut);
    }
};

int main(int argc, char **argv)
{
    // The in-process cases set the rules themselves; a developer's own
    // would come after them.
    qunsetenv("QT_LOGGING_RULES");
    qunsetenv("QT_LOGGING_CONF");
    QCoreApplication app(argc, argv);
    TestEngineStartupLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_enginestartuplog.moc"
