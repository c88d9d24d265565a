/*
 * Drives a real browser and a header check against servers on the loopback interface and compares
 * what they report with tables of expected results. A row names a page: address() turns the name
 * into a URL under the running case's folder, and page() turns the last part of the requested path
 * back into a response. Requests under that folder collect in m_requests, while finished loads
 * collect in a list filled by record(). Loads and checks end asynchronously, so the tests wait on
 * these lists before comparing. init() moves to a new folder before each row, and main() sets the
 * engine's switches before the application object exists.
 */
#include "headercheck.h"
#include "localhttpserver.h"
#include "webbrowser.h"

#include "../common/eventwait.h"

#include <QApplication>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtTest>

#include <csignal>
#include <memory>
#include <utility>

// Lets the kind be a column type in outcome_data() and be fetched by outcome().
Q_DECLARE_METATYPE(LoadOutcome::Kind)

namespace {

// Answers every request with a short page, or holds it unanswered, and keeps
// each request's head, for what a client sent beside the address.
class RecordingServer : public QObject
{
public:
    // With `answers` false a request is still recorded, but its connection stays open until the
    // client ends it.
    explicit RecordingServer(bool answers = true)
    {
        // One signal can stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&m_server, &QTcpServer::newConnection, this, [this, answers] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                // A socket belongs to the server object; this frees it when its connection ends
                // instead of when the server goes.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, answers] {
                    // A head may arrive in pieces. The unfinished part is kept on the socket and
                    // joined with the next read before searching, so a blank line split between
                    // two reads is still found.
                    QByteArray buffer = socket->property("head").toByteArray() + socket->readAll();
                    const qsizetype end = buffer.indexOf("\r\n\r\n");
                    if (end < 0) {
                        socket->setProperty("head", buffer);
                        return;
                    }
                    heads << buffer.left(end);
                    if (!answers)
                        return;
                    // Content-Length must match the two bytes of "ok", or the client would wait
                    // for more or cut the body short.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\nok");
                    // Closes only after the pending bytes are written, so the answer is not lost.
                    socket->disconnectFromHost();
                });
            }
        });
        // QVERIFY would only return from the constructor and let the test go on without a port, so
        // the program ends here instead.
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("no port for the recording server");
    }
    quint16 port() const { return m_server.serverPort(); }

    // The value of header `name` in request `n`; empty when it was not sent.
    QByteArray header(int n, const QByteArray &name) const
    {
        // Lines end in CRLF; the split leaves the CR, which trimmed() removes. Only the first
        // colon separates name and value, so "Host: site.localhost:8080" gives
        // "site.localhost:8080". The first matching line wins, and `n` must be below heads.size().
        for (const QByteArray &line : heads.at(n).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

    QList<QByteArray> heads;
    int closed = 0; // connections the client ended

private:
    // Being the last member, it is destroyed first: a socket still open then can emit
    // disconnected, whose handler writes to `closed`.
    QTcpServer m_server;
};

// A port nobody listens on.
quint16 closedPort()
{
    // Listening without a port number makes the system pick a free one. The number is read before
    // the destructor of `probe` closes the port, so by the time the caller has it nothing listens
    // there.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// How loads end as the real engine reports them, against a loopback site
// that refuses, drops, redirects and holds; and the header check that reads
// what the engine keeps to itself. Each case serves its pages under a folder
// of its own, so only the requests the case made count.
class TestLoadOutcome : public QObject
{
    Q_OBJECT

    LocalHttpServer *m_server = nullptr;
    // Full paths in the order served, one entry per request, so repeated requests show up as
    // repeated entries.
    QList<QByteArray> m_requests; // of the case running
    // Raised by init() before a row runs, so the first case has folder /c1/.
    int m_case = 0;
    quint16 m_closedPort = 0;

    // The closing slash matters to the prefix test in initTestCase(): "/c1/" does not match a path
    // under "/c12/", while "/c1" would.
    QString folder() const { return QStringLiteral("/c%1/").arg(m_case); }
    QString address(const QByteArray &page) const
    {
        if (page == "@refused")
            return QStringLiteral("http://site.localhost:%1%2ok").arg(m_closedPort).arg(folder());
        if (page == "@unresolved")
            return QStringLiteral("http://nosuch.invalid/");
        return QStringLiteral("http://site.localhost:%1%2").arg(m_server->port()).arg(folder())
            + QString::fromLatin1(page);
    }
    // Compares whole paths, so asking for "e429" does not also count "e429empty".
    QList<QByteArray> requestsOf(const QByteArray &page) const
    {
        QList<QByteArray> found;
        const QByteArray path = folder().toLatin1() + page;
        for (const QByteArray &p : m_requests) {
            if (p == path)
                found << p;
        }
        return found;
    }


    // Chooses the response by name alone and keeps no state, so the same page answers alike in
    // every case. A new page needs a branch here, or it falls through to the 404 at the end.
    static HttpResponse page(const QByteArray &name)
    {
        HttpResponse r;
        const QByteArray html = "<html><head><title>" + name + "</title></head><body>" + name + "</body></html>";
        if (name == "ok" || name == "verify") {
            r.body = html;
        } else if (name.startsWith("start-")) {
            // mid(6) drops "start-", so "start-go302" links to "go302". The link is relative and
            // therefore stays in the case's folder.
            r.body = "<html><body><a href=\"" + name.mid(6) + "\">下一页</a></body></html>";
        } else if (name == "go302") {
            r.status = 302;
            // Relative, so the redirect ends in the same case folder and the request for its
            // target is counted too.
            r.location = "verify";
        } else if (name == "to429") {
            r.status = 302;
            r.location = "e429";
        } else if (name == "e429") {
            r.status = 429;
            r.body = html;
            // headerCheck_data() expects this value back as the bytes "120"; change both together.
            r.headers << "Retry-After: 120";
        } else if (name == "e429empty") {
            r.status = 429;
            // No body is set: the engine treats an error status with an empty body differently
            // from one that brings its own page.
            r.headers << "Retry-After: 120";
        } else if (name == "e503") {
            r.status = 503;
            r.body = html;
        } else if (name == "e503empty") {
            r.status = 503;
        } else if (name == "e404") {
            r.status = 404;
            r.body = html;
        } else if (name == "e403") {
            r.status = 403;
            r.body = html;
        } else if (name == "drop") {
            r.delivery = HttpResponse::Dropped;
        } else if (name == "held") {
            r.delivery = HttpResponse::Held;
        } else if (name == "download") {
            r.contentType = "application/octet-stream";
            r.headers << "Content-Disposition: attachment; filename=list.bin";
            r.body = "0123456789";
        } else if (name == "stopped") {
            // The page stops its own load: its document is what arrived.
            r.body = "<html><body>part<script>window.stop();</script>" + QByteArray(100000, 'x') + "</body></html>";
        } else if (name == "cookie-header") {
            // Path=/ is needed because the page lies in /cN/ while the later probe asks for
            // /probe. With the default path the cookie would belong to the case's folder and not
            // be sent there.
            r.headers << "Set-Cookie: harvest=h1; Path=/";
            r.body = html;
        } else if (name == "cookie-script") {
            r.body = "<html><body><script>document.cookie = 'harvest=s1; path=/';</script></body></html>";
        } else if (name == "cookie-replaced") {
            // Same name, host and path in both places, so the script's s2 overwrites the header's
            // s1 instead of standing beside it.
            r.headers << "Set-Cookie: harvest=s1; Path=/";
            r.body = "<html><body><script>document.cookie = 'harvest=s2; path=/';</script></body></html>";
        } else if (name == "cookie-removed") {
            // The script sets the same cookie with an expiry in the past, which deletes it from
            // the store.
            r.headers << "Set-Cookie: harvest=gone; Path=/";
            r.body = "<html><body><script>document.cookie = 'harvest=gone; path=/; expires=Thu, 01 Jan 1970 "
                     "00:00:00 GMT';</script></body></html>";
        } else {
            r.status = 404;
            r.body = "no such page";
        }
        return r;
    }

    // One finished load: `url` and `ok` are the signal's arguments, `outcome` is the browser's own
    // record at that moment.
    struct Report
    {
        QUrl url;
        bool ok = false;
        LoadOutcome outcome;
    };

    // Records every documentComplete with the outcome read in the slot.
    static void record(WebBrowser &browser, QList<Report> &reports)
    {
        // The browser is also the context object, so the connection ends with it. `reports` is
        // held by reference and must stay alive while signals can arrive.
        connect(&browser, &WebBrowser::documentComplete, &browser, [&browser, &reports](const QUrl &url, bool ok) {
            reports.append({url, ok, browser.lastLoad()});
        });
    }

    // Runs one header check and waits for its answer.
    static std::optional<HeaderCheckAnswer> ask(HeaderCheck &check, const QString &address, int timeoutMs = 20000)
    {
        // The callback shares ownership of the list, so an answer that comes after this function
        // gave up still has somewhere to go.
        auto answers = std::make_shared<QList<HeaderCheckAnswer>>();
        check.check(QUrl(address), [answers](const HeaderCheckAnswer &a) { answers->append(a); }, timeoutMs);
        // Never from inside check(): the caller's state is set up after it.
        if (!answers->isEmpty())
            return std::nullopt;
        // Waits 20 seconds longer than the check's own limit, so that a check ending by its limit
        // is still seen: a limit of 300 ms is waited for up to 20.3 seconds.
        if (!waitUntil([&] { return !answers->isEmpty(); }, timeoutMs + 20000))
            return std::nullopt;
        // An empty result thus covers an answer given too early, none in time, more than one, or a
        // check still busy after answering. Callers must test it before reading the answer.
        if (answers->size() != 1 || check.isBusy())
            return std::nullopt;
        return answers->first();
    }

private slots:
    void initTestCase()
    {
        // Only the part after the last slash selects the page: "/c7/e429" gives "e429". The folder
        // serves just to tell the cases apart.
        m_server = new LocalHttpServer(
            [](const QByteArray &target) { return page(target.mid(target.lastIndexOf('/') + 1)); }, this);
        QVERIFY(m_server->listen());
        // folder() is worked out when the request is served, so a late request from an earlier
        // case, or one for /favicon.ico, is left out.
        connect(m_server, &LocalHttpServer::requestServed, this, [this](const QByteArray &p) {
            if (p.startsWith(folder().toLatin1()))
                m_requests << p;
        });
        m_closedPort = closedPort();
    }

    void init()
    {
        // Qt Test calls this before every test function and every data row, so each row gets a
        // fresh folder and an empty list.
        ++m_case;
        m_requests.clear();
    }

    // outcome() compares requestedUrl with `page` and finalUrl with `finalPage`, so the two differ
    // only in rows that redirect. A status of 0 means that the outcome carries no HTTP status.
    void outcome_data()
    {
        QTest::addColumn<QByteArray>("page");        // loaded, or the target of a link clicked on a start page
        QTest::addColumn<bool>("click");
        QTest::addColumn<QByteArray>("finalPage");   // where the load ends
        QTest::addColumn<LoadOutcome::Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("ok");                // documentComplete's, as it has always been

        QTest::newRow("200") << QByteArray("ok") << false << QByteArray("ok") << LoadOutcome::Loaded << 200 << true;
        QTest::newRow("429 with a body") << QByteArray("e429") << false << QByteArray("e429")
                                         << LoadOutcome::HttpError << 429 << false;
        // Chromium shows an error page of its own when an HTTP error has no body. The expected
        // outcome is nevertheless the same as with a body.
        QTest::newRow("429 without a body") << QByteArray("e429empty") << false << QByteArray("e429empty")
                                            << LoadOutcome::HttpError << 429 << false;
        QTest::newRow("503 with a body") << QByteArray("e503") << false << QByteArray("e503")
                                         << LoadOutcome::HttpError << 503 << false;
        QTest::newRow("503 without a body") << QByteArray("e503empty") << false << QByteArray("e503empty")
                                            << LoadOutcome::HttpError << 503 << false;
        QTest::newRow("404") << QByteArray("e404") << false << QByteArray("e404") << LoadOutcome::HttpError << 404
                             << false;
        QTest::newRow("403") << QByteArray("e403") << false << QByteArray("e403") << LoadOutcome::HttpError << 403
                             << false;
        QTest::newRow("connection dropped") << QByteArray("drop") << false << QByteArray("drop")
                                            << LoadOutcome::ConnectionError << 0 << false;
        QTest::newRow("connection refused") << QByteArray("@refused") << false << QByteArray("@refused")
                                            << LoadOutcome::ConnectionError << 0 << false;
        // Depends on the resolver rule set in main(), which makes this name fail inside the
        // engine.
        QTest::newRow("name not resolved") << QByteArray("@unresolved") << false << QByteArray("@unresolved")
                                           << LoadOutcome::ConnectionError << 0 << false;
        QTest::newRow("302 to a page") << QByteArray("go302") << false << QByteArray("verify")
                                       << LoadOutcome::Loaded << 200 << true;
        // The redirect itself is not the result: the outcome takes its status and final address
        // from the page redirected to.
        QTest::newRow("302 to a 429") << QByteArray("to429") << false << QByteArray("e429")
                                      << LoadOutcome::HttpError << 429 << false;
        QTest::newRow("download") << QByteArray("download") << false << QByteArray("download")
                                  << LoadOutcome::Aborted << 0 << false;
        // Ends as a successful load but with status 0, unlike the plain "ok" page with its 200.
        QTest::newRow("stopped by the page") << QByteArray("stopped") << false << QByteArray("stopped")
                                             << LoadOutcome::Loaded << 0 << true;
        // In clicked rows the browser first loads "start-" plus the page name, and the load under
        // test begins with the click.
        QTest::newRow("link to a 302") << QByteArray("go302") << true << QByteArray("verify") << LoadOutcome::Loaded
                                       << 200 << true;
        QTest::newRow("link to a 429") << QByteArray("e429") << true << QByteArray("e429")
                                       << LoadOutcome::HttpError << 429 << false;
        QTest::newRow("link to a dropped connection") << QByteArray("drop") << true << QByteArray("drop")
                                                      << LoadOutcome::ConnectionError << 0 << false;
    }

    void outcome()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, click);
        QFETCH(QByteArray, finalPage);
        QFETCH(LoadOutcome::Kind, kind);
        QFETCH(int, status);
        QFETCH(bool, ok);

        WebBrowser browser;
        browser.resize(400, 300);
        QList<Report> reports;
        record(browser, reports);
        // The start page produces a report of its own. It has to be awaited and cleared before the
        // click, or the wait below would end at once on the wrong load.
        if (click) {
            browser.navigate(address("start-" + page));
            QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
            QVERIFY(reports.first().ok);
            reports.clear();
            browser.clickLink(0);
        } else {
            browser.navigate(address(page));
        }
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));

        // Refers into the list, so it must not be used once reports.clear() has run further down.
        const Report &r = reports.first();
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.url, QUrl(address(finalPage)));
        QCOMPARE(r.outcome.kind, kind);
        QCOMPARE(r.outcome.httpStatus, status);
        // The address first asked for, before any redirect. For "link to a 302" that is go302, the
        // link's target, and not the start page.
        QCOMPARE(r.outcome.requestedUrl, QUrl(address(page)));
        QCOMPARE(r.outcome.finalUrl, QUrl(address(finalPage)));
        if (kind == LoadOutcome::Loaded) {
            QVERIFY(r.outcome.errorText.isEmpty());
        } else {
            QVERIFY2(!r.outcome.errorText.isEmpty(), "a failure comes with the engine's text");
            // The text must be plain, without markup from an error page.
            QVERIFY2(!r.outcome.errorText.contains(QLatin1Char('<')), qPrintable(r.outcome.errorText));
        }
        // Kept until the next report, and then replaced: the browser goes
        // on to another page, as the harvest does (a browser closed just
        // after a refused download can take the engine down with it).
        QCOMPARE(browser.lastLoad().kind, kind);
        QCOMPARE(browser.lastLoad().finalUrl, r.outcome.finalUrl);
        reports.clear();
        browser.navigate(address("ok"));
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
        QCOMPARE(browser.lastLoad().kind, LoadOutcome::Loaded);
        QCOMPARE(browser.lastLoad().requestedUrl, QUrl(address("ok")));
        QVERIFY(browser.lastLoad().errorText.isEmpty());
    }

    void rendererEndedDuringLoad()
    {
        WebBrowser browser;
        browser.resize(400, 300);
        QList<Report> reports;
        record(browser, reports);
        // A finished load first gives the page a renderer process whose id can be read below.
        browser.navigate(address("ok"));
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
        reports.clear();

        browser.navigate(address("held"));
        // Once the server has the request, the load is certainly under way, and as the answer is
        // held it cannot finish before the kill.
        QVERIFY(waitUntil([&] { return !requestsOf("held").isEmpty(); }, 30000));
        const qint64 pid = browser.page()->renderProcessPid();
        // This check guards the kill: an id of 0 would signal the test's own process group, and -1
        // every process it may signal.
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
        // Lets go of the held request before the comparisons, since a failing one returns from the
        // function at once.
        m_server->answerHeld([](const QByteArray &) {
            HttpResponse r;
            r.delivery = HttpResponse::Dropped;
            return r;
        });

        const Report &r = reports.first();
        QVERIFY(!r.ok);
        // The connection was still open when the renderer died, so this is expected to be told
        // apart from ConnectionError.
        QCOMPARE(r.outcome.kind, LoadOutcome::OtherError);
        QCOMPARE(r.outcome.httpStatus, 0);
        QCOMPARE(r.outcome.requestedUrl, QUrl(address("held")));
        QVERIFY(!r.outcome.errorText.isEmpty());
    }

    void headerCheck_data()
    {
        QTest::addColumn<QString>("address"); // a page of the case, or a whole address
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QByteArray>("locationPage");

        QTest::newRow("200") << "ok" << true << 200 << QByteArray() << QByteArray();
        QTest::newRow("429 with Retry-After") << "e429" << true << 429 << QByteArray("120") << QByteArray();
        QTest::newRow("429 without a body") << "e429empty" << true << 429 << QByteArray("120") << QByteArray();
        // The header holds just "verify", but the answer is expected to carry the complete
        // address.
        QTest::newRow("302 not followed") << "go302" << true << 302 << QByteArray() << QByteArray("verify");
        QTest::newRow("connection dropped") << "drop" << false << 0 << QByteArray() << QByteArray();
        QTest::newRow("connection refused") << "@refused" << false << 0 << QByteArray() << QByteArray();
        QTest::newRow("not a web address") << "ftp://site.localhost/c0/ok" << false << 0 << QByteArray()
                                           << QByteArray();
    }

    void headerCheck()
    {
        QFETCH(QString, address);
        QFETCH(bool, answered);
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QByteArray, locationPage);

        const bool whole = address.contains(QLatin1Char(':'));
        const QString url = whole ? address : this->address(address.toLatin1());
        WebBrowser browser;
        HeaderCheck check(browser.page()->profile());
        const std::optional<HeaderCheckAnswer> answer = ask(check, url);
        QVERIFY2(answer, "one answer, later, and the check no longer busy");
        QCOMPARE(answer->answered, answered);
        QCOMPARE(answer->status, status);
        QCOMPARE(answer->retryAfter, retryAfter);
        QCOMPARE(answer->location, locationPage.isEmpty() ? QUrl() : QUrl(this->address(locationPage)));
        // An error text comes exactly when there was no answer. A 429 counts as answered and so
        // has none.
        QCOMPARE(answer->errorText.isEmpty(), answered);
        // An address that is not for the web must cause no request at all. For dropped and refused
        // connections the requests are not compared.
        if (whole)
            QVERIFY(m_requests.isEmpty());
        else if (answered)
            QCOMPARE(m_requests, QList<QByteArray>{folder().toLatin1() + address.toLatin1()}); // not followed
    }

    // The check asks as the browser does: its user agent, a navigation's
    // Accept, and the cookies the site's pages left, under the name asked.
    void headerCheckSendsBrowserIdentity_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("cookie"); // as the check sends it

        QTest::newRow("cookie from a header") << QByteArray("cookie-header") << QByteArray("harvest=h1");
        QTest::newRow("cookie from a script") << QByteArray("cookie-script") << QByteArray("harvest=s1");
        QTest::newRow("cookie replaced by a script") << QByteArray("cookie-replaced") << QByteArray("harvest=s2");
        QTest::newRow("cookie removed by a script") << QByteArray("cookie-removed") << QByteArray();
    }

    void headerCheckSendsBrowserIdentity()
    {
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, cookie);

        RecordingServer recorder;
        WebBrowser browser;
        QWebEngineProfile *profile = browser.page()->profile();
        // The spies must exist before navigate(), because they record only signals sent after
        // their creation.
        QSignalSpy added(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded);
        QSignalSpy removed(profile->cookieStore(), &QWebEngineCookieStore::cookieRemoved);
        HeaderCheck check(profile);

        QList<Report> reports;
        record(browser, reports);
        browser.navigate(address(page));
        QVERIFY(waitUntil([&] { return !reports.isEmpty(); }, 30000));
        QVERIFY(reports.first().ok);
        // The store tells of each change as it is made.
        QVERIFY(waitUntil(
            [&] {
                // A removed cookie leaves no value to look for, so the removal signal is awaited
                // instead.
                if (cookie.isEmpty())
                    return !removed.isEmpty();
                // Waits for the exact pair. In the replaced case harvest=s1 may be announced
                // first, and stopping there would run the check before s2 is stored.
                for (const QList<QVariant> &a : std::as_const(added)) {
                    const auto c = a.first().value<QNetworkCookie>();
                    if (c.name() + '=' + c.value() == cookie)
                        return true;
                }
                return false;
            },
            30000));

        // Another server on another port, yet the same host: cookies are not kept apart by port,
        // so those set by the page apply here as well.
        const QString probe = QStringLiteral("http://site.localhost:%1/probe").arg(recorder.port());
        const std::optional<HeaderCheckAnswer> answer = ask(check, probe);
        QVERIFY(answer);
        QVERIFY(answer->answered);
        QCOMPARE(answer->status, 200);
        QCOMPARE(recorder.heads.size(), 1);
        QVERIFY(recorder.heads.first().startsWith("GET /probe HTTP/1.1"));
        QCOMPARE(recorder.header(0, "Host"), "site.localhost:" + QByteArray::number(recorder.port()));
        QCOMPARE(recorder.header(0, "User-Agent"), profile->httpUserAgent().toLatin1());
        QVERIFY(recorder.header(0, "Accept").startsWith("text/html"));
        // In the removed case both sides are empty, as header() returns an empty value for a
        // header that was not sent.
        QCOMPARE(recorder.header(0, "Cookie"), cookie);
    }

    // A server that never answers: the check ends at its time limit, and
    // so does its connection.
    void headerCheckBoundedByTimeLimit()
    {
        RecordingServer silent(false);
        WebBrowser browser;
        HeaderCheck check(browser.page()->profile());
        // The limit of 300 ms belongs to the check; ask() itself waits much longer, so the answer
        // must come from the check's own timer.
        const std::optional<HeaderCheckAnswer> answer
            = ask(check, QStringLiteral("http://site.localhost:%1/held").arg(silent.port()), 300);
        QVERIFY(answer);
        QVERIFY(!answer->answered);
        QVERIFY(!answer->errorText.isEmpty());
        QCOMPARE(silent.heads.size(), 1);
        // This server does not close the connection itself, so the count can rise only when the
        // client does. The close arrives through the event loop, hence the wait.
        QVERIFY(waitUntil([&] { return silent.closed == 1; }, 30000));
    }

    // A check dropped, or replaced by the next, never answers: the next one does.
    void headerCheckCancelled()
    {
        WebBrowser browser;
        HeaderCheck check(browser.page()->profile());
        // Shared by the callbacks of both checks that must stay silent; either one answering makes
        // the final comparison fail.
        int dropped = 0;
        check.check(QUrl(address("held")), [&dropped](const HeaderCheckAnswer &) { ++dropped; });
        QVERIFY(check.isBusy());
        // The request must have reached the server, so that cancel() acts on a check already under
        // way and not on one still starting.
        QVERIFY(waitUntil([&] { return !requestsOf("held").isEmpty(); }, 30000));
        check.cancel();
        QVERIFY(!check.isBusy());
        // Left pending on purpose: no event loop runs between this call and the check() inside
        // ask(), which then replaces it.
        check.check(QUrl("ftp://site.localhost/"), [&dropped](const HeaderCheckAnswer &) { ++dropped; });

        const std::optional<HeaderCheckAnswer> answer = ask(check, address("e429"));
        m_server->answerHeld([](const QByteArray &) {
            HttpResponse r;
            r.delivery = HttpResponse::Dropped;
            return r;
        });
        QVERIFY(answer);
        QCOMPARE(answer->status, 429);
        // ask() ran the event loop while waiting, so a late answer from either earlier check would
        // have had its chance to be counted.
        QCOMPARE(dropped, 0);
    }
};

// Written out in place of QTEST_MAIN, which leaves no room to set the environment before the
// application starts. Flags already set by the caller are kept in front, and the inner quotes hold
// the rule together as one switch despite its spaces.
int main(int argc, char **argv)
{
    // The name that does not resolve fails in the engine's own resolver: no
    // query leaves the machine. The engine reads its switches from here.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")
                                              + " \"--host-resolver-rules=MAP nosuch.invalid ~NOTFOUND\"");
    QApplication app(argc, argv);
    TestLoadOutcome test;
    // QTEST_MAIN would do this itself; it records the source directory so that Qt Test can find
    // test data relative to it.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_loadoutcome.moc"
