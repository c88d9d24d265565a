#include "demoaddress.h"
#include "demobroken.h"
#include "democontrol.h"
#include "demoratelimit.h"
#include "demorefusal.h"
#include "demorequest.h"
#include "demosite.h"
#include "localhttpserver.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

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

// What of a block's data its markup lacks: empty when every field is there,
// in its place; else the first piece of markup that is not.
QByteArray missingFromBlock(const QByteArray &html, const DemoBlock &b)
{
    QList<QByteArray> parts;
    parts << "<a id=\"ic_n_" + QByteArray::number(b.number) + "\" href=\"" + escaped(b.shopUrl) + "\"";
    QByteArray spans = "<span>" + escaped(b.company) + "</span> <span>" + escaped(b.phone) + "</span> <span>"
        + escaped(b.mobile) + "</span> <span>" + escaped(b.address) + "</span>";
    for (const QString &span : b.laterSpans)
        spans += " <span>" + span.toUtf8() + "</span>";
    parts << spans + "</li>";
    const QList<QPair<QByteArray, QString>> cells = {{"r3", b.model}, {"r4", b.maker}, {"r5", b.date},
                                                     {"r6", b.quantity}, {"r7", b.package}, {"r8", b.remark}};
    for (const auto &cell : cells)
        parts << "<li class=\"" + cell.first + "\">" + escaped(cell.second) + "</li>";
    parts << "<li class=\"r10\"><a href=\"" + escaped(b.chatLink) + "\">";
    for (const QByteArray &part : parts) {
        if (!html.contains(part))
            return part;
    }
    return QByteArray();
}

// One request on a connection of its own, seen at the wire: every byte the
// server sends and whether it ends the connection. No retry, no decoding,
// no redirect followed: what a harvest's browser has to cope with.
class WireClient
{
public:
    WireClient(quint16 port, const QByteArray &target, const QByteArray &headerLines = QByteArray())
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_bytes += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
        QObject::connect(&m_socket, &QTcpSocket::connected, [this, target, headerLines] {
            m_socket.write("GET " + target + " HTTP/1.1\r\nHost: hqew.localhost\r\n" + headerLines + "\r\n");
        });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    // Runs the event loop (the server's too) until `done` holds, at most `ms`; whether it held.
    bool waitFor(const std::function<bool()> &done, int ms) { return QTest::qWaitFor(done, ms); }
    // Until the status line and the headers are in, or the connection ended.
    bool waitForHead(int ms) { return waitFor([this] { return headEnd() >= 0 || m_closed; }, ms); }
    // Until the body of its Content-Length is in, or the connection ended.
    bool waitForAnswer(int ms)
    {
        return waitFor([this] { return m_closed || (contentLength() >= 0 && bodySize() >= contentLength()); }, ms);
    }
    // Lets `ms` pass, whatever comes meanwhile.
    void idle(int ms) { QTest::qWait(ms); }
    void close() { m_socket.abort(); }

    bool open() const { return !m_closed && m_socket.state() == QAbstractSocket::ConnectedState; }
    bool closed() const { return m_closed; }
    const QByteArray &bytes() const { return m_bytes; }
    // Where the body begins; -1 while the headers are not all in.
    qsizetype headEnd() const
    {
        if (m_headEnd < 0) {
            const qsizetype blank = m_bytes.indexOf("\r\n\r\n");
            if (blank >= 0)
                m_headEnd = blank + 4;
        }
        return m_headEnd;
    }
    // The status of the status line; 0 before one came, or when none ever does.
    int status() const
    {
        const QList<QByteArray> line = m_bytes.left(m_bytes.indexOf("\r\n")).split(' ');
        return line.size() >= 2 && line.first().startsWith("HTTP/1.1") ? line.at(1).toInt() : 0;
    }
    QByteArray header(const QByteArray &name) const
    {
        HttpRequest head;
        head.head = m_bytes.left(qMax<qsizetype>(0, headEnd()));
        return head.header(name);
    }
    qint64 contentLength() const
    {
        bool ok = false;
        const qint64 length = header("Content-Length").toLongLong(&ok);
        return ok ? length : -1;
    }
    qsizetype bodySize() const { return headEnd() < 0 ? 0 : m_bytes.size() - headEnd(); }
    QByteArray body() const { return headEnd() < 0 ? QByteArray() : m_bytes.mid(headEnd()); }

private:
    QTcpSocket m_socket;
    QByteArray m_bytes;
    bool m_closed = false;
    mutable qsizetype m_headEnd = -1;
};

// What a plain socket read for one request until the server ended the
// connection, and how it ended: 0 for a close, else the read's errno
// (ECONNRESET for a reset); -1 when it had not ended within the time.
struct RawEnding
{
    QByteArray bytes;
    int ending = -1;
};

// A plain socket, because Qt's sockets report a reset and a close alike.
RawEnding rawExchange(quint16 port, const QByteArray &target, int ms)
{
    RawEnding result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake on its own: connecting needs no event loop.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: hqew.localhost\r\n\r\n";
    if (::send(fd, request.constData(), size_t(request.size()), 0) != request.size()) {
        ::close(fd);
        return result;
    }
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    QElapsedTimer clock;
    clock.start();
    while (result.ending < 0 && clock.elapsed() < ms) {
        QTest::qWait(5); // the server answers from this thread's event loop
        for (;;) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                result.bytes.append(buffer, n);
                continue;
            }
            if (n == 0)
                result.ending = 0;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                result.ending = errno;
            break;
        }
    }
    ::close(fd);
    return result;
}

// The chunks of a chunked body as far as they came; `last` tells whether
// the last, empty chunk came too.
QList<QByteArray> chunksOf(const QByteArray &body, bool *last)
{
    QList<QByteArray> chunks;
    *last = false;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = body.indexOf("\r\n", at);
        if (lineEnd < 0)
            break;
        bool ok = false;
        const qsizetype size = body.mid(at, lineEnd - at).toLongLong(&ok, 16);
        if (!ok || lineEnd + 2 + size + 2 > body.size())
            break;
        if (size == 0) {
            *last = true;
            break;
        }
        chunks.append(body.mid(lineEnd + 2, size));
        at = lineEnd + 2 + size + 2;
    }
    return chunks;
}

// The first `want` bytes a gzip stream unpacks to; fewer when it ends sooner.
QByteArray gunzipStart(const QByteArray &gzip, qsizetype want)
{
    z_stream stream = {};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return QByteArray();
    QByteArray out(want, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gzip.constData()));
    stream.avail_in = uInt(gzip.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(want);
    int result = Z_OK;
    while (result == Z_OK && stream.avail_out > 0)
        result = inflate(&stream, Z_NO_FLUSH);
    out.truncate(want - qsizetype(stream.avail_out));
    inflateEnd(&stream);
    return out;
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
    Fetched fetch(const QUrl &url, const QByteArray &host = QByteArray(), bool followRedirects = false,
                  QNetworkAccessManager *net = nullptr)
    {
        QNetworkRequest request(url);
        if (!host.isEmpty())
            request.setRawHeader("Host", host);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                             : QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = (net ? net : m_net)->get(request);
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

            const QByteArray missing = missingFromBlock(html, b);
            QVERIFY2(missing.isEmpty(), (missing + "\nnot in\n" + html).constData());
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
        QTest::newRow("soft block") << int(R::Soft) << -1 << page << 200 << none << none << false << refused;
        QTest::newRow("soft block sends no Retry-After") << int(R::Soft) << 5 << QByteArray("/ic/NE555.Html?page=9")
                                                         << 200 << none << none << false << refused;
        QTest::newRow("cookie: the check in place for a visitor without it")
            << int(R::Cookie) << -1 << QByteArray("/ic/NE555.Html?page=2") << 200 << none << none << true << refused;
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
        QTest::newRow("soft") << QByteArray("mode=soft") << 200 << int(R::Soft) << -1 << 200;
        QTest::newRow("cookie") << QByteArray("mode=cookie&for=60") << 200 << int(R::Cookie) << -1 << 200;
        QTest::newRow("heap") << QByteArray("mode=heap") << 200 << int(R::Heap) << -1 << 200;
        QTest::newRow("blocks") << QByteArray("mode=blocks") << 200 << int(R::Blocks) << -1 << 200;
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
            {"retry-after on soft", "mode=soft&retry-after=5"},
            {"retry-after on a broken answer", "mode=hang&retry-after=5"},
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
        QCOMPARE(counts.body, QByteArray("requests 5\nrefused 2\nlimited 0\n"));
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
        QCOMPARE(fetchTarget(site.port(), "/demo/requests").body, QByteArray("requests 6\nrefused 2\nlimited 0\n"));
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
                 "requests " + QByteArray::number(attempts) + "\nrefused " + QByteArray::number(attempts)
                     + "\nlimited 0\n");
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
        const auto row = [](const char *name, const QStringList &arguments, const QByteArray &text) {
            QTest::newRow(name) << arguments << 2 << false << text;
        };
        row("refuse: soft takes no Retry-After", {"--refuse", "soft,retry-after=5"}, "--refuse: retry-after");
        row("rate limit without seconds", {"--rate-limit", "5"}, "--rate-limit: \"5\" is no N/S");
        row("rate limit of no requests", {"--rate-limit", "0/10"}, "--rate-limit: requests takes");
        row("rate limit: seconds not a number", {"--rate-limit", "5/ten"}, "--rate-limit: seconds takes");
        row("rate limit: unknown answer", {"--rate-limit", "5/10,answer=401"}, "--rate-limit: unknown answer");
        row("rate limit: Retry-After with soft", {"--rate-limit", "5/10,retry-after=3"},
            "--rate-limit: retry-after goes with answer 429 and 503 only");
        row("rate limit: unknown setting", {"--rate-limit", "5/10,burst=3"}, "--rate-limit: unknown setting");
        row("broken page without a kind", {"--broken-page", "LM358=2"}, "--broken-page takes MODEL=N:KIND");
        row("broken page of an unknown kind", {"--broken-page", "LM358=2:teapot"}, "--broken-page takes MODEL=N:KIND");
        row("broken page: a refusal is no broken kind", {"--broken-page", "LM358=2:429"}, "--broken-page takes");
        row("broken page 0", {"--broken-page", "LM358=0:hang"}, "--broken-page takes");
        row("broken page that is missing too", {"--missing-page", "LM358=2", "--broken-page", "LM358=2:half"},
            "--broken-page: the page is a --missing-page too");
        const auto help = [](const char *name, const QByteArray &text) {
            QTest::newRow(name) << QStringList{QStringLiteral("--help")} << 0 << true << text;
        };
        help("help names the rate limit", "--rate-limit <N/S[,answer=A][,retry-after=N]>");
        help("help names the broken pages", "--broken-page <MODEL=N:KIND>");
        help("help names the limit path", "/demo/limit?requests=N&seconds=S");
        help("help names the broken kinds", "  bomb     200, gzip-encoded, unpacking to 1 GB");
        help("help names the limited count", "\"limited N\"");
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
        QCOMPARE(fetchTarget(port, "/demo/requests").body, QByteArray("requests 2\nrefused 1\nlimited 0\n"));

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

    // Started limited, the executable takes the limit away over its control
    // path and says each change on stderr, and when the limit bites.
    void commandLineLimits()
    {
        QProcess process;
        const quint16 port = startExecutable(process, {QStringLiteral("--rate-limit"), QStringLiteral("2/600,answer=429"),
                                                       QStringLiteral("--broken-page"),
                                                       QStringLiteral("NE555=2:half")});
        QVERIFY(port != 0);
        QCOMPARE(fetchTarget(port, "/ic/LM358.Html", true).status, 200);
        QCOMPARE(fetchTarget(port, "/ic/LM358.Html?page=2", true).status, 200);
        const Fetched limited = fetchTarget(port, "/ic/LM358.Html?page=3", true);
        QCOMPARE(limited.status, 429);
        QVERIFY(!limited.hasRetryAfter);
        QCOMPARE(fetchTarget(port, "/demo/requests").body, QByteArray("requests 3\nrefused 1\nlimited 1\n"));
        const Fetched off = fetchTarget(port, "/demo/limit?off");
        QCOMPARE(off.status, 200);
        QCOMPARE(off.body, QByteArray("limiting nothing\n"));
        QCOMPARE(fetchTarget(port, "/ic/LM358.Html?page=3", true).status, 200);

        // The broken page, as --broken-page says.
        WireClient half(port, "/ic/NE555.Html?page=2");
        QVERIFY(half.waitFor([&] { return half.contentLength() > 0 && half.bodySize() >= half.contentLength() / 2; },
                             10000));
        half.idle(200);
        QCOMPARE(half.bodySize(), qsizetype(half.contentLength() / 2));
        QVERIFY(half.open());

        stopExecutable(process);
        if (QTest::currentTestFailed())
            return;
        const QByteArray err = process.readAllStandardError();
        const qsizetype set = err.indexOf("limiting to 2 requests in 600 s, then 429\n");
        const qsizetype over = err.indexOf("over the rate limit, answering 429\n");
        const qsizetype taken = err.indexOf("limiting nothing\n");
        QVERIFY2(set >= 0 && over > set && taken > over, err.constData());
    }

    // The names of every refusal mode, broken kinds too, on the command line.
    void refuseModes_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("forMs");
        using R = DemoRefusal;
        const QList<QPair<const char *, R::Mode>> named = {
            {"soft", R::Soft}, {"cookie", R::Cookie}, {"hang", R::Hang},   {"half", R::Half}, {"endless", R::Endless},
            {"reset", R::Reset}, {"junk", R::Junk},   {"bomb", R::Bomb}, {"heap", R::Heap}, {"blocks", R::Blocks},
        };
        for (const auto &[name, mode] : named) {
            QTest::newRow(name) << QString::fromLatin1(name) << true << int(mode) << 0;
            QTest::newRow(qPrintable(QStringLiteral("%1 for a while").arg(QLatin1String(name))))
                << QStringLiteral("%1,for=5").arg(QLatin1String(name)) << true << int(mode) << 5000;
            QTest::newRow(qPrintable(QStringLiteral("%1 with Retry-After").arg(QLatin1String(name))))
                << QStringLiteral("%1,retry-after=5").arg(QLatin1String(name)) << false << 0 << 0;
        }
        QTest::newRow("capitals") << QStringLiteral("SOFT") << false << 0 << 0;
        QTest::newRow("429 still takes Retry-After") << QStringLiteral("429,retry-after=5") << true
                                                     << int(R::TooManyRequests) << 0;
    }

    void refuseModes()
    {
        QFETCH(QString, option);
        QFETCH(bool, valid);
        QFETCH(int, mode);
        QFETCH(int, forMs);
        DemoRefusalSwitch change;
        QString error;
        QCOMPARE(DemoControl::parseOption(option, &change, &error), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(int(change.refusal.mode), mode);
        QCOMPARE(change.forMs, forMs);
        QCOMPARE(DemoRefusal::modeName(change.refusal.mode), option.section(u',', 0, 0));
        const bool broken = mode >= int(DemoRefusal::Hang);
        QCOMPARE(DemoRefusal::isBroken(change.refusal.mode), broken);
    }

    // A broken answer, switched on for every result page or set for one,
    // at the wire: what a failing server or network does to a client.
    void brokenAnswers_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("onePage"); // --broken-page rather than the refusal switch
        for (int kind = DemoRefusal::Hang; kind <= DemoRefusal::Blocks; ++kind) {
            const QString name = DemoRefusal::modeName(DemoRefusal::Mode(kind));
            QTest::newRow(qPrintable(name + QStringLiteral(", switched on"))) << kind << false;
            QTest::newRow(qPrintable(name + QStringLiteral(", one page"))) << kind << true;
        }
    }

    void brokenAnswers()
    {
        QFETCH(int, kind);
        QFETCH(bool, onePage);
        const auto mode = DemoRefusal::Mode(kind);
        const QString model = QStringLiteral("NE555");
        const QByteArray target = "/ic/NE555.Html?page=2";
        DemoSite::Options options = testOptions();
        if (onePage)
            options.brokenPages.insert({model, 2}, mode);
        DemoSite site(options);
        QVERIFY(site.listen());
        if (!onePage)
            site.setRefusal(DemoRefusal{mode, -1});
        // The page as the site serves it when nothing is wrong.
        DemoSite twin(testOptions()); // not listening: its shop links carry port 0
        QByteArray page = twin.respond(target).body;
        page.replace(".hqew.localhost:0/", ".hqew.localhost:" + QByteArray::number(site.port()) + '/');
        QCOMPARE(int(blockMarkup(page).size()), BlocksPerPage);
        QSignalSpy served(&site, &DemoSite::pageServed);

        switch (mode) {
        case DemoRefusal::Hang: {
            WireClient c(site.port(), target);
            QVERIFY(QTest::qWaitFor([&] { return site.resultRequests() == 1; }, 10000));
            c.idle(300);
            QCOMPARE(c.bytes(), QByteArray());
            QVERIFY(c.open());
            break;
        }
        case DemoRefusal::Half: {
            WireClient c(site.port(), target);
            QVERIFY(c.waitFor([&] { return c.bodySize() >= page.size() / 2 || c.closed(); }, 10000));
            c.idle(300); // and nothing more
            QCOMPARE(c.status(), 200);
            QCOMPARE(c.contentLength(), qint64(page.size()));
            QCOMPARE(c.body(), page.left(page.size() / 2));
            QVERIFY(c.open());
            break;
        }
        case DemoRefusal::Endless: {
            WireClient c(site.port(), target);
            QVERIFY(c.waitForHead(10000));
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(c.status(), 200);
            QCOMPARE(c.header("Transfer-Encoding"), QByteArray("chunked"));
            QCOMPARE(c.header("Content-Length"), QByteArray());
            bool last = false;
            // The page's start, then a chunk every half second: three more keep coming.
            QVERIFY(c.waitFor([&] { return chunksOf(c.body(), &last).size() >= 4 || last || c.closed(); }, 10000));
            const QList<QByteArray> chunks = chunksOf(c.body(), &last);
            QVERIFY(!last);
            QVERIFY(c.open());
            QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(chunks.first(), page.left(page.size() / 2));
            for (int i = 1; i < chunks.size(); ++i)
                QCOMPARE(chunks.at(i), QByteArray("\n"));
            break;
        }
        case DemoRefusal::Reset: {
            const RawEnding end = rawExchange(site.port(), target, 10000);
            QCOMPARE(end.ending, ECONNRESET);
            QVERIFY2(end.bytes.startsWith("HTTP/1.1 200 OK\r\n"), end.bytes.left(200).constData());
            const qsizetype headEnd = end.bytes.indexOf("\r\n\r\n") + 4;
            QVERIFY(headEnd >= 4);
            QVERIFY(end.bytes.left(headEnd).contains("\r\nContent-Length: " + QByteArray::number(page.size()) + "\r\n"));
            const QByteArray body = end.bytes.mid(headEnd);
            QVERIFY2(!body.isEmpty() && body.size() < page.size(), qPrintable(QString::number(body.size())));
            QVERIFY(page.startsWith(body));
            break;
        }
        case DemoRefusal::Junk: {
            WireClient c(site.port(), target);
            QVERIFY(c.waitFor([&] { return c.bodySize() >= DemoBroken::JunkBytes || c.closed(); }, 60000));
            c.idle(100); // and nothing more
            QCOMPARE(c.status(), 200);
            QVERIFY(c.header("Content-Type").startsWith("text/html"));
            QCOMPARE(c.contentLength(), qint64(DemoBroken::JunkBytes));
            QCOMPARE(c.bodySize(), DemoBroken::JunkBytes);
            QVERIFY(c.open());
            const QByteArray start = c.bytes().mid(c.headEnd(), 1 << 20);
            QVERIFY(!start.contains('<'));
            QVERIFY(start.contains(' ') && start.contains('\n'));
            break;
        }
        case DemoRefusal::Bomb: {
            WireClient c(site.port(), target);
            QVERIFY(c.waitForAnswer(60000));
            QCOMPARE(c.status(), 200);
            QVERIFY(c.header("Content-Type").startsWith("text/html"));
            QCOMPARE(c.header("Content-Encoding"), QByteArray("gzip"));
            const QByteArray gzip = c.body();
            QCOMPARE(qint64(gzip.size()), c.contentLength());
            QVERIFY2(gzip.size() > 500000 && gzip.size() < 2000000, qPrintable(QString::number(gzip.size())));
            // The gzip trailer ends with the unpacked size, modulo 2^32.
            QCOMPARE(qint64(qFromLittleEndian<quint32>(gzip.constData() + gzip.size() - 4)),
                     DemoBroken::BombBytes % (qint64(1) << 32));
            // The first 4 MB unpack as a page's start and blanks.
            constexpr qsizetype Want = qsizetype(4) << 20;
            const QByteArray unpacked = gunzipStart(gzip, Want);
            QCOMPARE(unpacked.size(), Want);
            const QByteArray start = "<!DOCTYPE html>\n<html><body>\n";
            QVERIFY(unpacked.startsWith(start));
            QVERIFY(unpacked.mid(start.size()) == QByteArray(Want - start.size(), ' '));
            break;
        }
        case DemoRefusal::Heap: {
            const Fetched f = fetchTarget(site.port(), target);
            QCOMPARE(f.status, 200);
            const qsizetype at = f.body.indexOf(DemoBroken::HeapScriptStart);
            QVERIFY2(at > f.body.lastIndexOf("class=\"ubox\""), f.body.right(500).constData());
            const qsizetype end = f.body.indexOf("</script>\n", at) + 10;
            const QByteArray script = f.body.mid(at, end - at);
            QVERIFY2(script.contains("for(;;)") && script.contains(".push(new Array("), script.constData());
            QVERIFY(f.body.indexOf("</body>") >= end);
            // Otherwise the real page.
            QCOMPARE(QByteArray(f.body).remove(at, end - at), page);
            break;
        }
        case DemoRefusal::Blocks: {
            const Fetched f = fetchTarget(site.port(), target);
            QCOMPARE(f.status, 200);
            const QList<QByteArray> markup = blockMarkup(f.body);
            QCOMPARE(int(markup.size()), DemoBroken::ManyBlocks);
            const QList<DemoBlock> expected = site.blocksFor(model, 2, DemoBroken::ManyBlocks);
            QCOMPARE(int(expected.size()), DemoBroken::ManyBlocks);
            QCOMPARE(expected.mid(0, BlocksPerPage), site.blocksFor(model, 2));
            for (int i = 0; i < markup.size(); ++i) {
                const QByteArray missing = missingFromBlock(markup.at(i), expected.at(i));
                QVERIFY2(missing.isEmpty(),
                         qPrintable(QStringLiteral("block %1: %2").arg(i).arg(QString::fromUtf8(missing))));
            }
            QVERIFY(f.body.contains("<a href=\"/ic/NE555.Html?page=3\">下一页</a>"));
            break;
        }
        default:
            QFAIL("no broken kind");
        }
        if (QTest::currentTestFailed())
            return;

        // Logged as what it is: a broken page is a hit and never a page
        // served; switched on, it counts as a refusal.
        const QList<DemoRequest> requests = site.requests();
        QCOMPARE(requests.size(), 1);
        const DemoRequest &r = requests.first();
        QCOMPARE(r.target, target);
        QCOMPARE(r.answer, onePage ? DemoRequest::Answer::BrokenPage : DemoRequest::Answer::Refused);
        QCOMPARE(r.refusal, mode);
        QCOMPARE(r.limited, false);
        QCOMPARE(r.status, mode == DemoRefusal::Hang ? 0 : 200);
        QCOMPARE(site.pagesServed(), 0);
        QCOMPARE(site.hits(model, 2), onePage ? 1 : 0);
        QCOMPARE(served.count(), onePage ? 1 : 0);
        QCOMPARE(site.refusedRequests(), onePage ? 0 : 1);
        QCOMPARE(site.limitedRequests(), 0);
        // Only that page is broken.
        if (onePage)
            QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html?page=3").status, 200);
    }

    // A soft block is a result page of the site's in all but its results:
    // its head, search box and heading, and neither a block nor the
    // no-results text that only the real no-results page says.
    void softBlock_data()
    {
        QTest::addColumn<bool>("byTheLimit"); // the rate limit's answer rather than the refusal switch
        QTest::newRow("switched on") << false;
        QTest::newRow("over the rate limit") << true;
    }

    void softBlock()
    {
        QFETCH(bool, byTheLimit);
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        const QByteArray target = "/ic/LM358.Html?page=2";
        const Fetched real = fetchTarget(site.port(), target);
        if (byTheLimit)
            site.setRateLimit(DemoRateLimit{1, 600, DemoRefusal{DemoRefusal::Soft, -1}});
        else
            site.setRefusal(DemoRefusal{DemoRefusal::Soft, -1});
        if (byTheLimit)
            QCOMPARE(fetchTarget(site.port(), target).status, 200);

        const Fetched soft = fetchTarget(site.port(), target);
        QCOMPARE(soft.status, 200);
        QVERIFY(soft.contentType.contains("text/html"));
        const QByteArray main = "<div class=\"main\">";
        QVERIFY(real.body.contains(main));
        QCOMPARE(soft.body.left(soft.body.indexOf(main)), real.body.left(real.body.indexOf(main)));
        QVERIFY(soft.body.contains("<input type=\"text\" name=\"keyword\" value=\"LM358\">"));
        QVERIFY(soft.body.contains("<h1>“LM358”的现货库存</h1>"));
        QVERIFY(soft.body.contains("<div id=\"footer\">"));
        QVERIFY(!soft.body.contains("ubox"));
        QVERIFY(!soft.body.contains("没有找到相关库存"));
        QVERIFY(!soft.body.contains("下一页"));
        QVERIFY(!soft.body.contains("请完成安全验证"));
        const DemoRequest last = site.requests().last();
        QCOMPARE(last.answer, DemoRequest::Answer::Refused);
        QCOMPARE(last.refusal, DemoRefusal::Soft);
        QCOMPARE(last.limited, byTheLimit);
    }

    // In cookie mode a visitor passes with the cookie, and only with it.
    void cookieMode_data()
    {
        QTest::addColumn<QByteArray>("cookieLine"); // a header line, or none
        QTest::addColumn<bool>("passes");
        QTest::newRow("no cookie") << QByteArray() << false;
        QTest::newRow("the cookie") << QByteArray("Cookie: demo_passed=1\r\n") << true;
        QTest::newRow("among others") << QByteArray("Cookie: a=b; demo_passed=1; c=d\r\n") << true;
        QTest::newRow("header name in lower case") << QByteArray("cookie: demo_passed=1\r\n") << true;
        QTest::newRow("another value") << QByteArray("Cookie: demo_passed=0\r\n") << false;
        QTest::newRow("another name") << QByteArray("Cookie: xdemo_passed=1\r\n") << false;
        QTest::newRow("other cookies only") << QByteArray("Cookie: a=b\r\n") << false;
    }

    void cookieMode()
    {
        QFETCH(QByteArray, cookieLine);
        QFETCH(bool, passes);
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        site.setRefusal(DemoRefusal{DemoRefusal::Cookie, -1});
        const QByteArray target = "/ic/%E8%8A%AF%E7%89%87.Html?page=2";

        WireClient c(site.port(), target, cookieLine);
        QVERIFY(c.waitForAnswer(10000));
        QCOMPARE(c.status(), 200);
        const QByteArray body = c.body();
        const DemoRequest logged = site.requests().last();
        if (passes) {
            QCOMPARE(int(blockMarkup(body).size()), BlocksPerPage);
            QCOMPARE(logged.answer, DemoRequest::Answer::ResultPage);
            QCOMPARE(site.refusedRequests(), 0);
            QCOMPARE(site.pagesServed(), 1);
            return;
        }
        Fetched f;
        f.body = body;
        verifyVerificationPage(f);
        if (QTest::currentTestFailed())
            return;
        // Its button passes the check, by its script, and leads back to the
        // page asked for.
        const QByteArray link = "<button id=\"pass\" type=\"button\" data-pass=\"/verify/pass?back="
            + target.toPercentEncoding() + "\">通过验证</button>";
        QVERIFY2(body.contains("location.href = this.getAttribute('data-pass')"), body.constData());
        QVERIFY2(body.contains(link), body.constData());
        QCOMPARE(logged.answer, DemoRequest::Answer::Refused);
        QCOMPARE(logged.refusal, DemoRefusal::Cookie);
        QCOMPARE(site.refusedRequests(), 1);
        QCOMPARE(site.pagesServed(), 0);

        // The mode's end serves everyone again.
        site.setRefusal(DemoRefusal());
        WireClient again(site.port(), target, cookieLine);
        QVERIFY(again.waitForAnswer(10000));
        QCOMPARE(int(blockMarkup(again.body()).size()), BlocksPerPage);
    }

    // Passing the check sets the cookie and goes back, to a path on this site only.
    void verificationPass_data()
    {
        QTest::addColumn<QByteArray>("query"); // null: none
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("back to the page") << QByteArray("back=%2Fic%2FNE555.Html") << QByteArray("/ic/NE555.Html");
        QTest::newRow("back to a later page, the model encoded")
            << QByteArray("back=%2Fic%2F%25E8%258A%25AF.Html%3Fpage%3D2") << QByteArray("/ic/%E8%8A%AF.Html?page=2");
        QTest::newRow("no back") << QByteArray() << QByteArray("/");
        QTest::newRow("empty back") << QByteArray("back=") << QByteArray("/");
        QTest::newRow("another site") << QByteArray("back=http%3A%2F%2Fevil.example%2F") << QByteArray("/");
        QTest::newRow("another host, scheme-relative") << QByteArray("back=%2F%2Fevil.example%2F") << QByteArray("/");
        QTest::newRow("another host, backslash") << QByteArray("back=%2F%5Cevil.example%2F") << QByteArray("/");
        QTest::newRow("a relative path") << QByteArray("back=ic%2FNE555.Html") << QByteArray("/");
        QTest::newRow("a header in it") << QByteArray("back=%2Fic%2FNE555.Html%0D%0ASet-Cookie%3A%20x%3D1")
                                        << QByteArray("/");
        QTest::newRow("a blank in it") << QByteArray("back=%2Fic%2FNE%20555.Html") << QByteArray("/");
    }

    void verificationPass()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, location);
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        WireClient c(site.port(), "/verify/pass" + (query.isNull() ? QByteArray() : '?' + query));
        QVERIFY(c.waitForAnswer(10000));
        QCOMPARE(c.status(), 302);
        QCOMPARE(c.header("Location"), location);
        QCOMPARE(c.header("Set-Cookie"), QByteArray("demo_passed=1; Path=/"));
        QCOMPARE(int(c.bytes().count("Set-Cookie")), 1);
        QCOMPARE(site.requests().size(), 1);
        QCOMPARE(site.requests().first().answer, DemoRequest::Answer::VerificationPassed);
        QCOMPARE(site.resultRequests(), 0);
    }

    // As a user in a browser passes it: the check, its link, the page.
    void cookieCheckPassedInABrowser()
    {
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        site.setRefusal(DemoRefusal{DemoRefusal::Cookie, -1}, 600000);
        QNetworkAccessManager browser; // a cookie jar of its own
        browser.setProxy(QNetworkProxy::NoProxy);
        const QByteArray base = "http://127.0.0.1:" + QByteArray::number(site.port());

        const Fetched check = fetch(QUrl::fromEncoded(base + "/ic/NE555.Html"), QByteArray(), false, &browser);
        QCOMPARE(check.status, 200);
        verifyVerificationPage(check);
        if (QTest::currentTestFailed())
            return;
        const QRegularExpression linkPattern(QStringLiteral("data-pass=\"(/verify/pass\\?back=[^\"]+)\">通过验证<"));
        const QRegularExpressionMatch link = linkPattern.match(QString::fromUtf8(check.body));
        QVERIFY(link.hasMatch());
        const auto get = [&](const QByteArray &target, bool followRedirects) {
            return fetch(QUrl::fromEncoded(base + target), QByteArray(), followRedirects, &browser);
        };
        const Fetched passed = get(link.captured(1).toLatin1(), true);
        QCOMPARE(passed.status, 200);
        QCOMPARE(int(blockMarkup(passed.body).size()), BlocksPerPage);
        QCOMPARE(int(blockMarkup(get("/ic/NE555.Html?page=2", false).body).size()), BlocksPerPage);

        using A = DemoRequest::Answer;
        QList<A> answers;
        for (const DemoRequest &r : site.requests())
            answers << r.answer;
        QCOMPARE(answers, (QList<A>{A::Refused, A::VerificationPassed, A::ResultPage, A::ResultPage}));
        // Others still get the check.
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html").body.count("class=\"ubox\""), 0);
    }

    // The rate limit, on the site's clock moved on by hand: N requests in
    // S seconds are served, the next is answered as the limit says; every
    // request counts, the limited ones too, and once S seconds passed over
    // no more than N the pages come back.
    void rateLimit_data()
    {
        QTest::addColumn<QString>("option"); // as --rate-limit takes it
        QTest::addColumn<int>("status");     // over the limit; 0: dropped without an answer
        QTest::addColumn<QByteArray>("retryAfter"); // null: no such header
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("verification");
        const QByteArray none;
        QTest::newRow("5/10 soft") << QStringLiteral("5/10") << 200 << none << none << false;
        QTest::newRow("5/10, answer 429") << QStringLiteral("5/10,answer=429") << 429 << none << none << false;
        QTest::newRow("3/2, answer 503 with Retry-After")
            << QStringLiteral("3/2,answer=503,retry-after=7") << 503 << QByteArray("7") << none << false;
        QTest::newRow("1/1, answer 429 with Retry-After 0")
            << QStringLiteral("1/1,answer=429,retry-after=0") << 429 << QByteArray("0") << none << false;
        QTest::newRow("2/1, answer drop") << QStringLiteral("2/1,answer=drop") << 0 << none << none << false;
        QTest::newRow("2/60, answer verify") << QStringLiteral("2/60,answer=verify") << 200 << none << none << true;
        QTest::newRow("2/60, answer redirect") << QStringLiteral("2/60,answer=redirect") << 302 << none
                                               << QByteArray("/verify?from=%2Fic%2FNE555.Html") << false;
        QTest::newRow("soft, said") << QStringLiteral("4/30,answer=soft") << 200 << none << none << false;
    }

    void rateLimit()
    {
        QFETCH(QString, option);
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QByteArray, location);
        QFETCH(bool, verification);
        DemoRateLimit limit;
        QString error;
        QVERIFY2(DemoControl::parseLimitOption(option, &limit, &error), qPrintable(error));
        const qint64 windowMs = qint64(limit.seconds) * 1000;

        DemoSite site(testOptions());
        QVERIFY(site.listen());
        qint64 now = 5000;
        site.setClock([&now] { return now; });
        site.setRateLimit(limit);
        QSignalSpy limiting(&site, &DemoSite::limitingChanged);
        const QByteArray target = "/ic/NE555.Html";
        const auto ask = [&](qint64 atMs) {
            now = atMs;
            auto c = std::make_unique<WireClient>(site.port(), target);
            c->waitForAnswer(10000);
            return c;
        };

        // N within the window are served.
        const qint64 step = windowMs / (limit.requests + 1);
        for (int i = 0; i < limit.requests; ++i) {
            const auto served = ask(5000 + i * step);
            QCOMPARE(served->status(), 200);
            QCOMPARE(int(blockMarkup(served->body()).size()), BlocksPerPage);
        }
        QCOMPARE(limiting.count(), 0);

        // The next within S seconds of the first is not.
        const qint64 overAt = 5000 + limit.requests * step;
        QVERIFY(overAt - 5000 < windowMs);
        const auto over = ask(overAt);
        QCOMPARE(over->status(), status);
        if (status == 0) {
            QVERIFY(over->closed());
            QCOMPARE(over->bytes(), QByteArray());
        }
        QCOMPARE(over->header("Retry-After"), retryAfter.isNull() ? QByteArray() : retryAfter);
        QCOMPARE(over->bytes().contains("\r\nRetry-After:"), !retryAfter.isNull());
        QCOMPARE(over->header("Location"), location);
        QVERIFY(!over->body().contains("ubox"));
        if (verification) {
            Fetched f;
            f.body = over->body();
            verifyVerificationPage(f);
            if (QTest::currentTestFailed())
                return;
        }
        if (status == 200 && !verification)
            QVERIFY(over->body().contains("的现货库存</h1>") && !over->body().contains("没有找到相关库存"));
        const DemoRequest logged = site.requests().last();
        QCOMPARE(logged.answer, DemoRequest::Answer::Refused);
        QCOMPARE(logged.limited, true);
        QCOMPARE(logged.refusal, limit.answer.mode);
        QCOMPARE(logged.status, status);
        QCOMPARE(limiting.count(), 1);
        QCOMPARE(limiting.at(0).at(0).toBool(), true);
        QCOMPARE(fetchTarget(site.port(), "/demo/requests").body,
                 "requests " + QByteArray::number(limit.requests + 1) + "\nrefused 1\nlimited 1\n");

        // The limited request counted too: S seconds after the first, N are still in the window.
        QCOMPARE(ask(5000 + windowMs)->status(), status);
        QCOMPARE(site.limitedRequests(), 2);
        // A request S seconds after the last one is served.
        const auto after = ask(5000 + 2 * windowMs);
        QCOMPARE(after->status(), 200);
        QCOMPARE(int(blockMarkup(after->body()).size()), BlocksPerPage);
        QCOMPARE(site.requests().last().limited, false);
        QCOMPARE(limiting.count(), 2);
        QCOMPARE(limiting.at(1).at(0).toBool(), false);
        QCOMPARE(site.resultRequests(), limit.requests + 3);
        QCOMPARE(site.refusedRequests(), 2);
        QCOMPARE(site.pagesServed(), limit.requests + 1);
    }

    // The limit works beside the refusal switch: a refusal switched on comes
    // first, and what it turned away counts toward the limit all the same.
    void refusalComesBeforeTheLimit()
    {
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        qint64 now = 0;
        site.setClock([&now] { return now; });
        site.setRateLimit(DemoRateLimit{2, 60, DemoRefusal{DemoRefusal::TooManyRequests, -1}});
        site.setRefusal(DemoRefusal{DemoRefusal::Unavailable, -1});
        for (int i = 0; i < 3; ++i) {
            now += 1000;
            QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html").status, 503);
        }
        QCOMPARE(site.limitedRequests(), 0);
        QCOMPARE(site.refusedRequests(), 3);
        site.setRefusal(DemoRefusal());
        now += 1000;
        QCOMPARE(fetchTarget(site.port(), "/ic/NE555.Html").status, 429);
        QCOMPARE(site.limitedRequests(), 1);

        // A visitor who passed the cookie check is limited like anyone.
        site.setRefusal(DemoRefusal{DemoRefusal::Cookie, -1});
        now += 1000;
        WireClient passed(site.port(), "/ic/NE555.Html", "Cookie: demo_passed=1\r\n");
        QVERIFY(passed.waitForAnswer(10000));
        QCOMPARE(passed.status(), 429);
        QCOMPARE(site.limitedRequests(), 2);
        // The limit taken away, the cookie lets it through.
        site.setRateLimit(DemoRateLimit());
        WireClient served(site.port(), "/ic/NE555.Html", "Cookie: demo_passed=1\r\n");
        QVERIFY(served.waitForAnswer(10000));
        QCOMPARE(served.status(), 200);
        QCOMPARE(int(blockMarkup(served.body()).size()), BlocksPerPage);
    }

    // The limit's control path sets it while the site runs; it is never
    // limited itself and never counted.
    void limitControlPath_data()
    {
        QTest::addColumn<QByteArray>("query"); // null: no query at all
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer"); // the line a good query is answered with

        QTest::newRow("soft") << QByteArray("requests=5&seconds=10") << 200
                              << QByteArray("limiting to 5 requests in 10 s, then soft\n");
        QTest::newRow("429, keys in any order") << QByteArray("answer=429&seconds=10&requests=5") << 200
                                                << QByteArray("limiting to 5 requests in 10 s, then 429\n");
        QTest::newRow("503 with Retry-After")
            << QByteArray("requests=5&seconds=10&answer=503&retry-after=30") << 200
            << QByteArray("limiting to 5 requests in 10 s, then 503, Retry-After 30\n");
        QTest::newRow("drop") << QByteArray("requests=1&seconds=1&answer=drop") << 200
                              << QByteArray("limiting to 1 requests in 1 s, then drop\n");
        QTest::newRow("verify") << QByteArray("requests=100000&seconds=86400&answer=verify") << 200
                                << QByteArray("limiting to 100000 requests in 86400 s, then verify\n");
        QTest::newRow("redirect") << QByteArray("requests=3&seconds=2&answer=redirect") << 200
                                  << QByteArray("limiting to 3 requests in 2 s, then redirect\n");
        QTest::newRow("off") << QByteArray("off") << 200 << QByteArray("limiting nothing\n");

        // A bad query leaves the limit of 7 in 70 s with 429 that each case starts with.
        const QList<QPair<const char *, QByteArray>> bad = {
            {"no query", QByteArray()},
            {"empty query", QByteArray("")},
            {"requests only", "requests=5"},
            {"seconds only", "seconds=10"},
            {"no requests", "requests=0&seconds=10"},
            {"too many requests", "requests=100001&seconds=10"},
            {"no seconds", "requests=5&seconds=0"},
            {"too many seconds", "requests=5&seconds=86401"},
            {"requests not a number", "requests=5x&seconds=10"},
            {"an answer that is no answer", "requests=5&seconds=10&answer=401"},
            {"a broken kind as the answer", "requests=5&seconds=10&answer=hang"},
            {"off as the answer", "requests=5&seconds=10&answer=off"},
            {"retry-after with soft", "requests=5&seconds=10&retry-after=5"},
            {"retry-after on drop", "requests=5&seconds=10&answer=drop&retry-after=5"},
            {"requests twice", "requests=5&requests=6&seconds=10"},
            {"unknown key", "requests=5&seconds=10&burst=2"},
            {"off with more", "off&requests=5"},
            {"no key=value", "requests=5&seconds=10&now"},
        };
        for (const auto &[name, query] : bad)
            QTest::newRow(name) << query << 400 << QByteArray();
    }

    void limitControlPath()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        DemoSite site(testOptions());
        QVERIFY(site.listen());
        const DemoRateLimit before{7, 70, DemoRefusal{DemoRefusal::TooManyRequests, -1}};
        site.setRateLimit(before);
        QSignalSpy changed(&site, &DemoSite::rateLimitChanged);

        const Fetched reply = fetchTarget(site.port(), "/demo/limit" + (query.isNull() ? QByteArray() : '?' + query));
        QCOMPARE(reply.status, status);
        QVERIFY(reply.contentType.startsWith("text/plain"));
        if (status == 200) {
            QCOMPARE(reply.body, answer);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(site.rateLimit().describe() + u'\n', QString::fromUtf8(answer));
        } else {
            QVERIFY2(reply.body.startsWith("bad limit query: "), reply.body.constData());
            QVERIFY2(reply.body.contains("\nusage: /demo/limit?requests=N&seconds=S"), reply.body.constData());
            QVERIFY2(reply.body.contains("unchanged: limiting to 7 requests in 70 s, then 429\n"),
                     reply.body.constData());
            QCOMPARE(changed.count(), 0);
            QCOMPARE(site.rateLimit(), before);
        }
        QCOMPARE(site.requests().size(), 0);
        QCOMPARE(site.resultRequests(), 0);
    }

    // --rate-limit's form; what it leaves out is as the control path has it.
    void limitOption_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("retryAfter");
        using R = DemoRefusal;
        QTest::newRow("soft by default") << QStringLiteral("5/10") << true << 5 << 10 << int(R::Soft) << -1;
        QTest::newRow("429") << QStringLiteral("5/10,answer=429") << true << 5 << 10 << int(R::TooManyRequests) << -1;
        QTest::newRow("429 with Retry-After, in any order") << QStringLiteral("5/10,retry-after=3,answer=429") << true
                                                            << 5 << 10 << int(R::TooManyRequests) << 3;
        QTest::newRow("503") << QStringLiteral("1/86400,answer=503") << true << 1 << 86400 << int(R::Unavailable) << -1;
        QTest::newRow("verify") << QStringLiteral("2/3,answer=verify") << true << 2 << 3 << int(R::VerifyInPlace) << -1;
        const QStringList bad = {QStringLiteral("5"),          QStringLiteral("5/"),
                                 QStringLiteral("/10"),        QStringLiteral("a/10"),
                                 QStringLiteral("5/10/2"),     QStringLiteral("-5/10"),
                                 QStringLiteral("5/10,answer=teapot"), QStringLiteral("5/10,answer=cookie"),
                                 QStringLiteral("5/10,retry-after=3"), QStringLiteral("5/10,answer=429,answer=503"),
                                 QStringLiteral("5/10,bogus=1"),       QStringLiteral("5/10,answer"),
                                 QStringLiteral("5/10,requests=6"),    QStringLiteral("")};
        for (const QString &option : bad)
            QTest::newRow(qPrintable(QStringLiteral("bad: \"%1\"").arg(option))) << option << false << 0 << 0 << 0 << 0;
    }

    void limitOption()
    {
        QFETCH(QString, option);
        QFETCH(bool, valid);
        QFETCH(int, requests);
        QFETCH(int, seconds);
        QFETCH(int, answer);
        QFETCH(int, retryAfter);
        DemoRateLimit limit;
        QString error;
        QCOMPARE(DemoControl::parseLimitOption(option, &limit, &error), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            QVERIFY(!limit.isOn());
            return;
        }
        QCOMPARE(limit.requests, requests);
        QCOMPARE(limit.seconds, seconds);
        QCOMPARE(int(limit.answer.mode), answer);
        QCOMPARE(limit.answer.retryAfterSeconds, retryAfter);
    }

    // The server lets go of what a client left: a held answer, an endless
    // trickle, a half-sent page; an answer held back for a client gone
    // away is answered to nobody.
    void serverLetsGoOfLeftConnections_data()
    {
        QTest::addColumn<int>("delivery");
        QTest::newRow("held") << int(HttpResponse::Held);
        QTest::newRow("endless chunked") << int(HttpResponse::EndlessChunked);
        QTest::newRow("partial, then silent") << int(HttpResponse::PartialThenSilent);
        QTest::newRow("whole, kept alive") << int(HttpResponse::Whole);
    }

    void serverLetsGoOfLeftConnections()
    {
        QFETCH(int, delivery);
        LocalHttpServer server([delivery](const QByteArray &) {
            HttpResponse r;
            r.body = QByteArray(1000, 'x');
            r.delivery = HttpResponse::Delivery(delivery);
            r.partialBytes = 500;
            r.trickleIntervalMs = 20;
            return r;
        });
        QVERIFY(server.listen());
        {
            WireClient c(server.port(), "/x");
            QVERIFY(QTest::qWaitFor([&] { return server.requestCount() == 1; }, 10000));
            QCOMPARE(server.connectionCount(), 1);
            QCOMPARE(server.heldCount(), delivery == HttpResponse::Held ? 1 : 0);
            if (delivery == HttpResponse::EndlessChunked) {
                bool last = false;
                QVERIFY(c.waitFor([&] { return chunksOf(c.body(), &last).size() >= 3; }, 10000));
            }
            c.close();
            QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 10000);
        }
        QCOMPARE(server.heldCount(), 0);
        server.answerHeld([](const QByteArray &) { return HttpResponse(); });
        QCOMPARE(server.requestCount(), 1);
    }

    // A body above a megabyte goes out in slices, whole, and a request
    // behind it on the connection waits for it.
    void largeBodyThenTheNextRequest()
    {
        const QByteArray large = QByteArray(3 << 20, 'a') + "end";
        LocalHttpServer server([&](const QByteArray &path) {
            HttpResponse r;
            r.contentType = "text/plain";
            r.body = path == "/large" ? large : QByteArray("small");
            return r;
        });
        QVERIFY(server.listen());
        QTcpSocket socket;
        QByteArray bytes;
        QObject::connect(&socket, &QTcpSocket::readyRead, [&] { bytes += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000));
        socket.write("GET /large HTTP/1.1\r\nHost: x\r\n\r\nGET /small HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return bytes.endsWith("small"); }, 20000));
        const qsizetype firstBody = bytes.indexOf("\r\n\r\n") + 4;
        QVERIFY(bytes.left(firstBody).contains("Content-Length: " + QByteArray::number(large.size()) + "\r\n"));
        QVERIFY(bytes.mid(firstBody, large.size()) == large);
        QVERIFY(bytes.mid(firstBody + large.size()).startsWith("HTTP/1.1 200 OK\r\n"));
        QCOMPARE(server.requestCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TestDemoSite)
#include "tst_demosite.moc"
