#include "demoaddress.h"
#include "demorefusal.h"
#include "demorequest.h"
#include "demosite.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

struct Fetched
{
    int status = 0; // 0: no answer at all
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentType;
    QByteArray body;
    bool hasRetryAfter = false;
    QByteArray retryAfter;
    QByteArray location;
};

const int BlocksPerPage = 6;

// The markup of each result block of a page, from its "ubox" tag to its </ul>.
QList<QByteArray> blockMarkup(const QByteArray &page)
{
    QList<QByteArray> blocks;
    const QByteArray open = "<ul class=\"ubox\">";
    for (qsizetype at = page.indexOf(open); at >= 0; at = page.indexOf(open, at + 1)) {
        const qsizetype end = page.indexOf("</ul>", at);
        blocks.append(page.mid(at, end < 0 ? -1 : end - at));
    }
    return blocks;
}

QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// Membership years the way the page reader takes them from detail spans 5 to
// 8: rendered text (the markup dropped), cut between the first "：" and the
// first "]", empty when the bracket is missing; a later such span wins.
QString yearsAsRead(const QStringList &laterSpans)
{
    QString years;
    for (int i = 0; i < 4 && i < laterSpans.size(); ++i) {
        QString text = laterSpans.at(i);
        text.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
        if (!text.contains(QStringLiteral("会员年限")))
            continue;
        const int colon = int(text.indexOf(QChar(0xFF1A))) + 1;
        const int bracket = int(text.indexOf(u']')) + 1;
        const int length = bracket - colon - 1;
        years = length < 1 ? QString() : text.mid(colon, length);
    }
    return years;
}

// The stock lines of a page with their suppliers, without the port.
QStringList stockLines(const QList<DemoBlock> &blocks)
{
    QStringList lines;
    for (const DemoBlock &b : blocks)
        lines << QStringList{b.username, b.chatId, b.company, b.model, b.maker, b.date, b.quantity, b.package, b.remark}
                     .join(u'|');
    return lines;
}

} // namespace

class TestDemoSite : public QObject
{
    Q_OBJECT

private:
    DemoSite *m_site = nullptr;    // last page links on to the page without blocks
    DemoSite *m_endSite = nullptr; // last page without a "下一页" link
    QNetworkAccessManager *m_net = nullptr;

    static DemoSite::Options testOptions()
    {
        DemoSite::Options options;
        options.pagesPerModel = 3;
        options.blocksPerPage = BlocksPerPage;
        options.seed = 7;
        options.pagesForModel.insert(QStringLiteral("LM358"), 5);
        options.pagesForModel.insert(QStringLiteral("NONE-LISTED"), 2);
        return options;
    }

    // Redirects are not followed unless asked for, so that a test sees them.
    Fetched fetch(const QUrl &url, const QByteArray &host = QByteArray(), bool followRedirects = false)
    {
        QNetworkRequest request(url);
        if (!host.isEmpty())
            request.setRawHeader("Host", host);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                             : QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_net->get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!reply->isFinished() && !finished.wait(10000))
            qFatal("no answer from %s", qPrintable(url.toString()));
        Fetched result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        result.contentType = reply->rawHeader("Content-Type");
        result.body = reply->readAll();
        result.hasRetryAfter = reply->hasRawHeader("Retry-After");
        result.retryAfter = reply->rawHeader("Retry-After");
        result.location = reply->rawHeader("Location");
        reply->deleteLater();
        return result;
    }

    // Asks 127.0.0.1 for a raw request target, with or without the site's host name.
    Fetched fetchTarget(quint16 port, const QByteArray &target, bool withHostName = false, bool followRedirects = false)
    {
        const QByteArray authority = "127.0.0.1:" + QByteArray::number(port);
        return fetch(QUrl::fromEncoded("http://" + authority + target),
                     withHostName ? "hqew.localhost:" + QByteArray::number(port) : QByteArray(), followRedirects);
    }

    // Starts the executable and reads the port from its first line; 0 when it did not print one.
    static quint16 startExecutable(QProcess &process, const QStringList &arguments)
    {
        process.start(QStringLiteral(ZORVEX_DEMOSITE_EXE), arguments);
        if (!process.waitForStarted(20000))
            return 0;
        if (!QTest::qWaitFor([&] { return process.canReadLine() || process.state() != QProcess::Running; }, 20000))
            return 0;
        const QString firstLine = QString::fromUtf8(process.readLine());
        const QRegularExpressionMatch address =
            QRegularExpression(QStringLiteral("^http://hqew\\.localhost:(\\d+)\\n$")).match(firstLine);
        if (!address.hasMatch())
            qWarning("first line: %s", qPrintable(firstLine));
        return address.hasMatch() ? quint16(address.captured(1).toUInt()) : 0;
    }

    static void stopExecutable(QProcess &process, int signalNumber = SIGTERM)
    {
        QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    // The verification page: the check's text and form, nothing a harvest could read or follow.
    static void verifyVerificationPage(const Fetched &f)
    {
        QVERIFY2(f.body.contains("请完成安全验证"), f.body.constData());
        QVERIFY(f.body.contains("<form"));
        QVERIFY(!f.body.contains("ubox"));
        QVERIFY(!f.body.contains("下一页"));
        QVERIFY(!f.body.contains("没有找到相关库存"));
    }

private slots:
    void initTestCase()
    {
        m_net = new QNetworkAccessManager(this);
        m_net->setProxy(QNetworkProxy::NoProxy);
        m_site = new DemoSite(testOptions(), this);
        DemoSite::Options endOptions = testOptions();
        endOptions.lastPageWithoutNext = true;
        m_endSite = new DemoSite(endOptions, this);
        QVERIFY2(m_site->listen(), qPrintable(m_site->errorString()));
        QVERIFY2(m_endSite->listen(), qPrintable(m_endSite->errorString()));
        QCOMPARE(m_site->baseUrl(), QStringLiteral("http://hqew.localhost:%1").arg(m_site->port()));
    }

    void pageStructure_data()
    {
        QTest::addColumn<bool>("endSite");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("withHostName");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("blocks");
        QTest::addColumn<bool>("nextLink");

        const QString ne555 = QStringLiteral("NE555");
        const QString lm358 = QStringLiteral("LM358");
        QTest::newRow("first page, host name") << false << QByteArray("/ic/NE555.Html") << true << ne555 << 1 << BlocksPerPage << true;
        QTest::newRow("middle page, bare address") << false << QByteArray("/ic/NE555.Html?page=2") << false << ne555 << 2 << BlocksPerPage << true;
        QTest::newRow("last page links on") << false << QByteArray("/ic/NE555.Html?page=3") << true << ne555 << 3 << BlocksPerPage << true;
        QTest::newRow("page after the last") << false << QByteArray("/ic/NE555.Html?page=4") << true << ne555 << 4 << 0 << false;
        QTest::newRow("far past the last") << false << QByteArray("/ic/NE555.Html?page=40") << false << ne555 << 40 << 0 << false;
        QTest::newRow("lower-case suffix") << false << QByteArray("/ic/NE555.html") << false << ne555 << 1 << BlocksPerPage << true;
        QTest::newRow("upper-case suffix") << false << QByteArray("/ic/NE555.HTML?page=2") << false << ne555 << 2 << BlocksPerPage << true;
        QTest::newRow("explicit page 1") << false << QByteArray("/ic/NE555.Html?page=1") << false << ne555 << 1 << BlocksPerPage << true;
        QTest::newRow("per-model count: fifth page") << false << QByteArray("/ic/LM358.Html?page=5") << false << lm358 << 5 << BlocksPerPage << true;
        QTest::newRow("per-model count: sixth page") << false << QByteArray("/ic/LM358.Html?page=6") << false << lm358 << 6 << 0 << false;
        QTest::newRow("NONE model, first page") << false << QByteArray("/ic/xNoNe-1.Html") << true << QStringLiteral("xNoNe-1") << 1 << 0 << false;
        QTest::newRow("empty model") << false << QByteArray("/ic/.Html") << false << QString() << 1 << 0 << false;
        QTest::newRow("chain end: last page") << true << QByteArray("/ic/NE555.Html?page=3") << true << ne555 << 3 << BlocksPerPage << false;
        QTest::newRow("chain end: earlier page") << true << QByteArray("/ic/NE555.Html?page=2") << false << ne555 << 2 << BlocksPerPage << true;
    }

    void pageStructure()
    {
        QFETCH(bool, endSite);
        QFETCH(QByteArray, target);
        QFETCH(bool, withHostName);
        QFETCH(QString, model);
        QFETCH(int, page);
        QFETCH(int, blocks);
        QFETCH(bool, nextLink);

        DemoSite &site = endSite ? *m_endSite : *m_site;
        const int hitsBefore = site.hits(model, page);
        QSignalSpy served(&site, &DemoSite::pageServed);
        const Fetched f = fetchTarget(site.port(), target, withHostName);
        QCOMPARE(f.status, 200);
        QCOMPARE(served.count(), 1);
        QCOMPARE(served.at(0).at(0).toString(), model);
        QCOMPARE(served.at(0).at(1).toInt(), page);
        QVERIFY(f.contentType.contains("charset=utf-8"));
        QVERIFY(f.body.startsWith("<!DOCTYPE html>"));
        QVERIFY(f.body.contains("<meta charset=\"utf-8\">"));
        QCOMPARE(site.hits(model, page), hitsBefore + 1);

        QCOMPARE(int(f.body.count("class=\"ubox\"")), blocks);
        QCOMPARE(int(site.blocksFor(model, page).size()), blocks);
        const QByteArray next = "<a href=\"" + DemoAddress::pagePath(model, page + 1) + "\">下一页</a>";
        QCOMPARE(f.body.contains(next), nextLink);
        QCOMPARE(int(f.body.count("下一页</a>")), nextLink ? 1 : 0);

        if (blocks == 0) {
            QVERIFY(f.body.contains("没有找到相关库存"));
            QVERIFY(!f.body.contains("ubox"));
            QVERIFY(!f.body.contains("下一页"));
            return;
        }
        QVERIFY(!f.body.contains("没有找到相关库存"));
        // The pager follows the blocks: previous page, numbers, next page.
        const qsizetype pager = f.body.indexOf("<div class=\"pager\">");
        QVERIFY(pager > f.body.lastIndexOf("class=\"ubox\""));
        QVERIFY(f.body.indexOf("上一页", pager) > pager);
        QVERIFY(f.body.indexOf("<span class=\"current\">" + QByteArray::number(page) + "</span>", pager) > pager);
        if (page > 1)
            QVERIFY(f.body.contains("<a href=\"" + DemoAddress::pagePath(model, page - 1) + "\">上一页</a>"));
        QVERIFY(f.body.indexOf("下一页", pager) > pager);
    }

    // Every field the data API reports is on the page, in its place, block
    // by block; a model full of address characters reaches its own page.
    void servedBlocksMatchData_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("page");
        QTest::newRow("plain model") << QStringLiteral("LM358") << 1;
        QTest::newRow("later page") << QStringLiteral("LM358") << 4;
        QTest::newRow("number sign, question mark, slash, blank") << QStringLiteral("A#B?C/D E") << 2;
        QTest::newRow("Chinese and percent sign") << QStringLiteral("芯片 50%") << 1;
        QTest::newRow("markup characters") << QStringLiteral("x'y\"<z>&") << 3;
    }

    void servedBlocksMatchData()
    {
        QFETCH(QString, model);
        QFETCH(int, page);

        const QList<DemoBlock> expected = m_site->blocksFor(model, page);
        QCOMPARE(int(expected.size()), BlocksPerPage);
        QUrl url(m_site->pageUrl(model, page));
        QCOMPARE(url.host(), QStringLiteral("hqew.localhost"));
        QCOMPARE(url.port(), int(m_site->port()));
        url.setHost(QStringLiteral("127.0.0.1"));

        const int hitsBefore = m_site->hits(model, page);
        const Fetched f = fetch(url);
        QCOMPARE(f.status, 200);
        QCOMPARE(m_site->hits(model, page), hitsBefore + 1);
        QVERIFY(f.body.contains("<title>" + escaped(model)));

        const QList<QByteArray> blocks = blockMarkup(f.body);
        QCOMPARE(blocks.size(), expected.size());
        for (int i = 0; i < blocks.size(); ++i) {
            const DemoBlock &b = expected.at(i);
            const QByteArray &html = blocks.at(i);
            QVERIFY(b.model.startsWith(model));
            QCOMPARE(b.shopUrl, QStringLiteral("http://%1.hqew.localhost:%2/").arg(b.username).arg(m_site->port()));
            QVERIFY(b.chatLink.startsWith(QStringLiteral("javascript:HqmChat('%1','%2','").arg(b.chatId, b.username)));

            QVERIFY2(html.contains("<a id=\"ic_n_" + QByteArray::number(b.number) + "\" href=\"" + escaped(b.shopUrl) + "\""),
                     html.constData());
            QByteArray spans = "<span>" + escaped(b.company) + "</span> <span>" + escaped(b.phone) + "</span> <span>"
                + escaped(b.mobile) + "</span> <span>" + escaped(b.address) + "</span>";
            for (const QString &span : b.laterSpans)
                spans += " <span>" + span.toUtf8() + "</span>";
            QVERIFY2(html.contains(spans + "</li>"), html.constData());
            const QList<QPair<QByteArray, QString>> cells = {{"r3", b.model}, {"r4", b.maker}, {"r5", b.date},
                                                             {"r6", b.quantity}, {"r7", b.package}, {"r8", b.remark}};
            for (const auto &cell : cells)
                QVERIFY2(html.contains("<li class=\"" + cell.first + "\">" + escaped(cell.second) + "</li>"),
                         html.constData());
            QVERIFY2(html.contains("<li class=\"r10\"><a href=\"" + escaped(b.chatLink) + "\">"), html.constData());
        }
    }

    void determinism_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("same");
        QTest::newRow("same seed, same page") << quint64(7) << 1 << true;
        QTest::newRow("same seed, next page") << quint64(7) << 2 << false;
        QTest::newRow("other seed") << quint64(8) << 1 << false;
    }

    // A second site compared with the fixture's page 1 of NE555 (seed 7).
    void determinism()
    {
        QFETCH(quint64, seed);
        QFETCH(int, page);
        QFETCH(bool, same);

        const QString model = QStringLiteral("NE555");
        const Fetched mine = fetchTarget(m_site->port(), DemoAddress::pagePath(model, 1));
        QCOMPARE(fetchTarget(m_site->port(), DemoAddress::pagePath(model, 1)).body, mine.body);

        DemoSite::Options options = testOptions();
        options.seed = seed;
        DemoSite other(options);
        QVERIFY(other.listen());
        QVERIFY(other.port() != m_site->port());
        QByteArray theirs = fetchTarget(other.port(), DemoAddress::pagePath(model, page)).body;
        theirs.replace(".hqew.localhost:" + QByteArray::number(other.port()) + '/',
                       ".hqew.localhost:" + QByteArray::number(m_site->port()) + '/');
        QCOMPARE(theirs == mine.body, same);
        const QStringList myLines = stockLines(m_site->blocksFor(model, 1));
        const QStringList theirLines = stockLines(other.blocksFor(model, page));
        if (same)
            QCOMPARE(theirLines, myLines);
        else
            QVERIFY(theirLines != myLines);
    }

    // An answer delay makes each result page late, on every connection,
    // while the site answers other requests meanwhile: a late page never
    // holds up the verification page asked for after it.
    void answerDelay()
    {
        DemoSite::Options options = testOptions();
        options.answerDelayMs = 300;
        DemoSite site(options);
        QVERIFY(site.listen());
        QElapsedTimer clock;
        clock.start();
        auto get = [&](const QByteArray &target) {
            const QByteArray authority = "127.0.0.1:" + QByteArray::number(site.port());
            QNetworkRequest request(QUrl::fromEncoded("http://" + authority + target));
            request.setRawHeader("Host", "hqew.localhost:" + QByteArray::number(site.port()));
            return m_net->get(request);
        };
        QNetworkReply *page = get(DemoAddress::pagePath(QStringLiteral("LM358"), 1));
        QNetworkReply *verify = get("/verify");
        QList<QNetworkReply *> order;
        qint64 pageMs = -1;
        for (QNetworkReply *r : {page, verify}) {
            QObject::connect(r, &QNetworkReply::finished, [&, r] {
                order << r;
                if (r == page)
                    pageMs = clock.elapsed();
            });
        }
        QVERIFY(QTest::qWaitFor([&] { return order.size() == 2; }, 10000));
        QCOMPARE(order, (QList<QNetworkReply *>{verify, page}));
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(blockMarkup(page->readAll()).size(), BlocksPerPage);
        // Never early: the server's timer is a precise one.
        QVERIFY2(pageMs >= 300, qPrintable(QString::number(pageMs)));
        QCOMPARE(site.hits(QStringLiteral("LM358"), 1), 1);
        page->deleteLater();
        verify->deleteLater();
    }

    void notFound_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("root") << QByteArray("/");
        QTest::newRow("favicon") << QByteArray("/favicon.ico");
        QTest::newRow("stock folder") << QByteArray("/ic/");
        QTest::newRow("no suffix") << QByteArray("/ic/NE555");
        QTest::newRow("other suffix") << QByteArray("/ic/NE555.htm");
        QTest::newRow("suffix not at the end") << QByteArray("/ic/NE555.Html.bak");
        QTest::newRow("folder in upper case") << QByteArray("/IC/NE555.Html");
        QTest::newRow("no folder") << QByteArray("/NE555.Html");
        QTest::newRow("unencoded slash") << QByteArray("/ic/A/B.Html");
        QTest::newRow("page 0") << QByteArray("/ic/NE555.Html?page=0");
        QTest::newRow("negative page") << QByteArray("/ic/NE555.Html?page=-1");
        QTest::newRow("page not a number") << QByteArray("/ic/NE555.Html?page=2x");
        QTest::newRow("empty page") << QByteArray("/ic/NE555.Html?page=");
        QTest::newRow("model not UTF-8") << QByteArray("/ic/%FF%FE.Html");
    }

    void notFound()
    {
        QFETCH(QByteArray, target);
        const int served = m_site->pagesServed();
        const Fetched f = fetchTarget(m_site->port(), target);
        QCOMPARE(f.status, 404);
        QVERIFY(f.body.contains("404"));
        QVERIFY(!f.body.contains("ubox"));
        QCOMPARE(m_site->pagesServed(), served);
    }

    // Pages the site does not have answer their status; the page before
    // still links "下一页" to them, and the pages after them are served.
    void missingPages_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("later page, 404") << QByteArray("/ic/NE555.Html?page=3") << QStringLiteral("NE555") << 3 << 404
                                         << QByteArray("404 页面不存在");
        QTest::newRow("page before it") << QByteArray("/ic/NE555.Html?page=2") << QStringLiteral("NE555") << 2 << 200
                                        << QByteArray("<a href=\"/ic/NE555.Html?page=3\">下一页</a>");
        QTest::newRow("page after it") << QByteArray("/ic/NE555.Html?page=4") << QStringLiteral("NE555") << 4 << 200
                                       << QByteArray("class=\"ubox\"");
        QTest::newRow("first page, 410") << QByteArray("/ic/LM358.Html") << QStringLiteral("LM358") << 1 << 410
                                         << QByteArray("410 页面已删除");
        QTest::newRow("first page as page=1") << QByteArray("/ic/LM358.Html?page=1") << QStringLiteral("LM358") << 1
                                              << 410 << QByteArray("410 页面已删除");
        QTest::newRow("past the last page") << QByteArray("/ic/TL431.Html?page=9") << QStringLiteral("TL431") << 9
                                            << 404 << QByteArray("404 页面不存在");
        QTest::newRow("another model's page") << QByteArray("/ic/TL431.Html?page=3") << QStringLiteral("TL431") << 3
                                              << 200 << QByteArray("class=\"ubox\"");
    }

    void missingPages()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, model);
        QFETCH(int, page);
        QFETCH(int, status);
        QFETCH(QByteArray, text);
        DemoSite::Options options = testOptions();
        options.pagesForModel.insert(QStringLiteral("NE555"), 5);
        options.missingPages.insert({QStringLiteral("NE555"), 3}, 404);
        options.missingPages.insert({QStringLiteral("LM358"), 1}, 410);
        options.missingPages.insert({QStringLiteral("TL431"), 9}, 404);
        DemoSite site(options);
        QVERIFY(site.listen());
        QSignalSpy served(&site, &DemoSite::pageServed);

        const Fetched f = fetchTarget(site.port(), target, true);
        QCOMPARE(f.status, status);
        QVERIFY2(f.body.contains(text), f.body.constData());
        QCOMPARE(served.count(), 1);
        QCOMPARE(served.at(0).at(0).toString(), model);
        QCOMPARE(served.at(0).at(1).toInt(), page);
        QCOMPARE(site.hits(model, page), 1);
        const QList<DemoRequest> requests = site.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().status, status);
        QCOMPARE(requests.first().refused(), false);
        if (status == 200) {
            QCOMPARE(requests.first().answer, DemoRequest::Answer::ResultPage);
            QCOMPARE(site.pagesServed(), 1);
            return;
        }
        QCOMPARE(requests.first().answer, DemoRequest::Answer::MissingPage);
        QCOMPARE(site.pagesServed(), 0);
        QVERIFY(!f.body.contains("ubox"));
        QVERIFY(!f.body.contains("下一页"));
        QVERIFY(!f.body.contains("没有找到相关库存"));

        // A refusal comes first: the site does not tell a refused visitor what it has.
        site.setRefusal(DemoRefusal{DemoRefusal::TooManyRequests, -1});
        QCOMPARE(fetchTarget(site.port(), target, true).status, 429);
        QCOMPARE(site.hits(model, page), 1);
    }

    void refusals_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status"); // 0: dropped without an answer
        QTest::addColumn<QByteArray>("retryAfterHeader"); // null: no such header
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("verification");
        QTest::addColumn<int>("answer"); // how the request is logged; -1: not at all

        using R = DemoRefusal;
        const int refused = int(DemoRequest::Answer::Refused);
        const int verificationPage = int(DemoRequest::Answer::VerificationPage);
        const QByteArray page = "/ic/NE555.Html";
        const QByteArray none;
        QTest::newRow("off: the page") << int(R::None) << -1 << page << 200 << none << none << false
                                       << int(DemoRequest::Answer::ResultPage);
        QTest::newRow("429 with Retry-After") << int(R::TooManyRequests) << 30 << page << 429 << QByteArray("30") << none
                                              << false << refused;
        QTest::newRow("429 with Retry-After 0") << int(R::TooManyRequests) << 0 << page << 429 << QByteArray("0") << none
                                                << false << refused;
        QTest::newRow("429 without Retry-After") << int(R::TooManyRequests) << -1 << page << 429 << none << none << false
                                                 << refused;
        QTest::newRow("503 with Retry-After") << int(R::Unavailable) << 120 << QByteArray("/ic/LM358.Html?page=5") << 503
                                              << QByteArray("120") << none << false << refused;
        QTest::newRow("503 without Retry-After") << int(R::Unavailable) << -1 << page << 503 << none << none << false
                                                 << refused;
        QTest::newRow("503 past the last page") << int(R::Unavailable) << -1 << QByteArray("/ic/NE555.Html?page=9") << 503
                                                << none << none << false << refused;
        QTest::newRow("429 on an /ic/ target that is no page") << int(R::TooManyRequests) << -1 << QByteArray("/ic/NE555")
                                                               << 429 << none << none << false << refused;
        QTest::newRow("401 sends no Retry-After") << int(R::Unauthorized) << 5 << page << 401 << none << none << false
                                                  << refused;
        QTest::newRow("403") << int(R::Forbidden) << -1 << QByteArray("/ic/NE555.Html?page=2") << 403 << none << none
                             << false << refused;
        QTest::newRow("drop") << int(R::Drop) << -1 << page << 0 << none << none << false << refused;
        QTest::newRow("drop sends no Retry-After") << int(R::Drop) << 5 << page << 0 << none << none << false << refused;
        QTest::newRow("redirect") << int(R::Redirect) << -1 << page << 302 << none
                                  << QByteArray("/verify?from=%2Fic%2FNE555.Html") << false << refused;
        QTest::newRow("redirect keeps the page and the encoded model")
            << int(R::Redirect) << 5 << QByteArray("/ic/%E8%8A%AF%E7%89%87.Html?page=2") << 302 << none
            << QByteArray("/verify?from=%2Fic%2F%25E8%258A%25AF%25E7%2589%2587.Html%3Fpage%3D2") << false << refused;
        QTest::newRow("verification in place") << int(R::VerifyInPlace) << -1 << QByteArray("/ic/NE555.Html?page=2") << 200
                                               << none << none << true << refused;
        QTest::newRow("outside /ic/ is not refused") << int(R::TooManyRequests) << 5 << QByteArray("/favicon.ico") << 404
                                                     << none << none << false << -1;
        QTest::newRow("the verification page is not refused")
            << int(R::Redirect) << -1 << QByteArray("/verify?from=%2Fic%2FNE555.Html") << 200 << none << none << true
            << verificationPage;
        QTest::newRow("the verification page while off") << int(R::None) << -1 << QByteArray("/verify") << 200 << none
                                                         << none << true << verificationPage;
        QTest::newRow("the verification page, any query") << int(R::None) << -1 << QByteArray("/verify?a=1&from=") << 200
                                                          << none << none << true << verificationPage;
    }

    void refusals()
    {
        QFETCH(int, mode);
        QFETCH(int, retryAfter);
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfterHeader);
        QFETCH(QByteArray, location);
        QFETCH(bool, verification);
        QFETCH(int, answer);

        DemoSite site(testOptions());
        QVERIFY(site.listen());
        DemoRefusal refusal;
        refusal.mode = DemoRefusal::Mode(mode);
        refusal.retryAfterSeconds = retryAfter;
        site.setRefusal(refusal);
        QCOMPARE(site.refusal(), refusal);
        QSignalSpy served(&site, &DemoSite::pageServed);

        const Fetched f = fetchTarget(site.port(), target);
        QCOMPARE(f.status, status);
        if (status == 0)
            QVERIFY(f.error != QNetworkReply::NoError);
        QCOMPARE(f.hasRetryAfter, !retryAfterHeader.isNull());
        QCOMPARE(f.retryAfter, retryAfterHeader);
        QCOMPARE(f.location, location);
        if (verification) {
            verifyVerificationPage(f);
            if (QTest::currentTestFailed())
                return;
        }
        if (answer == int(DemoRequest::Answer::Refused))
            QVERIFY(!f.body.contains("ubox"));

        // Only a page served counts as one; every request under /ic/ counts as a request.
        const bool pageServed = answer == int(DemoRequest::Answer::ResultPage);
        QCOMPARE(site.pagesServed(), pageServed ? 1 : 0);
        QCOMPARE(served.count(), pageServed ? 1 : 0);
        const QList<DemoRequest> requests = site.requests();
        if (answer < 0) {
            QVERIFY(requests.isEmpty());
            return;
        }
        // A client tries a request that got no answer once or twice more.
        QVERIFY(requests.size() >= 1 && requests.size() <= (status == 0 ? 3 : 1));
        for (const DemoRequest &r : requests) {
            QCOMPARE(r.target, target);
            QCOMPARE(int(r.answer), answer);
            QCOMPARE(r.status, status);
            QCOMPARE(r.refused(), answer == int(DemoRequest::Answer::Refused));
            QCOMPARE(int(r.refusal), r.refused() ? mode : int(DemoRefusal::None));
        }
        const bool resultRequest = target.startsWith("/ic/");
        QCOMPARE(site.resultRequests(), resultRequest ? int(requests.size()) : 0);
        QCOMPARE(site.refusedRequests(), requests.first().refused() ? int(requests.size()) : 0);
        if (location.isEmpty())
            return;

        // Followed, the redirect lands on the verification page, which knows where it came from.
        const Fetched landed = fetchTarget(site.port(), target, false, true);
        QCOMPARE(landed.status, 200);
        verifyVerificationPage(landed);
        QVERIFY2(landed.body.contains("name=\"from\" value=\"" + target + "\""), landed.body.constData());
        // The client may ask for the refused page more than once on its way.
        const QList<DemoRequest> all = site.requests();
        QVERIFY(all.size() >= 3);
        QCOMPARE(all.last().answer, DemoRequest::Answer::VerificationPage);
        QCOMPARE(all.last().target, location);
        for (int i = 0; i < all.size() - 1; ++i)
            QVERIFY(all.at(i).refused() && all.at(i).target == target);
        QCOMPARE(site.resultRequests(), int(all.size()) - 1);
        QCOMPARE(site.refusedRequests(), int(all.size()) - 1);
    }

    void controlPath_data()
    {
        QTest::addColumn<QByteArray>("query"); // null: no query at all
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("retryAfter");
        QTest::addColumn<int>("pageStatus"); // 0: the page's connection is dropped

        using R = DemoRefusal;
        QTest::newRow("429") << QByteArray("mode=429") << 200 << int(R::TooManyRequests) << -1 << 429;
        QTest::newRow("429 with Retry-After") << QByteArray("mode=429&retry-after=5") << 200 << int(R::TooManyRequests) << 5 << 429;
        QTest::newRow("503, keys in any order") << QByteArray("retry-after=0&mode=503") << 200 << int(R::Unavailable) << 0 << 503;
        QTest::newRow("401") << QByteArray("mode=401") << 200 << int(R::Unauthorized) << -1 << 401;
        QTest::newRow("403") << QByteArray("mode=403") << 200 << int(R::Forbidden) << -1 << 403;
        QTest::newRow("drop") << QByteArray("mode=drop") << 200 << int(R::Drop) << -1 << 0;
        QTest::newRow("redirect") << QByteArray("mode=redirect") << 200 << int(R::Redirect) << -1 << 302;
        QTest::newRow("verify") << QByteArray("mode=verify") << 200 << int(R::VerifyInPlace) << -1 << 200;
        QTest::newRow("off") << QByteArray("mode=off") << 200 << int(R::None) << -1 << 200;
        QTest::newRow("for a while") << QByteArray("mode=429&for=600") << 200 << int(R::TooManyRequests) << -1 << 429;

        // A bad query leaves the 503 with Retry-After 9 that each case starts with.
        const QList<QPair<const char *, QByteArray>> bad = {
            {"no query", QByteArray()},
            {"empty query", QByteArray("")},
            {"empty mode", "mode="},
            {"unknown mode", "mode=404"},
            {"mode in capitals", "mode=DROP"},
            {"no mode", "retry-after=5"},
            {"mode twice", "mode=429&mode=off"},
            {"retry-after not a number", "mode=429&retry-after=5s"},
            {"negative retry-after", "mode=429&retry-after=-1"},
            {"retry-after too long", "mode=429&retry-after=86401"},
            {"retry-after past any int", "mode=429&retry-after=99999999999"},
            {"retry-after on drop", "mode=drop&retry-after=5"},
            {"retry-after on 403", "mode=403&retry-after=5"},
            {"for zero", "mode=429&for=0"},
            {"for on off", "mode=off&for=5"},
            {"unknown key", "mode=429&bogus=1"},
            {"no key=value", "mode=429&now"},
        };
        for (const auto &[name, query] : bad)
            QTest::newRow(name) << query << 400 << int(R::Unavailable) << 9 << 503;
    }

    // The control path switches the mode of a running site; it is never
    // refused itself and never counted.
    void controlPath()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(int, mode);
        QFETCH(int, retryAfter);
        QFETCH(int, pageStatus);

        DemoSite site(testOptions());
        QVERIFY(site.listen());
        DemoRefusal before;
        before.mode = DemoRefusal::Unavailable;
        before.retryAfterSeconds = 9;
        site.setRefusal(before);
        QSignalSpy changed(&site, &DemoSite::refusalChanged);

        const Fetched answer = fetchTarget(site.port(), "/demo/refuse" + (query.isNull() ? QByteArray() : '?' + query));
        QCOMPARE(answer.status, status);
        QVERIFY(answer.contentType.startsWith("text/plain"));
        if (status == 200) {
            QVERIFY2(answer.body.startsWith("refusing "), answer.body.constData());
            QCOMPARE(changed.count(), 1);
        } else {
            QVERIFY2(answer.body.startsWith("bad control query: "), answer.body.constData());
            QVERIFY2(answer.body.contains("unchanged: refusing 503, Retry-After 9\n"), answer.body.constData());
            QCOMPARE(changed.count(), 0);
        }
        QCOMPARE(int(site.refusal().mode), mode);
        QCOMPARE(site.refusal().retryAfterSeconds, retryAfter);

        const Fetched page = fetchTarget(site.port(), "/ic/NE555.Html");
        QCOMPARE(page.status, pageStatus);
        QCOMPARE(site.pagesServed(), mode == int(DemoRefusal::None) ? 1 : 0);
        QVERIFY(!site.requests().isEmpty());
        for (const DemoRequest &r : site.requests())
            QCOMPARE(r.target, QByteArray("/ic/NE555.Html"));
        QCOMPARE(site.resultRequests(), int(site.requests().size()));
    }

    void refusalEndsByItself_data()
    {
        QTest::addColumn<bool>("viaControlPath");
        QTest::newRow("control path, for=2") << true;
        QTest::newRow("setRefusal for 2000 ms") << false;
    }

    // A refusal with a time limit ends that long after the switch, without
    // a request to notice it, and the pages come back.
    void refusalEndsByItself()
    {
        QFETCH(bool, viaControlPath);
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        qint64 endedAtMs = -1;
        connect(&site, &DemoSite::refusalChanged, &site, [&] {
            if (site.refusal().mode == DemoRefusal::None)
                endedAtMs = site.clockMs();
        });
        QSignalSpy changed(&site, &DemoSite::refusalChanged);

        const qint64 switchedAtMs = site.clockMs();
        if (viaControlPath) {
            const Fetched answer = fetchTarget(site.port(), "/demo/refuse?mode=429&retry-after=1&for=2");
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.body, QByteArray("refusing 429, Retry-After 1 for 2 s\n"));
        } else {
            DemoRefusal refusal;
            refusal.mode = DemoRefusal::TooManyRequests;
            site.setRefusal(refusal, 2000);
        }
        QCOMPARE(site.refusal().mode, DemoRefusal::TooManyRequests);
        QVERIFY(site.refusalLeftMs() > 0 && site.refusalLeftMs() <= 2000);
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html").status, 429);

        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 30000);
        QCOMPARE(site.refusal().mode, DemoRefusal::None);
        QCOMPARE(site.refusalLeftMs(), 0);
        QVERIFY2(endedAtMs - switchedAtMs >= 2000, qPrintable(QString::number(endedAtMs - switchedAtMs)));
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html").status, 200);
        QCOMPARE(site.resultRequests(), 2);
        QCOMPARE(site.refusedRequests(), 1);
        QCOMPARE(site.pagesServed(), 1);
    }

    // A switch replaces the one before, its time limit too: a limit that has
    // run out does not end the mode switched on after it.
    void laterSwitchDropsTheTimeLimit()
    {
        DemoSite site(testOptions());
        DemoSite clock(testOptions()); // its limit, set later and longer, runs out after the first one's
        DemoRefusal tooMany;
        tooMany.mode = DemoRefusal::TooManyRequests;
        DemoRefusal unavailable;
        unavailable.mode = DemoRefusal::Unavailable;
        QSignalSpy changed(&site, &DemoSite::refusalChanged);
        QSignalSpy clockChanged(&clock, &DemoSite::refusalChanged);

        site.setRefusal(tooMany, 300);
        site.setRefusal(unavailable);
        QCOMPARE(site.refusalLeftMs(), 0);
        clock.setRefusal(tooMany, 600);
        QTRY_COMPARE_WITH_TIMEOUT(clockChanged.count(), 2, 30000);
        QCOMPARE(clock.refusal().mode, DemoRefusal::None);
        QCOMPARE(site.refusal(), unavailable);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(int(site.respond("/ic/NE555.Html").status), 503);
    }

    // The requests a test can count: result pages, refused or not, and the
    // verification page, in order and with their arrival times; not the
    // control paths, nor what lies outside the site's pages.
    void requestCounts()
    {
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        const auto control = [&](const QByteArray &target) { return fetchTarget(site.port(), target).status; };

        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html").status, 200);
        QCOMPARE(control("/demo/refuse?mode=429"), 200);
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html?page=2").status, 429);
        QCOMPARE(fetchTarget(site.port(), "/ic/LM358.Html").status, 429);
        QCOMPARE(fetchTarget(site.port(), "/verify?from=%2Fic%2FLM358.Html").status, 200);
        QCOMPARE(fetchTarget(site.port(), "/favicon.ico").status, 404);
        QCOMPARE(control("/demo/refuse?mode=off"), 200);
        QCOMPARE(control("/demo/refuse?mode=teapot"), 400);
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html?page=9").status, 200);
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555").status, 404);

        const Fetched counts = fetchTarget(site.port(), "/demo/requests");
        QCOMPARE(counts.status, 200);
        QVERIFY(counts.contentType.startsWith("text/plain"));
        QCOMPARE(counts.body, QByteArray("requests 5\nrefused 2\n"));
        QCOMPARE(site.resultRequests(), 5);
        QCOMPARE(site.refusedRequests(), 2);
        QCOMPARE(site.pagesServed(), 2);

        using A = DemoRequest::Answer;
        const QList<QPair<QByteArray, A>> expected = {
            {"/ic/NE555.Html", A::ResultPage},          {"/ic/NE555.Html?page=2", A::Refused},
            {"/ic/LM358.Html", A::Refused},             {"/verify?from=%2Fic%2FLM358.Html", A::VerificationPage},
            {"/ic/NE555.Html?page=9", A::NoResultPage}, {"/ic/NE555", A::NotFound},
        };
        const QList<DemoRequest> requests = site.requests();
        QCOMPARE(requests.size(), expected.size());
        qint64 previousMs = 0;
        for (int i = 0; i < requests.size(); ++i) {
            QCOMPARE(requests.at(i).target, expected.at(i).first);
            QCOMPARE(requests.at(i).answer, expected.at(i).second);
            QVERIFY(requests.at(i).atMs >= previousMs);
            previousMs = requests.at(i).atMs;
        }
        QVERIFY(previousMs <= site.clockMs());

        // Counting from a moment on takes only what came after it.
        QTRY_VERIFY_WITH_TIMEOUT(site.clockMs() > previousMs, 10000);
        const qint64 mark = site.clockMs();
        QCOMPARE(site.requestsSince(mark), 0);
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html").status, 200);
        QCOMPARE(site.requestsSince(mark), 1);
        QCOMPARE(site.requestsBetween(0, mark), 6);
        QCOMPARE(site.requestsBetween(mark, mark), 0);
        QCOMPARE(site.requestsSince(0), 7);
        QCOMPARE(fetchTarget(site.port(), "/demo/requests").body, QByteArray("requests 6\nrefused 2\n"));
    }

    // Every attempt on a dropped connection is a request, and a refused one.
    void droppedRequestsCount()
    {
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        DemoRefusal drop;
        drop.mode = DemoRefusal::Drop;
        site.setRefusal(drop);
        const Fetched f = fetchTarget(site.port(), "/ic/NE555.Html");
        QCOMPARE(f.status, 0);
        QVERIFY(f.error != QNetworkReply::NoError);
        const int attempts = site.resultRequests();
        QVERIFY(attempts >= 1);
        QCOMPARE(site.refusedRequests(), attempts);
        QCOMPARE(int(site.requests().size()), attempts);
        QCOMPARE(site.pagesServed(), 0);
        QCOMPARE(fetchTarget(site.port(), "/demo/requests").body,
                 "requests " + QByteArray::number(attempts) + "\nrefused " + QByteArray::number(attempts) + '\n');
    }

    void pageCounts_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("pages");
        QTest::newRow("default") << QStringLiteral("NE555") << 3;
        QTest::newRow("per-model count") << QStringLiteral("LM358") << 5;
        QTest::newRow("per-model count wants the exact text") << QStringLiteral("LM358 ") << 3;
        QTest::newRow("NONE") << QStringLiteral("NONE") << 0;
        QTest::newRow("none inside, lower case") << QStringLiteral("abcnone123") << 0;
        QTest::newRow("NoNe, mixed case") << QStringLiteral("X-NoNe") << 0;
        QTest::newRow("NON E is no NONE") << QStringLiteral("NON E") << 3;
        QTest::newRow("per-model count beats NONE") << QStringLiteral("NONE-LISTED") << 2;
        QTest::newRow("empty model") << QString() << 0;
        QTest::newRow("blank model") << QStringLiteral("  ") << 0;
    }

    void pageCounts()
    {
        QFETCH(QString, model);
        QFETCH(int, pages);
        QCOMPARE(m_site->pageCount(model), pages);
        QCOMPARE(int(m_site->blocksFor(model, 0).size()), 0);
        QCOMPARE(int(m_site->blocksFor(model, 1).size()), pages > 0 ? BlocksPerPage : 0);
        QCOMPARE(int(m_site->blocksFor(model, pages).size()), pages > 0 ? BlocksPerPage : 0);
        QCOMPARE(int(m_site->blocksFor(model, pages + 1).size()), 0);
    }

    // The made-up content holds every kind of text the harvest has to cope
    // with, and the "as read" fields agree with what is written.
    void contentVariety()
    {
        DemoSite site; // default options: 3 pages of 20 blocks, seed 1
        const QStringList models = {QStringLiteral("LM358"), QStringLiteral("NE555"), QStringLiteral("STM32F103C8T6"),
                                    QStringLiteral("AMS1117-3.3"), QStringLiteral("TL431")};
        const QRegularExpression username(QStringLiteral("^[a-z0-9]{1,20}$"));
        const QRegularExpression digitsOnly(QStringLiteral("^[0-9]+$"));
        QHash<QString, QSet<QString>> pagesOfUser;  // username -> "model/page"
        QHash<QString, QSet<QString>> modelsOfUser; // username -> models
        QHash<QString, int> lineCount;
        QSet<QString> phoneKinds, mobileKinds, chatKinds, quantityKinds, yearsKinds;
        bool apostropheRemark = false;

        for (const QString &model : models) {
            for (int page = 1; page <= site.pageCount(model); ++page) {
                const QList<DemoBlock> blocks = site.blocksFor(model, page);
                QCOMPARE(int(blocks.size()), 20);
                for (const DemoBlock &b : blocks) {
                    QVERIFY2(username.match(b.username).hasMatch(), qPrintable(b.username));
                    QVERIFY(b.company.endsWith(QStringLiteral("公司")) || b.company.endsWith(QStringLiteral("商行")));
                    QVERIFY(b.model.startsWith(model));
                    QCOMPARE(b.years, yearsAsRead(b.laterSpans));
                    for (int i = 4; i < b.laterSpans.size(); ++i) // spans 9 onwards are never read
                        QVERIFY(!b.laterSpans.at(i).contains(QStringLiteral("会员年限")));
                    pagesOfUser[b.username].insert(model + u'/' + QString::number(page));
                    modelsOfUser[b.username].insert(model);
                    ++lineCount[QStringList{b.username, b.model, b.maker, b.date, b.package, b.quantity}.join(u'|')];

                    if (b.phone.startsWith(QStringLiteral("86-")))
                        phoneKinds << QStringLiteral("86-");
                    else if (b.phone.startsWith(QStringLiteral("086-")))
                        phoneKinds << QStringLiteral("086-");
                    else
                        phoneKinds << QStringLiteral("plain");
                    if (b.mobile.isEmpty())
                        mobileKinds << QStringLiteral("empty");
                    else if (b.mobile.size() == 11 && digitsOnly.match(b.mobile).hasMatch())
                        mobileKinds << QStringLiteral("11 digits");
                    else if (b.mobile.size() < 11)
                        mobileKinds << QStringLiteral("short");
                    if (b.chatId == QStringLiteral("0"))
                        chatKinds << QStringLiteral("0");
                    else if (b.chatId.size() == 6 && b.chatIdAsRead() == b.chatId)
                        chatKinds << QStringLiteral("6 digits");
                    else if (b.chatId.size() == 7 && b.chatIdAsRead().isEmpty())
                        chatKinds << QStringLiteral("7 digits, read as empty");
                    if (b.quantity.isEmpty())
                        quantityKinds << QStringLiteral("empty");
                    else if (digitsOnly.match(b.quantity).hasMatch())
                        quantityKinds << QStringLiteral("whole");
                    else if (b.quantity.startsWith(u' ') && digitsOnly.match(b.quantity.mid(1)).hasMatch())
                        quantityKinds << QStringLiteral("leading blank");
                    else if (b.quantity.contains(u','))
                        quantityKinds << QStringLiteral("separator");
                    else if (b.quantity.endsWith(u'K'))
                        quantityKinds << QStringLiteral("K");
                    const QString yearsSpan = b.laterSpans.filter(QStringLiteral("会员年限")).value(0);
                    if (yearsSpan.isEmpty())
                        yearsKinds << QStringLiteral("none");
                    else
                        yearsKinds << (b.years.isEmpty() ? QStringLiteral("no bracket") : QStringLiteral("read"));
                    apostropheRemark = apostropheRemark || b.remark.contains(u'\'');
                }
            }
        }

        QCOMPARE(phoneKinds.size(), 3);
        QCOMPARE(mobileKinds.size(), 3);
        QCOMPARE(chatKinds.size(), 3);
        QCOMPARE(quantityKinds.size(), 5);
        QCOMPARE(yearsKinds.size(), 3);
        QVERIFY(apostropheRemark);
        const auto onSeveral = [](const QHash<QString, QSet<QString>> &seen) {
            return std::any_of(seen.cbegin(), seen.cend(), [](const QSet<QString> &s) { return s.size() > 1; });
        };
        QVERIFY2(onSeveral(pagesOfUser), "no supplier on several pages");
        QVERIFY2(onSeveral(modelsOfUser), "no supplier on several models");
        QVERIFY2(std::any_of(lineCount.cbegin(), lineCount.cend(), [](int n) { return n > 1; }),
                 "no stock line repeated");
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("onStdout");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << true << QByteArray("--last-page-without-next");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << false << QByteArray("Usage:");
        QTest::newRow("pages not a number") << QStringList{QStringLiteral("--pages"), QStringLiteral("x")} << 2 << false
                                            << QByteArray("--pages");
        QTest::newRow("no blocks") << QStringList{QStringLiteral("--blocks"), QStringLiteral("0")} << 2 << false
                                   << QByteArray("--blocks");
        QTest::newRow("port too high") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")} << 2 << false
                                       << QByteArray("--port");
        QTest::newRow("stray argument") << QStringList{QStringLiteral("LM358")} << 2 << false
                                        << QByteArray("unexpected argument");
        QTest::newRow("model pages without count") << QStringList{QStringLiteral("--model-pages"), QStringLiteral("LM358")}
                                                   << 2 << false << QByteArray("--model-pages");
        QTest::newRow("help names the control path") << QStringList{QStringLiteral("--help")} << 0 << true
                                                     << QByteArray("/demo/refuse?mode=");
        QTest::newRow("refuse: unknown mode") << QStringList{QStringLiteral("--refuse"), QStringLiteral("teapot")} << 2
                                              << false << QByteArray("--refuse: unknown mode");
        QTest::newRow("refuse: retry-after not a number")
            << QStringList{QStringLiteral("--refuse"), QStringLiteral("429,retry-after=soon")} << 2 << false
            << QByteArray("--refuse: retry-after");
        QTest::newRow("help names the missing pages") << QStringList{QStringLiteral("--help")} << 0 << true
                                                      << QByteArray("--missing-page <MODEL=N[:STATUS]>");
        QTest::newRow("missing page without a page")
            << QStringList{QStringLiteral("--missing-page"), QStringLiteral("LM358")} << 2 << false
            << QByteArray("--missing-page takes MODEL=N[:STATUS]");
        QTest::newRow("missing page 0") << QStringList{QStringLiteral("--missing-page"), QStringLiteral("LM358=0")} << 2
                                        << false << QByteArray("--missing-page");
        QTest::newRow("missing page with another status")
            << QStringList{QStringLiteral("--missing-page"), QStringLiteral("LM358=2:403")} << 2 << false
            << QByteArray("--missing-page");
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, onStdout);
        QFETCH(QByteArray, text);
        QProcess process;
        process.start(QStringLiteral(ZORVEX_DEMOSITE_EXE), arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        QVERIFY2((onStdout ? out : err).contains(text), (out + err).constData());
        if (exitCode != 0)
            QVERIFY(out.isEmpty());
    }

    // Started refusing, the executable takes its switches over the control
    // path and says each change on stderr.
    void commandLineRefuses()
    {
        QProcess process;
        const quint16 port = startExecutable(process, {QStringLiteral("--refuse"), QStringLiteral("503,retry-after=7")});
        QVERIFY(port != 0);
        const Fetched refused = fetchTarget(port, "/ic/NE555.Html", true);
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.retryAfter, QByteArray("7"));
        const Fetched off = fetchTarget(port, "/demo/refuse?mode=off");
        QCOMPARE(off.status, 200);
        QCOMPARE(off.body, QByteArray("refusing nothing\n"));
        QCOMPARE(fetchTarget(port, "/ic/NE555.Html", true).status, 200);
        QCOMPARE(fetchTarget(port, "/demo/requests").body, QByteArray("requests 2\nrefused 1\n"));

        stopExecutable(process);
        if (QTest::currentTestFailed())
            return;
        const QByteArray err = process.readAllStandardError();
        QVERIFY2(err.contains("refusing 503, Retry-After 7\n"), err.constData());
        QVERIFY2(err.indexOf("refusing nothing\n") > err.indexOf("refusing 503"), err.constData());
    }

    void servesUntilSignalled_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    // The executable serves what a DemoSite with the same options serves.
    void servesUntilSignalled()
    {
        QFETCH(int, signalNumber);
        QProcess process;
        const quint16 port = startExecutable(
            process, {QStringLiteral("--blocks"), QStringLiteral("4"), QStringLiteral("--pages"), QStringLiteral("2"),
                      QStringLiteral("--seed"), QStringLiteral("3"), QStringLiteral("--last-page-without-next"),
                      QStringLiteral("--model-pages"), QStringLiteral("LM358=1"), QStringLiteral("--missing-page"),
                      QStringLiteral("NE555=1:410"), QStringLiteral("--missing-page"), QStringLiteral("TL431=2")});
        QVERIFY(port != 0);

        DemoSite::Options options;
        options.blocksPerPage = 4;
        options.pagesPerModel = 2;
        options.seed = 3;
        options.lastPageWithoutNext = true;
        options.pagesForModel.insert(QStringLiteral("LM358"), 1);
        options.missingPages.insert({QStringLiteral("NE555"), 1}, 410);
        options.missingPages.insert({QStringLiteral("TL431"), 2}, 404);
        DemoSite twin(options); // not listening: its shop links carry port 0
        for (const QByteArray &target : {QByteArray("/ic/NE555.Html?page=2"), QByteArray("/ic/LM358.Html"),
                                        QByteArray("/ic/LM358.Html?page=2"), QByteArray("/ic/NE555.Html"),
                                        QByteArray("/ic/TL431.Html?page=2")}) {
            const Fetched fetched = fetchTarget(port, target, true);
            QByteArray served = fetched.body;
            served.replace(".hqew.localhost:" + QByteArray::number(port) + '/', ".hqew.localhost:0/");
            const HttpResponse expected = twin.respond(target);
            QCOMPARE(fetched.status, expected.status);
            QCOMPARE(served, expected.body);
        }
        QCOMPARE(twin.hits(QStringLiteral("NE555"), 1), 1);
        QCOMPARE(twin.respond("/ic/NE555.Html").status, 410);
        QCOMPARE(twin.respond("/ic/TL431.Html?page=2").status, 404);
        QCOMPARE(int(twin.blocksFor(QStringLiteral("NE555"), 2).size()), 4);

        stopExecutable(process, signalNumber);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestDemoSite)
#include "tst_demosite.moc"
