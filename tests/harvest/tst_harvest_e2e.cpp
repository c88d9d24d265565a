#include "../common/eventwait.h"
#include "../common/harvestexpect.h"
#include "base64.h"
#include "demoaddress.h"
#include "demopage.h"
#include "demosite.h"
#include "gbktext.h"
#include "harvestsession.h"
#include "isinteger.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QWebEnginePage>

#include <csignal>

namespace {

// The local demo site with hostile pages among its models: each hostile
// model's result page is the demo site's own, bent as its kind says, and
// its second page is the usual page without results.
class HostileSite : public QObject
{
    Q_OBJECT

public:
    explicit HostileSite(const DemoSite::Options &options)
        : m_site(options),
          m_server([this](const QByteArray &target) { return respond(target); })
    {
    }

    bool listen() { return m_server.listen(); }
    QString baseUrl() const { return QStringLiteral("http://hqew.localhost:%1").arg(m_server.port()); }
    const DemoSite &site() const { return m_site; }
    void setHostile(const QString &model, const QString &kind) { m_kinds.insert(model, kind); }
    // Requests that reached the server through a link to another host.
    int offHostHits() const { return m_offHostHits; }

signals:
    void hostileRequested(const QString &model);

private:
    static void inject(QByteArray &html, const char *before, const QByteArray &markup)
    {
        const qsizetype at = html.indexOf(before);
        html.insert(at < 0 ? html.size() : at, markup);
    }

    HttpResponse respond(const QByteArray &target)
    {
        if (target.startsWith("/hold")) {
            HttpResponse r;
            r.delivery = HttpResponse::Held;
            return r;
        }
        const DemoPageRequest request = DemoAddress::parse(target);
        if (target.contains("from=elsewhere"))
            ++m_offHostHits;
        HttpResponse r = m_site.respond(target);
        // Most kinds bend a model's first page; a click that navigates at
        // once bends every page of the model.
        QString kind = m_kinds.value(request.model);
        if (request.page != 1 && kind != QLatin1String("clicknav"))
            kind.clear();
        if (kind.isEmpty())
            return r;
        emit hostileRequested(request.model);
        QByteArray &html = r.body;
        if (kind == QLatin1String("crash")) {
            // A tree deeper than the renderer can lay out takes it down.
            inject(html, "</body>", "<script>var e = document.body; for (var i = 0; i < 5000; ++i) {"
                                    " var d = document.createElement('div'); e.appendChild(d); e = d; }"
                                    " e.textContent = 'deep';</script>");
        } else if (kind == QLatin1String("killed") || kind == QLatin1String("silent")) {
            r.delivery = HttpResponse::Held;
        } else if (kind == QLatin1String("nul")) {
            // Values longer than their columns once the NUL is counted.
            inject(html, "</body>", "<script>var n = String.fromCharCode(0);"
                                    "document.querySelectorAll('.r3').forEach(function (c) {"
                                    " c.textContent = 'M' + n + 'x'.repeat(100); });"
                                    "document.querySelectorAll('.r2 span:first-of-type').forEach(function (c) {"
                                    " c.textContent = 'C' + n + 'y'.repeat(204); });</script>");
        } else if (kind == QLatin1String("builtins")) {
            inject(html, "</head>", "<script>(function () { var nope = function () { throw new Error('nope'); };"
                                    "window.Map = nope; JSON.stringify = nope; Object.create = nope;"
                                    "Array.prototype.push = nope; Array.prototype.forEach = nope;"
                                    "Array.prototype.slice = nope; Array.prototype.map = nope;"
                                    "Object.getOwnPropertyDescriptor = nope; Object.defineProperty = nope;"
                                    "Function.prototype.call = nope; Function.prototype.apply = nope;"
                                    "String.prototype.slice = nope; Array.prototype.toJSON = nope;"
                                    "Object.prototype.toJSON = function () { return 'bent'; };"
                                    "Element.prototype.getAttribute = nope;"
                                    "document.getElementById = nope; document.querySelectorAll = nope;"
                                    "['tagName', 'id', 'innerHTML', 'firstElementChild', 'nextElementSibling']"
                                    ".forEach(function (p) { Element.prototype.__defineGetter__(p, nope); });"
                                    "HTMLElement.prototype.__defineGetter__('innerText', nope);"
                                    "Document.prototype.__defineGetter__('links', nope);"
                                    "Document.prototype.__defineGetter__('documentElement', nope);"
                                    "})();</script>");
        } else if (kind == QLatin1String("stopped")) {
            // A frame that never arrives holds the load until the page stops it.
            inject(html, "</body>", "<iframe src='/hold'></iframe>"
                                    "<script>setTimeout(function () { window.stop(); }, 300);</script>");
        } else if (kind == QLatin1String("download")) {
            r.contentType = "application/octet-stream";
            r.headers << "Content-Disposition: attachment; filename=stock.xls";
        } else if (kind == QLatin1String("loop")) {
            inject(html, "<div", "<script>for (;;) {}</script>");
        } else if (kind == QLatin1String("endless")) {
            // The loop starts as soon as the load is over, before the reader comes.
            inject(html, "</body>", "<script>addEventListener('load', function () {"
                                    " setTimeout(function () { for (;;) {} }, 0); });</script>");
        } else if (kind == QLatin1String("clicknav")) {
            // The link's own click navigates, and so does its handler, at
            // once: the handler's navigation replaces the click's.
            const QByteArray next = DemoAddress::pagePath(request.model, request.page + 1);
            html.replace("<a href=\"" + next + "\">",
                         "<a href=\"" + next + "\" onclick=\"setTimeout(function () { location.href = '" + next
                             + "'; }, 0)\">");
        } else if (kind == QLatin1String("offhost")) {
            // "下一页" leads to another host that serves pages like the site's.
            const QByteArray next = DemoAddress::pagePath(request.model, 2);
            html.replace("<a href=\"" + next + "\">下一页",
                         "<a href=\"http://elsewhere.localhost:" + QByteArray::number(m_server.port()) + next
                             + "&from=elsewhere\">下一页");
        } else if (kind == QLatin1String("self")) {
            html.replace(DemoAddress::pagePath(request.model, 2), DemoAddress::pagePath(request.model, 1));
        } else if (kind == QLatin1String("renavigate")) {
            // A heavy page that replaces itself with another one like it as
            // soon as it has loaded, again and again.
            DemoPage::ResultPage content;
            content.model = request.model;
            content.pageCount = 2;
            content.blocksPerPage = m_site.options().blocksPerPage;
            const QList<DemoBlock> blocks = m_site.blocksFor(request.model, 1);
            for (int i = 0; i < 190; ++i)
                content.blocks += blocks;
            html = DemoPage::resultPage(content);
            inject(html, "</body>", "<script>addEventListener('load', function () { setTimeout(function () {"
                                    " location.replace(location.pathname + '?again=' + Date.now()); }, 0); });"
                                    "</script>");
        } else if (kind == QLatin1String("big")) {
            // 2,000 blocks take the reader a while.
            DemoPage::ResultPage content;
            content.model = request.model;
            content.pageCount = 1;
            content.blocksPerPage = m_site.options().blocksPerPage;
            const QList<DemoBlock> blocks = m_site.blocksFor(request.model, 1);
            for (int i = 0; i < 250; ++i)
                content.blocks += blocks;
            html = DemoPage::resultPage(content);
        }
        return r;
    }

    DemoSite m_site;
    LocalHttpServer m_server;
    QHash<QString, QString> m_kinds;
    int m_offHostHits = 0;
};

} // namespace

// The harvest end to end: the real engine, the demo site on loopback, the
// real queue and saver on an SQLite file.
// The headless runs harvest one page at a time: these cases follow one
// page's order (several pages at once have cases of their own).
class TestHarvestEndToEnd : public QObject
{
    Q_OBJECT

    struct Rig
    {
        QTemporaryDir dir;
        Database db;
        WebBrowser browser;
        std::unique_ptr<HarvestSession> session;
        HarvestController *controller = nullptr;
        QStringList errors;
        int handled = 0;

        Rig(const QString &name, const QStringList &models, const QString &siteUrl)
            : db(name)
        {
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, models);
            session.reset(new HarvestSession(db, browser, siteUrl));
            controller = &session->controller();
            controller->setErrorReporter([this](const QString &e) { errors << e; });
            QObject::connect(controller, &HarvestController::pageHandled, [this] { ++handled; });
        }

        // Waits until no page is loading or being read and no click waits
        // to be sent or answered.
        bool settle()
        {
            spinFor(300);
            return waitUntil(
                [this] { return !browser.isLoading() && !browser.isClickPending() && !controller->isReadingPage(); },
                20000);
        }
    };

    static void addModels(Database &db, const QStringList &models)
    {
        DbQuery insert(db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const QString &m : models)
            insert.execute({QString::fromLatin1(Base64::encode(Gbk::fromUnicode(m)))});
    }

    static void expect(const DemoSite &site, const QString &model, int pages, QSet<QString> &users,
                       QSet<QString> &offers)
    {
        expectStored(site, model, pages, users, offers);
    }

private slots:
    void threeModelsPageByPage()
    {
        DemoSite::Options options;
        options.blocksPerPage = 12;
        options.pagesForModel = {{QStringLiteral("LM358"), 2}, {QStringLiteral("AB 1#2?3"), 1},
                                 {QStringLiteral("TL431"), 2}};
        DemoSite site(options);
        QVERIFY(site.listen());
        const QStringList models{QStringLiteral("LM358"), QStringLiteral("AB 1#2?3"), QStringLiteral("TL431")};
        Rig rig(QStringLiteral("e2e-three"), models, site.baseUrl());

        // LM358: 2 result pages and the empty third; the odd model: 1 and
        // the empty second; TL431: its 2 result pages, Stop coming while
        // the second one loads.
        int shown = 0;
        QObject::connect(&rig.browser, &WebBrowser::navigateComplete, [&rig, &shown] {
            if (++shown == 7)
                rig.controller->stop();
        });
        rig.controller->start();
        QVERIFY(waitUntil([&] { return rig.handled >= 7; }, 60000));
        QVERIFY(rig.settle());
        QCOMPARE(rig.errors, QStringList());

        for (int page = 1; page <= 3; ++page)
            QCOMPARE(site.hits(QStringLiteral("LM358"), page), 1);
        QCOMPARE(site.hits(QStringLiteral("AB 1#2?3"), 1), 1);
        QCOMPARE(site.hits(QStringLiteral("AB 1#2?3"), 2), 1);
        QCOMPARE(site.hits(QStringLiteral("TL431"), 3), 0); // Stop came before its "下一页"
        QCOMPARE(rig.handled, 7);
        QCOMPARE(site.hits(QStringLiteral("LM358"), 4), 0);

        QSet<QString> users, offers;
        expect(site, QStringLiteral("LM358"), 2, users, offers);
        expect(site, QStringLiteral("AB 1#2?3"), 1, users, offers);
        expect(site, QStringLiteral("TL431"), 2, users, offers);
        QVERIFY(users.size() > 5);
        QCOMPARE(storedValues(rig.db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Company")), int(users.size()));
        QCOMPARE(storedValues(rig.db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));

        // The first two models ran out of pages; the third was stopped.
        DbQuery flags(rig.db);
        flags.setStatement(QStringLiteral("select Runed from hqmodel order by rowid"));
        flags.open();
        QList<int> runed;
        for (bool row = flags.hasRow(); row; row = flags.next())
            runed << flags.value(0).toInt();
        QCOMPARE(runed, (QList<int>{1, 1, 0}));
    }

    void stopDuringLoadSavesThatPageOnly()
    {
        DemoSite site;
        QVERIFY(site.listen());
        Rig rig(QStringLiteral("e2e-stop"), {QStringLiteral("NE555")}, site.baseUrl());
        // The page is on its way to the browser when Stop comes.
        QObject::connect(&site, &DemoSite::pageServed, [&rig](const QString &, int page) {
            if (page == 1)
                rig.controller->stop();
        });
        rig.controller->start();
        QVERIFY(waitUntil([&] { return rig.handled == 1; }, 30000));
        QVERIFY(rig.settle());
        spinFor(500);
        QCOMPARE(site.hits(QStringLiteral("NE555"), 2), 0);
        QSet<QString> users, offers;
        expect(site, QStringLiteral("NE555"), 1, users, offers);
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Product")), int(offers.size()));
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Company")), int(users.size()));
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from hqmodel where Runed=1")), 0);
    }

    void lastPageWithoutNextIsReloadedByWatchdog()
    {
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.lastPageWithoutNext = true;
        DemoSite site(options);
        QVERIFY(site.listen());
        Rig rig(QStringLiteral("e2e-watchdog"), {QStringLiteral("LM317")}, site.baseUrl());
        rig.controller->start();
        QVERIFY(waitUntil([&] { return rig.handled == 1; }, 30000));
        QVERIFY(rig.settle());
        QCOMPARE(site.hits(QStringLiteral("LM317"), 1), 1);
        QCOMPARE(site.hits(QStringLiteral("LM317"), 2), 0);
        // The watchdog's clock: 20 ticks wait, the 21st reloads page one.
        for (int i = 0; i < 20; ++i)
            rig.controller->tick();
        QVERIFY(rig.settle());
        QCOMPARE(site.hits(QStringLiteral("LM317"), 1), 1);
        rig.controller->tick();
        QVERIFY(waitUntil([&] { return rig.handled == 2; }, 30000));
        QCOMPARE(site.hits(QStringLiteral("LM317"), 1), 2);
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from hqmodel where Runed=1")), 0);
    }

    // Each hostile page between two good models: the good models' rows are
    // stored exactly and the harvest reaches the model after. Where the
    // hostile model needs the watchdog, it runs fast, one tick every
    // `tickMs` while that model is harvested; the others need none. Where
    // the hostile page itself loads and reads well, the fast clock stands
    // still while a page loads or is read: the real one gives such a page
    // twenty seconds, far more than twenty fast ticks on a busy machine.
    void hostileSite_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("rows");   // of the hostile page: "all", "none" or "any"
        QTest::addColumn<bool>("failedLoad"); // a page of it reported as not loaded
        // given up, and told: by the watchdog, or for taking down every renderer
        QTest::addColumn<bool>("givenUp");
        QTest::addColumn<int>("tickMs");
        QTest::addColumn<bool>("idleClock"); // ticks only while nothing loads or is read
        QTest::newRow("renderer crash") << "crash" << "none" << true << true << 0 << false;
        QTest::newRow("renderer killed") << "killed" << "none" << true << true << 0 << false;
        QTest::newRow("NUL values") << "nul" << "none" << false << false << 0 << false;
        QTest::newRow("replaced built-ins") << "builtins" << "all" << false << false << 0 << false;
        QTest::newRow("stopped load") << "stopped" << "all" << false << false << 0 << false;
        QTest::newRow("download response") << "download" << "none" << true << false << 0 << false;
        QTest::newRow("script loops while loading") << "loop" << "none" << false << true << 30 << false;
        QTest::newRow("endless script after load") << "endless" << "any" << false << true << 15 << false;
        QTest::newRow("下一页 points to itself") << "self" << "all" << false << true << 30 << true;
        QTest::newRow("server never answers") << "silent" << "none" << false << true << 30 << false;
        QTest::newRow("read outlasts the watchdog") << "big" << "all" << false << false << 0 << false;
    }

    void hostileSite()
    {
        QFETCH(QString, kind);
        QFETCH(QString, rows);
        QFETCH(bool, failedLoad);
        QFETCH(bool, givenUp);
        QFETCH(int, tickMs);
        QFETCH(bool, idleClock);

        const QString before = QStringLiteral("GOODA"), hostile = kind.toUpper(), after = QStringLiteral("GOODB");
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 8;
        options.pagesForModel = {{before, 2}, {after, 2}};
        HostileSite site(options);
        site.setHostile(hostile, kind);
        QVERIFY(site.listen());
        Rig rig(QStringLiteral("e2e-hostile-") + kind, {before, hostile, after}, site.baseUrl());
        QObject::connect(&site, &HostileSite::hostileRequested, [&] {
            if (kind != QLatin1String("killed"))
                return;
            // A renderer starting anew has no pid yet (0 would name the whole
            // process group, the test runner with it): it is ended once it has.
            auto killRenderer = std::make_shared<std::function<void()>>();
            *killRenderer = [&rig, killRenderer] {
                const qint64 pid = rig.browser.page()->renderProcessPid();
                if (pid > 0)
                    ::kill(pid_t(pid), SIGKILL);
                else
                    QTimer::singleShot(10, [killRenderer] { (*killRenderer)(); });
            };
            (*killRenderer)();
        });
        QList<PageReport> reports;
        bool reachedAfter = false;
        QObject::connect(rig.controller, &HarvestController::pageHandled, [&](const PageReport &r) {
            reports << r;
            if (Gbk::toUnicode(r.model) == after && r.blocks == 0) {
                reachedAfter = true;
                rig.controller->stop();
            }
        });
        // While the big page is being read, the watchdog ticks past its
        // limit, as it does when reading takes more than 21 seconds.
        QObject::connect(&rig.browser, &WebBrowser::documentComplete, [&](const QUrl &url) {
            if (kind == QLatin1String("big") && url.path().contains(hostile) && rig.controller->isReadingPage()) {
                for (int i = 0; i <= HarvestController::kWatchdogLimit + 2; ++i)
                    rig.controller->tick();
            }
        });
        QSignalSpy givenUpSpy(rig.controller, &HarvestController::modelGivenUp);
        QTimer watchdog;
        watchdog.setInterval(tickMs);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            if (Gbk::toUnicode(rig.controller->currentModel()) != hostile)
                return;
            if (idleClock
                && (rig.browser.isLoading() || rig.browser.isClickPending() || rig.controller->isReadingPage()))
                return;
            rig.controller->tick();
        });
        if (tickMs > 0)
            watchdog.start();
        rig.controller->start();
        QVERIFY2(waitUntil([&] { return reachedAfter; }, 180000), qPrintable(rig.errors.join('\n')));
        watchdog.stop();
        QVERIFY(rig.settle());

        QCOMPARE(givenUpSpy.count(), givenUp ? 1 : 0);
        if (givenUp)
            QCOMPARE(Gbk::toUnicode(givenUpSpy.at(0).at(0).toByteArray()), hostile);
        bool hostileFailed = false;
        for (const PageReport &r : reports)
            hostileFailed = hostileFailed || (Gbk::toUnicode(r.model) == hostile && !r.loaded);
        QCOMPARE(hostileFailed, failedLoad);
        // The models before and after ran their course, the hostile one too,
        // one way or another; Stop came before the last one was marked.
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from hqmodel where Runed=1")), 2);

        QSet<QString> users, offers, hostileUsers, hostileOffers;
        expect(site.site(), before, 2, users, offers);
        expect(site.site(), after, 2, users, offers);
        expect(site.site(), hostile, 1, hostileUsers, hostileOffers);
        const QSet<QString> storedUsers = storedValues(rig.db, QStringLiteral("select Username from Hq_Company"));
        const QSet<QString> storedOffers = storedValues(rig.db, QString::fromLatin1(storedOffersSql()));
        if (rows == QLatin1String("all")) {
            users += hostileUsers;
            offers += hostileOffers;
        }
        if (rows == QLatin1String("any")) {
            QVERIFY(storedUsers.contains(users) && (users + hostileUsers).contains(storedUsers));
            QVERIFY(storedOffers.contains(offers) && (offers + hostileOffers).contains(storedOffers));
        } else {
            QCOMPARE(storedUsers, users);
            QCOMPARE(storedOffers, offers);
        }
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Product")), int(storedOffers.size()));
        QCOMPARE(storedCount(rig.db, QStringLiteral("select count(*) from Hq_Company")), int(storedUsers.size()));
    }

    // Start cannot take a model: the headless run says why and exits with a
    // failure at once instead of waiting for ever.
    void headlessRunExitsWhenStartFails_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // in the message on stderr
        QTest::newRow("empty h.db3") << "empty" << "no such table";
        QTest::newRow("no hqmodel table") << "drop table hqmodel" << "hqmodel";
        QTest::newRow("no Hq_Product table") << "drop table Hq_Product" << "Hq_Product";
        QTest::newRow("no Hq_Company table") << "drop table Hq_Company" << "Hq_Company";
        QTest::newRow("queue row that is no Base64 text")
            << "delete from hqmodel;insert into hqmodel(Pmodel, Runed) values('QUJDRA=', 0)" << "Base64";
        QTest::newRow("empty queue") << "delete from hqmodel" << "没有可采集的型号";
        QTest::newRow("only blank models") << "update hqmodel set Pmodel=''" << "没有可采集的型号";
        QTest::newRow("read-only h.db3") << "immutable" << "只读";
    }
    void headlessRunExitsWhenStartFails()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        DemoSite site;
        QVERIFY(site.listen());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.db3"));
        auto stored = [&] {
            Database db(QStringLiteral("e2e-start-check"));
            db.open(path);
            // Blank models are marked on the way: their flags may change.
            return storedValues(db, QStringLiteral("select Username from Hq_Company"))
                + storedValues(db, QString::fromLatin1(storedOffersSql()))
                + storedValues(db, QStringLiteral("select Pmodel || '/' || Runed from hqmodel where Pmodel <> ''"));
        };
        QSet<QString> before;
        if (kind == QLatin1String("empty")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            {
                Database db(QStringLiteral("e2e-start-") + kind);
                db.create(path);
                addModels(db, {QStringLiteral("LM358"), QStringLiteral("NE555")});
                // Rows a harvest stored before, which nothing may lose.
                DbQuery q(db);
                q.setStatement(QStringLiteral("insert into Hq_Company(Username, CmpName) values('earlier', 'x')"));
                q.execute();
                q.setStatement(QStringLiteral("insert into Hq_Product(Pmodel, Pquantity, Username) "
                                              "values('LM358', 5, 'earlier')"));
                q.execute();
                q.setStatement(QStringLiteral("update hqmodel set Runed=1 where rowid=1"));
                q.execute();
            }
            if (kind != QLatin1String("immutable") && !kind.startsWith(QLatin1String("drop"))) {
                Database db(QStringLiteral("e2e-start-") + kind);
                db.open(path);
                for (const QString &statement : kind.split(QLatin1Char(';')))
                    db.run(statement);
                if (kind.startsWith(QLatin1String("update")))
                    db.run(QStringLiteral("update hqmodel set Runed=0"));
            }
            if (!kind.startsWith(QLatin1String("drop")))
                before = stored();
            if (kind.startsWith(QLatin1String("drop"))) {
                Database db(QStringLiteral("e2e-start-") + kind);
                db.open(path);
                db.run(kind);
            }
        }
        // The file made unchangeable, even for root, as a read-only store.
        struct Immutable
        {
            QString path;
            ~Immutable()
            {
                if (!path.isEmpty())
                    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
            }
        } immutable;
        if (kind == QLatin1String("immutable")) {
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) != 0)
                QSKIP("this file system cannot make a file immutable");
            immutable.path = path;
        }
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        zorvex.start(QStringLiteral(ZORVEX_EXE), {QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--site-url"),
                                                  site.baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 30000));
        QCOMPARE(zorvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zorvex.exitCode(), 1);
        const QString err = QString::fromUtf8(zorvex.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("错误")) && err.contains(QStringLiteral("采集未能开始"))
                     && err.contains(reason),
                 qPrintable(err));
        QCOMPARE(site.pagesServed(), 0);
        if (!before.isEmpty())
            QCOMPARE(stored(), before);
    }

    // The store breaks while the harvest runs (another program drops a
    // table or a column): the harvest stops at the first page it cannot
    // save, says why, counts nothing of that page, leaves its model
    // unmarked, keeps every row stored before, and exits with a failure.
    void headlessRunHaltsWhenTheStoreBreaks_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("reason"); // in the message on stderr
        QTest::newRow("Hq_Product dropped") << "drop table Hq_Product" << "Hq_Product";
        QTest::newRow("Hq_Company dropped") << "drop table Hq_Company" << "Hq_Company";
        QTest::newRow("a stock column dropped") << "alter table Hq_Product drop column Remark" << "Remark";
    }
    void headlessRunHaltsWhenTheStoreBreaks()
    {
        QFETCH(QString, statement);
        QFETCH(QString, reason);
        const QStringList models{QStringLiteral("LM358"), QStringLiteral("NE555"), QStringLiteral("AD620")};
        DemoSite::Options options;
        options.pagesPerModel = 2;
        options.blocksPerPage = 8;
        DemoSite site(options);
        QVERIFY(site.listen());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.db3"));
        {
            Database db(QStringLiteral("e2e-breaks"));
            db.create(path);
            addModels(db, models);
        }
        // The first model's pages are stored; the second's first page is
        // the one the store breaks under, before the harvest saves it.
        QSet<QString> companiesBefore, offersBefore;
        QObject::connect(&site, &DemoSite::pageServed, [&](const QString &model, int page) {
            if (model != models.at(1) || page != 1)
                return;
            Database db(QStringLiteral("e2e-breaks-other"));
            db.open(path);
            companiesBefore = storedValues(db, QStringLiteral("select Username from Hq_Company"));
            offersBefore = storedValues(db, QString::fromLatin1(storedOffersSql()));
            db.run(statement);
        });
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        zorvex.start(QStringLiteral(ZORVEX_EXE), {QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--site-url"),
                                                  site.baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(zorvex.readAllStandardOutput());
        const QString err = QString::fromUtf8(zorvex.readAllStandardError());
        QCOMPARE(zorvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zorvex.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("数据库无法使用")) && err.contains(reason)
                     && err.contains(QStringLiteral("采集中止")),
                 qPrintable(err));
        // Nothing of the page that could not be saved is told as handled.
        QVERIFY2(!out.contains(QStringLiteral("型号：") + models.at(1)), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("未能保存")), qPrintable(out));
        QCOMPARE(site.hits(models.at(2), 1), 0);

        Database db(QStringLiteral("e2e-breaks-check"));
        db.open(path);
        // Only the first model is marked.
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from hqmodel where Runed=1 and rowid=1")), 1);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from hqmodel where Runed=1")), 1);
        QVERIFY(!companiesBefore.isEmpty() && !offersBefore.isEmpty());
        // Suppliers of the broken page may be stored before its stock lines
        // fail; those stored before stay. No stock line is stored after the
        // break.
        if (reason != QLatin1String("Hq_Company"))
            QVERIFY(storedValues(db, QStringLiteral("select Username from Hq_Company")).contains(companiesBefore));
        if (reason != QLatin1String("Hq_Product"))
            QCOMPARE(storedValues(db, QString::fromLatin1(storedOffersSql())), offersBefore);
    }

    // Whatever the queue holds, the harvest goes through it and ends: a row
    // whose text is another encoding of its model is harvested and marked
    // once a cycle, blank models are passed over without a request.
    void hostileQueues_data()
    {
        QTest::addColumn<QStringList>("stored"); // Base64 texts as stored
        QTest::addColumn<QStringList>("models"); // of each handled page
        const QStringList good{QStringLiteral("GOOD"), QStringLiteral("GOOD")};
        QTest::newRow("\"=\" third ahead of a good model")
            << QStringList{"Q===", "R09PRA=="} << (QStringList{"@", "@"} + good + QStringList{"@"});
        QTest::newRow("not its own encoding ahead of a good model")
            << QStringList{"QR==", "R09PRA=="} << (QStringList{"A", "A"} + good + QStringList{"A"});
        QTest::newRow("blank models around a good one")
            << QStringList{"", "ICAg", "R09PRA==", "CQ0K"} << (good + QStringList{"GOOD"});
        QTest::newRow("letter-case twins") << QStringList{"R09PRA==", "r09prA==", "QQ=="}
                                           << (good + QStringList{"A", "A", "GOOD"});
    }
    void hostileQueues()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, models);
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 4;
        DemoSite site(options);
        QVERIFY(site.listen());
        QTemporaryDir dir;
        {
            Database db(QStringLiteral("e2e-queue"));
            db.create(dir.filePath(QStringLiteral("h.db3")));
            DbQuery insert(db);
            insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
            for (const QString &text : stored)
                insert.execute({textValue(text)});
        }
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        zorvex.start(QStringLiteral(ZORVEX_EXE),
                     {QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--max-pages"), QString::number(models.size()),
                      QStringLiteral("--site-url"), site.baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 60000));
        const QString out = QString::fromUtf8(zorvex.readAllStandardOutput());
        QCOMPARE(zorvex.exitCode(), 0);
        static const QRegularExpression modelOfPage(QStringLiteral("^第 \\d+ 页  型号：(\\S*)  "),
                                                    QRegularExpression::MultilineOption);
        QStringList handled;
        for (auto it = modelOfPage.globalMatch(out); it.hasNext();)
            handled << it.next().captured(1);
        QCOMPARE(handled, models);
        QVERIFY2(!out.contains(QStringLiteral("/ic/.Html")), qPrintable(out));
    }

    // A page that keeps navigating by itself: only the pages the harvest
    // asked for are handled, the page limit holds, and Stop ends the run
    // at once, also while a renderer hangs in a script.
    void selfNavigatingPage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("maxPages"); // 0: SIGTERM once the page went on by itself
        QTest::newRow("page limit") << "renavigate" << 1;
        QTest::newRow("SIGTERM") << "renavigate" << 0;
        QTest::newRow("SIGTERM while a script loops") << "loop" << 0;
    }
    void selfNavigatingPage()
    {
        QFETCH(QString, kind);
        QFETCH(int, maxPages);
        DemoSite::Options options;
        options.pagesPerModel = 1;
        options.blocksPerPage = 8;
        HostileSite site(options);
        const QString hostile = kind.toUpper();
        site.setHostile(hostile, kind);
        QVERIFY(site.listen());
        QTemporaryDir dir;
        {
            Database db(QStringLiteral("e2e-renavigate"));
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, {hostile, QStringLiteral("LM358")});
        }
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        QStringList arguments{QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--site-url"), site.baseUrl()};
        if (maxPages > 0)
            arguments << QStringLiteral("--max-pages") << QString::number(maxPages);
        int served = 0;
        QElapsedTimer sinceSignal;
        QString outAtSignal;
        QObject::connect(&site, &HostileSite::hostileRequested, [&] {
            // The loop hangs the renderer at its first load; the other page
            // is sent the signal once it has replaced itself twice.
            if (maxPages == 0 && ++served == (kind == QLatin1String("loop") ? 1 : 3) && !sinceSignal.isValid()) {
                outAtSignal = QString::fromUtf8(zorvex.readAllStandardOutput());
                sinceSignal.start();
                ::kill(pid_t(zorvex.processId()), SIGTERM);
            }
        });
        zorvex.start(QStringLiteral(ZORVEX_EXE), arguments);
        QVERIFY(zorvex.waitForStarted());
        // Far above the few seconds a stopped run may take: only a run that
        // outlives its Stop or limit gets here.
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 40000));
        if (sinceSignal.isValid())
            qInfo("exit %lld ms after SIGTERM", sinceSignal.elapsed());
        const QString out = outAtSignal + QString::fromUtf8(zorvex.readAllStandardOutput());
        QCOMPARE(zorvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zorvex.exitCode(), 0);
        const int pages = int(out.count(QStringLiteral("\n第 ")) + (out.startsWith(QStringLiteral("第 ")) ? 1 : 0));
        if (maxPages > 0) {
            QCOMPARE(pages, maxPages);
        } else {
            // The pages in flight at the signal at most: the page being read,
            // and the next one its read may have clicked already.
            const int before = int(outAtSignal.count(QStringLiteral("\n第 ")));
            QVERIFY2(pages <= before + 2, qPrintable(out));
        }
        QVERIFY2(out.contains(QStringLiteral("采集结束")), qPrintable(out));
    }

    // "下一页" links that misbehave, in the real program. One whose click
    // handler navigates to the same page at once: the handler's navigation
    // and the click's may end each other, and neither may cost the page.
    // One that leads to another host: it is not followed, since that host's
    // offers are not this site's stock; Stop comes once the model's first
    // page is handled, when a followed link would be loading already.
    void nextPageLinksThatMisbehave_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("maxPages");    // 0: SIGTERM once the first page is handled
        QTest::addColumn<int>("storedPages"); // of the model's four
        QTest::addColumn<int>("marked");      // queue rows marked at the end
        QTest::newRow("click navigates at once") << "clicknav" << 5 << 4 << 1;
        QTest::newRow("link to another host") << "offhost" << 0 << 1 << 0;
    }
    void nextPageLinksThatMisbehave()
    {
        QFETCH(QString, kind);
        QFETCH(int, maxPages);
        QFETCH(int, storedPages);
        QFETCH(int, marked);
        const QString model = kind.toUpper();
        DemoSite::Options options;
        options.blocksPerPage = 8;
        options.pagesForModel = {{model, 4}};
        HostileSite site(options);
        site.setHostile(model, kind);
        QVERIFY(site.listen());
        QTemporaryDir dir;
        {
            Database db(QStringLiteral("e2e-next-") + kind);
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, {model, QStringLiteral("LM358")});
        }
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        QString out;
        bool signalled = false;
        QObject::connect(&zorvex, &QProcess::readyReadStandardOutput, [&] {
            out += QString::fromUtf8(zorvex.readAllStandardOutput());
            if (maxPages == 0 && !signalled && out.contains(QStringLiteral("第 1 页"))) {
                signalled = true;
                ::kill(pid_t(zorvex.processId()), SIGTERM);
            }
        });
        QStringList arguments{QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--site-url"), site.baseUrl()};
        if (maxPages > 0)
            arguments << QStringLiteral("--max-pages") << QString::number(maxPages);
        zorvex.start(QStringLiteral(ZORVEX_EXE), arguments);
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 60000));
        out += QString::fromUtf8(zorvex.readAllStandardOutput());
        QCOMPARE(zorvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zorvex.exitCode(), 0);
        QVERIFY2(!out.contains(QStringLiteral("未能加载")), qPrintable(out));
        // Every page stored is handled as the model's; with a page limit,
        // the page past the last with results is too.
        const int handled = maxPages > 0 ? maxPages : storedPages;
        for (int page = 1; page <= handled; ++page) {
            const QString line = QStringLiteral("第 %1 页  型号：%2").arg(page).arg(model);
            QVERIFY2(out.contains(line), qPrintable(out));
        }
        QVERIFY2(!out.contains(QStringLiteral("第 %1 页").arg(handled + 1)), qPrintable(out));
        QCOMPARE(site.offHostHits(), 0);
        Database db(QStringLiteral("e2e-next-check-") + kind);
        db.open(dir.filePath(QStringLiteral("h.db3")));
        QSet<QString> users, offers;
        expect(site.site(), model, storedPages, users, offers);
        QCOMPARE(storedValues(db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedValues(db, QStringLiteral("select Username from Hq_Company")), users);
        QCOMPARE(storedCount(db, QStringLiteral("select count(*) from hqmodel where Runed=1")), marked);
    }

    // --max-pages N handles N pages and asks for no further one, and the run
    // ends as soon as nothing is loading. A last page without results still
    // marks its model, so the next run goes on with the next one.
    void headlessRunHandlesExactlyMaxPages()
    {
        DemoSite::Options options;
        options.pagesForModel = {{QStringLiteral("LM2596"), 1}};
        DemoSite site(options);
        QVERIFY(site.listen());
        QTemporaryDir dir;
        {
            Database db(QStringLiteral("e2e-max-pages"));
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, {QStringLiteral("LM2596"), QStringLiteral("NE5532")});
        }
        auto harvest = [&](int pages) {
            QProcess zorvex;
            zorvex.setWorkingDirectory(dir.path());
            zorvex.start(QStringLiteral(ZORVEX_EXE),
                         {QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--max-pages"), QString::number(pages),
                          QStringLiteral("--site-url"), site.baseUrl()});
            if (!zorvex.waitForStarted()
                || !waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 60000)
                || zorvex.exitCode() != 0)
                return QString();
            return QString::fromUtf8(zorvex.readAllStandardOutput());
        };
        QString output = harvest(2);
        QVERIFY2(output.contains(QStringLiteral("第 2 页")) && !output.contains(QStringLiteral("第 3 页")),
                 qPrintable(output));
        QCOMPARE(site.hits(QStringLiteral("LM2596"), 1), 1);
        QCOMPARE(site.hits(QStringLiteral("LM2596"), 2), 1); // its page without results
        QCOMPARE(site.hits(QStringLiteral("NE5532"), 1), 0);

        output = harvest(1);
        QVERIFY2(output.contains(QStringLiteral("第 1 页")) && !output.contains(QStringLiteral("第 2 页")),
                 qPrintable(output));
        QCOMPARE(site.hits(QStringLiteral("LM2596"), 1), 1);
        QCOMPARE(site.hits(QStringLiteral("NE5532"), 1), 1);
        QCOMPARE(site.hits(QStringLiteral("NE5532"), 2), 0);
    }

    void headlessRunExitsOnSigtermWithPageSaved()
    {
        DemoSite site;
        QVERIFY(site.listen());
        QTemporaryDir dir;
        {
            Database db(QStringLiteral("e2e-headless"));
            db.create(dir.filePath(QStringLiteral("h.db3")));
            addModels(db, {QStringLiteral("AD620"), QStringLiteral("LM393")});
        }
        QProcess zorvex;
        zorvex.setWorkingDirectory(dir.path());
        zorvex.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&site, &DemoSite::pageServed, [&zorvex](const QString &, int page) {
            if (page == 2)
                ::kill(pid_t(zorvex.processId()), SIGTERM);
        });
        zorvex.start(QStringLiteral(ZORVEX_EXE), {QStringLiteral("--harvest"), QStringLiteral("--pages-at-once"), QStringLiteral("1"), QStringLiteral("--site-url"),
                                                  site.baseUrl()});
        QVERIFY(zorvex.waitForStarted());
        QVERIFY(waitUntil([&] { return zorvex.state() == QProcess::NotRunning; }, 60000));
        const QString output = QString::fromUtf8(zorvex.readAllStandardOutput());
        QCOMPARE(zorvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(zorvex.exitCode(), 0);
        QVERIFY2(output.contains(QStringLiteral("第 2 页")), qPrintable(output));
        QCOMPARE(site.hits(QStringLiteral("AD620"), 3), 0);

        Database db(QStringLiteral("e2e-headless-check"));
        db.open(dir.filePath(QStringLiteral("h.db3")));
        QSet<QString> users, offers;
        expect(site, QStringLiteral("AD620"), 2, users, offers);
        QCOMPARE(storedValues(db, QString::fromLatin1(storedOffersSql())), offers);
        QCOMPARE(storedValues(db, QStringLiteral("select Username from Hq_Company")), users);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestHarvestEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_harvest_e2e.moc"
