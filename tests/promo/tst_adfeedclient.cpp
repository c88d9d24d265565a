#include "adfeedclient.h"
#include "gbktext.h"
#include "localhttpserver.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// One tick of the banner feed against a local maker's server: what is
// requested, which files are written and what the banners get.
class TestAdFeedClient : public QObject
{
    Q_OBJECT

public:
    enum Server { Normal, Unreachable, Silent };
    Q_ENUM(Server)

private:
    LocalHttpServer *m_server = nullptr;
    QList<QByteArray> m_requests;
    QByteArray m_feed;
    int m_feedStatus = 200;
    int m_noticeStatus = 200;
    QHash<QByteArray, QByteArray> m_pictures;
    const QByteArray m_notice = Gbk::fromUnicode(QStringLiteral("本周特价：LM358 现货\r\n欢迎来电")) + "\r\n";

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }

    static QByteArray jpeg(const QSize &size, const QColor &colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        return bytes;
    }

    // An entry of the feed; "{base}" stands for the server's address.
    static QByteArray entry(const char *picture, const char *link)
    {
        return QByteArray("<ad><Imgurl>") + picture + "</Imgurl><LinkUrl>" + link + "</LinkUrl></ad>";
    }

    HttpResponse answer(const QByteArray &path)
    {
        m_requests << path;
        HttpResponse r;
        if (path == AdFeedClient::kFeedPath) {
            r.status = m_feedStatus;
            r.contentType = "text/xml";
            r.body = QByteArray(m_feed).replace("{base}", base().toLatin1());
        } else if (path == AdFeedClient::kNoticePath) {
            r.status = m_noticeStatus;
            r.contentType = "text/plain";
            r.body = m_notice;
        } else if (m_pictures.contains(path)) {
            r.contentType = "image/jpeg";
            r.body = m_pictures.value(path);
        } else if (path == "/page.html") {
            r.body = "<html><body>Banner</body></html>";
        } else {
            r.status = 404;
            r.body = "not found";
        }
        return r;
    }

private slots:
    void initTestCase()
    {
        m_pictures.insert("/a.jpg", jpeg(QSize(270, 60), Qt::red));
        m_pictures.insert("/b.jpg", jpeg(QSize(200, 50), Qt::blue));
        m_pictures.insert("/c.jpg", jpeg(QSize(100, 40), Qt::green));
        m_server = new LocalHttpServer([this](const QByteArray &path) { return answer(path); }, this);
        QVERIFY(m_server->listen());
    }

    void init()
    {
        m_requests.clear();
        m_feed.clear();
        m_feedStatus = 200;
        m_noticeStatus = 200;
    }

    void tick_data()
    {
        QTest::addColumn<Server>("server");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("feedStatus");
        QTest::addColumn<int>("noticeStatus");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("bannersDone");
        // Per banner: the picture file now in tmpN.jpg ("" none), and what
        // the banner got: "picture WxH link" or "" when it was left alone.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("banners");
        QTest::addColumn<bool>("noticeArrived");
        QTest::addColumn<QList<QByteArray>>("requests");

        const QByteArray feed = AdFeedClient::kFeedPath;
        const QByteArray notice = AdFeedClient::kNoticePath;
        auto ads = [](std::initializer_list<QByteArray> entries) {
            QByteArray doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ads>\n";
            for (const QByteArray &e : entries)
                doc += "  " + e + "\n";
            return doc + "</ads>\n";
        };

        QTest::newRow("one entry") << Normal << ads({entry("{base}/a.jpg", "http://x/1")}) << 200 << 200 << true
                                   << true << QStringList{"/a.jpg", ""} << QStringList{"270x60 http://x/1", ""}
                                   << true << QList<QByteArray>{feed, "/a.jpg", notice};
        QTest::newRow("two entries")
            << Normal << ads({entry("{base}/a.jpg", "http://x/1"), entry("{base}/b.jpg", "http://x/2")}) << 200 << 200
            << true << true << QStringList{"/a.jpg", "/b.jpg"} << QStringList{"270x60 http://x/1", "200x50 http://x/2"}
            << true << QList<QByteArray>{feed, "/a.jpg", "/b.jpg", notice};
        QTest::newRow("three entries")
            << Normal
            << ads({entry("{base}/a.jpg", "http://x/1"), entry("{base}/b.jpg", "http://x/2"),
                    entry("{base}/c.jpg", "http://x/3")})
            << 200 << 200 << true << true << QStringList{"/a.jpg", "/c.jpg"}
            << QStringList{"270x60 http://x/1", "100x40 http://x/3"} << true
            << QList<QByteArray>{feed, "/a.jpg", "/c.jpg", notice};
        QTest::newRow("empty first Imgurl, its LinkUrl kept")
            << Normal << ads({entry("", "http://x/1"), entry("{base}/b.jpg", "http://x/2")}) << 200 << 200 << true
            << true << QStringList{"/b.jpg", ""} << QStringList{"200x50 http://x/1", ""} << true
            << QList<QByteArray>{feed, "/b.jpg", notice};
        QTest::newRow("picture with empty link")
            << Normal << ads({entry("{base}/a.jpg", "")}) << 200 << 200 << true << true
            << QStringList{"/a.jpg", ""} << QStringList{"270x60 ", ""} << true
            << QList<QByteArray>{feed, "/a.jpg", notice};
        QTest::newRow("no entries") << Normal << ads({}) << 200 << 200 << true << true << QStringList{"", ""}
                                    << QStringList{"", ""} << true << QList<QByteArray>{feed, notice};
        QTest::newRow("empty values") << Normal << ads({entry("", ""), "<ad><Imgurl/><LinkUrl/></ad>"}) << 200
                                      << 200 << true << true << QStringList{"", ""} << QStringList{"", ""} << true
                                      << QList<QByteArray>{feed, notice};
        QTest::newRow("picture is a web page")
            << Normal << ads({entry("{base}/page.html", "http://x/1")}) << 200 << 200 << false << false
            << QStringList{"/page.html", ""} << QStringList{"", ""} << false << QList<QByteArray>{feed, "/page.html"};
        QTest::newRow("second picture missing")
            << Normal << ads({entry("{base}/a.jpg", "http://x/1"), entry("{base}/gone.jpg", "http://x/2")}) << 200
            << 200 << false << false << QStringList{"/a.jpg", ""} << QStringList{"270x60 http://x/1", ""} << false
            << QList<QByteArray>{feed, "/a.jpg", "/gone.jpg"};
        QTest::newRow("picture address not on the web")
            << Normal << ads({entry("file:///etc/hostname", "http://x/1")}) << 200 << 200 << false << false
            << QStringList{"", ""} << QStringList{"", ""} << false << QList<QByteArray>{feed};
        QTest::newRow("notice fails after the banners")
            << Normal << ads({entry("{base}/a.jpg", "http://x/1")}) << 200 << 500 << false << true
            << QStringList{"/a.jpg", ""} << QStringList{"270x60 http://x/1", ""} << false
            << QList<QByteArray>{feed, "/a.jpg", notice};
        QTest::newRow("feed missing") << Normal << QByteArray("gone") << 404 << 200 << false << false
                                      << QStringList{"", ""} << QStringList{"", ""} << false
                                      << QList<QByteArray>{feed};
        QTest::newRow("feed not XML") << Normal << QByteArray("<html><body>busy<br></body></html>") << 200 << 200
                                      << false << false << QStringList{"", ""} << QStringList{"", ""} << false
                                      << QList<QByteArray>{feed};
        QTest::newRow("server unreachable") << Unreachable << QByteArray() << 200 << 200 << false << false
                                            << QStringList{"", ""} << QStringList{"", ""} << false
                                            << QList<QByteArray>{};
        QTest::newRow("server never answers") << Silent << QByteArray() << 200 << 200 << false << false
                                              << QStringList{"", ""} << QStringList{"", ""} << false
                                              << QList<QByteArray>{};
    }

    void tick()
    {
        QFETCH(Server, server);
        QFETCH(QByteArray, feed);
        QFETCH(int, feedStatus);
        QFETCH(int, noticeStatus);
        QFETCH(bool, ok);
        QFETCH(bool, bannersDone);
        QFETCH(QStringList, files);
        QFETCH(QStringList, banners);
        QFETCH(bool, noticeArrived);
        QFETCH(QList<QByteArray>, requests);
        m_feed = feed;
        m_feedStatus = feedStatus;
        m_noticeStatus = noticeStatus;

        // A listening socket that never answers, or a port nobody listens on.
        QTcpServer silent;
        QList<QTcpSocket *> held;
        QString makerUrl = base();
        if (server != Normal) {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            makerUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
            connect(&silent, &QTcpServer::newConnection, this, [&] {
                while (QTcpSocket *s = silent.nextPendingConnection())
                    held << s;
            });
            if (server == Unreachable)
                silent.close();
        }

        QTemporaryDir folder;
        QNetworkAccessManager network;
        // A short limit only where it is meant to run out.
        AdFeedClient client(&network, {makerUrl, folder.path(), server == Silent ? 300 : 10000});
        QStringList got{QString(), QString()};
        QByteArray text;
        connect(&client, &AdFeedClient::bannerReplaced, this,
                [&](int banner, const QImage &picture, const QString &link) {
                    got[banner - 1] = QStringLiteral("%1x%2 %3").arg(picture.width()).arg(picture.height()).arg(link);
                });
        connect(&client, &AdFeedClient::noticeArrived, this, [&](const QByteArray &t) { text = t; });
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);
        QSignalSpy done(&client, &AdFeedClient::bannersFinished);

        QVERIFY(client.tick());
        QVERIFY(client.isBusy());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.takeFirst().at(0).toBool(), ok);
        QCOMPARE(ok, client.lastError().isEmpty());
        QCOMPARE(client.bannersDone(), bannersDone);
        QCOMPARE(done.count(), bannersDone ? 1 : 0);
        QCOMPARE(got, banners);
        QCOMPARE(m_requests, requests);
        QCOMPARE(text.isNull(), !noticeArrived);
        if (noticeArrived)
            QCOMPARE(text, m_notice);
        for (int banner = 1; banner <= 2; ++banner) {
            QFile file(client.picturePath(banner));
            const QString source = files.at(banner - 1);
            QCOMPARE(file.exists(), !source.isEmpty());
            if (!source.isEmpty()) {
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll(), answer(source.toLatin1()).body);
            }
        }

        // Until the banners are done the next tick starts over with the
        // feed; after that nothing runs again, the notice included.
        m_requests.clear();
        QCOMPARE(client.tick(), !bannersDone);
        if (!bannersDone) {
            QVERIFY(finished.wait(10000));
            if (server == Normal)
                QCOMPARE(m_requests.value(0), QByteArray(AdFeedClient::kFeedPath));
        } else {
            QTest::qWait(50);
            QVERIFY(m_requests.isEmpty());
        }
    }

    void tickWhileBusyIsSkipped()
    {
        m_feed = "<ads>" + entry("{base}/a.jpg", "http://x/1") + "</ads>";
        QTemporaryDir folder;
        QNetworkAccessManager network;
        AdFeedClient client(&network, {base(), folder.path(), 5000});
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);
        QVERIFY(client.tick());
        QVERIFY(!client.tick());
        QVERIFY(finished.wait(10000));
        QTest::qWait(50);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(m_requests.count(AdFeedClient::kFeedPath), 1);
        QCOMPARE(m_requests.count("/a.jpg"), 1);
    }

    void unwritableFolderFailsTheTick()
    {
        m_feed = "<ads>" + entry("{base}/a.jpg", "http://x/1") + "</ads>";
        QTemporaryDir folder;
        QNetworkAccessManager network;
        AdFeedClient client(&network, {base(), folder.filePath(QStringLiteral("no/such/folder")), 5000});
        QSignalSpy replaced(&client, &AdFeedClient::bannerReplaced);
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);
        QVERIFY(client.tick());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(client.lastError().contains(QLatin1String("tmp1.jpg")));
        QCOMPARE(replaced.count(), 0);
        QVERIFY(!client.bannersDone());
    }

    void clientHeaders()
    {
        // The maker's server sees the program's own client on the picture
        // and notice requests.
        QByteArray userAgent;
        QTcpServer raw;
        QVERIFY(raw.listen(QHostAddress::LocalHost));
        connect(&raw, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *s = raw.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [&, s] {
                const QByteArray request = s->readAll();
                if (!request.startsWith("GET /Tools/Zorvpop.txt"))
                    return s->write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n<ads/>\n"), void();
                for (const QByteArray &line : request.split('\n'))
                    if (line.toLower().startsWith("user-agent:"))
                        userAgent = line.mid(11).trimmed();
                s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            });
        });
        QTemporaryDir folder;
        QNetworkAccessManager network;
        AdFeedClient client(&network, {QStringLiteral("http://127.0.0.1:%1").arg(raw.serverPort()), folder.path(), 5000});
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);
        QVERIFY(client.tick());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(userAgent, QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    }
};

QTEST_MAIN(TestAdFeedClient)
#include "tst_adfeedclient.moc"
