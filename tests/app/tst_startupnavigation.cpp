#include "../common/eventwait.h"
#include "applicationsetup.h"
#include "localhttpserver.h"
#include "startupnavigation.h"
#include "webbrowser.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The start-up page waits its turn: the second page follows the first one's
// answer, its failure or its time limit, and gives way to another navigation.
class TestStartupNavigation : public QObject
{
    Q_OBJECT

    // The case's own server. Each case has a new one on a port no earlier
    // case used (their servers live on until the test ends), so that a late
    // request of an earlier case's browser never reaches this one.
    LocalHttpServer *m_server = nullptr;
    // The paths this case's server was asked for, in order of arrival; the
    // engine's own look for a site icon is not one of them.
    QList<QByteArray> m_requests;

    QString address(const char *path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->port()).arg(QLatin1String(path));
    }

    static bool shows(WebBrowser &b, const QString &address)
    {
        return b.documentUrl() == QUrl(address) && !b.isLoading();
    }

private slots:
    void init()
    {
        m_requests.clear();
        auto *server = new LocalHttpServer([](const QByteArray &path) {
            HttpResponse r;
            r.status = path == "/missing" ? 404 : 200;
            r.body = "<html><body>" + path + "</body></html>";
            return r;
        }, this);
        QVERIFY(server->listen());
        connect(server, &LocalHttpServer::requestServed, this, [this, server](const QByteArray &path) {
            if (server == m_server && path != "/favicon.ico")
                m_requests << path;
        });
        m_server = server;
    }

    void secondFollowsTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("answered") << QByteArray("/tools/GetIP.asp");
        QTest::newRow("error status") << QByteArray("/missing");
    }

    void secondFollowsTheAnswer()
    {
        QFETCH(QByteArray, first);
        WebBrowser browser;
        StartupNavigation nav(browser, 30000);
        QSignalSpy finished(&nav, &StartupNavigation::finished);
        nav.start(address(first.constData()));
        nav.thenShow(QStringLiteral("about:blank"));
        QVERIFY(waitUntil([&] { return shows(browser, QStringLiteral("about:blank")); }, 30000));
        QCOMPARE(m_requests.value(0), first);
        QCOMPARE(m_requests.count(first), 1);
        QCOMPARE(m_requests, QList<QByteArray>{first});
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
    }

    void secondFollowsTheTimeLimit()
    {
        // A server that takes the request and never answers.
        QTcpServer silent;
        QList<QTcpSocket *> held;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *s = silent.nextPendingConnection())
                held << s;
        });
        WebBrowser browser;
        StartupNavigation nav(browser, 3000);
        nav.start(QStringLiteral("http://127.0.0.1:%1/tools/GetIP.asp").arg(silent.serverPort()));
        nav.thenShow(QStringLiteral("about:blank"));
        QVERIFY(waitUntil([&] { return shows(browser, QStringLiteral("about:blank")); }, 30000));
        QVERIFY(!held.isEmpty()); // the request did reach the server
    }

    void anotherNavigationStands()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        WebBrowser browser;
        StartupNavigation nav(browser, 20000);
        QSignalSpy finished(&nav, &StartupNavigation::finished);
        nav.start(QStringLiteral("http://127.0.0.1:%1/tools/GetIP.asp").arg(silent.serverPort()));
        nav.thenShow(QStringLiteral("about:blank"));
        // The user looks something up before the start-up page is answered.
        browser.navigate(address("/search"));
        QVERIFY(waitUntil([&] { return finished.count() == 1; }, 30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // It finishes on the user's page; loading the second one now would
        // show here at once (a navigation counts as loading from its start).
        QVERIFY(shows(browser, address("/search")));
        QCOMPARE(m_requests, QList<QByteArray>{"/search"});
    }
};

int main(int argc, char **argv)
{
    prepareApplication();
    QApplication app(argc, argv);
    TestStartupNavigation test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startupnavigation.moc"
