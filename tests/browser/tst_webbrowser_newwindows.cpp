#include "localhttpserver.h"
#include "webbrowser.h"

#include "../common/eventwait.h"
#include "../common/pagescript.h"

#include <QSignalSpy>
#include <QUrl>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QtTest>

// Pages that ask for a new window: a link with target="_blank" and
// window.open, from a user's click or from a script alone, in a browser
// that opens them in place and in one that refuses them all (the harvest's).
// Each case serves its pages under a folder of its own, so only the
// requests the case made count.
class TestWebBrowserNewWindows : public QObject
{
    Q_OBJECT

    LocalHttpServer *m_server = nullptr;
    QList<QByteArray> m_requests;
    QByteArray m_startPage; // the body of the case's start page
    int m_case = 0;

    QString address(const char *page) const
    {
        return QStringLiteral("http://site.localhost:%1/c%2/%3").arg(m_server->port()).arg(m_case).arg(QLatin1String(page));
    }
    QByteArray path(const char *page) const { return "/c" + QByteArray::number(m_case) + "/" + page; }

    static QVariant evaluate(WebBrowser &browser, const QString &script)
    {
        return evaluateInPage(browser.page(), script);
    }

    static QWidget *input(WebBrowser &browser) { return browser.focusProxy() ? browser.focusProxy() : &browser; }

    // Clicks as the user does: first on the strip above the link until the
    // page has seen a click (a page takes input only once it is laid out),
    // then once on the link below it.
    static bool clickLink(WebBrowser &browser)
    {
        const bool ready = waitUntil(
            [&] {
                if (evaluate(browser, "document.documentElement.getAttribute('data-ready')").toString() == "yes")
                    return true;
                QTest::mouseClick(input(browser), Qt::LeftButton, {}, QPoint(10, 10));
                return false;
            },
            30000);
        QTest::mouseClick(input(browser), Qt::LeftButton, {}, input(browser)->rect().center());
        return ready;
    }

private slots:
    void initTestCase()
    {
        m_server = new LocalHttpServer(
            [this](const QByteArray &target) {
                HttpResponse r;
                if (target.endsWith("/start.html"))
                    r.body = "<html><head><title>start</title></head><body>"
                             "<script>document.addEventListener('mousedown', function () {"
                             " document.documentElement.setAttribute('data-ready', 'yes'); });</script>"
                        + m_startPage + "</body></html>";
                else
                    r.body = "<html><head><title>other</title></head><body>" + target + "</body></html>";
                return r;
            },
            this);
        QVERIFY(m_server->listen());
        connect(m_server, &LocalHttpServer::requestServed, this, [this](const QByteArray &p) { m_requests << p; });
    }

    void newWindow_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("openHere"); // the browser opens new windows in place
        QTest::addColumn<bool>("opens");

        // Fills the page below a strip, so that a click in the middle lands
        // on it; a click that opens nothing leaves its mark on the page.
        const QByteArray place = " style=\"position:fixed;left:0;top:40px;right:0;bottom:0;display:block\"";
        const QByteArray mark = "document.documentElement.setAttribute('data-clicked', 'yes')";
        const QByteArray cover = place + " onclick=\"" + mark + "\"";
        const QByteArray link = "<a href=\"detail.html\" target=\"_blank\"" + cover + ">详情</a>";
        const QByteArray opener = "<div" + place + " onclick=\"window.open('detail.html'); " + mark + "\">详情</div>";

        QTest::newRow("target _blank, clicked") << link << true << true << true;
        QTest::newRow("window.open from a click") << opener << true << true << true;
        QTest::newRow("named target, clicked")
            << QByteArray("<a href=\"detail.html\" target=\"details\"" + cover + ">详情</a>")
            << true << true << true;
        QTest::newRow("window.open as the page loads")
            << QByteArray("<script>window.open('detail.html'); document.title = 'tried';</script>") << false << true
            << false;
        QTest::newRow("window.open from a timer")
            << QByteArray("<script>setTimeout(function () { window.open('detail.html'); document.title = 'tried'; }, 0);"
                          "</script>")
            << false << true << false;
        QTest::newRow("file address, clicked")
            << QByteArray("<a href=\"file:///etc/hostname\" target=\"_blank\"" + cover + ">文件</a>")
            << true << true << false;
        QTest::newRow("script address, clicked")
            << QByteArray("<a href=\"javascript:location.href='detail.html'\" target=\"_blank\"" + cover
                          + ">脚本</a>")
            << true << true << false;
        QTest::newRow("harvest browser: target _blank, clicked") << link << true << false << false;
        QTest::newRow("harvest browser: window.open from a click") << opener << true << false << false;
    }

    void newWindow()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, click);
        QFETCH(bool, openHere);
        QFETCH(bool, opens);

        ++m_case;
        m_startPage = page;
        WebBrowser browser;
        browser.resize(400, 300);
        browser.setOpensNewWindowsHere(openHere);
        QCOMPARE(browser.opensNewWindowsHere(), openHere);
        browser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&browser));
        // Windows the page asked for; the browser has dealt with each by then.
        int asked = 0;
        connect(browser.page(), &QWebEnginePage::newWindowRequested, this,
                [&asked](QWebEngineNewWindowRequest &) { ++asked; });

        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.navigate(address("start.html"));
        QVERIFY(done.wait(30000));
        QVERIFY(done.first().at(1).toBool());
        done.clear();

        if (click) {
            QVERIFY(clickLink(browser));
            if (opens)
                QVERIFY(waitUntil([&] { return asked > 0; }, 30000));
            else
                QVERIFY(waitUntil([&] { return evaluate(browser, "document.documentElement.getAttribute('data-clicked')")
                                                   .toString() == "yes"; },
                                  30000));
        } else {
            QVERIFY(waitUntil([&] { return evaluate(browser, "document.title").toString() == "tried"; }, 30000));
        }

        if (opens) {
            QVERIFY(waitUntil([&] { return !done.isEmpty(); }, 30000));
            QCOMPARE(done.first().at(0).toUrl(), QUrl(address("detail.html")));
            QVERIFY(done.first().at(1).toBool());
            QCOMPARE(browser.url(), QUrl(address("detail.html")));
            QCOMPARE(m_requests.count(path("detail.html")), 1);
            // In the same browser, after the page it came from.
            QVERIFY(browser.history()->canGoBack());
            QCOMPARE(browser.history()->backItem().url(), QUrl(address("start.html")));
            return;
        }

        QVERIFY(!browser.isLoading());
        QCOMPARE(browser.url(), QUrl(address("start.html")));
        // Whatever the window would have asked for was asked before this.
        browser.navigate(address("after.html"));
        QVERIFY(waitUntil([&] { return !done.isEmpty(); }, 30000));
        QCOMPARE(done.first().at(0).toUrl(), QUrl(address("after.html")));
        QVERIFY(!m_requests.contains(path("detail.html")));
        // Without a click the engine itself keeps the window back.
        if (!click)
            QCOMPARE(asked, 0);
    }
};

QTEST_MAIN(TestWebBrowserNewWindows)
#include "tst_webbrowser_newwindows.moc"
