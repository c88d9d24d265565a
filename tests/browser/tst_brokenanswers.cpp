#include "webbrowser.h"
#include "renderermemorywatch.h"

#include "../common/brokensite.h"
#include "../common/eventwait.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QtTest>

Q_DECLARE_METATYPE(LoadOutcome::Kind)

namespace {

// Short bounds for the cases: the harvest's own are in HarvestBounds.
constexpr int kTimeLimitMs = 2000;
constexpr qint64 kBudgetBytes = 300LL << 20;

struct Report
{
    QUrl url;
    bool ok = false;
    LoadOutcome outcome;
};

} // namespace

// How loads end against a site that answers badly: each broken answer
// completes as a failed load, within the load's time limit, a renderer
// that grows past its budget is ended and said to be, and a document over
// the size cap is not read.
class TestBrokenAnswers : public QObject
{
    Q_OBJECT

    BrokenSite m_site;
    int m_case = 0;

    QString address(const QByteArray &page) const
    {
        return QStringLiteral("http://site.localhost:%1/c%2/").arg(m_site.port()).arg(m_case)
            + QString::fromLatin1(page);
    }

    static void record(WebBrowser &browser, QList<Report> &reports)
    {
        connect(&browser, &WebBrowser::documentComplete, &browser,
                [&reports](const QUrl &url, bool ok, const LoadOutcome &load) { reports.append({url, ok, load}); });
    }

    static void bound(WebBrowser &browser)
    {
        browser.resize(400, 300);
        browser.setLoadTimeLimitMs(kTimeLimitMs);
        browser.setRendererMemoryBudget(kBudgetBytes);
    }

    // The last page loaded, read with `cap`.
    static std::optional<DomSnapshot> read(WebBrowser &browser, qint64 cap)
    {
        browser.setPageSizeCap(cap);
        std::optional<DomSnapshot> taken;
        QString error;
        bool answered = false;
        browser.takeSnapshot({}, [&](const DomSnapshot &snapshot, const QString &e) {
            taken = snapshot;
            error = e;
            answered = true;
        });
        if (!waitUntil([&] { return answered; }, 30000) || !error.isEmpty())
            return std::nullopt;
        return taken;
    }

private slots:
    void init() { ++m_case; }

    void brokenAnswer_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<LoadOutcome::Kind>("kind");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<bool>("rendererGone");
        QTest::addColumn<bool>("overBudget");

        const auto cut = LoadOutcome::ConnectionError;
        const auto gone = LoadOutcome::OtherError;
        const int limit = kTimeLimitMs;
        QTest::newRow("held unanswered") << QByteArray("hang") << limit << cut << true << false << false;
        QTest::newRow("half sent, connection open") << QByteArray("half-open") << limit << cut << true << false
                                                    << false;
        QTest::newRow("chunks trickled for ever") << QByteArray("trickle") << limit << cut << true << false << false;
        QTest::newRow("half sent, then closed") << QByteArray("half-closed") << limit << cut << false << false
                                                << false;
        QTest::newRow("chunked, closed before the last") << QByteArray("chunks-cut") << limit << cut << false
                                                         << false << false;
        QTest::newRow("chunk size no number") << QByteArray("bad-chunk") << limit << cut << false << false << false;
        QTest::newRow("reset after the headers") << QByteArray("reset") << limit << cut << false << false << false;
        QTest::newRow("reset in the body") << QByteArray("reset-in-body") << limit << cut << false << false << false;
        QTest::newRow("closed without a word") << QByteArray("empty") << limit << cut << false << false << false;
        QTest::newRow("gzip that is none") << QByteArray("bad-gzip") << limit << cut << false << false << false;
        // The script heap's cap (the switch in main()) ends the renderer
        // before its budget does.
        QTest::newRow("script heap without end") << QByteArray("heap-eater") << limit << gone << false << true
                                                 << false;
        QTest::newRow("buffers without end") << QByteArray("buffer-eater") << limit << gone << false << true
                                             << true;
        QTest::newRow("junk of 50 MB") << QByteArray("junk-50mb") << limit << gone << false << true << true;
        // Unpacking takes its time: with time enough, the budget ends it.
        QTest::newRow("gzip bomb") << QByteArray("gzip-bomb") << 60000 << gone << false << true << true;
    }

    void brokenAnswer()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, limitMs);
        QFETCH(LoadOutcome::Kind, kind);
        QFETCH(bool, timedOut);
        QFETCH(bool, rendererGone);
        QFETCH(bool, overBudget);

        WebBrowser browser;
        bound(browser);
        browser.setLoadTimeLimitMs(limitMs);
        QList<Report> reports;
        record(browser, reports);
        browser.navigate(address(page));
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, limitMs + 30000));
        const Report r = reports.first();
        QVERIFY2(!r.ok, qPrintable(r.outcome.errorText));
        QCOMPARE(r.outcome.kind, kind);
        QCOMPARE(r.outcome.timedOut, timedOut);
        QCOMPARE(r.outcome.rendererGone, rendererGone);
        QCOMPARE(r.outcome.overMemoryBudget, overBudget);
        QCOMPARE(r.outcome.requestedUrl, QUrl(address(page)));
        QVERIFY(!r.outcome.errorText.isEmpty());
        if (timedOut)
            QCOMPARE(r.outcome.timeLimitMs, limitMs);
        QCOMPARE(m_site.asked.count(page), 1);

        // Reported once: the engine's own end of the load, or of its
        // renderer, says nothing more, and the browser goes on.
        reports.clear();
        browser.navigate(address("ok"));
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().ok, qPrintable(reports.first().outcome.errorText));
        QCOMPARE(reports.first().url, QUrl(address("ok")));
        QCOMPARE(reports.first().outcome.kind, LoadOutcome::Loaded);
        // A renderer within its budget is left alone.
        QVERIFY(RendererMemoryWatch::residentBytesOf(browser.page()->renderProcessPid()) < kBudgetBytes);
    }

    // A wait for the load's turn under the page interval does not count in its
    // time: the second load waits longer than the limit and still loads.
    void timeLimitLeavesOutTheWaitForTurn()
    {
        WebBrowser browser;
        bound(browser);
        browser.setLoadTimeLimitMs(1000);
        browser.setPageInterval(2500);
        QList<Report> reports;
        record(browser, reports);
        browser.navigate(address("ok"));
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
        browser.navigate(address("ok?again"));
        QVERIFY(waitUntil([&] { return reports.size() == 2; }, 30000));
        QVERIFY(reports.at(1).ok);
        QCOMPARE(reports.at(1).outcome.kind, LoadOutcome::Loaded);
        QVERIFY(!reports.at(1).outcome.timedOut);
    }

    // A whole page over the size cap is read as its size alone: no element,
    // no link, nothing clicked; one under it is read as always, with its size.
    void sizeCap()
    {
        WebBrowser browser;
        bound(browser);
        QList<Report> reports;
        record(browser, reports);
        browser.navigate(address("large-5mb"));
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
        QVERIFY(reports.first().ok);

        const std::optional<DomSnapshot> over = read(browser, 4 << 20);
        QVERIFY(over);
        QVERIFY(over->overSizeCap());
        QVERIFY(over->bodyBytes() > (5 << 20));
        QCOMPARE(over->size(), 0);
        QVERIFY(over->links().isEmpty());
        QCOMPARE(over->followedLink(), -1);

        const std::optional<DomSnapshot> under = read(browser, 8 << 20);
        QVERIFY(under);
        QVERIFY(!under->overSizeCap());
        QCOMPARE(under->bodyBytes(), over->bodyBytes());
        QVERIFY(under->size() > 5000);
    }
};

int main(int argc, char **argv)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --js-flags=--max-old-space-size=192");
    QApplication app(argc, argv);
    TestBrokenAnswers test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_brokenanswers.moc"
