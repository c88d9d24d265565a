#include "pagesatonce.h"

#include <QtTest>

#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <vector>

namespace {

// A harvest against a site on a fake clock. Each page waits `delayMs` for the site (pages wait side by side),
// then needs `workMs` of the program's main thread, where pages take turns. That gives, for 300 ms and 50 ms,
// about 2.9, 5.7, 8.6 and 11.4 pages/s at 1 to 4 pages at once, and with no wait 20 pages/s at any level.
// Both times vary by up to `jitter` either way, drawn from a seeded generator, so every run is the same.
struct SiteModel
{
    qint64 delayMs = 300;
    qint64 workMs = 50;
    double jitter = 0.1;
    quint32 seed = 1;
    qint64 startupMs = 1000; // the engine starting before the first page is asked for
    int slowFirstPages = 0;  // pages at the start whose work falls from four times to the usual (caches warming up)
    bool withResults = true; // the pages show result blocks
};

class SimulatedHarvest
{
public:
    SimulatedHarvest(PagesAtOnceTuner &tuner, const SiteModel &site)
        : m_tuner(tuner)
        , m_site(site)
        , m_random(site.seed)
    {
        m_tuner.restart(0);
        m_now = site.startupMs;
        m_levels.emplace_back(m_now, m_tuner.pagesAtOnce());
        fill();
    }

    // Called after each page the tuner saw, with the time it was handled.
    std::function<void(qint64)> onPage;

    void runUntil(qint64 endMs)
    {
        while (nextEventMs() <= endMs)
            step();
        m_now = std::max(m_now, endMs);
    }
    void runPages(int pages)
    {
        const int until = m_pages + pages;
        while (m_pages < until)
            step();
    }

    SiteModel &site() { return m_site; }
    qint64 now() const { return m_now; }
    int pages() const { return m_pages; }
    qint64 firstPageMs() const { return m_firstPageMs; }
    // The first time the tuner ran `level` pages at once, -1 if never.
    qint64 firstReachedMs(int level) const
    {
        for (const auto &[at, lvl] : m_levels)
            if (lvl >= level)
                return at;
        return -1;
    }
    // How long the tuner kept each level from `fromMs` to `toMs`, index 0 unused.
    std::vector<qint64> timeAtLevels(qint64 fromMs, qint64 toMs) const
    {
        std::vector<qint64> spent(PagesAtOnceTuner::kMostFixed + 1, 0);
        for (std::size_t i = 0; i < m_levels.size(); ++i) {
            const qint64 begin = std::max(m_levels[i].first, fromMs);
            const qint64 end = std::min(i + 1 < m_levels.size() ? m_levels[i + 1].first : toMs, toMs);
            if (end > begin)
                spent[m_levels[i].second] += end - begin;
        }
        return spent;
    }

private:
    static constexpr qint64 kNever = std::numeric_limits<qint64>::max();

    qint64 vary(qint64 ms)
    {
        const double unit = double(m_random()) / 4294967296.0; // [0, 1)
        return qint64(std::llround(double(ms) * (1.0 + m_site.jitter * (2.0 * unit - 1.0))));
    }
    qint64 nextEventMs() const
    {
        const qint64 answer = m_answers.empty() ? kNever : m_answers.top();
        return std::min(answer, m_busyUntilMs);
    }
    void fill()
    {
        while (m_running < m_tuner.pagesAtOnce()) {
            ++m_running;
            m_answers.push(m_now + vary(m_site.delayMs));
        }
    }
    void startWork()
    {
        if (m_busyUntilMs != kNever || m_waiting == 0)
            return;
        --m_waiting;
        const int slowLeft = std::max(m_site.slowFirstPages - m_worksStarted++, 0);
        const qint64 work = m_site.workMs + 3 * m_site.workMs * slowLeft / std::max(m_site.slowFirstPages, 1);
        m_busyUntilMs = m_now + vary(work);
    }
    void step()
    {
        const qint64 answer = m_answers.empty() ? kNever : m_answers.top();
        if (answer <= m_busyUntilMs) {
            m_now = answer;
            m_answers.pop();
            ++m_waiting;
            startWork();
            return;
        }
        m_now = m_busyUntilMs;
        m_busyUntilMs = kNever;
        --m_running;
        ++m_pages;
        if (m_firstPageMs < 0)
            m_firstPageMs = m_now;
        const int before = m_tuner.pagesAtOnce();
        const bool changed = m_tuner.pageHandled(m_now, m_site.withResults);
        QCOMPARE_NE(changed, m_tuner.pagesAtOnce() == before);
        if (onPage)
            onPage(m_now);
        if (m_tuner.pagesAtOnce() != m_levels.back().second)
            m_levels.emplace_back(m_now, m_tuner.pagesAtOnce());
        // Fewer pages at once: the pages still out finish, and only then is a new one asked for.
        fill();
        startWork();
    }

    PagesAtOnceTuner &m_tuner;
    SiteModel m_site;
    std::mt19937 m_random;
    qint64 m_now = 0;
    std::priority_queue<qint64, std::vector<qint64>, std::greater<>> m_answers; // when each page's answer is in
    int m_running = 0;
    int m_waiting = 0;                // answered, waiting for the main thread
    int m_worksStarted = 0;
    qint64 m_busyUntilMs = kNever;    // the main thread's page is done
    int m_pages = 0;
    qint64 m_firstPageMs = -1;
    std::vector<std::pair<qint64, int>> m_levels; // (since, pages at once)
};

} // namespace

// How many harvest pages run at once: the level the tuner finds for sites of different speeds, how it backs
// off when the site refuses, the fixed mode, and the rate shown to the user.
class TestPagesAtOnce : public QObject
{
    Q_OBJECT

private slots:
    void findsItsLevel_data()
    {
        QTest::addColumn<qint64>("delayMs");
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("slowFirstPages");
        QTest::addColumn<int>("settledLowest");
        QTest::addColumn<int>("settledHighest");
        QTest::addColumn<int>("highestEver");
        QTest::addColumn<qint64>("reachesHighestWithinMs"); // of the first page; -1: no bound

        // A far site: every page more brings clearly more, so it climbs to 4 soon after the first page and stays.
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u})
            QTest::addRow("300 ms site, run %u", seed) << qint64(300) << seed << 0 << 4 << 4 << 4 << qint64(2000);
        // No wait at the site: the processor is the bound and a second page brings nothing. A check of the
        // neighbours may try a third page for a window.
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u})
            QTest::addRow("no wait, run %u", seed) << qint64(0) << seed << 0 << 1 << 2 << 3 << qint64(-1);
        // ... also when the first pages are slow and each one after is a little faster: each page more seems to
        // help at first, and it may climb high, but it comes back down and does not stay.
        for (quint32 seed : {1u, 2u, 3u, 4u, 5u})
            QTest::addRow("no wait, slow start, run %u", seed) << qint64(0) << seed << 30 << 1 << 2 << 4 << qint64(-1);
        // 100 ms: three pages fill the processor, a fourth brings nothing.
        for (quint32 seed : {1u, 2u, 3u})
            QTest::addRow("100 ms site, run %u", seed) << qint64(100) << seed << 0 << 3 << 3 << 4 << qint64(-1);
    }

    void findsItsLevel()
    {
        QFETCH(qint64, delayMs);
        QFETCH(quint32, seed);
        QFETCH(int, slowFirstPages);
        QFETCH(int, settledLowest);
        QFETCH(int, settledHighest);
        QFETCH(int, highestEver);
        QFETCH(qint64, reachesHighestWithinMs);

        PagesAtOnceTuner tuner;
        QVERIFY(tuner.isTuned());
        QCOMPARE(tuner.pagesAtOnce(), PagesAtOnceTuner::kFirstTuned);
        SiteModel site;
        site.delayMs = delayMs;
        site.seed = seed;
        site.slowFirstPages = slowFirstPages;
        SimulatedHarvest harvest(tuner, site);
        int highest = 1;
        harvest.onPage = [&](qint64) { highest = std::max(highest, tuner.pagesAtOnce()); };

        // Five minutes: several checks of the neighbours.
        const qint64 runMs = 5 * 60 * 1000;
        harvest.runUntil(runMs);
        QVERIFY(harvest.firstPageMs() > 0);

        if (reachesHighestWithinMs >= 0) {
            const qint64 reached = harvest.firstReachedMs(settledHighest);
            QVERIFY2(reached >= 0 && reached - harvest.firstPageMs() <= reachesHighestWithinMs,
                     qPrintable(QStringLiteral("reached after %1 ms").arg(reached - harvest.firstPageMs())));
        }
        QVERIFY2(highest <= highestEver, qPrintable(QString::number(highest)));
        // It sits within the range: the first climb may overshoot by a page whose gain was noise, which the
        // first check of the neighbours finds out; from then on a check of the neighbours takes a window or two
        // of about a second every half minute.
        const qint64 settleFrom = harvest.firstPageMs() + PagesAtOnceTuner::kProbeEveryMs + 10000;
        const std::vector<qint64> spent = harvest.timeAtLevels(settleFrom, runMs);
        qint64 within = 0;
        for (int level = settledLowest; level <= settledHighest; ++level)
            within += spent[level];
        const qint64 total = runMs - settleFrom;
        QVERIFY2(within * 100 >= total * 90,
                 qPrintable(QStringLiteral("ms at 1..4: %1 %2 %3 %4 of %5")
                                .arg(spent[1]).arg(spent[2]).arg(spent[3]).arg(spent[4]).arg(total)));
    }

    // When the site's pace changes a lot, the tuner tries its neighbours soon, not at its next regular check.
    void followsASiteThatChangesPace_data()
    {
        QTest::addColumn<qint64>("delayBeforeMs");
        QTest::addColumn<qint64>("delayAfterMs");
        QTest::addColumn<int>("settledBefore");
        QTest::addColumn<int>("lowestAfter");
        QTest::addColumn<int>("highestAfter");

        QTest::newRow("site slows down") << qint64(0) << qint64(300) << 1 << 4 << 4;
        QTest::newRow("site speeds up") << qint64(300) << qint64(0) << 4 << 1 << 2;
    }

    void followsASiteThatChangesPace()
    {
        QFETCH(qint64, delayBeforeMs);
        QFETCH(qint64, delayAfterMs);
        QFETCH(int, settledBefore);
        QFETCH(int, lowestAfter);
        QFETCH(int, highestAfter);

        PagesAtOnceTuner tuner;
        SiteModel site;
        site.delayMs = delayBeforeMs;
        SimulatedHarvest harvest(tuner, site);
        // Change the pace 2 s into a stretch at the settled level, long after the first check: the next
        // regular check is then more than 25 s away.
        qint64 levelSinceMs = 0;
        int level = tuner.pagesAtOnce();
        qint64 changedAtMs = -1;
        harvest.onPage = [&](qint64 at) {
            if (tuner.pagesAtOnce() != level) {
                level = tuner.pagesAtOnce();
                levelSinceMs = at;
            } else if (changedAtMs < 0 && at > 40000 && level == settledBefore && at - levelSinceMs >= 2000) {
                harvest.site().delayMs = delayAfterMs;
                changedAtMs = at;
            }
        };
        while (changedAtMs < 0 && harvest.now() < 5 * 60 * 1000)
            harvest.runPages(1);
        QVERIFY(changedAtMs > 0);

        harvest.runUntil(changedAtMs + 5000);
        QVERIFY2(tuner.pagesAtOnce() >= lowestAfter && tuner.pagesAtOnce() <= highestAfter,
                 qPrintable(QString::number(tuner.pagesAtOnce())));
    }

    void refusalTakesOnePageAwayForAMinute()
    {
        PagesAtOnceTuner tuner;
        SimulatedHarvest harvest(tuner, SiteModel{});
        harvest.runUntil(10000);
        QCOMPARE(tuner.pagesAtOnce(), 4);

        const qint64 refusedAt = harvest.now();
        QVERIFY(tuner.refused(refusedAt));
        QCOMPARE(tuner.pagesAtOnce(), 3);
        // A second refusal soon after takes another one away.
        QVERIFY(tuner.refused(refusedAt));
        QCOMPARE(tuner.pagesAtOnce(), 2);

        int highestDuringHold = 0;
        harvest.onPage = [&](qint64 at) {
            if (at < refusedAt + PagesAtOnceTuner::kHoldAfterRefusalMs)
                highestDuringHold = std::max(highestDuringHold, tuner.pagesAtOnce());
        };
        harvest.runUntil(refusedAt + PagesAtOnceTuner::kHoldAfterRefusalMs - 1);
        QCOMPARE(highestDuringHold, 2);
        QCOMPARE(tuner.pagesAtOnce(), 2);
        // Once the hold is over, the pages come back within a few seconds.
        harvest.runUntil(refusedAt + PagesAtOnceTuner::kHoldAfterRefusalMs + 5000);
        QCOMPARE(tuner.pagesAtOnce(), 4);
    }

    // Pages without results are the cheapest there are: however they come, they never add a page. The rate
    // shown to the user still counts them.
    void pagesWithoutResultsAddNoPage()
    {
        PagesAtOnceTuner tuner;
        SiteModel site;
        site.withResults = false;
        SimulatedHarvest harvest(tuner, site);
        int highest = 0;
        harvest.onPage = [&](qint64) { highest = std::max(highest, tuner.pagesAtOnce()); };
        harvest.runUntil(2 * 60 * 1000);
        QCOMPARE(highest, PagesAtOnceTuner::kFirstTuned);
        QVERIFY(tuner.pagesPerSecond(harvest.now()) > 0);
        // Results again: the far site gets its four pages.
        harvest.site().withResults = true;
        harvest.runUntil(harvest.now() + 5000);
        QCOMPARE(tuner.pagesAtOnce(), 4);
    }

    // The pages share the least interval between loads: tuned, the number comes down to what keeps each
    // page's turn within a few seconds and climbs no higher while the interval holds; once it relaxes, the
    // pages come back by measure. A fixed number stays.
    void pagesFollowTheInterval_data()
    {
        QTest::addColumn<qint64>("intervalMs");
        QTest::addColumn<int>("most");
        QTest::newRow("none") << qint64(0) << 4;
        QTest::newRow("1 s") << qint64(1000) << 4;
        QTest::newRow("1.5 s") << qint64(1500) << 3;
        QTest::newRow("2.5 s") << qint64(2500) << 2;
        QTest::newRow("3 s") << qint64(3000) << 1;
        QTest::newRow("eased to 10 s") << qint64(10000) << 1;
    }
    void pagesFollowTheInterval()
    {
        QFETCH(qint64, intervalMs);
        QFETCH(int, most);
        PagesAtOnceTuner tuner;
        SimulatedHarvest harvest(tuner, SiteModel{});
        harvest.runUntil(10000);
        QCOMPARE(tuner.pagesAtOnce(), 4);
        QCOMPARE(tuner.paceChanged(intervalMs), most < 4);
        QCOMPARE(tuner.pagesAtOnce(), most);
        QCOMPARE(tuner.mostTuned(), most);
        QVERIFY(tuner.pagesAtOnce() * intervalMs <= PagesAtOnceTuner::kTurnWithinMs || most == 1);
        int highest = 0;
        harvest.onPage = [&](qint64) { highest = std::max(highest, tuner.pagesAtOnce()); };
        harvest.runUntil(harvest.now() + 2 * 60 * 1000);
        QCOMPARE(highest, most);
        QVERIFY(!tuner.paceChanged(0)); // a bound raised is climbed to by measure
        harvest.runUntil(harvest.now() + PagesAtOnceTuner::kProbeEveryMs + 5000);
        QCOMPARE(tuner.pagesAtOnce(), 4);

        PagesAtOnceTuner fixed(3);
        QVERIFY(!fixed.paceChanged(intervalMs));
        QCOMPARE(fixed.pagesAtOnce(), 3);
    }

    void refusalNeverGoesBelowOne()
    {
        PagesAtOnceTuner tuner;
        QVERIFY(tuner.refused(0));
        QVERIFY(!tuner.refused(0));
        QCOMPARE(tuner.pagesAtOnce(), 1);
        // The hold stands at one page too: no window in the next seconds adds a page.
        qint64 now = 0;
        for (int i = 0; i < 50; ++i)
            QVERIFY(!tuner.pageHandled(now += 100));
        QCOMPARE(tuner.pagesAtOnce(), 1);
    }

    void fixedNeverChanges_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("expected");

        QTest::newRow("one") << 1 << 1;
        QTest::newRow("five") << 5 << 5;
        QTest::newRow("most") << 8 << 8;
        QTest::newRow("nine is clamped") << 9 << 8;
        QTest::newRow("far too many is clamped") << 1000 << 8;
    }

    void fixedNeverChanges()
    {
        QFETCH(int, asked);
        QFETCH(int, expected);

        PagesAtOnceTuner tuner(asked);
        QVERIFY(!tuner.isTuned());
        QCOMPARE(tuner.pagesAtOnce(), expected);
        SimulatedHarvest harvest(tuner, SiteModel{});
        bool changed = false;
        harvest.onPage = [&](qint64 at) {
            if (harvest.pages() % 100 == 0)
                changed = tuner.refused(at) || changed;
        };
        harvest.runUntil(3 * 60 * 1000);
        QVERIFY(!changed);
        QCOMPARE(tuner.pagesAtOnce(), expected);
        // The user still sees the rate.
        QVERIFY(tuner.pagesPerSecond(harvest.now()) > 0);
    }

    void zeroOrLessIsTuned_data()
    {
        QTest::addColumn<int>("asked");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -3;
    }

    void zeroOrLessIsTuned()
    {
        QFETCH(int, asked);
        PagesAtOnceTuner tuner(asked);
        QVERIFY(tuner.isTuned());
        QCOMPARE(tuner.pagesAtOnce(), PagesAtOnceTuner::kFirstTuned);
    }

    // A window open when the harvest paused must not be judged on the pause.
    void restartDropsTheWindowSpanningAPause_data()
    {
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<int>("levelAfterPause");

        QTest::newRow("restarted") << true << 1;
        // The check that the case shows the fault: without the restart the pause reads as a very slow window,
        // and one page at once as clearly worse than two.
        QTest::newRow("not restarted") << false << 2;
    }

    void restartDropsTheWindowSpanningAPause()
    {
        QFETCH(bool, restarted);
        QFETCH(int, levelAfterPause);

        // A page every 50 ms however many run at once: two pages bring nothing, and the tuner comes back to
        // one page to see whether it does as well.
        PagesAtOnceTuner tuner;
        tuner.restart(0);
        qint64 now = 0;
        bool wasTwo = false;
        while (!(wasTwo && tuner.pagesAtOnce() == 1)) {
            wasTwo = wasTwo || tuner.pagesAtOnce() == 2;
            tuner.pageHandled(now += 50);
            QVERIFY(now < 20000);
        }

        // Part of that window, then a pause.
        for (int i = 0; i < 5; ++i)
            QVERIFY(!tuner.pageHandled(now += 50));
        now += 60000;
        if (restarted)
            tuner.restart(now);
        tuner.pageHandled(now += 50);
        tuner.pageHandled(now += 50);
        QCOMPARE(tuner.pagesAtOnce(), levelAfterPause);
    }

    // On a far site (a page every 350 ms per page running) one slow page makes a short window at three pages
    // look no better than two; the climb goes on once a longer window at three has shown the gain.
    void unluckyShortWindowDoesNotEndTheClimb()
    {
        PagesAtOnceTuner tuner;
        tuner.restart(0);
        const qint64 firstPage = 1350;
        QVERIFY(!tuner.pageHandled(firstPage));
        qint64 now = firstPage;
        bool slowPageSent = false;
        while (tuner.pagesAtOnce() < 4 && now < firstPage + 10000) {
            qint64 next = 350 / tuner.pagesAtOnce();
            if (tuner.pagesAtOnce() == 3 && !slowPageSent) {
                next += 150;
                slowPageSent = true;
            }
            const int before = tuner.pagesAtOnce();
            tuner.pageHandled(now += next);
            QVERIFY2(tuner.pagesAtOnce() >= before, qPrintable(QStringLiteral("%1 at %2 ms").arg(tuner.pagesAtOnce()).arg(now)));
        }
        QVERIFY(slowPageSent);
        QCOMPARE(tuner.pagesAtOnce(), 4);
        QVERIFY2(now - firstPage <= 3000, qPrintable(QString::number(now - firstPage)));
    }

    // A climb that windows misled (the first pages of a harvest are slower) comes back down to where a page
    // fewer does as well, even below the level it climbed from.
    void misledClimbComesBackDown()
    {
        PagesAtOnceTuner tuner;
        tuner.restart(0);
        // 10 pages/s for the first 400 ms, 20 from then on, however many pages run at once.
        qint64 now = 0;
        int highest = tuner.pagesAtOnce();
        while (now < 10000) {
            tuner.pageHandled(now += now < 400 ? 100 : 50);
            highest = std::max(highest, tuner.pagesAtOnce());
        }
        // It was misled: it climbed from where it started ...
        QVERIFY(highest > PagesAtOnceTuner::kFirstTuned);
        // ... and came all the way down.
        QCOMPARE(tuner.pagesAtOnce(), 1);
    }

    void pagesPerSecond_data()
    {
        QTest::addColumn<qint64>("everyMs");
        QTest::addColumn<double>("expected");

        QTest::newRow("20 a second") << qint64(50) << 20.0;
        QTest::newRow("10 a second") << qint64(100) << 10.0;
        QTest::newRow("a page every 350 ms") << qint64(350) << 1000.0 / 350.0;
        // Slower than the span looked back on: the last two pages still give the rate.
        QTest::newRow("a page every 8 s") << qint64(8000) << 0.125;
    }

    void pagesPerSecond()
    {
        QFETCH(qint64, everyMs);
        QFETCH(double, expected);

        for (int fixed : {0, 3}) {
            PagesAtOnceTuner tuner(fixed);
            const qint64 start = 123456;
            tuner.restart(start);
            QCOMPARE(tuner.pagesPerSecond(start), 0.0);
            tuner.pageHandled(start + everyMs);
            QCOMPARE(tuner.pagesPerSecond(start + everyMs), 0.0);
            qint64 now = start + everyMs;
            for (int i = 0; i < 300; ++i) {
                tuner.pageHandled(now += everyMs);
                QVERIFY2(qAbs(tuner.pagesPerSecond(now) - expected) < expected * 1e-9,
                         qPrintable(QString::number(tuner.pagesPerSecond(now))));
            }
            // A stall shows as a falling rate.
            const qint64 stalled = now + PagesAtOnceTuner::kRateSpanMs + 10 * everyMs;
            QVERIFY2(tuner.pagesPerSecond(stalled) < expected / 2, qPrintable(QString::number(tuner.pagesPerSecond(stalled))));
            // After a restart nothing before counts.
            tuner.restart(stalled);
            QCOMPARE(tuner.pagesPerSecond(stalled + everyMs), 0.0);
        }
    }

    // The rate the user sees follows a change of pace within a few seconds.
    void pagesPerSecondForgetsOldPages()
    {
        PagesAtOnceTuner tuner(1);
        qint64 now = 0;
        for (int i = 0; i < 100; ++i)
            tuner.pageHandled(now += 50);
        for (int i = 0; i < 20; ++i)
            tuner.pageHandled(now += 500);
        QCOMPARE(tuner.pagesPerSecond(now), 2.0);
    }
};

QTEST_GUILESS_MAIN(TestPagesAtOnce)
#include "tst_pagesatonce.moc"
