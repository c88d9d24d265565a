#include "headlessharvest.h"

#include "cycleprogress.h"
#include "gbktext.h"
#include "harvestsession.h"
#include "harvesttally.h"
#include "harvestwords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void forwardSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// After Stop: how long the page in flight may take to load and be saved
// before the run ends without it. A page that never finishes, or a renderer
// held by a script, must not keep a stopped harvest alive.
constexpr int kSettleLimitMs = 3000;

} // namespace

int runHeadlessHarvest(const HeadlessHarvestOptions &options)
{
    QTextStream out(stdout);
    QTextStream err(stderr);

    Database db;
    try {
        db.open(options.store);
    } catch (const DbError &e) {
        if (options.store.isPostgres())
            err << "无法打开数据库：" << e.text() << Qt::endl;
        else
            err << "无法打开数据库 " << options.store.path << "：" << e.text() << Qt::endl;
        return 1;
    }
    db.setConnectionReporter([&err](const QString &text) { err << text << Qt::endl; });
    if (!db.seenTimesAdvice().isEmpty())
        err << db.seenTimesAdvice() << Qt::endl;
    WebBrowser browser;
    HarvestSession session(db, browser, options.siteUrl);
    HarvestPool &controller = session.pool();
    controller.setErrorReporter([&err](const QString &text) { err << "错误：" << text << Qt::endl; });

    QTimer watchdog;
    watchdog.setInterval(1000);
    QObject::connect(&watchdog, &QTimer::timeout, &controller, &HarvestPool::tick);
    QObject::connect(&controller, &HarvestPool::watchdogSwitchedOn, &watchdog, qOverload<>(&QTimer::start));

    HarvestTally tally;
    QElapsedTimer sinceStop;
    QTimer settle;
    settle.setInterval(20);
    int exitStatus = 0;
    // The run ends as soon as no page the harvest asked for is loading or
    // being read; a page that navigates by itself is not waited for.
    auto settled = [&] {
        const bool busy = controller.isAwaitingPage() || controller.isReadingPage() || controller.isClickPending();
        if (!busy || sinceStop.elapsed() >= kSettleLimitMs)
            QCoreApplication::exit(exitStatus);
    };
    QObject::connect(&settle, &QTimer::timeout, settled);
    auto performStop = [&] {
        if (sinceStop.isValid())
            return;
        sinceStop.start();
        settle.start();
        controller.stop();
        // Nothing in flight (the page limit's last page is saved): the run
        // ends at the next turn of the event loop, not at the next look. Not
        // at once: a halt stops the controller before it tells why, and the
        // run's status comes from that.
        QMetaObject::invokeMethod(&settle, settled, Qt::QueuedConnection);
    };
    // The harvest cannot go on (the reason is on stderr already).
    QObject::connect(&controller, &HarvestPool::halted, [&] {
        exitStatus = 1;
        performStop();
    });

    QObject::connect(&controller, &HarvestPool::pageHandled, [&](const PageReport &r) {
        tally.add(r);
        out << HarvestWords::pageLine(tally.pages, r) << Qt::endl;
    });
    // The controller stops by itself after the last page; the run then ends
    // once nothing is loading.
    if (options.maxPages > 0)
        controller.setPageLimit(options.maxPages);
    QObject::connect(&controller, &HarvestPool::startButtonPressed, [&](bool pressed) {
        if (!pressed)
            performStop();
    });
    controller.setPageInterval(options.pageIntervalMs);
    controller.setPagesAtOnce(options.pagesAtOnce);
    controller.setEmptyRunLimit(options.emptyRun);
    controller.setNoResultsText(options.noResultsText);
    QObject::connect(&controller, &HarvestPool::paused,
                     [&](const HarvestPause &pause) { err << HarvestWords::pauseLine(pause) << Qt::endl; });
    QObject::connect(&controller, &HarvestPool::resumed,
                     [&](qint64 pausedMs) { err << HarvestWords::resumedLine(pausedMs) << Qt::endl; });
    QObject::connect(&controller, &HarvestPool::modelPassedOver,
                     [&](const QByteArray &model) { err << HarvestWords::passedOverLine(model) << Qt::endl; });
    QObject::connect(&controller, &HarvestPool::pageLoadedAgain,
                     [&](const QUrl &url) { err << HarvestWords::loadedAgainLine(url) << Qt::endl; });
    int pagesShown = 0;
    QObject::connect(&controller, &HarvestPool::pagesChanged, [&](int pages) {
        if (pages != pagesShown && !controller.isStopped())
            out << "同时采集页数：" << pages << Qt::endl;
        pagesShown = pages;
    });
    QObject::connect(&controller, &HarvestPool::modelGivenUp, [&](const QByteArray &model, const ModelGiveUp &why) {
        err << HarvestWords::givenUpNotice(model, why) << Qt::endl;
    });

    // Where the cycle stands, after each model done: a line whenever the
    // counts changed since the last one (models taken at the start and by
    // pages added later change nothing), and once more when the run ended.
    CycleProgressWatch cycle(db);
    QString cycleShown;
    bool ended = false;
    auto showCycle = [&](CycleProgress progress) {
        if (ended)
            progress.activity = HarvestActivity::Stopped;
        const QString counts = QStringLiteral("%1/%2/%3").arg(progress.marked).arg(progress.total).arg(ended);
        if (counts != cycleShown)
            out << progress.line() << Qt::endl;
        cycleShown = counts;
    };
    QObject::connect(&cycle, &CycleProgressWatch::read, showCycle);
    QObject::connect(&controller, &HarvestPool::modelTaken, &cycle, &CycleProgressWatch::modelDone);
    // A wait is no pace of the harvest.
    QObject::connect(&controller, &HarvestPool::paused, &cycle, &CycleProgressWatch::forgetPace);
    QObject::connect(&controller, &HarvestPool::resumed, &cycle, &CycleProgressWatch::forgetPace);

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) {
        err << "无法安装信号处理" << Qt::endl;
        return 1;
    }
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        // A second signal does not wait for the page in flight.
        if (sinceStop.isValid())
            QCoreApplication::exit(exitStatus);
        performStop();
    });
    struct sigaction action = {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    out << "开始采集：" << options.siteUrl << Qt::endl;
    if (options.maxPages == 0) {
        performStop();
    } else {
        QTimer::singleShot(0, &controller, [&] {
            // Nothing would ever load: the error is on stderr already.
            if (!controller.start())
                QCoreApplication::exit(1);
        });
    }
    const int status = QCoreApplication::exec();

    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    // The model the run ended with may be done without a next one taken.
    ended = true;
    if (!cycleShown.isEmpty())
        cycle.readNow();
    if (status == 0)
        out << "采集结束：" << tally.summary() << Qt::endl;
    else if (tally.pages > 0)
        err << "采集中止：" << tally.summary() << Qt::endl;
    else
        err << "采集未能开始" << Qt::endl;
    return status;
}
