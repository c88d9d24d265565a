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
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include "../common/windowtestkit.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The status bar in a real window on a desktop: an X server of its own
// (Xvfb, 1600 x 900) with a window manager (openbox), the window driven with
// the mouse through xdotool as a user would. While the site makes the
// harvest wait, its long line is cut and the window keeps the size it was
// given, also after clicks in the status bar; the wait counts down; "停止"
// takes its line away. ZORVEX_TEST_SCREENSHOT names a folder for the
// screens as the user sees them.
namespace {

// A program of the desktop this test started, ended by its own pid.
struct Started
{
    pid_t pid = -1;
    ~Started()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

Started g_xserver;
Started g_windowManager;
QString g_skip;

pid_t spawn(const QByteArray &program, const QList<QByteArray> &arguments, int keepFd = -1)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        (void)keepFd;
        QList<QByteArray> args{program};
        args << arguments;
        std::vector<char *> argv;
        for (QByteArray &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(program.constData(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// Starts Xvfb on a display it picks and openbox on it; the reason when not.
QString startDesktop()
{
    for (const char *tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return QStringLiteral("no pipe");
    g_xserver.pid = spawn("Xvfb", {"-displayfd", QByteArray::number(fds[1]), "-screen", "0", "1600x900x24",
                                   "-nolisten", "tcp"},
                          fds[1]);
    ::close(fds[1]);
    // Xvfb writes the display's number once it serves.
    QByteArray number;
    pollfd wait{fds[0], POLLIN, 0};
    while (!number.endsWith('\n') && ::poll(&wait, 1, 20000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1)
            break;
        number += c;
    }
    ::close(fds[0]);
    if (!number.endsWith('\n'))
        return QStringLiteral("Xvfb did not start");
    const QByteArray display = ':' + number.trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    g_windowManager.pid = spawn("openbox", {});
    // The window manager is up once it names itself on the root window.
    for (int i = 0; i < 200; ++i) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        if (xprop.waitForFinished(5000) && xprop.readAllStandardOutput().contains("window id"))
            return QString();
        ::usleep(100000);
    }
    return QStringLiteral("openbox did not start");
}

// Runs an X tool with its arguments apart; its output.
QString xtool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    // Served while it runs: xdotool's clicks reach the window meanwhile.
    waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The window's size on the screen, as the X server has it.
QSize onScreen(const QWidget &w)
{
    const QString info = xtool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w.winId())});
    static const QRegularExpression width(QStringLiteral("Width: (\\d+)")), height(QStringLiteral("Height: (\\d+)"));
    return QSize(width.match(info).captured(1).toInt(), height.match(info).captured(1).toInt());
}

// A click of the mouse at `where` in `widget`.
void click(const QWidget *widget, QPoint where)
{
    const QPoint at = widget->mapTo(widget->window(), where);
    xtool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                      QString::number(widget->window()->winId()), QString::number(at.x()),
                                      QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

void screenshot(const QString &name)
{
    const QString folder = qEnvironmentVariable("ZORVEX_TEST_SCREENSHOT");
    if (!folder.isEmpty())
        xtool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                         QDir(folder).filePath(name + QStringLiteral(".png"))});
}

} // namespace

class TestMainFormDesktop : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScratchWorkDir> m_workDir;
    std::unique_ptr<ScratchSettings> m_config;
    QStringList m_errors;


private slots:
    void initTestCase()
    {
        if (!g_skip.isEmpty())
            QSKIP(qPrintable(g_skip));
    }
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

    void waitInTheStatusBar()
    {
        // A long model name makes the wait's line wider than the window.
        makeModelStore({"LM358" + QByteArray(60, 'X'), QByteArray("NE555")});
        DemoSite::Options options;
        options.pagesPerModel = 50;
        options.blocksPerPage = 3;
        options.answerDelayMs = 300;
        DemoSite site(options);
        QVERIFY(site.listen());
        AppSettings settings;
        settings.siteUrl = site.baseUrl();
        settings.makerUrl = QStringLiteral("http://maker.localhost:%1").arg(site.port());
        TMainForm w(settings, WindowHooks::collectingErrors(&m_errors));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(waitUntil([&] { return onScreen(w) == QSize(1116, 484); }, 10000));

        int handled = 0;
        connect(w.harvest(), &HarvestPool::pageHandled, this, [&handled] { ++handled; });
        auto *start = windowChild<QToolButton>(w, "ToolButton1");
        click(start, start->rect().center());
        QVERIFY2(waitUntil([&] { return handled >= 1; }, 60000), "开始 was not pressed");

        site.setRefusal(DemoRefusal{DemoRefusal::TooManyRequests, 30});
        auto *note = windowChild<StatusPanel>(w, "StatusPanel1");
        auto *cycle = windowChild<StatusPanel>(w, "StatusPanel2");
        QVERIFY2(waitUntil([&] { return note->text().startsWith(QStringLiteral("采集暂停：")); }, 60000),
                 qPrintable(note->text()));
        const int first = secondsLeft(note->text());
        QVERIFY2(waitUntil([&] { return secondsLeft(note->text()) == first - 1; }, 5000), qPrintable(note->text()));
        screenshot(QStringLiteral("statusbar-wait"));
        QCOMPARE(onScreen(w), QSize(1116, 484));
        QVERIFY(note->isCut());
        auto *bar = windowChild<QStatusBar>(w, "StatusBar1");
        for (const char *name : {"btnharvestsettings", "btnmodelqueue"}) {
            auto *button = windowChild<QToolButton>(w, name);
            QVERIFY2(button->isVisible() && button->geometry().right() < bar->width()
                         && button->width() >= button->sizeHint().width(),
                     name);
        }

        // Clicks in the status bar leave the window as it is.
        for (QWidget *panel : {static_cast<QWidget *>(note), static_cast<QWidget *>(cycle)}) {
            click(panel, panel->rect().center());
            QCOMPARE(onScreen(w), QSize(1116, 484));
        }
        QVERIFY2(waitUntil([&] { return secondsLeft(note->text()) == first - 3; }, 5000), qPrintable(note->text()));
        screenshot(QStringLiteral("statusbar-countdown"));

        // "停止" ends the wait, and its line goes.
        auto *stop = windowChild<QToolButton>(w, "ToolButton2");
        click(stop, stop->rect().center());
        QVERIFY(waitUntil([&] { return w.stopFlag(); }, 10000));
        QVERIFY2(!note->text().contains(QStringLiteral("采集暂停")), qPrintable(note->text()));
        QVERIFY2(cycle->text().endsWith(QStringLiteral("，采集已停止")), qPrintable(cycle->text()));
        QVERIFY(!windowChild<QTimer>(w, "pauseCountdown")->isActive());
        QCOMPARE(onScreen(w), QSize(1116, 484));
        screenshot(QStringLiteral("statusbar-stopped"));
        site.setRefusal(DemoRefusal());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }
};

int main(int argc, char **argv)
{
    // The desktop comes before the application that shows on it.
    g_skip = startDesktop();
    if (!g_skip.isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int status;
    {
        QApplication app(argc, argv);
        TestMainFormDesktop test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_mainform_desktop.moc"
