#include "harvestwords.h"
#include "pageverdict.h"

#include <QtTest>

Q_DECLARE_METATYPE(PageVerdict::Kind)
Q_DECLARE_METATYPE(SiteRefusal::Kind)

namespace {

const QString kHost = QStringLiteral("hqew.localhost");
const QString kPage = QStringLiteral("http://hqew.localhost/ic/LM358.Html");
const QString kNext = QStringLiteral("http://hqew.localhost/ic/LM358_2.Html");

PageFetch fetched(LoadOutcome::Kind kind, bool ok, int status = 0, const QString &requested = kPage,
                  const QString &final = QString())
{
    LoadOutcome load;
    load.kind = kind;
    load.httpStatus = status;
    load.requestedUrl = QUrl(requested);
    load.finalUrl = QUrl(final.isEmpty() ? requested : final);
    return PageFetch::completed(load.finalUrl, ok, load);
}

PageContext context(bool firstPage = true)
{
    PageContext c;
    c.siteHost = kHost;
    c.firstPage = firstPage;
    return c;
}

} // namespace

// The one judge of a fetched page: what each answer of the site means to
// the harvest.
class TestPageVerdict : public QObject
{
    Q_OBJECT

private slots:
    // Every status of 400 or more by what it says: not there (the chain
    // ends as on a page without results), not now (wait and ask again),
    // not this visitor (wait; a person may have to pass a check).
    void statuses_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<PageVerdict::Kind>("kind");
        QTest::addColumn<bool>("mayWantVerification");
        QTest::newRow("404") << 404 << PageVerdict::Gone << false;
        QTest::newRow("410") << 410 << PageVerdict::Gone << false;
        QTest::newRow("401") << 401 << PageVerdict::Blocked << true;
        QTest::newRow("403") << 403 << PageVerdict::Blocked << true;
        QTest::newRow("407") << 407 << PageVerdict::Blocked << true;
        for (int status : {408, 425, 429, 500, 502, 503, 504, 522, 524})
            QTest::newRow(qPrintable(QString::number(status))) << status << PageVerdict::NotNow << false;
        // Statuses that say nothing the harvest could act on are waited on,
        // as a refusal always was.
        QTest::newRow("400") << 400 << PageVerdict::NotNow << false;
        QTest::newRow("451") << 451 << PageVerdict::NotNow << false;
    }
    void statuses()
    {
        QFETCH(int, status);
        QFETCH(PageVerdict::Kind, kind);
        QFETCH(bool, mayWantVerification);
        // Whatever the engine shows for it, its body or its own page, and on
        // a model's first page as on a later one.
        for (bool ok : {false, true}) {
            for (bool firstPage : {true, false}) {
                const PageVerdict v = PageClassifier::classify(fetched(LoadOutcome::HttpError, ok, status), context(firstPage));
                QCOMPARE(v.kind, kind);
                QCOMPARE(v.endsModel(), kind == PageVerdict::Gone);
                QVERIFY(!(v.endsModel() && v.isRefusal()));
                if (v.isRefusal()) {
                    QCOMPARE(v.refusal.kind, SiteRefusal::HttpStatus);
                    QCOMPARE(v.refusal.status, status);
                    QCOMPARE(v.refusal.address, QUrl(kPage));
                    QCOMPARE(v.refusal.mayWantVerification(), mayWantVerification);
                }
            }
        }
    }

    // A document came: it is read, and its blocks decide.
    void documents_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("final");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<PageVerdict::Kind>("kind");
        QTest::addColumn<QString>("shown"); // for a refusal, where the site's answer ended
        QTest::newRow("results") << kPage << kPage << 3 << PageVerdict::Results << QString();
        QTest::newRow("no results") << kPage << kPage << 0 << PageVerdict::NoResults << QString();
        QTest::newRow("moved to https and www, no results")
            << kPage << QStringLiteral("https://www.hqew.localhost/ic/LM358.Html") << 0 << PageVerdict::NoResults
            << QString();
        QTest::newRow("sent to a check on the site")
            << kPage << QStringLiteral("http://hqew.localhost/verify?from=x") << 0 << PageVerdict::Blocked
            << QStringLiteral("http://hqew.localhost/verify?from=x");
        QTest::newRow("sent to another host") << kPage << QStringLiteral("http://login.example.localhost/") << 0
                                              << PageVerdict::Blocked << QStringLiteral("http://login.example.localhost/");
        QTest::newRow("sent elsewhere, with results")
            << kPage << QStringLiteral("http://hqew.localhost/ic/lm358-new.Html") << 2 << PageVerdict::Results
            << QString();
    }
    void documents()
    {
        QFETCH(QString, requested);
        QFETCH(QString, final);
        QFETCH(int, blocks);
        QFETCH(PageVerdict::Kind, kind);
        QFETCH(QString, shown);
        const PageFetch fetch = fetched(LoadOutcome::Loaded, true, 200, requested, final);
        QCOMPARE(PageClassifier::classify(fetch, context()).kind, PageVerdict::Read);
        const PageVerdict v = PageClassifier::classify(fetch, context(), blocks);
        QCOMPARE(v.kind, kind);
        QCOMPARE(v.blocks, kind == PageVerdict::Results ? blocks : 0);
        QCOMPARE(v.siteAnswered(), !v.isRefusal());
        if (v.isRefusal()) {
            QCOMPARE(v.refusal.kind, SiteRefusal::Redirected);
            QCOMPARE(v.refusal.address, QUrl(requested));
            QCOMPARE(v.refusal.shownUrl, QUrl(shown));
            QVERIFY(HarvestWords::refusalReason(v.refusal).startsWith(QStringLiteral("网站要求验证（页面被转到 ")));
            QVERIFY(v.refusal.mayWantVerification());
        }
    }

    // Loads that brought no document of the address.
    void failedLoads_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("engineText");
        QTest::addColumn<bool>("rendererGone");
        QTest::addColumn<bool>("firstPage");
        QTest::addColumn<int>("askedAgain");
        QTest::addColumn<int>("loadedAgain");
        QTest::addColumn<PageVerdict::Kind>("verdict");
        QTest::addColumn<QString>("reason");
        const int connection = LoadOutcome::ConnectionError, aborted = LoadOutcome::Aborted,
                  other = LoadOutcome::OtherError;
        QTest::newRow("dropped") << connection << "net::ERR_CONNECTION_RESET" << false << false << 0 << 0
                                 << PageVerdict::NotNow << "无法连接网站（连接被断开）";
        QTest::newRow("refused") << connection << "net::ERR_CONNECTION_REFUSED" << false << true << 0 << 0
                                 << PageVerdict::NotNow << "无法连接网站（连接被拒绝）";
        QTest::newRow("timed out") << connection << "net::ERR_TIMED_OUT" << false << true << 0 << 0
                                   << PageVerdict::NotNow << "无法连接网站（连接超时）";
        // A download, or a page whose script ended the click's navigation:
        // a "下一页" is asked for again a few times, a first page is not.
        QTest::newRow("download, first page") << aborted << "" << false << true << 0 << 0 << PageVerdict::NoResults
                                              << "";
        QTest::newRow("download, 下一页") << aborted << "" << false << false << 0 << 0 << PageVerdict::AskAgain
                                         << "";
        QTest::newRow("download, 下一页 asked again")
            << aborted << "" << false << false << PageClassifier::kAskAgainAfterAbort - 1 << 0
            << PageVerdict::AskAgain << "";
        QTest::newRow("download, 下一页 asked enough")
            << aborted << "" << false << false << PageClassifier::kAskAgainAfterAbort << 0 << PageVerdict::NoResults
            << "";
        QTest::newRow("certificate") << other << "net::ERR_CERT_INVALID" << false << true << 0 << 0
                                     << PageVerdict::NoResults << "";
        // A renderer that ended is a failed load: loaded again, never a page
        // without results, until it is plain that the page itself takes
        // every renderer down.
        QTest::newRow("renderer gone, first page") << other << "" << true << true << 0 << 0
                                                   << PageVerdict::LoadAgain << "";
        QTest::newRow("renderer gone, 下一页") << other << "" << true << false << 0 << 0 << PageVerdict::LoadAgain
                                              << "";
        QTest::newRow("renderer gone again")
            << other << "" << true << false << 0 << PageClassifier::kLoadAgainAfterRendererGone - 1
            << PageVerdict::LoadAgain << "";
        QTest::newRow("renderer gone every time")
            << other << "" << true << false << 0 << PageClassifier::kLoadAgainAfterRendererGone
            << PageVerdict::GiveUp << "";
        // Answers that broke off: the engine may show what came of them.
        QTest::newRow("cut short") << connection << "net::ERR_CONTENT_LENGTH_MISMATCH" << false << true << 0 << 0
                                   << PageVerdict::NotNow << "无法连接网站（回应不完整）";
        QTest::newRow("last chunk missing") << connection << "net::ERR_INCOMPLETE_CHUNKED_ENCODING" << false
                                            << false << 0 << 0 << PageVerdict::NotNow
                                            << "无法连接网站（回应不完整）";
        QTest::newRow("packed wrongly") << connection << "net::ERR_CONTENT_DECODING_FAILED" << false << true << 0
                                        << 0 << PageVerdict::NotNow << "无法连接网站（回应无法解压）";
        QTest::newRow("closed without a word") << connection << "net::ERR_EMPTY_RESPONSE" << false << true << 0
                                               << 0 << PageVerdict::NotNow << "无法连接网站（连接被断开）";
    }
    void failedLoads()
    {
        QFETCH(int, kind);
        QFETCH(QString, engineText);
        QFETCH(bool, rendererGone);
        QFETCH(bool, firstPage);
        QFETCH(int, askedAgain);
        QFETCH(int, loadedAgain);
        QFETCH(PageVerdict::Kind, verdict);
        QFETCH(QString, reason);
        PageFetch fetch = fetched(LoadOutcome::Kind(kind), false, 0, firstPage ? kPage : kNext);
        fetch.load.errorText = engineText;
        fetch.load.rendererGone = rendererGone;
        PageContext c = context(firstPage);
        c.askedAgain = askedAgain;
        c.loadedAgain = loadedAgain;
        const PageVerdict v = PageClassifier::classify(fetch, c);
        QCOMPARE(v.kind, verdict);
        if (v.kind == PageVerdict::NoResults)
            QVERIFY(!v.documentShown && !v.siteAnswered());
        if (v.isRefusal()) {
            QCOMPARE(v.refusal.kind, SiteRefusal::Unreachable);
            QCOMPARE(HarvestWords::refusalReason(v.refusal), reason);
        }
    }

    // The bounds on a page: a load past its time limit and a body over the
    // size cap are failed loads, asked again after a wait and never pages
    // without results, whatever the engine showed; a renderer ended over its
    // budget is loaded again in a new one, and its model given up, with the
    // reason, once every renderer went that way.
    void boundedLoads_data()
    {
        QTest::addColumn<QString>("bound");
        QTest::addColumn<int>("loadedAgain");
        QTest::addColumn<PageVerdict::Kind>("verdict");
        QTest::addColumn<QString>("reason"); // of a refusal, or the give-up's
        QTest::newRow("timed out") << "time" << 0 << PageVerdict::NotNow
                                   << "无法连接网站（页面没有在 15 秒内加载完成）";
        QTest::newRow("too large") << "size" << 0 << PageVerdict::NotNow
                                   << "网站的回应无法使用（页面超过 4 MB（实际 50 MB），没有读取）";
        QTest::newRow("over budget") << "memory" << 0 << PageVerdict::LoadAgain << "";
        QTest::newRow("over budget again") << "memory" << PageClassifier::kLoadAgainAfterRendererGone - 1
                                           << PageVerdict::LoadAgain << "";
        QTest::newRow("over budget every time")
            << "memory" << PageClassifier::kLoadAgainAfterRendererGone << PageVerdict::GiveUp
            << "页面在 4 个渲染进程中都超出了内存限额，已记为采集过，转到下一个型号";
        QTest::newRow("renderer gone every time")
            << "renderer" << PageClassifier::kLoadAgainAfterRendererGone << PageVerdict::GiveUp
            << "页面的渲染进程 4 次意外结束，已记为采集过，转到下一个型号";
    }
    void boundedLoads()
    {
        QFETCH(QString, bound);
        QFETCH(int, loadedAgain);
        QFETCH(PageVerdict::Kind, verdict);
        QFETCH(QString, reason);
        for (const bool firstPage : {true, false}) {
            const QString address = firstPage ? kPage : kNext;
            PageFetch fetch;
            std::optional<int> blocks;
            if (bound == QLatin1String("time")) {
                // The engine shows what arrived of the document.
                fetch = fetched(LoadOutcome::ConnectionError, true, 0, address);
                fetch.load.timedOut = true;
                fetch.load.timeLimitMs = 15000;
                fetch.load.errorText = QStringLiteral("页面没有在 15 秒内加载完成，已停止加载");
            } else if (bound == QLatin1String("size")) {
                fetch = fetched(LoadOutcome::Loaded, true, 200, address);
                fetch.read = true;
                fetch.page = DomSnapshot::fromJson("{\"url\":\"" + address.toUtf8() + "\",\"o\":1,\"b\":52428800}");
                blocks = 0; // nothing of it was parsed
            } else {
                fetch = fetched(LoadOutcome::OtherError, false, 0, address);
                fetch.load.rendererGone = true;
                fetch.load.overMemoryBudget = bound == QLatin1String("memory");
            }
            PageContext c = context(firstPage);
            c.loadedAgain = loadedAgain;
            const PageVerdict v = PageClassifier::classify(fetch, c, blocks);
            QCOMPARE(v.kind, verdict);
            QVERIFY(!v.endsModel());
            QVERIFY(!v.siteAnswered());
            if (v.isRefusal()) {
                QCOMPARE(v.refusal.address, QUrl(address));
                QCOMPARE(HarvestWords::refusalReason(v.refusal), reason);
                // Read, or before: the same verdict.
                if (blocks)
                    QCOMPARE(PageClassifier::classify(fetch, c).kind, verdict);
            }
            if (v.kind == PageVerdict::GiveUp) {
                QCOMPARE(HarvestWords::givenUpReason(v.giveUp), reason);
                QCOMPARE(HarvestWords::givenUpNotice("LM358", v.giveUp),
                         QStringLiteral("放弃型号：LM358（%1），转到下一个型号").arg(reason.section(QStringLiteral("，"), 0, 0)));
            }
        }
    }

    // While the harvest waits for the site, a load that fails is one more
    // refusal, and a page still without results keeps a suspicion; a page
    // the site does not have, or a renderer gone, is what it is.
    void whileWaiting()
    {
        PageContext c = context();
        SiteRefusal suspected;
        suspected.kind = SiteRefusal::Suspected;
        suspected.detail = QStringLiteral("x");
        c.pause = suspected;
        PageVerdict v = PageClassifier::classify(fetched(LoadOutcome::Aborted, false), c);
        QCOMPARE(v.kind, PageVerdict::NotNow);
        QCOMPARE(v.refusal.kind, SiteRefusal::Unreachable);
        v = PageClassifier::classify(fetched(LoadOutcome::Loaded, true), c, 0);
        QCOMPARE(v.kind, PageVerdict::Blocked);
        QCOMPARE(v.refusal.kind, SiteRefusal::Suspected);
        QCOMPARE(v.refusal.detail, QStringLiteral("x"));
        QCOMPARE(v.refusal.address, QUrl(kPage));
        QCOMPARE(PageClassifier::classify(fetched(LoadOutcome::Loaded, true), c, 4).kind, PageVerdict::Results);
        QCOMPARE(PageClassifier::classify(fetched(LoadOutcome::HttpError, true, 404), c).kind, PageVerdict::Gone);
        PageFetch gone = fetched(LoadOutcome::OtherError, false);
        gone.load.rendererGone = true;
        QCOMPARE(PageClassifier::classify(gone, c).kind, PageVerdict::LoadAgain);
    }

    // A "下一页" that ends on another host is not this site's stock; a first
    // page sent there is read, and told as a redirect when it has no results.
    void offTheSite()
    {
        const QString away = QStringLiteral("http://other.localhost/ic/LM358_2.Html");
        QCOMPARE(PageClassifier::classify(fetched(LoadOutcome::Loaded, true, 200, kNext, away), context(false)).kind,
                 PageVerdict::LeftSite);
        QCOMPARE(PageClassifier::classify(fetched(LoadOutcome::Aborted, false, 0, away), context(false)).kind,
                 PageVerdict::LeftSite);
        const PageFetch first = fetched(LoadOutcome::Loaded, true, 200, kPage, away);
        QCOMPARE(PageClassifier::classify(first, context(true)).kind, PageVerdict::Read);
        QCOMPARE(PageClassifier::classify(first, context(true), 0).kind, PageVerdict::Blocked);
    }

    // The light request that asks a refusing site again: the page itself is
    // loaded once the site answers, or says it has no such page.
    void askingAgain_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("stillRefused");
        QTest::addColumn<SiteRefusal::Kind>("kind");
        QTest::addColumn<qint64>("waitMs"); // -1: none named
        QTest::newRow("answers") << true << 200 << QByteArray() << QString() << false << SiteRefusal::HttpStatus
                                 << qint64(-1);
        QTest::newRow("no such page") << true << 404 << QByteArray() << QString() << false << SiteRefusal::HttpStatus
                                      << qint64(-1);
        QTest::newRow("still 503, names its wait")
            << true << 503 << QByteArray("7") << QString() << true << SiteRefusal::HttpStatus << qint64(7000);
        QTest::newRow("now 403") << true << 403 << QByteArray() << QString() << true << SiteRefusal::HttpStatus
                                 << qint64(-1);
        QTest::newRow("sends to a check") << true << 302 << QByteArray() << QStringLiteral("http://hqew.localhost/verify")
                                          << true << SiteRefusal::Redirected << qint64(-1);
        QTest::newRow("sends to the same page on https")
            << true << 301 << QByteArray() << QStringLiteral("https://hqew.localhost/ic/LM358.Html") << false
            << SiteRefusal::HttpStatus << qint64(-1);
        QTest::newRow("no answer") << false << 0 << QByteArray() << QString() << true << SiteRefusal::Unreachable
                                   << qint64(-1);
    }
    void askingAgain()
    {
        QFETCH(bool, answered);
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QString, location);
        QFETCH(bool, stillRefused);
        QFETCH(SiteRefusal::Kind, kind);
        QFETCH(qint64, waitMs);
        SiteRefusal refused;
        refused.kind = SiteRefusal::HttpStatus;
        refused.status = 429;
        refused.retryAfterMs = 30000;
        refused.address = QUrl(kPage);
        HeaderCheckAnswer answer;
        answer.answered = answered;
        answer.status = status;
        answer.retryAfter = retryAfter;
        answer.location = QUrl(location);
        answer.errorText = answered ? QString() : QStringLiteral("Connection refused");
        const std::optional<SiteRefusal> still = PageClassifier::stillRefused(answer, refused);
        QCOMPARE(still.has_value(), stillRefused);
        if (!still)
            return;
        QCOMPARE(still->kind, kind);
        QCOMPARE(still->address, QUrl(kPage));
        QCOMPARE(still->retryAfterMs.value_or(-1), waitMs);
        if (kind == SiteRefusal::HttpStatus)
            QCOMPARE(still->status, status);
        if (kind == SiteRefusal::Redirected)
            QCOMPARE(still->shownUrl, QUrl(location));
    }

    // With the text of the site's own page without results named, a page
    // without results that lacks it is a soft block or a check, at once and
    // whatever the store holds; one that has it is a model without results,
    // and ends a wait on a suspicion.
    void noResultsText_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("bodyText"); // null: the page's text was not captured
        QTest::addColumn<int>("blocks");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<PageVerdict::Kind>("kind");
        const QString own = QStringLiteral("没有找到相关库存");
        const QString page = QStringLiteral("LM358的现货库存\n没有找到相关库存，请更换型号");
        const QString soft = QStringLiteral("LM358的现货库存");
        QTest::newRow("the site's own page") << own << page << 0 << false << PageVerdict::NoResults;
        QTest::newRow("without it") << own << soft << 0 << false << PageVerdict::Blocked;
        QTest::newRow("results, without it") << own << soft << 5 << false << PageVerdict::Results;
        QTest::newRow("no setting") << QString() << soft << 0 << false << PageVerdict::NoResults;
        QTest::newRow("text not read") << own << QString() << 0 << false << PageVerdict::NoResults;
        QTest::newRow("the site's own page, waiting") << own << page << 0 << true << PageVerdict::NoResults;
        QTest::newRow("without it, waiting") << own << soft << 0 << true << PageVerdict::Blocked;
    }

    void noResultsText()
    {
        QFETCH(QString, setting);
        QFETCH(QString, bodyText);
        QFETCH(int, blocks);
        QFETCH(bool, waiting);
        QFETCH(PageVerdict::Kind, kind);
        PageFetch fetch = fetched(LoadOutcome::Loaded, true);
        fetch.read = true;
        const QByteArray text = bodyText.isNull() ? QByteArray("null") : "\"" + bodyText.toUtf8() + "\"";
        fetch.page = DomSnapshot::fromJson("{\"token\":\"t\",\"s\":[\"HTML\",\"\",\"BODY\"],"
                                           "\"e\":[0,1,1,null,2,null,null,2,1,1,null,2,"
                                           + text + ",null],\"l\":[],\"h\":[],\"f\":-1,\"url\":\""
                                           + kPage.toUtf8() + "\"}");
        PageContext c = context();
        c.noResultsText = setting;
        if (waiting) {
            SiteRefusal suspected;
            suspected.kind = SiteRefusal::Suspected;
            c.pause = suspected;
        }
        const PageVerdict v = PageClassifier::classify(fetch, c, blocks);
        QCOMPARE(v.kind, kind);
        QCOMPARE(v.siteAnswered(), kind == PageVerdict::NoResults || kind == PageVerdict::Results);
        if (kind == PageVerdict::Blocked && !waiting) {
            QCOMPARE(v.refusal.kind, SiteRefusal::Suspected);
            QCOMPARE(HarvestWords::refusalReason(v.refusal),
                     QStringLiteral("网站可能要求验证或已改版（页面上既没有结果，也没有“没有找到相关库存”）"));
            QCOMPARE(v.refusal.address, QUrl(kPage));
        }
    }

    // A document read that is no web page (the blank or error page of a
    // renderer that replaced one that ended) is not the page: whatever its
    // blocks, it is neither a page with results nor one without.
    void blankDocumentIsNotThePage()
    {
        const QByteArray json = "{\"token\":\"t\",\"s\":[\"HTML\",\"\"],\"e\":[0,1,1,null,1,null,null],"
                                "\"l\":[],\"h\":[],\"f\":-1,\"url\":\"";
        for (const char *url : {"about:blank", "chrome-error://chromewebdata/"}) {
            PageFetch fetch = fetched(LoadOutcome::Loaded, true);
            fetch.read = true;
            fetch.page = DomSnapshot::fromJson(json + url + "\"}");
            QCOMPARE(PageClassifier::classify(fetch, context(), 0).kind, PageVerdict::NotThePage);
            QVERIFY(!PageClassifier::classify(fetch, context(), 0).siteAnswered());
        }
        PageFetch page = fetched(LoadOutcome::Loaded, true);
        page.read = true;
        page.page = DomSnapshot::fromJson(json + kPage.toUtf8() + "\"}");
        QCOMPARE(PageClassifier::classify(page, context(), 0).kind, PageVerdict::NoResults);
    }
};

QTEST_GUILESS_MAIN(TestPageVerdict)

#include "tst_pageverdict.moc"
