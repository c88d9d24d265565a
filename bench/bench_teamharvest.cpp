// Several harvests on one team store: one, two and four headless harvest
// processes (`zorvex --harvest --database URL`) on one PostgreSQL database,
// against the local demo site, each run for a fixed time. Prints pages per
// second in all and per harvest, result pages loaded by more than one
// harvest (work done twice; goal: none) and rows stored twice (goal: none).
// The PostgreSQL server is started for the run in a temporary folder.

#include "../tests/common/pgtestserver.h"
#include "base64.h"
#include "database.h"
#include "demosite.h"
#include "gbktext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Enough models that no run gets through the whole queue: a model's pages
// loaded again in the next cycle are not work done twice.
constexpr int kModels = 2000;
constexpr int kPagesPerModel = 4;

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString url(const StoreLocation &store)
{
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(store.user, store.host).arg(store.port).arg(store.database);
}

int scalar(Database &db, const QString &sql)
{
    DbQuery q(db);
    q.setStatement(sql);
    q.open();
    return q.value(0).toInt();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = app.arguments().contains(QStringLiteral("--quick")) ? 20 : 60;
    PgTestServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "cannot start a PostgreSQL server: %s\n", qPrintable(error));
        return 1;
    }
    QStringList models;
    for (int i = 0; i < kModels; ++i)
        models << QStringLiteral("BENCH%1").arg(i, 4, 10, QLatin1Char('0'));

    std::printf("%d s a run; %d models of %d result pages of 20 blocks\n", seconds, kModels, kPagesPerModel);
    std::printf("%-9s %12s %14s %22s %20s %14s\n", "harvests", "pages", "pages/s", "pages/s per harvest",
                "pages loaded twice", "rows twice");
    for (int harvests : {1, 2, 4}) {
        DemoSite::Options options;
        options.pagesPerModel = kPagesPerModel;
        options.blocksPerPage = 20;
        DemoSite site(options);
        if (!site.listen()) {
            std::fprintf(stderr, "the demo site cannot listen\n");
            return 1;
        }
        const StoreLocation store = server.location(server.createDatabase());
        {
            Database db(QStringLiteral("setup"));
            db.create(store, [&] {
                DbQuery insert(db);
                insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
                for (const QString &m : models)
                    insert.execute({QString::fromLatin1(Base64::encode(Gbk::fromUnicode(m)))});
            });
        }

        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < harvests; ++i) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::SeparateChannels);
            p->start(QStringLiteral(ZORVEX_EXE), {QStringLiteral("--harvest"), QStringLiteral("--database"),
                                                  url(store), QStringLiteral("--site-url"), site.baseUrl()});
            processes.push_back(std::move(p));
        }
        // Timed from the first page served, so that start-up is left out.
        QEventLoop firstPage;
        QObject::connect(&site, &DemoSite::pageServed, &firstPage, &QEventLoop::quit);
        QTimer::singleShot(120000, &firstPage, &QEventLoop::quit);
        firstPage.exec();
        const int servedAtStart = site.pagesServed();
        QElapsedTimer clock;
        clock.start();
        spin(seconds * 1000);
        const int served = site.pagesServed() - servedAtStart;
        const double elapsed = clock.nsecsElapsed() / 1e9;
        for (auto &p : processes)
            ::kill(pid_t(p->processId()), SIGTERM);
        QList<int> perHarvest;
        for (auto &p : processes) {
            p->waitForFinished(90000);
            // The last "第 N 页" line of each harvest counts its pages.
            static const QRegularExpression pageLine(QStringLiteral("第 (\\d+) 页"));
            int pages = 0;
            auto it = pageLine.globalMatch(QString::fromUtf8(p->readAllStandardOutput()));
            while (it.hasNext())
                pages = it.next().captured(1).toInt();
            perHarvest << pages;
        }

        int twice = 0;
        for (const QString &m : models) {
            for (int page = 2; page <= kPagesPerModel + 1; ++page)
                twice += qMax(0, site.hits(m, page) - 1);
        }
        Database db(QStringLiteral("check"));
        db.open(store);
        const int rowsTwice =
            scalar(db, QStringLiteral("select count(*) - count(distinct lower(Username)) from Hq_Company"))
            + scalar(db, QStringLiteral("select count(*) - (select count(*) from (select distinct lower(Username), "
                                        "lower(Pmodel), lower(Pproductor), lower(ProductDate), lower(PPackage), "
                                        "Pquantity from Hq_Product) d) from Hq_Product"));
        QStringList each;
        for (int pages : perHarvest)
            each << QString::number(pages / elapsed, 'f', 1);
        std::printf("%-9d %12d %14.1f %22s %20d %14d\n", harvests, served, served / elapsed,
                    qPrintable(each.join(QStringLiteral(" / "))), twice, rowsTwice);
        // Each model has its result pages and one page without results.
        if (site.pagesServed() >= kModels * (kPagesPerModel + 1))
            std::printf("  the run went past the end of the queue: pages of the next cycle count as loaded twice\n");
        std::fflush(stdout);
    }
    return 0;
}
