// The harvest's speed and memory against the local demo site: pages per
// second for result pages of 20 and of 100 blocks, where a page's time goes
// (load, snapshot, parse, save), and resident memory after 200 and after
// 2,000 pages. Run: see bench/CMakeLists.txt.

#include "base64.h"
#include "demosite.h"
#include "harvestsession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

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
    QSet<QString> family{self};
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    // Parents come before children often enough; a few passes settle it.
    for (int pass = 0; pass < 4; ++pass)
        for (const QString &pid : pids)
            if (!family.contains(pid) && family.contains(parentOf(pid)))
                family.insert(pid);
    for (const QString &pid : family)
        m.totalKiB += rssKiB(pid);
    return m;
}

struct Totals
{
    int pages = 0;
    qint64 loadUs = 0, snapshotUs = 0, parseUs = 0, saveUs = 0;
    qint64 maxSnapshotUs = 0;
};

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
    db.create(dir.filePath(QStringLiteral("h.db3")));
    {
        DbQuery models(db);
        models.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        models.execute({QString::fromLatin1(Base64::encode("LM358"))});
    }
    WebBrowser browser;
    HarvestSession session(db, browser, site.baseUrl());
    HarvestController &controller = session.controller();
    controller.setErrorReporter([](const QString &e) { std::fprintf(stderr, "error: %s\n", qPrintable(e)); });

    Totals t;
    QElapsedTimer wall;
    QElapsedTimer sincePage;
    sincePage.start();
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
    std::printf("    parse + save = %.2f%% of the time per page (goal < 5%%)\n",
                100.0 * (ms(t.parseUs) + ms(t.saveUs)) / perPageMs);
    DbQuery count(db);
    count.setStatement(QStringLiteral("select (select count(*) from Hq_Company), (select count(*) from Hq_Product)"));
    count.open();
    std::printf("    stored %d suppliers and %d stock lines; watchdog reloads: %d\n", count.value(0).toInt(),
                count.value(1).toInt(), reloads);
    std::fflush(stdout);
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));

    // --memory runs the long harvest alone.
    if (!app.arguments().contains(QStringLiteral("--memory"))) {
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
