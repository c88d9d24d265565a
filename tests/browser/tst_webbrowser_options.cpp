#include "localhttpserver.h"
#include "webbrowser.h"

#include "../common/eventwait.h"
#include "../common/pagescript.h"

#include <QBuffer>
#include <QImage>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QtTest>

// The browser's download options against real pages: a page whose script
// marks that it ran and whose picture the server sees requested. The pages
// come straight from a loopback server and, for real host names, through
// the same server acting as the engine's proxy.
class TestWebBrowserOptions : public QObject
{
    Q_OBJECT

    struct Load
    {
        bool ok = false;
        bool scriptRan = false;
        bool pictureRequested = false;
        bool pictureShown = false;
    };

    LocalHttpServer *m_server = nullptr;
    QList<QByteArray> m_requests; // paths, whichever way they came
    int m_pages = 0;

    static QByteArray png()
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    // The site address for page `n`: a loopback name, or a real host name
    // that only the proxy can reach.
    QString pageAddress(int n, bool viaProxy) const
    {
        return viaProxy ? QStringLiteral("http://www.ic.net.cn/p/%1.html").arg(n)
                        : QStringLiteral("http://www.ic.net.cn.localhost:%1/p/%2.html").arg(m_server->port()).arg(n);
    }

    static QVariant evaluate(WebBrowser &browser, const QString &script)
    {
        return evaluateInPage(browser.page(), script);
    }

    Load load(WebBrowser &browser, bool viaProxy = false)
    {
        const int n = ++m_pages;
        Load result;
        QSignalSpy done(&browser, &WebBrowser::documentComplete);
        browser.navigate(pageAddress(n, viaProxy));
        if (!done.wait(30000))
            return result;
        result.ok = done.first().at(1).toBool();
        result.scriptRan = evaluate(browser, "document.documentElement.getAttribute('data-ran')").toString() == "yes";
        result.pictureShown = evaluate(browser, "document.images.length ? document.images[0].naturalWidth : -1").toInt() > 0;
        result.pictureRequested = m_requests.contains(QStringLiteral("/pic/%1.png").arg(n).toLatin1());
        return result;
    }

private slots:
    void initTestCase()
    {
        m_server = new LocalHttpServer([](const QByteArray &target) {
            // A proxy is sent the whole address, a server only its path.
            const QByteArray path = QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toLatin1();
            HttpResponse r;
            if (path.startsWith("/pic/")) {
                r.contentType = "image/png";
                r.body = png();
            } else if (path == "/cookie.html") {
                r.headers << "Set-Cookie: passed=yes; Path=/";
                r.body = "<html><body>cookie</body></html>";
            } else if (path.startsWith("/p/")) {
                const QByteArray n = path.mid(3).chopped(5);
                r.body = "<html><body><img src=\"/pic/" + n + ".png\">"
                         "<script>document.documentElement.setAttribute('data-ran', 'yes')</script>"
                         "</body></html>";
            } else {
                r.status = 404;
            }
            return r;
        }, this);
        QVERIFY(m_server->listen());
        connect(m_server, &LocalHttpServer::requestServed, this, [this](const QByteArray &target) {
            m_requests << QUrl::fromEncoded(target).path(QUrl::FullyEncoded).toLatin1();
        });
        // Loopback names never go through a proxy; every other name does.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", m_server->port()));
    }

    void cleanupTestCase() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

    void options_data()
    {
        QTest::addColumn<int>("options");
        QTest::addColumn<bool>("viaProxy");
        QTest::addColumn<bool>("pictures");
        QTest::addColumn<bool>("scripts");

        using W = WebBrowser;
        const int media = W::DownloadVideos | W::DownloadBGSounds;
        for (bool viaProxy : {false, true}) {
            const char *route = viaProxy ? "proxy" : "direct";
            QTest::addRow("%s: pictures, no scripts", route)
                << int(media | W::DownloadImages | W::DontExecuteScripts | W::DontExecuteActiveX) << viaProxy << true
                << false;
            QTest::addRow("%s: pictures and scripts", route) << int(media | W::DownloadImages) << viaProxy << true
                                                              << true;
            QTest::addRow("%s: scripts, no pictures", route) << int(media) << viaProxy << false << true;
            QTest::addRow("%s: neither", route) << int(media | W::DontExecuteScripts) << viaProxy << false << false;
        }
    }

    void options()
    {
        QFETCH(int, options);
        QFETCH(bool, viaProxy);
        QFETCH(bool, pictures);
        QFETCH(bool, scripts);

        WebBrowser browser;
        browser.setDownloadOptions(options);
        const Load page = load(browser, viaProxy);
        QVERIFY(page.ok);
        QCOMPARE(page.scriptRan, scripts);
        QCOMPARE(page.pictureRequested, pictures);
        QCOMPARE(page.pictureShown, pictures);
    }

    // A change neither reloads nor alters the page shown (its pictures stay
    // unloaded, its script unrun); the next page follows it, and a change
    // back is followed again.
    void changesGovernPagesLoadedAfterwards()
    {
        using W = WebBrowser;
        const int media = W::DownloadVideos | W::DownloadBGSounds;
        WebBrowser browser;
        browser.setDownloadOptions(media | W::DontExecuteScripts);
        const Load first = load(browser);
        QVERIFY(first.ok);
        QVERIFY(!first.pictureRequested && !first.scriptRan);

        // Only the page's own paths count: the engine asks for /favicon.ico
        // by itself, at a time of its choosing.
        const auto pageRequests = [this](int n) {
            return m_requests.count(QStringLiteral("/p/%1.html").arg(n).toLatin1())
                + m_requests.count(QStringLiteral("/pic/%1.png").arg(n).toLatin1());
        };
        const int shown = m_pages;
        const int requests = pageRequests(shown);
        QCOMPARE(requests, 1);
        QSignalSpy loads(browser.page(), &QWebEnginePage::loadStarted);
        browser.setDownloadOptions(media | W::DownloadImages);
        QCOMPARE(browser.downloadOptions(), media | W::DownloadImages);
        spinFor(500);
        QCOMPARE(loads.size(), 0);
        QCOMPARE(pageRequests(shown), requests);
        QCOMPARE(evaluate(browser, "document.documentElement.getAttribute('data-ran')").toString(), QString());
        QCOMPARE(evaluate(browser, "document.images[0].naturalWidth").toInt(), 0);

        const Load second = load(browser);
        QVERIFY(second.ok);
        QVERIFY(second.pictureRequested && second.scriptRan);

        browser.setDownloadOptions(media | W::DontExecuteScripts);
        const Load third = load(browser);
        QVERIFY(third.ok);
        QVERIFY(!third.pictureRequested && !third.scriptRan);
    }

    // Plug-ins are a page setting of the engine; the option switches them
    // for the next page.
    void plugins()
    {
        WebBrowser browser;
        browser.setDownloadOptions(WebBrowser::DownloadImages | WebBrowser::DontExecuteActiveX);
        QVERIFY(load(browser).ok);
        const int without = evaluate(browser, "navigator.plugins.length").toInt();
        browser.setDownloadOptions(WebBrowser::DownloadImages);
        QVERIFY(load(browser).ok);
        const int with = evaluate(browser, "navigator.plugins.length").toInt();
        qInfo("plug-ins listed: %d without, %d with", without, with);
        QVERIFY(with > without);
    }

    // Two browsers keep their own options, on engine profiles of their own
    // and on one shared profile; only a shared profile shares the cookies.
    void browsersAreSeparate_data()
    {
        QTest::addColumn<bool>("oneProfile");
        QTest::newRow("own profiles") << false;
        QTest::newRow("one profile") << true;
    }
    void browsersAreSeparate()
    {
        QFETCH(bool, oneProfile);
        QWebEngineProfile shared; // off the record, and outlives both browsers
        // The browser that wants pictures is made first: a blocker kept on
        // a shared profile would be the one made last, which blocks them.
        WebBrowser visible(oneProfile ? &shared : nullptr);
        visible.setDownloadOptions(WebBrowser::DownloadImages | WebBrowser::DontExecuteScripts);
        WebBrowser harvest(oneProfile ? &shared : nullptr);
        harvest.setDownloadOptions(0);
        QCOMPARE(harvest.page()->profile() == visible.page()->profile(), oneProfile);
        const Load h = load(harvest);
        const Load v = load(visible);
        QVERIFY(h.ok && v.ok);
        QVERIFY(h.scriptRan && !h.pictureRequested);
        QVERIFY(!v.scriptRan && v.pictureRequested);

        // A cookie the site sets in one browser goes with the other's pages.
        QSignalSpy done(&visible, &WebBrowser::documentComplete);
        visible.navigate(QStringLiteral("http://www.ic.net.cn.localhost:%1/cookie.html").arg(m_server->port()));
        QVERIFY(done.wait(30000));
        QVERIFY(load(harvest).ok);
        QCOMPARE(evaluate(harvest, "document.cookie").toString(), oneProfile ? QStringLiteral("passed=yes") : QString());
    }
};

QTEST_MAIN(TestWebBrowserOptions)
#include "tst_webbrowser_options.moc"
