// Memory with several harvest pages at once on hostile pages: four browsers
// set up as the harvest's (configureHarvestBrowser: its load time limit,
// size cap and renderer budget; the program's engine switches, the script
// heap's cap among them) load, over and over, pages of a loopback site that
// fill memory (a script filling buffers, one filling its heap, 50 MB of
// junk, a gzip body that unpacks to 1 GB), and a small page between. The
// resident memory of this process and every process below it (the
// engine's) is sampled every 20 ms; printed: its peak, and how the loads
// ended. Goal: the peak stays under 2 GB, and every load ends.
// Run: bench/bench_hostilepages [SECONDS] (default 30).

#include "../tests/common/brokensite.h"
#include "engineswitches.h"
#include "harvestbrowser.h"
#include "renderermemorywatch.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTimer>
#include <QWebEngineProfile>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Resident bytes of `pid` and all its descendants.
qint64 treeResident(qint64 self)
{
    QMap<qint64, qint64> parentOf;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parentOf.insert(pid, fields.value(1).toLongLong());
    }
    qint64 total = 0;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        qint64 p = it.key();
        while (p > 1 && p != self)
            p = parentOf.value(p, 0);
        if (p == self)
            total += qMax<qint64>(0, RendererMemoryWatch::residentBytesOf(it.key()));
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    EngineSwitches::apply();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 30;
    BrokenSite site;
    const QList<QByteArray> pages{"buffer-eater", "ok", "gzip-bomb", "ok", "junk-50mb", "ok", "heap-eater", "ok"};

    WebBrowser first;
    WebHarvestBrowserFactory factory(first, true);
    std::vector<std::unique_ptr<HarvestBrowser>> browsers;
    QMap<QString, int> ends;
    int loads = 0;
    for (int i = 0; i < 4; ++i) {
        browsers.push_back(factory.make(i));
        HarvestBrowser *b = browsers.back().get();
        auto next = std::make_shared<int>(i * 2);
        auto go = [b, next, &site, &pages, &loads] {
            const QByteArray page = pages.at(*next % pages.size());
            ++*next;
            ++loads;
            b->navigate(QStringLiteral("http://site.localhost:%1/%2/%3").arg(site.port()).arg(loads).arg(
                QString::fromLatin1(page)));
        };
        b->setPageHandler([go, &ends](const PageFetch &fetch) {
            const LoadOutcome &l = fetch.load;
            const QString end = l.overMemoryBudget ? QStringLiteral("over budget")
                : l.rendererGone                  ? QStringLiteral("renderer ended")
                : l.timedOut                      ? QStringLiteral("timed out")
                : fetch.documentShown             ? QStringLiteral("loaded")
                                                  : QStringLiteral("failed");
            ++ends[fetch.url().path().section(QLatin1Char('/'), -1) + QStringLiteral(": ") + end];
            QTimer::singleShot(0, go);
        });
        go();
    }
    qint64 peak = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] { peak = qMax(peak, treeResident(QCoreApplication::applicationPid())); });
    sample.start(20);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("4 pages at once on hostile pages for %d s: %d loads, peak resident memory of the process with the "
                "engine's processes %lld MB (goal < 2048 MB)\n",
                seconds, loads, peak >> 20);
    for (auto it = ends.cbegin(); it != ends.cend(); ++it)
        std::printf("  %-32s %d\n", qPrintable(it.key()), it.value());
    return 0;
}
