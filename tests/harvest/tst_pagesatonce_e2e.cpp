#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "base64.h"
#include "database.h"
#include "demoaddress.h"
#include "demosite.h"
#include "gbktext.h"
#include "harvestsession.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

using PageKey = QPair<QString, int>; // a model and its page number

const QStringList kModels{QStringLiteral("LM358"), QStringLiteral("NE555"), QStringLiteral("TL431"),
                          QStringLiteral("LM317"), QStringLiteral("AMS1117"), QStringLiteral("BC547")};

void addModels(Database &db, const QStringList &models)
{
    DbQuery insert(db);
    insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
    for (const QString &m : models)
        insert.execute({QString::fromLatin1(Base64::encode(Gbk::fromUnicode(m)))});
}

// The result page a request target or a handled page's address names.
PageKey pageOf(const QByteArray &target)
{
    const DemoPageRequest request = DemoAddress::parse(target);
    return {request.valid ? request.model : QString(), request.page};
}

PageKey pageOf(const QUrl &url)
{
    return pageOf(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment));
}

// One harvest over several pages at once: a store with a queue of models,
// the demo site, and the session on both.
struct Rig
{
    DemoSite site;
    QTemporaryDir dir;
    Database db;
    WebBrowser browser;
    std::unique_ptr<HarvestSession> session;
    HarvestPool *pool = nullptr;
    QStringList models;
    QList<PageReport> reports;
    QStringList errors;
    bool released = false; // the pool released its Start button since Start

    Rig(const QString &name, const DemoSite::Options &options, const QStringList &queue = kModels)
        : site(options), db(name), models(queue)
    {
        if (!site.listen())
            return;
        db.create(dir.filePath(QStringLiteral("h.db3")));
        addModels(db, models);
        session = std::make_unique<HarvestSession>(db, browser, site.baseUrl());
        pool = &session->pool();
        pool->setErrorReporter([this](const QString &e) { errors << e; });
        QObject::connect(pool, &HarvestPool::pageHandled, [this](const PageReport &r) { reports << r; });
        QObject::connect(pool, &HarvestPool::startButtonPressed, [this](bool pressed) { released = !pressed; });
    }

    bool ready() const { return pool != nullptr; }

    // Every (model, page) the harvest must walk: each result page and the
    // page without results that ends the model.
    QList<PageKey> allPages() const
    {
        QList<PageKey> pages;
        for (const QString &m : models) {
            for (int page = 1; page <= site.pageCount(m) + 1; ++page)
                pages << PageKey{m, page};
        }
        return pages;
    }

    QList<PageKey> handledPages() const
    {
        QList<PageKey> pages;
        for (const PageReport &r : reports)
            pages << pageOf(r.url);
        return pages;
    }

    // The pages the site served (requests refused or for no page aside).
    QList<PageKey> servedPages() const
    {
        QList<PageKey> pages;
        for (const DemoRequest &r : site.requests()) {
            if (r.answer == DemoRequest::Answer::ResultPage || r.answer == DemoRequest::Answer::NoResultPage)
                pages << pageOf(r.target);
        }
        return pages;
    }

    bool quiet() const { return !pool->isAwaitingPage() && !pool->isReadingPage() && !pool->isClickPending(); }

    // Waits for no page to load, be read or be clicked, and for every
    // request made so far to have had its answer.
    bool settle()
    {
        if (!waitUntil([this] { return quiet(); }, 30000))
            return false;
        const QList<DemoRequest> log = site.requests();
        const qint64 answered = log.isEmpty() ? 0 : log.last().atMs + site.options().answerDelayMs + 300;
        return waitUntil([&] { return site.clockMs() >= answered; }, 30000) && quiet();
    }

    int marked() { return storedCount(db, QStringLiteral("select count(*) from hqmodel where Runed=1")); }

    // What the store must hold after these pages: each model's pages are a
    // chain from its first.
    void expectPages(const QList<PageKey> &pages, QSet<QString> &users, QSet<QString> &offers) const
    {
        QHash<QString, int> last;
        for (const PageKey &p : pages)
            last[p.first] = qMax(last.value(p.first), p.second);
        for (auto it = last.cbegin(); it != last.cend(); ++it)
            expectStored(site, it.key(), qMin(it.value(), site.pageCount(it.key())), users, offers);
    }
};

template <typename T>
QList<T> sorted(QList<T> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

QString describe(const QList<PageKey> &pages)
{
    QStringList text;
    for (const PageKey &p : pages)
        text << QStringLiteral("%1/%2").arg(p.first).arg(p.second);
    return text.join(QLatin1Char(' '));
}

} // namespace

// Several harvest pages at once, end to end: the real engine, the demo site
// answering late as a far site does, the real queue and saver on h.db3.
class TestPagesAtOnceEndToEnd : public QObject
{
    Q_OBJECT

    // What the harvest stores with one page at a time, on the same queue.
    QStringList m_onePageRows;

    static DemoSite::Options siteOptions(int delayMs, int pagesPerModel = 3)
    {
        DemoSite::Options options;
        options.pagesPerModel = pagesPerModel;
        options.blocksPerPage = 8;
        options.answerDelayMs = delayMs;
        return options;
    }

    // Harvests the whole queue once, `pagesAtOnce` at once (0: tuned), the
    // page limit being every page of it.
    static bool harvestQueue(Rig &rig, int pagesAtOnce)
    {
        rig.pool->setPagesAtOnce(pagesAtOnce);
        rig.pool->setPageLimit(int(rig.allPages().size()));
        if (!rig.pool->start())
            return false;
        return waitUntil([&] { return rig.released; }, 90000) && rig.settle();
    }

    const QStringList &onePageRows()
    {
        if (m_onePageRows.isEmpty()) {
            Rig rig(QStringLiteral("pages-reference"), siteOptions(150));
            if (rig.ready() && harvestQueue(rig, 1) && rig.errors.isEmpty())
                m_onePageRows = storedRows(rig.db);
        }
        return m_onePageRows;
    }

    // The store holds every page of every model the site has, once.
    static void verifyEveryPageStored(Rig &rig)
    {
        QSet<QString> users, offers;
        for (const QString &m : rig.models)
            expectStored(rig.site, m, rig.site.pageCount(m), users, offers);
        QCOMPARE(storedValues(rig.db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedValues(rig.db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
    }

private slots:
    // The whole queue, each page asked for once and stored once, whatever
    // the number of pages at once; with more than one, pages of different
    // models load together, and never two of one model.
    void everyPageOnce_data()
    {
        QTest::addColumn<int>("pagesAtOnce");
        QTest::newRow("one page") << 1;
        QTest::newRow("two pages") << 2;
        QTest::newRow("three pages") << 3;
        QTest::newRow("tuned") << 0;
    }
    void everyPageOnce()
    {
        QFETCH(int, pagesAtOnce);
        const int delayMs = 150;
        Rig rig(QStringLiteral("pages-once"), siteOptions(delayMs));
        QVERIFY(rig.ready());
        int mostModels = 0;
        QObject::connect(rig.pool, &HarvestPool::pageHandled, [&] {
            mostModels = qMax(mostModels, int(rig.pool->modelsInProgress().size()));
        });
        QVERIFY(harvestQueue(rig, pagesAtOnce));
        QCOMPARE(rig.errors, QStringList());

        const QList<PageKey> all = rig.allPages();
        for (const PageKey &p : all)
            QVERIFY2(rig.site.hits(p.first, p.second) == 1, qPrintable(describe(rig.servedPages())));
        QCOMPARE(rig.site.resultRequests(), int(all.size()));
        QCOMPARE(sorted(rig.handledPages()), sorted(all));
        QCOMPARE(rig.marked(), int(rig.models.size()));

        const QStringList rows = storedRows(rig.db);
        QVERIFY(rows.size() > 20);
        if (pagesAtOnce == 1 && m_onePageRows.isEmpty())
            m_onePageRows = rows;
        QCOMPARE(rows, onePageRows());

        // The site's log: a model's next request comes after the answer to
        // its last one; with several pages, another model's request came
        // while one was still unanswered.
        const QList<DemoRequest> log = rig.site.requests();
        QHash<QString, qint64> lastOfModel;
        bool together = false;
        for (int i = 0; i < log.size(); ++i) {
            const QString model = pageOf(log.at(i).target).first;
            if (lastOfModel.contains(model)) {
                QVERIFY2(log.at(i).atMs - lastOfModel.value(model) >= delayMs - 1,
                         qPrintable(QStringLiteral("%1 asked again after %2 ms")
                                        .arg(model)
                                        .arg(log.at(i).atMs - lastOfModel.value(model))));
            }
            lastOfModel.insert(model, log.at(i).atMs);
            for (int j = i + 1; j < log.size() && log.at(j).atMs < log.at(i).atMs + delayMs / 2; ++j)
                together = together || pageOf(log.at(j).target).first != model;
        }
        qInfo("models under way at most: %d; pages at once at the end: %d", mostModels, rig.pool->pagesAtOnce());
        if (pagesAtOnce == 1)
            QVERIFY(!together);
        if (pagesAtOnce >= 2) {
            QVERIFY(together);
            QVERIFY(mostModels > 1);
        }
    }

    // Stop while other pages load: each page in flight is still handled
    // and stored, and nothing is asked for afterwards.
    void stopWithPagesInFlight()
    {
        const int delayMs = 300;
        Rig rig(QStringLiteral("pages-stop"), siteOptions(delayMs));
        QVERIFY(rig.ready());
        int inFlightAtStop = -1, handledAtStop = 0;
        QObject::connect(rig.pool, &HarvestPool::pageHandled, [&] {
            if (inFlightAtStop >= 0 || rig.reports.size() < 3)
                return;
            int awaited = 0;
            for (int i = 0; i < rig.pool->pageCount(); ++i)
                awaited += rig.pool->page(i).isAwaitingPage() ? 1 : 0;
            if (awaited == 0)
                return;
            inFlightAtStop = awaited;
            handledAtStop = int(rig.reports.size());
            rig.pool->stop();
        });
        rig.pool->setPagesAtOnce(3);
        QVERIFY(rig.pool->start());
        QVERIFY(waitUntil([&] { return inFlightAtStop > 0; }, 60000));
        QVERIFY(rig.settle());
        QCOMPARE(rig.errors, QStringList());
        qInfo("%d pages in flight at Stop, %d handled before it, %d after", inFlightAtStop, handledAtStop,
              int(rig.reports.size()) - handledAtStop);
        QVERIFY(rig.reports.size() > handledAtStop);

        // Every page the site answered was handled, once.
        const QList<PageKey> served = rig.servedPages();
        QCOMPARE(sorted(rig.handledPages()), sorted(served));
        QCOMPARE(QSet<PageKey>(served.cbegin(), served.cend()).size(), served.size());
        QSet<QString> users, offers;
        rig.expectPages(served, users, offers);
        QCOMPARE(storedValues(rig.db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedValues(rig.db, QString::fromLatin1(storedOffersSql())), offers);

        // The watchdog stands still after Stop: nothing more is asked for.
        const int requests = int(rig.site.requests().size());
        for (int i = 0; i <= HarvestController::kWatchdogLimit + 2; ++i)
            rig.pool->tick();
        QVERIFY(rig.settle());
        QCOMPARE(int(rig.site.requests().size()), requests);
        QCOMPARE(rig.reports.size(), served.size());
    }

    // The page limit reached while other pages load: exactly that many
    // pages are handled and stored, the harvest stops by itself, and the
    // pages in flight are dropped unread.
    void pageLimitWithPagesInFlight()
    {
        const int delayMs = 300, limit = 5;
        Rig rig(QStringLiteral("pages-limit"), siteOptions(delayMs));
        QVERIFY(rig.ready());
        bool othersInFlight = false;
        QObject::connect(rig.pool, &HarvestPool::pageHandled, [&] {
            if (rig.reports.size() == limit)
                othersInFlight = rig.pool->isAwaitingPage() || rig.pool->isReadingPage();
        });
        rig.pool->setPagesAtOnce(3);
        rig.pool->setPageLimit(limit);
        QVERIFY(rig.pool->start());
        QVERIFY(waitUntil([&] { return rig.released; }, 60000));
        QCOMPARE(rig.reports.size(), limit);
        QVERIFY(rig.settle());
        QCOMPARE(rig.errors, QStringList());
        QCOMPARE(rig.reports.size(), limit);
        QVERIFY(rig.pool->isStopped());
        qInfo("%d pages asked for, %d of them handled; others in flight at the limit: %d",
              int(rig.servedPages().size()), limit, int(othersInFlight));
        QVERIFY(othersInFlight);

        QSet<QString> users, offers;
        rig.expectPages(rig.handledPages(), users, offers);
        QCOMPARE(storedValues(rig.db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedValues(rig.db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
    }

    // SIGTERM to the headless run while several pages load: it ends as
    // asked, and what it stored is what its page lines told.
    void sigtermWithPagesInFlight()
    {
        const int delayMs = 250;
        DemoSite site(siteOptions(delayMs, 20));
        QVERIFY(site.listen());
        QTemporaryDir dir;
        {
            Database db(QStringLiteral("pages-sigterm"));
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, kModels);
        }
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        QString out;
        bool signalled = false;
        QObject::connect(&zorvex, &QProcess::readyReadStandardOutput,
                         [&] { out += QString::fromUtf8(zorvex.readAllStandardOutput()); });
        // Sent as a page arrives at the site: it is in flight for a while.
        QObject::connect(&site, &DemoSite::pageServed, [&] {
            if (!signalled && out.count(QStringLiteral("\n第 ")) >= 5) {
                signalled = true;
                ::kill(pid_t(zorvex.processId()), SIGTERM);
            }
        });
        zorvex.start(QStringLiteral(ZORVEX_EXE),
                     {QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("3"),
                      QStringLiteral("--site-url"), site.baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY2(waitUntil([&] { return signalled; }, 60000), qPrintable(out));
        QVERIFY2(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 15000), qPrintable(out));
        out += QString::fromUtf8(zorvex.readAllStandardOutput());
        const QString err = QString::fromUtf8(zorvex.readAllStandardError());
        QCOMPARE(zorvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zorvex.exitCode(), 0);
        QVERIFY2(out.contains(QStringLiteral("采集结束：")), qPrintable(out + err));

        static const QRegularExpression figures(QStringLiteral("^第 \\d+ 页 .*  新增供应商：(\\d+)  新增库存：(\\d+)"),
                                                QRegularExpression::MultilineOption);
        int pages = 0, suppliers = 0, stocks = 0;
        for (auto it = figures.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            ++pages;
            suppliers += m.captured(1).toInt();
            stocks += m.captured(2).toInt();
        }
        qInfo("%d pages told, %d served by the site", pages, site.pagesServed());
        QVERIFY2(pages >= 5 && suppliers > 0 && stocks > 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("同时采集型号：")), qPrintable(out));
        Database db(QStringLiteral("pages-sigterm-check"));
        db.open(dir.filePath(QStringLiteral("h.db3")));
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Company")), suppliers);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from Hq_Product")), stocks);
        // Each page the site served was told: none was loaded and dropped.
        QCOMPARE(pages, site.pagesServed());
    }

    // The renderer of one page dies while both load: only that page's load
    // fails, and it is loaded again in a new renderer (never taken for a
    // page without results), the other page goes on, and the dead page's
    // model goes on where it stood: every page of every model is loaded
    // and stored within the cycle, each once.
    void rendererCrashInOnePage()
    {
        const int delayMs = 300;
        Rig rig(QStringLiteral("pages-crash"), siteOptions(delayMs), kModels.mid(0, 4));
        QVERIFY(rig.ready());
        QString crashedModel;
        qint64 otherPid = 0, crashedPid = 0;
        int handledAtCrash = -1, otherAfter = 0;
        QList<PageReport> failed;
        QObject::connect(&rig.site, &DemoSite::pageServed, [&] {
            const bool bothLoading = rig.pool->pageCount() == 2 && rig.pool->page(0).isAwaitingPage()
                && rig.pool->page(1).isAwaitingPage();
            if (handledAtCrash >= 0 || rig.reports.size() < 2 || !bothLoading)
                return;
            handledAtCrash = int(rig.reports.size());
            crashedModel = Gbk::toUnicode(rig.pool->page(1).currentModel());
            otherPid = rig.pool->browserOf(0).engine()->page()->renderProcessPid();
            crashedPid = rig.pool->browserOf(1).engine()->page()->renderProcessPid();
            if (crashedPid > 0 && crashedPid != otherPid)
                ::kill(pid_t(crashedPid), SIGKILL);
        });
        QObject::connect(rig.pool, &HarvestPool::pageHandled, [&](const PageReport &r) {
            if (!r.loaded)
                failed << r;
        });
        rig.pool->setPagesAtOnce(2);
        QObject::connect(&rig.pool->page(0), &HarvestController::pageHandled, [&](const PageReport &r) {
            if (handledAtCrash >= 0 && r.loaded)
                ++otherAfter;
        });
        // The watchdog's clock, as the program's: a page loaded again must
        // not need it.
        QTimer watchdog;
        watchdog.setInterval(1000);
        QObject::connect(&watchdog, &QTimer::timeout, rig.pool, &HarvestPool::tick);
        QVERIFY(rig.pool->start());
        watchdog.start();
        QVERIFY(waitUntil([&] { return handledAtCrash >= 0; }, 60000));
        QVERIFY2(crashedPid > 0 && crashedPid != otherPid, "both pages have one renderer process");

        // Every page of every model loaded, the crashed model's within the
        // cycle: none of its pages twice before the last page came.
        const QList<PageKey> all = rig.allPages();
        QHash<PageKey, int> loadedAtEnd;
        auto everyPageLoaded = [&] {
            QHash<PageKey, int> loaded;
            for (const PageReport &r : std::as_const(rig.reports)) {
                if (r.loaded)
                    ++loaded[pageOf(r.url)];
            }
            for (const PageKey &p : all) {
                if (!loaded.contains(p))
                    return false;
            }
            loadedAtEnd = loaded;
            return true;
        };
        const bool done = waitUntil(everyPageLoaded, 90000);
        watchdog.stop();
        rig.pool->stop();
        QVERIFY(rig.settle());
        qInfo("page 1 crashed on %s after %d pages; the other page loaded %d pages after; handled: %s",
              qPrintable(crashedModel), handledAtCrash, otherAfter, qPrintable(describe(rig.handledPages())));
        QVERIFY(done);
        QCOMPARE(rig.errors, QStringList());
        // No page told as failed: the crashed one was loaded again. The
        // other page's renderer lived on.
        QCOMPARE(failed.size(), 0);
        for (const PageKey &p : all) {
            if (p.first == crashedModel)
                QCOMPARE(loadedAtEnd.value(p), 1);
        }
        QVERIFY(otherAfter > 0);
        verifyEveryPageStored(rig);
    }

    // The connection drops for a few seconds while four pages load, the
    // pages sharing a least interval that the refusals stretch: after the
    // site is back the pages' turns lie further from each other than the
    // watchdog (ticked fast here, as a short one) tolerates. No page is
    // reloaded for waiting its turn, none is pushed behind the others for
    // good: every page loads once, no model is given up or marked without
    // its rows, and the store holds what an undisturbed harvest stores.
    void droppedConnectionWithPagesWaitingTheirTurn_data()
    {
        QTest::addColumn<int>("pagesAtOnce");
        QTest::addColumn<int>("dropMs");
        QTest::newRow("four pages, dropped for 3 s") << 4 << 3000;
        QTest::newRow("four pages, dropped for 7 s") << 4 << 7000;
        QTest::newRow("tuned, dropped for 7 s") << 0 << 7000;
    }
    void droppedConnectionWithPagesWaitingTheirTurn()
    {
        QFETCH(int, pagesAtOnce);
        QFETCH(int, dropMs);
        // 21 ticks of 150 ms: the watchdog gives a page about 3 s; the
        // least interval of 600 ms is eased to 1.2 s, then 2.4 s.
        const int tickMs = 150, intervalMs = 600;
        Rig rig(QStringLiteral("pages-drop"), siteOptions(100));
        QVERIFY(rig.ready());
        QStringList givenUp, passedOver;
        QObject::connect(rig.pool, &HarvestPool::modelGivenUp,
                         [&](const QByteArray &m) { givenUp << Gbk::toUnicode(m); });
        QObject::connect(rig.pool, &HarvestPool::modelPassedOver,
                         [&](const QByteArray &m) { passedOver << Gbk::toUnicode(m); });
        int resumed = 0;
        QObject::connect(rig.pool, &HarvestPool::resumed, [&] { ++resumed; });
        bool dropped = false;
        QObject::connect(&rig.site, &DemoSite::pageServed, [&] {
            if (!dropped && rig.site.pagesServed() >= 5) {
                dropped = true;
                rig.site.setRefusal(DemoRefusal{DemoRefusal::Drop}, dropMs);
            }
        });
        QTimer watchdog;
        watchdog.setInterval(tickMs);
        QObject::connect(&watchdog, &QTimer::timeout, rig.pool, &HarvestPool::tick);
        rig.pool->setPageInterval(intervalMs);
        rig.pool->setPagesAtOnce(pagesAtOnce);
        rig.pool->setPageLimit(int(rig.allPages().size()));
        QVERIFY(rig.pool->start());
        watchdog.start();
        const bool done = waitUntil([&] { return rig.released; }, 120000);
        watchdog.stop();
        QVERIFY(rig.settle());
        QString log;
        for (const DemoRequest &r : rig.site.requests())
            log += QStringLiteral("%1 ms %2 %3\n").arg(r.atMs).arg(r.status).arg(QString::fromUtf8(r.target));
        qInfo("%d requests, %d refused; given up: %s; passed over: %s", int(rig.site.requests().size()),
              rig.site.refusedRequests(), qPrintable(givenUp.join(QLatin1Char(' '))),
              qPrintable(passedOver.join(QLatin1Char(' '))));
        QVERIFY2(done, qPrintable(log));
        QVERIFY(rig.site.refusedRequests() > 0);
        QCOMPARE(resumed, 1);
        QCOMPARE(rig.errors, QStringList());
        QVERIFY2(givenUp.isEmpty(), qPrintable(log));
        QVERIFY2(passedOver.isEmpty(), qPrintable(log));
        // Each page served once: none loaded again for waiting its turn.
        for (const PageKey &p : rig.allPages())
            QVERIFY2(rig.site.hits(p.first, p.second) == 1, qPrintable(describe({p}) + QStringLiteral("\n") + log));
        QCOMPARE(sorted(rig.handledPages()), sorted(rig.allPages()));
        QCOMPARE(rig.marked(), int(rig.models.size()));
        QCOMPARE(storedRows(rig.db), onePageRows());
    }

    // The site refuses while pages are in flight: every page holds but the
    // one that asks again, the harvest goes on once the site answers, and
    // every page is stored once.
    void refusalPausesEveryPage()
    {
        const int delayMs = 200;
        Rig rig(QStringLiteral("pages-refusal"), siteOptions(delayMs));
        QVERIFY(rig.ready());
        bool refused = false;
        QObject::connect(&rig.site, &DemoSite::pageServed, [&] {
            if (!refused && rig.site.pagesServed() >= 6) {
                refused = true;
                // Until the harvest has paused, however slow the machine.
                rig.site.setRefusal(DemoRefusal{DemoRefusal::TooManyRequests, 1});
            }
        });
        // Where the site's log stood at the pause and at the resume: the
        // site answers on this thread, so a request it logged later was
        // made later.
        qsizetype pausedAt = -1, resumedAt = -1;
        int pausedCount = 0, resumedCount = 0;
        QString asking;
        QSet<QString> busyAtPause;
        QObject::connect(rig.pool, &HarvestPool::paused, [&](const HarvestPause &pause) {
            ++pausedCount;
            if (pausedAt >= 0)
                return;
            // The site answers the next ask.
            rig.site.setRefusal(DemoRefusal());
            pausedAt = rig.site.requests().size();
            asking = Gbk::toUnicode(pause.model);
            // In flight: a page loading, read (its read may click "下一页"),
            // or refused a moment earlier, its light request of the refused
            // address out already.
            for (int i = 0; i < rig.pool->pageCount(); ++i) {
                const HarvestController &page = rig.pool->page(i);
                if (page.isAwaitingPage() || page.isReadingPage() || page.isPaused()
                    || rig.pool->browserOf(i).isClickPending())
                    busyAtPause.insert(Gbk::toUnicode(page.currentModel()));
            }
        });
        QObject::connect(rig.pool, &HarvestPool::resumed, [&] {
            ++resumedCount;
            if (resumedAt < 0)
                resumedAt = rig.site.requests().size();
        });
        QVERIFY(harvestQueue(rig, 3));
        QCOMPARE(rig.errors, QStringList());
        QVERIFY(pausedCount >= 1);
        QCOMPARE(resumedCount, 1);
        QVERIFY(rig.site.refusedRequests() > 0);

        // While paused: the asking page's model, and at most the one page
        // each other page had in flight when the pause began.
        const QList<DemoRequest> log = rig.site.requests();
        QHash<QString, int> others;
        QSet<QString> modelsAfter;
        QString text;
        for (qsizetype i = 0; i < log.size(); ++i) {
            const QString model = pageOf(log.at(i).target).first;
            if (i >= pausedAt && i < resumedAt && model != asking)
                ++others[model];
            if (i >= resumedAt)
                modelsAfter.insert(model);
            if (i >= pausedAt - 3 && i < resumedAt + 3)
                text += QStringLiteral("%1%2 %3 %4 ms\n")
                            .arg(i == pausedAt ? "paused\n" : i == resumedAt ? "resumed\n" : "")
                            .arg(log.at(i).status)
                            .arg(QString::fromUtf8(log.at(i).target))
                            .arg(log.at(i).atMs);
        }
        const QStringList busy(busyAtPause.cbegin(), busyAtPause.cend());
        text += QStringLiteral("in flight at the pause: %1").arg(busy.join(QLatin1Char(' ')));
        qInfo("paused on %s, told %d times, %d requests in the pause, %d of other models",
              qPrintable(asking), pausedCount, int(resumedAt - pausedAt), int(others.size()));
        for (auto it = others.cbegin(); it != others.cend(); ++it) {
            QVERIFY2(it.value() == 1 && busyAtPause.contains(it.key()),
                     qPrintable(QStringLiteral("%1 asked %2 times while paused:\n%3").arg(it.key()).arg(it.value()).arg(text)));
        }
        QVERIFY(modelsAfter.size() > 1);

        // Every page stored once.
        QCOMPARE(sorted(rig.handledPages()), sorted(rig.allPages()));
        QCOMPARE(rig.marked(), int(rig.models.size()));
        verifyEveryPageStored(rig);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestPagesAtOnceEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pagesatonce_e2e.moc"
