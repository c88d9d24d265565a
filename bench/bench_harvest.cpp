// The harvest's speed and memory against the local demo site, for result
// pages of 20 and of 100 blocks:
// - `zorvex --harvest` against the engine's own pace: a bare engine loop
//   (bareloop.h) and the harvest, each a process of its own, take turns on
//   the same pages; pages per second from the start line to the last page
//   line, start-up to the first page, exit after the last, and the ratio;
// - where a page's time goes inside the harvest (waiting for the load,
//   reading, parsing, saving, from the click to the next load's start);
// - resident memory after 200 and after 2,000 pages;
// - several pages at once: `zorvex --harvest` with --pages-at-once 1, 2 and 4
//   and without the option (the program's own number), taking turns, for a
//   site that answers at once and one that answers each result page 300 ms
//   late, on the same 60 pages of 50 blocks (10 models); pages per second
//   from the launch to the exit, the rows stored (the same in every run) and
//   the peak memory of the process with the engine's processes.
// Run: see bench/CMakeLists.txt. `--engine` runs the comparison with the bare
// loop alone, `--memory` the long harvest alone, `--pages` the pages at once
// alone; `--quick` runs fewer pages and rounds. `--bare-loop URL PAGES` is the
// bare loop's own process; `--zorvex PATH` times another build of the program.

#include "bareloop.h"
#include "base64.h"
#include "demosite.h"
#include "gbktext.h"
#include "harvestsession.h"
#include "pageparser.h"
#include "pagereaderscript.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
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

// Every process below `root`, and itself. Each parent is read once: the
// tree is also taken ten times a second while a harvest runs.
QSet<QString> processTree(const QString &root)
{
    QHash<QString, QString> parents;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs))
        parents.insert(pid, parentOf(pid));
    QSet<QString> family{root};
    // The engine's helpers lie a few levels deep; passes go on until none adds one.
    for (qsizetype before = 0; before != family.size();) {
        before = family.size();
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (!family.contains(it.key()) && family.contains(it.value()))
                family.insert(it.key());
    }
    return family;
}

// The largest resident memory of a process and the processes below it,
// taken every 100 ms on a thread of its own, so that the demo site this
// process serves is not held up by it.
class PeakMemory
{
public:
    explicit PeakMemory(qint64 pid)
        : m_thread([this, root = QString::number(pid)] {
              while (!m_done) {
                  qint64 sum = 0;
                  for (const QString &pid : processTree(root))
                      sum += rssKiB(pid);
                  m_peakKiB = std::max(m_peakKiB.load(), sum);
                  std::unique_lock<std::mutex> lock(m_mutex);
                  m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_done.load(); });
              }
          })
    {
    }
    ~PeakMemory() { stop(); }

    // Ends the sampling; the peak so far, in KiB.
    qint64 stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_peakKiB;
    }

private:
    std::atomic<bool> m_done{false};
    std::atomic<qint64> m_peakKiB{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread; // last: it starts once the rest is made
};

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

// A demo store at `path` whose queue holds `models` in this order; by
// default one model, whose pages form one long chain.
void createStore(Database &db, const QString &path, const QStringList &models = {QStringLiteral("LM358")})
{
    db.create(path);
    DbQuery insert(db);
    insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
    for (const QString &model : models)
        insert.execute({QString::fromLatin1(Base64::encode(Gbk::fromUnicode(model)))});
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
    double wallMs = 0;     // launch to the process's end
    qint64 peakKiB = 0;    // largest resident memory of the process and its helpers, when sampled
    QList<QByteArray> pageLines;
};

// Runs `program` until it exits, for at most ten minutes; the run is ok when
// it printed the start line and exactly `pages` page lines and exited with 0.
ProcessRun timeProcess(const QString &program, const QStringList &args, const QString &workDir, int pages,
                       const QByteArray &startPrefix, const QByteArray &pagePrefix, bool sampleMemory = false)
{
    QProcess process;
    process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    qint64 startNs = -1, firstNs = -1, lastNs = -1, endNs = -1;
    double firstCpuMs = 0, lastCpuMs = 0;
    int seen = 0;
    QList<QByteArray> pageLines;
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
                pageLines << line;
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
    std::unique_ptr<PeakMemory> memory;
    if (sampleMemory)
        QObject::connect(&process, &QProcess::started,
                         [&] { memory = std::make_unique<PeakMemory>(process.processId()); });
    QObject::connect(&process, &QProcess::finished, [&] {
        endNs = clock.nsecsElapsed();
        loop.quit();
    });
    // A program that never starts never finishes either.
    QObject::connect(&process, &QProcess::errorOccurred, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            errors += process.errorString().toUtf8();
            loop.quit();
        }
    });
    QTimer::singleShot(10 * 60 * 1000, &loop, &QEventLoop::quit);
    clock.start();
    process.start(program, args);
    loop.exec();
    ProcessRun r;
    r.pages = seen;
    r.peakKiB = memory ? memory->stop() : 0;
    r.pageLines = pageLines;
    r.ok = endNs >= 0 && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && seen == pages
           && startNs >= 0;
    if (!r.ok) {
        std::fprintf(stderr, "%s: %d of %d pages, exit %d%s\n%s\n", qPrintable(program), seen, pages,
                     process.exitCode(), process.exitStatus() == QProcess::CrashExit ? " (crashed)" : "",
                     errors.constData());
        if (endNs < 0) {
            process.kill();
            process.waitForFinished();
        }
        return r;
    }
    r.wallMs = endNs / 1e6;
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
    QTimer::singleShot(0, &controller, [&controller] { controller.start(); });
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

// Several pages at once: the same 60 pages for every run, 10 models of 5
// result pages and the page without results that page 5's "下一页" leads to.
constexpr int kAtOnceResultPages = 5;
constexpr int kAtOnceBlocks = 50;
const QStringList kAtOnceModels{
    QStringLiteral("LM358"),        QStringLiteral("NE555"),         QStringLiteral("TL431"),
    QStringLiteral("AMS1117-3.3"),  QStringLiteral("STM32F103C8T6"), QStringLiteral("ATMEGA328P-AU"),
    QStringLiteral("LM2596S-5.0"),  QStringLiteral("CH340G"),        QStringLiteral("AT24C02"),
    QStringLiteral("74HC595"),
};
const int kAtOnceRunPages = int(kAtOnceModels.size()) * (kAtOnceResultPages + 1);

// What is wrong with the page lines of a run: every model must show its
// result pages and its page without results, each once. Empty when nothing is.
QString pagesPerModelFault(const QList<QByteArray> &pageLines)
{
    static const QString modelMark = QStringLiteral("型号：");
    static const QString urlMark = QStringLiteral("  地址：");
    QHash<QString, int> pagesOf;
    for (const QByteArray &line : pageLines) {
        const QString text = QString::fromUtf8(line);
        const qsizetype from = text.indexOf(modelMark);
        const qsizetype to = from < 0 ? -1 : text.indexOf(urlMark, from);
        const qsizetype at = from + modelMark.size();
        ++pagesOf[to < 0 ? QStringLiteral("(no model)") : text.mid(at, to - at)];
    }
    QStringList faults;
    for (const QString &model : kAtOnceModels)
        if (pagesOf.value(model) != kAtOnceResultPages + 1)
            faults << QStringLiteral("%1 %2 pages").arg(model).arg(pagesOf.value(model));
    for (auto it = pagesOf.cbegin(); it != pagesOf.cend(); ++it)
        if (!kAtOnceModels.contains(it.key()))
            faults << QStringLiteral("%1 %2 pages").arg(it.key()).arg(it.value());
    return faults.join(QStringLiteral(", "));
}

// `zorvex --harvest` with --pages-at-once 1, 2 and 4 and without the option
// (the program tunes its own number) take turns, `rounds` times each, for a
// site answering at once and one answering each result page 300 ms late.
// Every run has a fresh demo site and store; it is timed from the launch to
// the process's end, and its helpers' memory counts with it.
void comparePagesAtOnce(const QString &zorvex, int rounds)
{
    const QList<int> delays{0, 300};
    const QList<int> widths{1, 2, 4, 0}; // 0: the option left out
    const auto widthName = [](int width) {
        return width ? QStringLiteral("%1 at once").arg(width) : QStringLiteral("default");
    };
    std::printf("pages at once: zorvex --harvest on %d pages (%lld models of %d result pages of %d blocks and a page "
                "without results), pages/s from the launch to the exit, peak memory with the engine's processes\n",
                kAtOnceRunPages, qlonglong(kAtOnceModels.size()), kAtOnceResultPages, kAtOnceBlocks);
    QHash<QPair<int, int>, QList<double>> perSec, peakMiB; // by (delay, width)
    double largest4MiB = 0;
    std::optional<QPair<int, int>> firstRows;
    bool rowsDiffer = false;
    int failed = 0;
    for (int delay : delays) {
        for (int round = 1; round <= rounds; ++round) {
            for (int width : widths) {
                DemoSite::Options options;
                options.blocksPerPage = kAtOnceBlocks;
                options.pagesPerModel = kAtOnceResultPages;
                options.answerDelayMs = delay;
                DemoSite site(options);
                if (!site.listen())
                    qFatal("no port for the demo site");
                QTemporaryDir dir;
                const QString store = dir.filePath(QStringLiteral("h.db3"));
                {
                    Database db(QStringLiteral("bench-pages-at-once"));
                    createStore(db, store, kAtOnceModels);
                }
                QStringList args{QStringLiteral("--harvest"), QStringLiteral("--site-url"), site.baseUrl(),
                                 QStringLiteral("--max-pages"), QString::number(kAtOnceRunPages)};
                if (width)
                    args << QStringLiteral("--pages-at-once") << QString::number(width);
                const ProcessRun r =
                    timeProcess(zorvex, args, dir.path(), kAtOnceRunPages, "开始采集：", "第 ", true);
                const QByteArray label = QStringLiteral("%1 ms, round %2, %3:")
                                             .arg(delay, 3)
                                             .arg(round)
                                             .arg(widthName(width), -10)
                                             .toUtf8();
                if (!r.ok) {
                    ++failed;
                    std::printf("    %s FAILED: %d of %d page lines, or no clean exit (see stderr)\n",
                                label.constData(), r.pages, kAtOnceRunPages);
                    continue;
                }
                QPair<int, int> rows;
                {
                    Database db(QStringLiteral("bench-pages-at-once-count"));
                    db.open(store);
                    rows = storedRows(db);
                }
                const double pagesPerSec = kAtOnceRunPages / (r.wallMs / 1000);
                const double mib = r.peakKiB / 1024.0;
                std::printf("    %s %5.1f pages/s (%5.2f s, the first page after %4.0f ms) | %d suppliers, %d stock "
                            "lines | peak %4.0f MiB\n",
                            label.constData(), pagesPerSec, r.wallMs / 1000, r.startupMs, rows.first, rows.second,
                            mib);
                const QString fault = pagesPerModelFault(r.pageLines);
                if (!fault.isEmpty())
                    std::printf("    PAGES PER MODEL DIFFER (each should have %d): %s\n", kAtOnceResultPages + 1,
                                qPrintable(fault));
                if (!firstRows)
                    firstRows = rows;
                else if (rows != *firstRows) {
                    rowsDiffer = true;
                    std::printf("    ROWS DIFFER: %d suppliers and %d stock lines here, %d and %d in the first run\n",
                                rows.first, rows.second, firstRows->first, firstRows->second);
                }
                perSec[{delay, width}] << pagesPerSec;
                peakMiB[{delay, width}] << mib;
                if (width == 4)
                    largest4MiB = std::max(largest4MiB, mib);
                std::fflush(stdout);
            }
        }
    }

    std::printf("    medians: pages/s, the ratio to one page at a time, peak MiB\n    %-8s", "delay");
    for (int width : widths)
        std::printf(" %26s", qPrintable(widthName(width)));
    std::printf("\n");
    // A configuration without a clean run has no figure, rather than a made-up one.
    const auto has = [&](int delay, int width) { return !perSec.value({delay, width}).isEmpty(); };
    const auto rateOf = [&](int delay, int width) { return median(perSec.value({delay, width})); };
    for (int delay : delays) {
        std::printf("    %3d ms  ", delay);
        for (int width : widths) {
            if (!has(delay, width)) {
                std::printf(" %26s", "no run");
                continue;
            }
            const double rate = rateOf(delay, width);
            const QByteArray ratio =
                has(delay, 1) ? QByteArray::number(rate / rateOf(delay, 1), 'f', 2) + 'x' : QByteArray("-");
            std::printf("   %6.1f/s %6s %5.0f MiB", rate, ratio.constData(), median(peakMiB.value({delay, width})));
        }
        std::printf("\n");
    }
    const auto verdict = [](bool known, bool met) { return !known ? "UNKNOWN (no run)" : met ? "met" : "NOT MET"; };
    const double slowDefault = has(300, 0) ? rateOf(300, 0) : 0;
    const double fastRatio = has(0, 0) && has(0, 1) ? rateOf(0, 0) / rateOf(0, 1) : 0;
    std::printf("    goal: at 300 ms the default >= 8 pages/s: %.1f pages/s, %s\n", slowDefault,
                verdict(has(300, 0), slowDefault >= 8));
    std::printf("    goal: at 0 ms the default >= 0.95x one page at a time: %.2fx, %s\n", fastRatio,
                verdict(has(0, 0) && has(0, 1), fastRatio >= 0.95));
    std::printf("    goal: peak memory at 4 pages <= 1024 MiB: %.0f MiB in the largest run, %s\n", largest4MiB,
                verdict(largest4MiB > 0, largest4MiB <= 1024));
    if (firstRows && !rowsDiffer)
        std::printf("    every run stored %d suppliers and %d stock lines\n", firstRows->first, firstRows->second);
    if (failed)
        std::printf("    %d runs FAILED\n", failed);
    std::printf("\n");
    std::fflush(stdout);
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
            return PageReaderScript::snapshot(PageParser::captureRules(), follow ? &rule : nullptr);
        });
    }
    const bool quick = args.contains(QStringLiteral("--quick"));
    // --zorvex PATH times another build of the program.
    const qsizetype at = args.indexOf(QStringLiteral("--zorvex"));
    const QString zorvex = at > 0 ? args.value(at + 1) : QStringLiteral(ZORVEX_EXE);
    const int atOnceRounds = quick ? 2 : 3;
    if (args.contains(QStringLiteral("--pages"))) {
        comparePagesAtOnce(zorvex, atOnceRounds);
        return 0;
    }

    // --engine compares with the bare loop only; --memory runs the long
    // harvest alone.
    if (!args.contains(QStringLiteral("--memory"))) {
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
    std::printf("ratio: %.3f here, %.3f in all (goal <= 1.25)\n\n", double(atEnd.selfKiB) / at200.selfKiB,
                double(atEnd.totalKiB) / at200.totalKiB);
    std::fflush(stdout);
    if (!args.contains(QStringLiteral("--memory")))
        comparePagesAtOnce(zorvex, atOnceRounds);
    return 0;
}
