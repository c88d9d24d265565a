#include "base64.h"
#include "batchsaver.h"
#include "database.h"
#include "fakeharvestbrowser.h"
#include "gbktext.h"
#include "harvestcontroller.h"
#include "harvestpool.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Fake browsers, one a page, kept for the test to drive.
class FakeBrowsers : public HarvestBrowserFactory
{
public:
    std::vector<FakeBrowser *> made;

    std::unique_ptr<HarvestBrowser> make(int index) override
    {
        auto browser = std::make_unique<FakeBrowser>();
        if (size_t(index) >= made.size())
            made.resize(size_t(index) + 1, nullptr);
        made[size_t(index)] = browser.get();
        return browser;
    }
};

} // namespace

// The harvest over several pages at once, each page a fake browser: which
// page holds which model, the pages holding while one asks a refusing site
// alone, pages taken away, and the page limit over them all.
class TestHarvestPool : public QObject
{
    Q_OBJECT

    static inline const QString kSite = QStringLiteral("http://hqew.localhost:1");

    QTemporaryDir m_dir;
    int m_run = 0;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<DbQuery> m_scratch;
    std::unique_ptr<BatchSaver> m_saver;
    CompanyBatch m_companies;
    StockBatch m_stocks;
    FakeBrowsers m_browsers;
    std::unique_ptr<HarvestPool> m_pool;
    QStringList m_errors;

    static QString address(const QString &model)
    {
        return HarvestController::modelPageAddress(kSite, Gbk::fromUnicode(model));
    }

    FakeBrowser &browser(int page) { return *m_browsers.made.at(size_t(page)); }

    // The page's last navigation completes as `outcome` says (a plain
    // page by default) and, when it came, is read as `snapshot`.
    void serve(int page, const DomSnapshot &snapshot)
    {
        FakeBrowser &b = browser(page);
        b.outcome = LoadOutcome();
        b.complete(QUrl(b.navigations.last()), true);
        b.answer(snapshot);
    }

    QString modelOf(int page) { return Gbk::toUnicode(m_pool->page(page).currentModel()); }

    int marked()
    {
        DbQuery q(*m_db);
        q.setStatement(QStringLiteral("select count(*) from hqmodel where Runed=1"));
        q.open();
        return q.value(0).toInt();
    }

private slots:
    void init()
    {
        m_pool.reset();
        m_saver.reset();
        m_scratch.reset();
        m_browsers.made.clear();
        m_companies.clear();
        m_stocks.clear();
        m_errors.clear();
        m_db = std::make_unique<Database>(QStringLiteral("pool%1").arg(++m_run));
        m_db->create(m_dir.filePath(QStringLiteral("h%1.db3").arg(m_run)));
        m_scratch = std::make_unique<DbQuery>(*m_db);
        m_saver = std::make_unique<BatchSaver>(*m_db, *m_scratch, [] { return QByteArray("'"); });
        DbQuery insert(*m_db);
        insert.setStatement(QStringLiteral("insert into hqmodel(Pmodel, Runed) values(?, 0)"));
        for (const char *m : {"LM358", "NE555", "TL431", "LM317"})
            insert.execute({QString::fromLatin1(Base64::encode(m))});
        m_pool = std::make_unique<HarvestPool>(HarvestPool::Shared{m_db.get(), m_scratch.get(), m_saver.get(), kSite},
                                               m_browsers, m_companies, m_stocks);
        m_pool->setErrorReporter([this](const QString &e) { m_errors << e; });
    }
    void cleanup()
    {
        m_pool.reset();
        QCOMPARE(m_errors, QStringList());
    }

    // Each page takes a model of its own and follows that model's pages;
    // a model done, its page takes the next one nobody holds.
    void eachPageItsOwnModel()
    {
        m_pool->setPagesAtOnce(3);
        QVERIFY(m_pool->start());
        QCOMPARE(m_pool->pageCount(), 3);
        QCOMPARE(m_browsers.made.size(), size_t(3));
        QCOMPARE(browser(0).navigations, QStringList{address("LM358")});
        QCOMPARE(browser(1).navigations, QStringList{address("NE555")});
        QCOMPARE(browser(2).navigations, QStringList{address("TL431")});
        QCOMPARE(m_pool->modelsInProgress(), (QList<QByteArray>{"LM358", "NE555", "TL431"}));

        QSignalSpy handled(m_pool.get(), &HarvestPool::pageHandled);
        serve(1, PageBuilder().block("alpha", "NE555").link("下一页", "下一页").build("n1"));
        QCOMPARE(browser(1).clicks.size(), 1);
        // A page's report tells the harvest around it.
        const PageReport report = handled.last().at(0).value<PageReport>();
        QCOMPARE(report.modelsUnderWay, 3);
        QCOMPARE(report.pagesAtOnce, 3);
        serve(0, PageBuilder().build());
        QCOMPARE(marked(), 1);
        QCOMPARE(browser(0).navigations.last(), address("LM317"));
        QCOMPARE(modelOf(1), QStringLiteral("NE555"));
    }

    // The site refuses one page: every other page holds (it finishes what it
    // has, then loads nothing), the refused page alone asks again, and the
    // others go on once the site has answered it. Only the asking page's
    // waits are told.
    void refusedPageAsksAlone()
    {
        m_pool->setPagesAtOnce(2);
        QVERIFY(m_pool->start());
        QSignalSpy paused(m_pool.get(), &HarvestPool::paused);
        QSignalSpy resumed(m_pool.get(), &HarvestPool::resumed);
        LoadOutcome refused;
        refused.kind = LoadOutcome::HttpError;
        refused.httpStatus = 429;
        refused.requestedUrl = QUrl(address("NE555"));
        refused.finalUrl = refused.requestedUrl;
        browser(1).outcome = refused;
        browser(1).complete(refused.finalUrl, false);
        browser(1).answerCheck(429, "30"); // the wait the site names
        QCOMPARE(paused.count(), 1);
        QVERIFY(m_pool->isPaused());
        QCOMPARE(m_pool->pause()->waitMs, 30000);
        QVERIFY(m_pool->page(0).isHeld());
        QVERIFY(!m_pool->page(1).isHeld());

        // The held page's own page comes and is saved; its next model waits.
        serve(0, PageBuilder().build());
        QCOMPARE(marked(), 1);
        QCOMPARE(browser(0).navigations, QStringList{address("LM358")});
        // Refused too while held: asks with the others once the site answers.
        QCOMPARE(paused.count(), 1);

        // Start asks the refused page again at once; the site answers.
        m_pool->start();
        QCOMPARE(browser(1).headerChecks.size(), 2);
        QVERIFY(browser(0).headerChecks.isEmpty());
        browser(1).answerCheck(200);
        QCOMPARE(browser(1).navigations.last(), address("NE555"));
        QCOMPARE(resumed.count(), 0);
        serve(1, PageBuilder().block("beta", "NE555").build());
        QCOMPARE(resumed.count(), 1);
        QVERIFY(!m_pool->isPaused());
        QVERIFY(!m_pool->page(0).isHeld());
        QCOMPARE(browser(0).navigations.last(), address("TL431"));
    }

    // Taken away, a page first finishes its model, then leaves; the others
    // go on, and a page added later takes a model nobody holds.
    void pageTakenAwayFinishesItsModel()
    {
        m_pool->setPagesAtOnce(2);
        QVERIFY(m_pool->start());
        QSignalSpy changed(m_pool.get(), &HarvestPool::pagesChanged);
        m_pool->setPagesAtOnce(1);
        QCOMPARE(m_pool->page(1).isRetiring(), true);
        serve(1, PageBuilder().block("alpha", "NE555").link("下一页", "下一页").build("n1"));
        QCOMPARE(browser(1).clicks.size(), 1); // its model goes on to its end
        QVERIFY(!m_pool->page(1).isStopped());
        browser(1).complete(QUrl(address("NE555") + "?p=2"), true);
        browser(1).answer(PageBuilder().build("n2"));
        QVERIFY(m_pool->page(1).isStopped());
        QCOMPARE(m_pool->modelsInProgress(), QList<QByteArray>{"LM358"});
        QCOMPARE(marked(), 1);
        QVERIFY(!changed.isEmpty());
        serve(0, PageBuilder().build());
        QCOMPARE(browser(0).navigations.last(), address("TL431"));
        m_pool->setPagesAtOnce(2);
        QCOMPARE(browser(1).navigations.last(), address("LM317"));
    }

    // Tuned, the number of pages follows the least interval they share:
    // at 3 s one page is all it keeps (the second finishes its model), and
    // a shorter interval adds none by itself. A fixed number stays as set.
    void tunedPagesFollowTheInterval()
    {
        m_pool->setPagesAtOnce(0);
        QVERIFY(m_pool->start());
        QCOMPARE(m_pool->pagesAtOnce(), PagesAtOnceTuner::kFirstTuned);
        m_pool->setPageInterval(3000);
        QCOMPARE(m_pool->pagesAtOnce(), 1);
        QVERIFY(m_pool->page(1).isRetiring());
        m_pool->setPageInterval(0);
        QCOMPARE(m_pool->pagesAtOnce(), 1);

        m_pool->setPagesAtOnce(4);
        m_pool->setPageInterval(3000);
        QCOMPARE(m_pool->pagesAtOnce(), 4);
        QVERIFY(!m_pool->page(1).isRetiring());
    }

    // The page limit is the pages' together: the page that reaches it stops
    // the harvest, and the pages of the others still loading are dropped
    // unread.
    void pageLimitIsTheirsTogether()
    {
        m_pool->setPagesAtOnce(3);
        m_pool->setPageLimit(2);
        QSignalSpy handled(m_pool.get(), &HarvestPool::pageHandled);
        QSignalSpy pressed(m_pool.get(), &HarvestPool::startButtonPressed);
        QVERIFY(m_pool->start());
        serve(2, PageBuilder().block("alpha", "TL431").link("下一页", "下一页").build("t1"));
        serve(0, PageBuilder().block("beta", "LM358").link("下一页", "下一页").build("l1"));
        QCOMPARE(handled.count(), 2);
        QVERIFY(m_pool->isStopped());
        QCOMPARE(pressed.last().at(0).toBool(), false);
        // The last page asks for nothing further.
        QVERIFY(browser(0).clicks.isEmpty());
        browser(1).complete(QUrl(address("NE555")), true);
        QVERIFY(browser(1).pendingReads.isEmpty());
        QCOMPARE(handled.count(), 2);
        QVERIFY(!m_pool->isAwaitingPage() && !m_pool->isReadingPage());
    }
};

QTEST_GUILESS_MAIN(TestHarvestPool)

#include "tst_harvestpool.moc"
