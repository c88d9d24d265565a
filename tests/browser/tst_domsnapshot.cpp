#include "localhttpserver.h"
#include "webbrowser.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QSignalSpy>
#include <QWebEngineScript>
#include <QtTest>

#include <algorithm>
#include <csignal>

// The snapshot of a small page loaded through the real engine.
class TestDomSnapshot : public QObject
{
    Q_OBJECT

private:
    LocalHttpServer *m_server = nullptr;
    QByteArray m_page;

    DomSnapshot load(WebBrowser &browser, const QByteArray &html, const QList<DomCaptureRule> &rules)
    {
        m_page = html;
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.navigate(QStringLiteral("http://hqew.localhost:%1/page.html").arg(m_server->port()));
        if (!done.wait(20000))
            qFatal("page did not load");
        DomSnapshot result;
        QString error = QStringLiteral("no answer");
        bool answered = false;
        browser.takeSnapshot(rules, [&](const DomSnapshot &s, const QString &e) {
            result = s;
            error = e;
            answered = true;
        });
        if (!QTest::qWaitFor([&] { return answered; }, 20000) || !error.isEmpty())
            qFatal("snapshot failed: %s", qPrintable(error));
        return result;
    }

    static int find(const DomSnapshot &s, const QString &id)
    {
        for (int i = 0; i < s.size(); ++i)
            if (s.id(i) == id)
                return i;
        return -1;
    }

private slots:
    void initTestCase()
    {
        m_server = new LocalHttpServer([this](const QByteArray &path) {
            HttpResponse r;
            if (path.startsWith("/page.html"))
                r.body = m_page;
            else if (path.startsWith("/next.html") || path.startsWith("/advert.html"))
                r.body = "<html><body>" + path + "</body></html>";
            else
                r.status = 404;
            return r;
        }, this);
        QVERIFY(m_server->listen());
    }

    void elementsInSourceOrderWithRanges()
    {
        WebBrowser browser;
        const QByteArray html = "<html><body>"
                                "<ul class='ubox' id='b1'><li class='r2' id='s1'>"
                                "<a id='ic_n_x' href='/shop/x.html'>shop</a>"
                                "<span id='sp1'>甲 <b>公司</b></span><span id='sp2'><span id='sp3'>inner</span></span>"
                                "</li><li class='r3 big' id='m1'>multi</li><li class='r3' id='m2'>LM358</li></ul>"
                                "<div id='d'><p id='p'>para</p></div>"
                                "</body></html>";
        const DomSnapshot s = load(browser, html,
                                   {{QStringLiteral("r3"), {}, {}, {}, true, false},
                                    {{}, QStringLiteral("SPAN"), QStringLiteral("LI"), QStringLiteral("r2"), true, false}});
        QCOMPARE(s.tagName(0), QStringLiteral("HTML"));
        const int b1 = find(s, "b1"), s1 = find(s, "s1"), a = find(s, "ic_n_x"), sp1 = find(s, "sp1"),
                  sp2 = find(s, "sp2"), sp3 = find(s, "sp3"), m1 = find(s, "m1"), m2 = find(s, "m2"),
                  d = find(s, "d");
        QVERIFY(b1 > 0);
        // Source order, descendants right after their ancestor.
        QCOMPARE(s1, b1 + 1);
        QCOMPARE(a, s1 + 1);
        QVERIFY(sp1 > a && sp2 > sp1 && sp3 == sp2 + 1 && m1 > sp3 && m2 == m1 + 1);
        QCOMPARE(s.descendantsEnd(b1), m2 + 1);
        QCOMPARE(s.descendantsEnd(sp2), sp3 + 1);
        QCOMPARE(s.descendantsEnd(m2), m2 + 1);
        QCOMPARE(d, m2 + 1);
        QCOMPARE(s.tagName(b1), QStringLiteral("UL"));
        QCOMPARE(s.className(b1), QStringLiteral("ubox"));
        QCOMPARE(s.className(m1), QStringLiteral("r3 big"));
        // href is the absolute property; elements without one say so.
        QCOMPARE(s.href(a), QStringLiteral("http://hqew.localhost:%1/shop/x.html").arg(m_server->port()));
        QVERIFY_THROWS_EXCEPTION(DomError, s.href(sp1));
        // Texts captured by the rules only, rendered.
        QCOMPARE(s.innerText(sp1), QStringLiteral("甲 公司"));
        QCOMPARE(s.innerText(sp2), QStringLiteral("inner"));
        QCOMPARE(s.innerText(sp3), QStringLiteral("inner"));
        QCOMPARE(s.innerText(m2), QStringLiteral("LM358"));
        QVERIFY_THROWS_EXCEPTION(DomError, s.innerText(m1)); // "r3 big" is no r3
        QVERIFY_THROWS_EXCEPTION(DomError, s.innerText(d));
        QCOMPARE(s.links().size(), 1);
        QCOMPARE(s.links().at(0).innerText, QStringLiteral("shop"));
    }

    // The snapshot is the engine's element tree, however deep: markup
    // nests at most 512 levels there (deeper elements are put beside the
    // deepest one), a tree built by script has no limit.
    void deepTreesAsTheEngineHoldsThem_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<int>("deepest");
        const auto markup = [](int depth) {
            return "<html><body>" + QByteArray("<div>").repeated(depth) + "<span class='leaf'>bottom</span>"
                + QByteArray("</div>").repeated(depth) + "</body></html>";
        };
        // html and body, then the divs, then the leaf.
        QTest::newRow("markup 400 levels") << markup(400) << 402;
        QTest::newRow("markup 10000 levels") << markup(10000) << 512;
        // Kept hidden: a rendered tree that deep ends the renderer by itself.
        QTest::newRow("built by script 20000 levels")
            << QByteArray("<html><body><script>var p = document.body;"
                          "for (var i = 0; i < 20000; ++i) { p = p.appendChild(document.createElement('div'));"
                          "if (!i) p.style.display = 'none'; }"
                          "p.innerHTML = \"<span class='leaf'>bottom</span>\";</script></body></html>")
            << 20002;
    }
    void deepTreesAsTheEngineHoldsThem()
    {
        QFETCH(QByteArray, html);
        QFETCH(int, deepest);
        WebBrowser browser;
        const DomSnapshot s = load(browser, html, {{QStringLiteral("leaf"), {}, {}, {}, true, false}});
        // Every element's depth, from the descendant ranges.
        QList<int> depths, ends;
        for (int i = 0; i < s.size(); ++i) {
            while (!ends.isEmpty() && ends.last() <= i)
                ends.removeLast();
            depths << int(ends.size());
            ends << s.descendantsEnd(i);
        }
        QVariant answer;
        browser.page()->runJavaScript(
            QStringLiteral("(function () { var all = document.querySelectorAll('*'), depth = new Map(), out = [];"
                           "for (var i = 0; i < all.length; ++i) { var p = all[i].parentElement;"
                           "depth.set(all[i], p ? depth.get(p) + 1 : 0); out.push(depth.get(all[i])); }"
                           "return out.join(','); })()"),
            [&](const QVariant &v) { answer = v; });
        QVERIFY(QTest::qWaitFor([&] { return answer.isValid(); }, 20000));
        QList<int> engine;
        for (const QString &d : answer.toString().split(QLatin1Char(',')))
            engine << d.toInt();
        QCOMPARE(depths, engine);
        QCOMPARE(*std::max_element(depths.cbegin(), depths.cend()), deepest);
        int leaf = 0;
        while (leaf < s.size() && s.className(leaf) != QLatin1String("leaf"))
            ++leaf;
        QCOMPARE(depths.value(leaf), deepest);
        QCOMPARE(s.innerText(leaf), QStringLiteral("bottom"));
        QCOMPARE(s.descendantsEnd(0), s.size());
    }

    void scriptLibrariesDoNotBendTheSnapshot()
    {
        // Some libraries give arrays and strings a toJSON of their own.
        WebBrowser browser;
        const DomSnapshot s = load(browser,
                                   "<html><head><script>Array.prototype.toJSON = function () { return 'x'; };"
                                   "String.prototype.toJSON = function () { return 'y'; };</script></head>"
                                   "<body><ul class='ubox' id='b'><li>x</li></ul><a href='/next.html'>下一页</a>"
                                   "</body></html>",
                                   {});
        QVERIFY(find(s, "b") > 0);
        QCOMPARE(s.links().size(), 1);
        QCOMPARE(s.links().at(0).innerText, QStringLiteral("下一页"));
        // The page keeps its own.
        QVariant kept;
        browser.page()->runJavaScript(QStringLiteral("typeof Array.prototype.toJSON + typeof String.prototype.toJSON"),
                                      [&](const QVariant &v) { kept = v; });
        QVERIFY(QTest::qWaitFor([&] { return kept.isValid(); }, 10000));
        QCOMPARE(kept.toString(), QStringLiteral("functionfunction"));
    }

    // Page scripts that replace built-ins the reader would use: the
    // snapshot and the click keep working.
    void replacedBuiltinsDoNotBreakTheReader_data()
    {
        QTest::addColumn<QByteArray>("script");
        const QByteArray nope = "var nope = function () { throw new Error('replaced'); };";
        QTest::newRow("Map") << nope + "window.Map = nope;";
        QTest::newRow("JSON.stringify") << nope + "JSON.stringify = nope;";
        QTest::newRow("Array methods")
            << nope + "['push', 'forEach', 'map', 'slice', 'indexOf'].forEach(function (m) { Array.prototype[m] = nope; });";
        QTest::newRow("Object methods") << nope + "Object.create = nope; Object.defineProperty = nope;"
                                                  "Object.getOwnPropertyDescriptor = nope; Object.keys = nope;";
        QTest::newRow("call and apply") << nope + "Function.prototype.call = nope; Function.prototype.apply = nope;";
        QTest::newRow("element look-ups")
            << nope + "Element.prototype.getAttribute = nope; document.getElementsByTagName = nope;"
                      "Element.prototype.__defineGetter__('tagName', nope);"
                      "Element.prototype.__defineGetter__('firstElementChild', nope);"
                      "HTMLElement.prototype.__defineGetter__('innerText', nope);";
        QTest::newRow("document look-ups") << nope + "Document.prototype.__defineGetter__('links', nope);"
                                                     "Document.prototype.__defineGetter__('documentElement', nope);";
        QTest::newRow("toJSON everywhere") << QByteArray("Object.prototype.toJSON = function () { return 'x'; };"
                                                         "Number.prototype.toJSON = function () { return 'n'; };");
    }
    void replacedBuiltinsDoNotBreakTheReader()
    {
        QFETCH(QByteArray, script);
        WebBrowser browser;
        const DomSnapshot s = load(browser,
                                   "<html><head><script>" + script + "</script></head>"
                                   "<body><ul class='ubox' id='b'><li class='r3'>LM358</li></ul>"
                                   "<a href='/next.html'>下一页</a></body></html>",
                                   {{QStringLiteral("r3"), {}, {}, {}, true, false}});
        const int b = find(s, "b");
        QVERIFY(b > 0);
        QCOMPARE(s.tagName(b), QStringLiteral("UL"));
        QCOMPARE(s.className(b), QStringLiteral("ubox"));
        QCOMPARE(s.innerText(b + 1), QStringLiteral("LM358"));
        QCOMPARE(s.links().size(), 1);
        QCOMPARE(s.links().at(0).innerText, QStringLiteral("下一页"));
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.clickLink(0, s.pageToken());
        QVERIFY(done.wait(20000));
        QCOMPARE(done.last().at(0).toUrl().path(), QStringLiteral("/next.html"));
    }

    // A page whose script never returns holds its read; a load in a fresh
    // renderer ends it: the read is answered with an error, the new page
    // loads, and nothing is reported for the page that was ended.
    void freshRendererEndsAHungPage()
    {
        WebBrowser browser;
        m_page = "<html><body><p>busy</p></body></html>";
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.navigate(QStringLiteral("http://hqew.localhost:%1/page.html").arg(m_server->port()));
        QVERIFY(done.wait(20000));
        // The renderer runs scripts in the order they are sent: the read
        // below waits behind this one, which never returns.
        browser.page()->runJavaScript(QStringLiteral("for (;;) {}"), QWebEngineScript::MainWorld);
        QString error;
        bool answered = false;
        browser.takeSnapshot({}, [&](const DomSnapshot &, const QString &e) {
            error = e;
            answered = true;
        });
        QTest::qWait(300);
        QVERIFY(!answered);
        done.clear();
        browser.navigateInFreshRenderer(QStringLiteral("http://hqew.localhost:%1/next.html").arg(m_server->port()));
        QVERIFY(browser.isLoading());
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 20000));
        QVERIFY(!error.isEmpty());
        // The new page may have come while the read's answer was awaited.
        QVERIFY(!done.isEmpty() || done.wait(20000));
        QCOMPARE(done.size(), 1);
        QCOMPARE(done.at(0).at(0).toUrl().path(), QStringLiteral("/next.html"));
        QCOMPARE(done.at(0).at(1).toBool(), true);
    }

    // A renderer that ends by itself (a crash, a kill) is a page that could
    // not be loaded; the next load starts a new renderer.
    void endedRendererIsAFailedLoad()
    {
        WebBrowser browser;
        m_page = "<html><body>page</body></html>";
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.navigate(QStringLiteral("http://hqew.localhost:%1/page.html").arg(m_server->port()));
        QVERIFY(done.wait(20000));
        done.clear();
        QVERIFY(browser.page()->renderProcessPid() > 0);
        ::kill(pid_t(browser.page()->renderProcessPid()), SIGKILL);
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(1).toBool(), false);
        done.clear();
        browser.navigate(QStringLiteral("http://hqew.localhost:%1/next.html").arg(m_server->port()));
        QVERIFY(done.wait(20000));
        QCOMPARE(done.at(0).at(1).toBool(), true);
        QCOMPARE(done.size(), 1);
    }

    // A read that may follow clicks the first link holding the rule's text,
    // and only on a page that has the rule's element.
    void snapshotFollowsTheNamedLink_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("host"); // the rule's; empty: any
        QTest::addColumn<int>("followed");
        const QByteArray block = "<ul class='ubox'><li>a</li></ul>";
        const QByteArray links = "<a href='/page.html?1'>上一页</a><a href='/next.html'><b>下一页</b></a>"
                                 "<a href='/advert.html'>下一页</a>";
        QTest::newRow("block and link") << block + links << QString() << 1;
        QTest::newRow("no block") << "<ul class='ubox x'><li>a</li></ul><div class='ubox'></div>" + links
                                  << QString() << -1;
        QTest::newRow("no link") << block + "<a href='/x'>上一页</a>" << QString() << -1;
        QTest::newRow("page replaced the string built-ins")
            << "<script>String.prototype.indexOf = function () { return -1; };"
               "String.prototype.toUpperCase = function () { return 'XX'; };"
               "String.prototype.toLowerCase = function () { return 'xx'; };</script>"
               + block + links
            << QStringLiteral("hqew.localhost") << 1;
        QTest::newRow("own host, another spelling") << block + links << QStringLiteral("WWW.HQEW.localhost") << 1;
        QTest::newRow("another host")
            << block + "<a href='http://elsewhere.localhost/next.html'>下一页</a><a href='/next.html'>下一页</a>"
            << QStringLiteral("hqew.localhost") << -1;
        QTest::newRow("another host, any host allowed")
            << block + "<a href='http://hqew.localhost:1/x'>上一页</a><a href='/next.html'>下一页</a>" << QString()
            << 1;
        QTest::newRow("a file") << block + "<a href='file:///etc/passwd'>下一页</a>"
                                << QStringLiteral("hqew.localhost") << -1;
        QTest::newRow("the page's script")
            << block + "<a href='javascript:location.href=\"/next.html\"'>下一页</a>"
            << QStringLiteral("hqew.localhost") << 0;
        QTest::newRow("page replaced URL")
            << "<script>window.URL = function () { return {protocol: 'http:', hostname: 'hqew.localhost'}; };"
               "</script>" + block + "<a href='http://elsewhere.localhost/next.html'>下一页</a>"
            << QStringLiteral("hqew.localhost") << -1;
    }

    void snapshotFollowsTheNamedLink()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, host);
        QFETCH(int, followed);
        WebBrowser browser;
        m_page = "<html><body>" + html + "</body></html>";
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.navigate(QStringLiteral("http://hqew.localhost:%1/page.html").arg(m_server->port()));
        QVERIFY(done.wait(20000));
        const DomFollowRule rule{QStringLiteral("下一页"), QStringLiteral("ubox"), QStringLiteral("ul"), host};
        DomSnapshot snapshot;
        bool answered = false;
        browser.takeSnapshot({}, [&](const DomSnapshot &s, const QString &e) {
            QVERIFY2(e.isEmpty(), qPrintable(e));
            snapshot = s;
            answered = true;
        }, &rule);
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 20000));
        QCOMPARE(snapshot.followedLink(), followed);
        // The harvest's own rule agrees with the page's on the first "下一页".
        for (const DomLink &link : snapshot.links()) {
            if (!host.isEmpty() && link.innerText.contains(QStringLiteral("下一页"))) {
                QCOMPARE(::linkStaysOnHost(link.href, host), followed >= 0);
                break;
            }
        }
        if (followed < 0)
            return;
        QCOMPARE(snapshot.links().at(followed).innerText, QStringLiteral("下一页"));
        // The snapshot is of the page the link was clicked on.
        QCOMPARE(QUrl(snapshot.url()).path(), QStringLiteral("/page.html"));
        QVERIFY(QTest::qWaitFor([&] { return done.size() == 2; }, 20000));
        QCOMPARE(done.last().at(0).toUrl().path(), QStringLiteral("/next.html"));
    }

    void linkStaysOnHost_data()
    {
        QTest::addColumn<QString>("href");
        QTest::addColumn<bool>("stays");
        QTest::newRow("same host") << "http://hqew.localhost:8080/ic/A.Html?page=2" << true;
        QTest::newRow("https, www and letter case") << "https://WWW.Hqew.Localhost/ic/A.Html" << true;
        QTest::newRow("not read") << "" << true;
        QTest::newRow("the page's script") << "javascript:goPage(2)" << true;
        QTest::newRow("another host") << "http://elsewhere.localhost/ic/A.Html" << false;
        QTest::newRow("a host that ends like it") << "http://evilhqew.localhost/ic/A.Html" << false;
        QTest::newRow("a host under it") << "http://x.hqew.localhost/ic/A.Html" << false;
        QTest::newRow("user info naming it") << "http://hqew.localhost@elsewhere.localhost/" << false;
        QTest::newRow("a file") << "file:///etc/passwd" << false;
        QTest::newRow("ftp") << "ftp://hqew.localhost/x" << false;
        QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    }
    void linkStaysOnHost()
    {
        QFETCH(QString, href);
        QFETCH(bool, stays);
        QCOMPARE(::linkStaysOnHost(href, QStringLiteral("hqew.localhost")), stays);
    }

    void clickReachesTheLinkTheSnapshotListed()
    {
        WebBrowser browser;
        const DomSnapshot s = load(browser,
                                   "<html><body><a href='/page.html?1'>1</a><a href='/next.html'>下一页</a>"
                                   "</body></html>",
                                   {});
        QCOMPARE(s.links().size(), 2);
        // The page adds a link in front after the snapshot was taken.
        bool added = false;
        browser.page()->runJavaScript(
            QStringLiteral("var a = document.createElement('a'); a.href = '/advert.html'; a.textContent = 'ad';"
                           "document.body.insertBefore(a, document.body.firstChild); true"),
            [&](const QVariant &) { added = true; });
        QVERIFY(QTest::qWaitFor([&] { return added; }, 10000));
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.clickLink(1, s.pageToken());
        QVERIFY(done.wait(20000));
        QCOMPARE(done.last().at(0).toUrl().path(), QStringLiteral("/next.html"));
        // A token of another page clicks nothing.
        bool clicked = true;
        browser.clickLink(0, s.pageToken(), [&](bool c) { clicked = c; });
        QVERIFY(QTest::qWaitFor([&] { return !clicked; }, 10000));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestDomSnapshot test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_domsnapshot.moc"
