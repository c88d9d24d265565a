// The harvest's speed and memory against the local demo site, for result
// pages of 20 and of 100 blocks:
// - `zorvex --harvest` against the engine's own pace: a bare engine loop
//   (bareloop.h) and the harvest, each a process of its own, take turns on
//   the same pages; pages per second from the start line to the last page
//   line, start-up to the first page, exit after the last, and the ratio;
// - where a page's time goes inside the harvest (waiting for the load,
//   reading, parsing, saving, from the click to the next load's start);
// - resident memory after 200 and after 2,000 pages.
// Run: see bench/CMakeLists.txt. `--bare-loop URL PAGES` is the bare loop's
// own process; `--zorvex PATH` times another build of the program.

#include "bareloop.h"
#include "base64.h"
#include "demosite.h"
#include "harvestsession.h"
#include "pageparser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

// Resident set size in KiB of a process, from /proc.
qint64 rssKiB(const QString &pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

QString parentOf(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return QString::fromLatin1(fields.value(1));
}

// Every process below `root`, and itself.
QSet<QString> processTree(const QString &root)
{
    QSet<QString> family{root};
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    // Parents come before children often enough; a few passes settle it.
    for (int pass = 0; pass < 4; ++pass)
        for (const QString &pid : pids)
            if (!family.contains(pid) && family.contains(parentOf(pid)))
                family.insert(pid);
    return family;
}

// Processor time used so far by a process and the processes below it, in
// milliseconds: the work a page costs, whatever else runs on the machine.
double cpuMsOfTree(qint64 root)
{
    static const double msPerTick = 1000.0 / double(::sysconf(_SC_CLK_TCK));
    double ms = 0;
    for (const QString &pid : processTree(QString::number(root))) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime, fields 14 and 15 of the line
        ms += (f.value(11).toLongLong() + f.value(12).toLongLong()) * msPerTick;
    }
    return ms;
}

// This process and every process below it (the engine's helpers).
struct Memory
{
    qint64 selfKiB = 0;
    qint64 totalKiB = 0;
};

Memory memoryNow()
{
    const QString self = QString::number(::getpid());
    Memory m;
    m.selfKiB = rssKiB(self);
    for (const QString &pid : processTree(self))
        m.totalKiB += rssKiB(pid);
    return m;
}

struct Totals
{
    int pages = 0;
    qint64 loadUs = 0, snapshotUs = 0, parseUs = 0, saveUs = 0;
    qint64 maxSnapshotUs = 0;
    // A page's time in two: from a page's completion to the next load's
    // start (reading it, and the click's way into the engine; the parse and
    // the save run after the click), and from that start to the load's end.
    qint64 toNextStartUs = 0, startToEndUs = 0;
    int timedLoads = 0;
};

// A demo store in `dir` holding one model, whose pages form one long chain.
void createStore(Database &db, const QString &path)
{
    db.create(path);
    DbQuery models(db);
    models.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
    models.execute({QString::fromLatin1(Base64::encode("LM358"))});
}

QPair<int, int> storedRows(Database &db)
{
    DbQuery count(db);
    count.setStatement(QStringLiteral("select (select count(*) from Hq_Company), (select count(*) from Hq_Product)"));
    count.open();
    return {count.value(0).toInt(), count.value(1).toInt()};
}

// One harvesting process, timed from outside by the lines it prints.
struct ProcessRun
{
    bool ok = false;
    int pages = 0;
    double startupMs = 0;  // launch to the first page line
    double pagesPerSec = 0; // start line to the last page line
    double steadyPerSec = 0; // first to last page line
    double exitMs = 0;     // last page line to the process's end
    double cpuMsPerPage = 0; // processor time between the first and the last page line
};

ProcessRun timeProcess(const QString &program, const QStringList &args, const QString &workDir, int pages,
                       const QByteArray &startPrefix, const QByteArray &pagePrefix)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    qint64 startNs = -1, firstNs = -1, lastNs = -1, endNs = -1;
    double firstCpuMs = 0, lastCpuMs = 0;
    int seen = 0;
    QByteArray pending;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        const qint64 now = clock.nsecsElapsed();
        pending += process.readAllStandardOutput();
        qsizetype eol;
        while ((eol = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(eol);
            pending.remove(0, eol + 1);
            if (startNs < 0 && line.startsWith(startPrefix))
                startNs = now;
            else if (line.startsWith(pagePrefix)) {
                if (++seen == 1) {
                    firstNs = now;
                    firstCpuMs = cpuMsOfTree(process.processId());
                }
                lastNs = now;
                if (seen == pages)
                    lastCpuMs = cpuMsOfTree(process.processId());
            }
        }
    });
    QByteArray errors; // shown when the run fails
    QObject::connect(&process, &QProcess::readyReadStandardError, [&] {
        errors += process.readAllStandardError();
        errors = errors.right(4000);
    });
    QObject::connect(&process, &QProcess::finished, [&] {
        endNs = clock.nsecsElapsed();
        loop.quit();
    });
    QTimer::singleShot(10 * 60 * 1000, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, args);
    loop.exec();
    ProcessRun r;
    r.pages = seen;
    r.ok = endNs >= 0 && process.exitCode() == 0 && seen == pages && startNs >= 0;
    if (!r.ok) {
        std::fprintf(stderr, "%s: %d of %d pages, exit %d\n%s\n", qPrintable(program), seen, pages,
                     process.exitCode(), errors.constData());
        if (endNs < 0)
            process.kill();
        return r;
    }
    r.startupMs = firstNs / 1e6;
    r.pagesPerSec = seen / ((lastNs - startNs) / 1e9);
    r.steadyPerSec = (seen - 1) / ((lastNs - firstNs) / 1e9);
    r.exitMs = (endNs - lastNs) / 1e6;
    r.cpuMsPerPage = (lastCpuMs - firstCpuMs) / (seen - 1);
    return r;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The bare loop, the bare loop reading each page as the harvest does, and
// `zorvex --harvest` take turns, `rounds` times each, on `pages` pages of
// `blocks` blocks of a fresh demo site.
void compareWithEngine(const QString &zorvex, int blocks, int pages, int rounds)
{
    DemoSite::Options options;
    options.blocksPerPage = blocks;
    options.pagesPerModel = pages + 10;
    std::printf("%3d blocks/page, %d pages: the bare engine loop and zorvex --harvest, one after the other\n",
                blocks, pages);
    enum Contender { Bare, BareReading, Harvest, Contenders };
    const char *names[Contenders] = {"bare loop:", "bare, reading:", "zorvex --harvest:"};
    QList<double> perSec[Contenders], steady[Contenders], startup[Contenders], exit[Contenders], cpu[Contenders];
    QPair<int, int> rows;
    for (int round = 1; round <= rounds; ++round) {
        for (int who = 0; who < Contenders; ++who) {
            DemoSite site(options);
            if (!site.listen())
                qFatal("no port for the demo site");
            QTemporaryDir dir;
            ProcessRun r;
            if (who != Harvest) {
                QStringList args{QStringLiteral("--bare-loop"), site.pageUrl(QStringLiteral("LM358"), 1),
                                 QString::number(pages)};
                if (who == BareReading)
                    args << QStringLiteral("--read");
                r = timeProcess(QCoreApplication::applicationFilePath(), args, dir.path(), pages, "start", "page ");
            } else {
                {
                    Database db(QStringLiteral("bench-store"));
                    createStore(db, dir.filePath(QStringLiteral("h.db3")));
                }
                r = timeProcess(zorvex,
                                {QStringLiteral("--harvest"), QStringLiteral("--site-url"), site.baseUrl(),
                                 QStringLiteral("--max-pages"), QString::number(pages)},
                                dir.path(), pages, "开始采集", "第 ");
                Database db(QStringLiteral("bench-count"));
                db.open(dir.filePath(QStringLiteral("h.db3")));
                rows = storedRows(db);
            }
            if (!r.ok)
                continue;
            std::printf("    round %d %-18s %6.1f pages/s (%.1f between pages) | start-up %4.0f ms | exit %4.0f ms | "
                        "processor %.1f ms a page\n",
                        round, names[who], r.pagesPerSec, r.steadyPerSec, r.startupMs, r.exitMs, r.cpuMsPerPage);
            cpu[who] << r.cpuMsPerPage;
            perSec[who] << r.pagesPerSec;
            steady[who] << r.steadyPerSec;
            startup[who] << r.startupMs;
            exit[who] << r.exitMs;
        }
    }
    std::printf("    median: bare loop %.1f pages/s, reading %.1f, zorvex --harvest %.1f pages/s = %.2fx the bare loop "
                "(between pages %.2fx; goal >= 0.95x)\n",
                median(perSec[Bare]), median(perSec[BareReading]), median(perSec[Harvest]),
                median(perSec[Harvest]) / median(perSec[Bare]), median(steady[Harvest]) / median(steady[Bare]));
    std::printf("    processor time a page: bare loop %.1f ms, reading %.1f ms, zorvex --harvest %.1f ms\n",
                median(cpu[Bare]), median(cpu[BareReading]), median(cpu[Harvest]));
    std::printf("    start-up %.0f ms vs %.0f ms, exit %.0f ms vs %.0f ms (zorvex vs bare loop); "
                "zorvex stored %d suppliers and %d stock lines\n\n",
                median(startup[Harvest]), median(startup[Bare]), median(exit[Harvest]), median(exit[Bare]),
                rows.first, rows.second);
    std::fflush(stdout);
}

// Harvests `pages` result pages of `blocks` blocks each and prints the figures.
// `onPage` sees every handled page.
Totals harvest(int blocks, int pages, const std::function<void(int)> &onPage = {})
{
    DemoSite::Options options;
    options.blocksPerPage = blocks;
    options.pagesPerModel = pages + 10; // one long chain of "下一页" clicks
    DemoSite site(options);
    if (!site.listen())
        qFatal("no port for the demo site");

    QTemporaryDir dir;
    Database db(QStringLiteral("bench-%1").arg(blocks));
    createStore(db, dir.filePath(QStringLiteral("h.db3")));
    WebBrowser browser;
    HarvestSession session(db, browser, site.baseUrl());
    HarvestController &controller = session.controller();
    controller.setErrorReporter([](const QString &e) { std::fprintf(stderr, "error: %s\n", qPrintable(e)); });

    Totals t;
    QElapsedTimer wall;
    QElapsedTimer sincePage;
    sincePage.start();
    QElapsedTimer clock;
    clock.start();
    qint64 completedNs = -1, startedNs = -1;
    QObject::connect(browser.page(), &QWebEnginePage::loadStarted, [&] {
        if (completedNs >= 0 && startedNs < 0)
            startedNs = clock.nsecsElapsed();
    });
    // Timed from the second page on, as the wall clock is.
    QObject::connect(&browser, &WebBrowser::documentComplete, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (t.pages > 0 && completedNs >= 0 && startedNs >= 0) {
            t.toNextStartUs += (startedNs - completedNs) / 1000;
            t.startToEndUs += (now - startedNs) / 1000;
            ++t.timedLoads;
        }
        completedNs = now;
        startedNs = -1;
    });
    QObject::connect(&controller, &HarvestController::pageHandled, [&](const PageReport &r) {
        sincePage.restart();
        if (t.pages == 0)
            wall.start(); // the first page pays for starting the engine
        else {
            t.loadUs += r.loadUs;
            t.snapshotUs += r.snapshotUs;
            t.parseUs += r.parseUs;
            t.saveUs += r.saveUs;
            t.maxSnapshotUs = qMax(t.maxSnapshotUs, r.snapshotUs);
        }
        ++t.pages;
        if (onPage)
            onPage(t.pages);
        if (t.pages == pages + 1) {
            controller.stop();
            QTimer::singleShot(500, qApp, &QCoreApplication::quit);
        }
    });
    // The watchdog, as in the program: a page that never completes costs
    // 21 seconds and is counted.
    QTimer watchdog;
    watchdog.setInterval(1000);
    int reloads = 0;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (!controller.isStopped() && controller.idleTicks() == HarvestController::kWatchdogLimit)
            ++reloads;
        controller.tick();
    });
    QObject::connect(&controller, &HarvestController::watchdogSwitchedOn, &watchdog, qOverload<>(&QTimer::start));
    QTimer stallCheck;
    stallCheck.setInterval(1000);
    QObject::connect(&stallCheck, &QTimer::timeout, [&] {
        if (sincePage.elapsed() > 5000 && sincePage.elapsed() < 6000)
            std::fprintf(stderr, "stalled after page %d: loading %d, reading %d, shown %s\n", t.pages,
                         browser.isLoading(), controller.isReadingPage(),
                         qPrintable(browser.documentUrl().toString()));
    });
    stallCheck.start();
    QTimer::singleShot(0, &controller, &HarvestController::start);
    QTimer::singleShot(30 * 60 * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();

    const int measured = t.pages - 1;
    const double secs = wall.nsecsElapsed() / 1e9;
    const double perPageMs = secs * 1000 / measured;
    const auto ms = [measured](qint64 us) { return double(us) / measured / 1000.0; };
    std::printf("%3d blocks/page: %d pages in %.2f s = %.1f pages/s, %.2f ms per page\n", blocks, measured, secs,
                measured / secs, perPageMs);
    std::printf("    load %.2f ms | snapshot %.2f ms (max %.2f) | parse %.3f ms | save %.3f ms\n", ms(t.loadUs),
                ms(t.snapshotUs), t.maxSnapshotUs / 1000.0, ms(t.parseUs), ms(t.saveUs));
    const auto perLoad = [&t](qint64 us) { return t.timedLoads ? double(us) / t.timedLoads / 1000.0 : 0.0; };
    std::printf("    a page's completion to the next load's start %.2f ms (the read's round trip in it) | "
                "that start to the load's end %.2f ms\n",
                perLoad(t.toNextStartUs), perLoad(t.startToEndUs));
    std::printf("    parse + save = %.2f%% of the time per page (goal < 5%%)\n",
                100.0 * (ms(t.parseUs) + ms(t.saveUs)) / perPageMs);
    const QPair<int, int> rows = storedRows(db);
    std::printf("    stored %d suppliers and %d stock lines; watchdog reloads: %d\n", rows.first, rows.second,
                reloads);
    std::fflush(stdout);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--bare-loop")) {
        // --read: the loop reads each page as the harvest does.
        if (!args.contains(QStringLiteral("--read")))
            return runBareLoop(QUrl(args.value(2)), args.value(3).toInt());
        return runBareLoop(QUrl(args.value(2)), args.value(3).toInt(), [](bool follow) {
            static const DomFollowRule rule = PageParser::followRule(QStringLiteral("下一页"));
            return WebBrowser::snapshotScript(PageParser::captureRules(), follow ? &rule : nullptr);
        });
    }
    const bool quick = args.contains(QStringLiteral("--quick"));

    // --engine compares with the bare loop only; --memory runs the long
    // harvest alone.
    if (!args.contains(QStringLiteral("--memory"))) {
        // --zorvex PATH times another build of the program.
        const qsizetype at = args.indexOf(QStringLiteral("--zorvex"));
        const QString zorvex = at > 0 ? args.value(at + 1) : QStringLiteral(ZORVEX_EXE);
        compareWithEngine(zorvex, 20, quick ? 100 : 150, quick ? 2 : 3);
        compareWithEngine(zorvex, 100, quick ? 40 : 60, quick ? 2 : 3);
        if (args.contains(QStringLiteral("--engine")))
            return 0;
        std::printf("inside the harvest:\n");
        harvest(20, quick ? 50 : 300);
        const Totals big = harvest(100, quick ? 30 : 200);
        std::printf("    snapshot of a 100-block page: %.2f ms on average (goal < 20 ms)\n\n",
                    double(big.snapshotUs) / (big.pages - 1) / 1000.0);
    }

    const int longRun = quick ? 400 : 2000;
    std::fflush(stdout);
    Memory at200, atEnd;
    harvest(20, longRun, [&](int page) {
        if (page == 200)
            at200 = memoryNow();
        if (page == longRun)
            atEnd = memoryNow();
    });
    std::printf("memory after 200 pages: %lld KiB here, %lld KiB with the engine's processes\n",
                at200.selfKiB, at200.totalKiB);
    std::printf("memory after %d pages: %lld KiB here, %lld KiB with the engine's processes\n", longRun,
                atEnd.selfKiB, atEnd.totalKiB);
    std::printf("ratio: %.3f here, %.3f in all (goal <= 1.25)\n", double(atEnd.selfKiB) / at200.selfKiB,
                double(atEnd.totalKiB) / at200.totalKiB);
    return 0;
}
