/*
 * Drives AdFeedClient through whole ticks against servers on the local host and compares the
 * requests, the files, the signals and the memory used with what is expected. LocalHttpServer
 * calls answer(), which serves the feed, the pictures and the notice from the test object's
 * members and logs the path; HostileMaker takes its place where an answer must be too big, endless
 * or slow. Pictures and the packed body are built once in initTestCase(), while init() resets the
 * feed, the statuses and the log before each run. A test sets its feed and connects its spies
 * before tick(), then waits for tickFinished to judge the outcome.
 */
#include "adfeedclient.h"
#include "gbktext.h"
#include "localhttpserver.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// A maker's server that misbehaves where it is told to: an answer that never
// ends, one that declares or packs far more than it should, one that trickles.
// Every answer closes its connection.
class HostileMaker : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Whole,         // the body with its length
        WithoutLength, // the body, ended by closing the connection
        Endless,       // bytes without end, no length
        Declared,      // declares 200 MB and sends them as they are read
        Trickle,       // declares 1000 bytes and sends one every 100 ms
        Packed,        // a deflated body that unpacks to 128 MB
    };
    // Lets the enum be a test data column and appear by name in failure messages.
    Q_ENUM(Kind)
    struct Answer
    {
        Kind kind = Kind::Whole;
        QByteArray body;
        QByteArray type = "text/plain";
    };

    // Keyed by request path; a path that is not in here gets a 404.
    QHash<QByteArray, Answer> answers;
    // Paths in the order their requests were complete, those answered with 404 included.
    QList<QByteArray> requests;
    // The body of Kind::Packed: zlib's form of 128 MB of zeros.
    QByteArray packed;
    // Body bytes sent on answers that stream, and those still streaming.
    qint64 streamed = 0;
    // Goes up when a streaming answer starts and down when its socket disconnects, so zero means
    // that the client has let go of the streams.
    int openStreams = 0;

    explicit HostileMaker(QObject *parent = nullptr) : QObject(parent)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied until
            // it returns null.
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                // Without this the system may hold back the single bytes of Kind::Trickle and send
                // them in lumps.
                s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onRequest(s); });
                // The server object owns its sockets and would keep them until its own end; this
                // frees each one as soon as its connection is over.
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // Lets the system pick a free port, so base() is only of use after this has succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    // A request may arrive in pieces, so the bytes are gathered per socket until the blank line
    // that ends the headers. The "answered" property keeps later bytes on the same socket from
    // starting a second answer.
    void onRequest(QTcpSocket *s)
    {
        QByteArray &pending = m_pending[s];
        pending += s->readAll();
        if (!pending.contains("\r\n\r\n") || s->property("answered").toBool())
            return;
        s->setProperty("answered", true);
        // The second word of the request line: "GET /a.jpg HTTP/1.1" gives "/a.jpg". It is copied
        // out before the next line removes the entry that `pending` refers to.
        const QByteArray path = pending.split(' ').value(1);
        m_pending.remove(s);
        requests << path;
        if (!answers.contains(path)) {
            s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            // Closes only after the bytes already written have gone out, so the answer is not cut
            // short. The other finite answers rely on this too.
            s->disconnectFromHost();
            return;
        }
        const Answer a = answers.value(path);
        QByteArray head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: " + a.type + "\r\n";
        switch (a.kind) {
        case Kind::Whole:
            s->write(head + "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n\r\n" + a.body);
            s->disconnectFromHost();
            return;
        case Kind::WithoutLength:
            s->write(head + "\r\n" + a.body);
            s->disconnectFromHost();
            return;
        case Kind::Packed:
            // The declared length is that of the packed bytes, so the header gives no hint of the
            // 128 MB; only a count of what comes out of the unpacking can notice it.
            s->write(head + "Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(packed.size())
                     + "\r\n\r\n" + packed);
            s->disconnectFromHost();
            return;
        case Kind::Trickle: {
            s->write(head + "Content-Length: 1000\r\n\r\n");
            ++openStreams;
            // The timer is a child of the socket and stops with it, so nothing is written to a
            // socket that is gone.
            auto *drip = new QTimer(s);
            connect(drip, &QTimer::timeout, s, [this, s] {
                s->write("x");
                ++streamed;
            });
            connect(s, &QTcpSocket::disconnected, this, [this] { --openStreams; });
            drip->start(100);
            return;
        }
        case Kind::Endless:
        case Kind::Declared:
            // The two kinds differ only in the header: 209715200 is 200 * 1024 * 1024 bytes.
            // Neither closes the connection from this side, so the stream lasts until the client
            // drops it.
            s->write(a.kind == Kind::Declared ? head + "Content-Length: 209715200\r\n\r\n" : head + "\r\n");
            ++openStreams;
            connect(s, &QTcpSocket::disconnected, this, [this] { --openStreams; });
            // More as soon as the little that waits has gone out.
            connect(s, &QTcpSocket::bytesWritten, s, [this, s] { feed(s); });
            feed(s);
            return;
        }
    }

    // Tops up the socket's write buffer and returns; bytesWritten calls it again once some of that
    // has left. The buffer is filled while it holds less than 256 KB, so it stays below 320 KB
    // with the last chunk, and the server's own memory hardly shows in the test's measurement.
    void feed(QTcpSocket *s)
    {
        // Shared by all calls, so a stream does not build a new block for each write.
        static const QByteArray chunk(64 * 1024, 'x');
        // The total is capped for the endless kind as well: 3200 chunks of 65536 bytes make
        // exactly 209715200. A client that never hangs up thus cannot keep the test writing for
        // good.
        while (s->state() == QAbstractSocket::ConnectedState && s->bytesToWrite() < 256 * 1024
               && streamed < 209715200) {
            s->write(chunk);
            streamed += chunk.size();
        }
    }

    QTcpServer m_server;
    // Request bytes received so far, per socket, until the headers are complete.
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// What the process holds at its peak, from the kernel's count, which can be
// started afresh.
namespace PeakMemory {

// Writing 5 to this Linux file sets the peak, VmHWM, back to what is resident now. It returns
// false where the file cannot be opened, and the test then fails instead of measuring an old peak.
inline bool reset()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// VmHWM or VmRSS, in bytes.
inline qint64 read(const char *field)
{
    // The field is passed with its colon, as "VmRSS:". The kernel gives the value in kB: a line
    // with "20480 kB" returns 20480 * 1024 = 20971520.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go and split afterwards, because files under /proc report a size of zero and
    // cannot be judged by it.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    // Minus one stands for a status file that cannot be opened, or one without the field.
    return -1;
}

} // namespace PeakMemory

// One tick of the banner feed against a local maker's server: what is
// requested, which files are written and what the banners get.
class TestAdFeedClient : public QObject
{
    Q_OBJECT

public:
    // Normal uses the shared server, Unreachable a port that has been closed again, Silent a port
    // that accepts connections and says nothing.
    enum Server { Normal, Unreachable, Silent };
    Q_ENUM(Server)

private:
    LocalHttpServer *m_server = nullptr;
    // Written by answer() alone, so requests to any other server do not show up here.
    QList<QByteArray> m_requests;
    // May hold "{base}" in its addresses; answer() puts the real address in when the feed is
    // served, since the port is not known when the data rows are written.
    QByteArray m_feed;
    int m_feedStatus = 200;
    int m_noticeStatus = 200;
    QHash<QByteArray, QByteArray> m_pictures;
    // The zlib stream for HostileMaker::packed, built once because packing 128 MB for each row
    // would be slow.
    QByteArray m_packed;
    // Kept as GBK bytes, line ends included, because the notice must come out of the client byte
    // for byte as it was served.
    const QByteArray m_notice = Gbk::fromUnicode(QStringLiteral("本周特价：LM358 现货\r\n欢迎来电")) + "\r\n";

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()); }

    // Pictures of different sizes let a test tell from the size alone which one a banner received.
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

    // The same JPEG with another size in its frame header.
    static QByteArray withHeaderSize(QByteArray jpeg, int width, int height)
    {
        // FF C0 opens the baseline frame header: two bytes of marker, two of length and one of
        // precision, so the height starts at offset 5 and the width at 7, high byte first. 30000
        // is 0x7530 and is written as 0x75, 0x30. The picture data stays that of the small image.
        const qsizetype sof = jpeg.indexOf("\xFF\xC0");
        // With no such header the result is empty, and the size check in initTestCase() then stops
        // the run.
        if (sof < 0)
            return QByteArray();
        jpeg[sof + 5] = char(height >> 8);
        jpeg[sof + 6] = char(height & 0xFF);
        jpeg[sof + 7] = char(width >> 8);
        jpeg[sof + 8] = char(width & 0xFF);
        return jpeg;
    }

    // An entry of the feed; "{base}" stands for the server's address.
    static QByteArray entry(const char *picture, const char *link)
    {
        // The values go in as they are, without XML escaping, so callers must not pass characters
        // such as "&" or "<".
        return QByteArray("<ad><Imgurl>") + picture + "</Imgurl><LinkUrl>" + link + "</LinkUrl></ad>";
    }

    // Serves the shared server and also gives tick() the expected content of a file. Both uses log
    // the path, so a test must compare m_requests before it calls this itself.
    HttpResponse answer(const QByteArray &path)
    {
        m_requests << path;
        HttpResponse r;
        if (path == AdFeedClient::kFeedPath) {
            r.status = m_feedStatus;
            r.contentType = "text/xml";
            // Works on a copy, so m_feed keeps its placeholder for the next tick.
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
        m_pictures.insert("/huge.jpg", withHeaderSize(jpeg(QSize(64, 64), Qt::gray), 30000, 30000));
        // Asks for the size from the header without decoding, which proves that the patched header
        // is readable and announces 30000 x 30000. The reader does not own a device handed to it,
        // hence the delete below.
        QImageReader huge(new QBuffer(&m_pictures["/huge.jpg"]), "jpeg");
        QCOMPARE(huge.size(), QSize(30000, 30000));
        delete huge.device();
        // qCompress() puts four bytes with the unpacked length in front of the zlib stream. They
        // are cut off because HTTP's deflate coding expects the bare stream.
        m_packed = qCompress(QByteArray(128 * 1024 * 1024, '\0'), 9).mid(4);
        m_server = new LocalHttpServer([this](const QByteArray &path) { return answer(path); }, this);
        QVERIFY(m_server->listen());
    }

    // Runs before every test function and every data row, so no row sees the requests or statuses
    // of the one before.
    void init()
    {
        m_requests.clear();
        m_feed.clear();
        m_feedStatus = 200;
        m_noticeStatus = 200;
    }

    // Each row gives the feed and statuses to serve and the outcome of one tick. `ok` is the
    // argument of tickFinished; `bannersDone` can be true while `ok` is false, when only the
    // notice failed. `requests` lists the paths in their order, so it also pins down what must not
    // be fetched.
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
        // Wraps the entries in a complete document; an empty list gives a valid feed without
        // entries.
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
        // The third entry takes the second banner. "/b.jpg" is not even requested, so the entries
        // are sorted out before any picture is fetched.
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
        // The blank after "270x60" is the separator of the format in tick(), followed by an empty
        // link.
        QTest::newRow("picture with empty link")
            << Normal << ads({entry("{base}/a.jpg", "")}) << 200 << 200 << true << true
            << QStringList{"/a.jpg", ""} << QStringList{"270x60 ", ""} << true
            << QList<QByteArray>{feed, "/a.jpg", notice};
        QTest::newRow("no entries") << Normal << ads({}) << 200 << 200 << true << true << QStringList{"", ""}
                                    << QStringList{"", ""} << true << QList<QByteArray>{feed, notice};
        QTest::newRow("empty values") << Normal << ads({entry("", ""), "<ad><Imgurl/><LinkUrl/></ad>"}) << 200
                                      << 200 << true << true << QStringList{"", ""} << QStringList{"", ""} << true
                                      << QList<QByteArray>{feed, notice};
        // The bytes are stored as tmp1.jpg before they prove not to be a picture. The file
        // therefore stays, while the banner is left alone and the tick ends without asking for the
        // notice.
        QTest::newRow("picture is a web page")
            << Normal << ads({entry("{base}/page.html", "http://x/1")}) << 200 << 200 << false << false
            << QStringList{"/page.html", ""} << QStringList{"", ""} << false << QList<QByteArray>{feed, "/page.html"};
        // A failure does not undo what was done: the first banner keeps its new picture and file.
        QTest::newRow("second picture missing")
            << Normal << ads({entry("{base}/a.jpg", "http://x/1"), entry("{base}/gone.jpg", "http://x/2")}) << 200
            << 200 << false << false << QStringList{"/a.jpg", ""} << QStringList{"270x60 http://x/1", ""} << false
            << QList<QByteArray>{feed, "/a.jpg", "/gone.jpg"};
        // The tick fails on the address itself, so the feed is the only request.
        QTest::newRow("picture address not on the web")
            << Normal << ads({entry("file:///etc/hostname", "http://x/1")}) << 200 << 200 << false << false
            << QStringList{"", ""} << QStringList{"", ""} << false << QList<QByteArray>{feed};
        // The banners count as done although the tick failed, so the second half of tick() expects
        // no retry, not even for the notice.
        QTest::newRow("notice fails after the banners")
            << Normal << ads({entry("{base}/a.jpg", "http://x/1")}) << 200 << 500 << false << true
            << QStringList{"/a.jpg", ""} << QStringList{"270x60 http://x/1", ""} << false
            << QList<QByteArray>{feed, "/a.jpg", notice};
        QTest::newRow("feed missing") << Normal << QByteArray("gone") << 404 << 200 << false << false
                                      << QStringList{"", ""} << QStringList{"", ""} << false
                                      << QList<QByteArray>{feed};
        // The unclosed <br> is fine in HTML but makes this malformed XML, so a web page served
        // with status 200 is still a failure.
        QTest::newRow("feed not XML") << Normal << QByteArray("<html><body>busy<br></body></html>") << 200 << 200
                                      << false << false << QStringList{"", ""} << QStringList{"", ""} << false
                                      << QList<QByteArray>{feed};
        // The request list is empty here and in the next row because the client talks to another
        // port than the one that keeps the log.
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
            // Both cases need a port of their own. Unreachable closes it again at once, which
            // leaves a number where connections are refused.
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            makerUrl = QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
            // Connections are accepted and neither read nor answered, so only the client's time
            // limit can end the wait.
            connect(&silent, &QTcpServer::newConnection, this, [&] {
                while (QTcpSocket *s = silent.nextPendingConnection())
                    held << s;
            });
            if (server == Unreachable)
                silent.close();
        }

        QTemporaryDir folder;
        // Declared before the client and so destroyed after it; the client keeps a pointer to it.
        QNetworkAccessManager network;
        // A short limit only where it is meant to run out.
        AdFeedClient client(&network, {makerUrl, folder.path(), server == Silent ? 300 : 10000});
        // A null string means that the banner got nothing, and compares equal to the "" of the
        // data rows.
        QStringList got{QString(), QString()};
        QByteArray text;
        connect(&client, &AdFeedClient::bannerReplaced, this,
                [&](int banner, const QImage &picture, const QString &link) {
                    // Banners are numbered from 1, the list from 0.
                    got[banner - 1] = QStringLiteral("%1x%2 %3").arg(picture.width()).arg(picture.height()).arg(link);
                });
        connect(&client, &AdFeedClient::noticeArrived, this, [&](const QByteArray &t) { text = t; });
        // The spies must exist before tick() starts, or an early signal would be missed.
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);
        QSignalSpy done(&client, &AdFeedClient::bannersFinished);

        // True means that a tick has started; its work goes on in the event loop, so the client is
        // busy on return.
        QVERIFY(client.tick());
        QVERIFY(client.isBusy());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.takeFirst().at(0).toBool(), ok);
        // An error text is there exactly when the tick failed.
        QCOMPARE(ok, client.lastError().isEmpty());
        QCOMPARE(client.bannersDone(), bannersDone);
        QCOMPARE(done.count(), bannersDone ? 1 : 0);
        QCOMPARE(got, banners);
        // Compared before the file check further down, which calls answer() and adds to this list.
        QCOMPARE(m_requests, requests);
        // Null tells "no notice arrived" apart from a notice that is empty.
        QCOMPARE(text.isNull(), !noticeArrived);
        if (noticeArrived)
            QCOMPARE(text, m_notice);
        for (int banner = 1; banner <= 2; ++banner) {
            QFile file(client.picturePath(banner));
            const QString source = files.at(banner - 1);
            // A banner without a source must have no file at all, not an empty one.
            QCOMPARE(file.exists(), !source.isEmpty());
            if (!source.isEmpty()) {
                QVERIFY(file.open(QIODevice::ReadOnly));
                // The file must hold the served bytes unchanged, not a picture that was encoded
                // again.
                QCOMPARE(file.readAll(), answer(source.toLatin1()).body);
            }
        }

        // Until the banners are done the next tick starts over with the
        // feed; after that nothing runs again, the notice included.
        m_requests.clear();
        // The return value alone tells whether a new tick began: true while banners are still
        // owed, false once they are done.
        QCOMPARE(client.tick(), !bannersDone);
        if (!bannersDone) {
            QVERIFY(finished.wait(10000));
            if (server == Normal)
                QCOMPARE(m_requests.value(0), QByteArray(AdFeedClient::kFeedPath));
        } else {
            // Gives a request that should not be made the time to reach the server before the list
            // is checked.
            QTest::qWait(50);
            QVERIFY(m_requests.isEmpty());
        }
    }

    // Answers that never end, declare or pack too much, or trickle, from the
    // feed, either picture or the notice: each fails like an unreachable
    // server at its own limit, holds no more than that limit, and writes
    // nothing; an answer of exactly the limit goes through.
    void hostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("target"); // the path that misbehaves
        QTest::addColumn<HostileMaker::Kind>("kind");
        QTest::addColumn<int>("size"); // of a whole body: the target's limit plus this
        // Part of lastError(); "*": any failure; empty: the tick goes through.
        QTest::addColumn<QString>("error");

        using K = HostileMaker::Kind;
        // These paths must equal kFeedPath and kNoticePath: hostileAnswers() compares against them
        // to choose the limit, the padding and the stage.
        for (const char *target : {"/tools/QZAD.xml", "/a.jpg", "/b.jpg", "/Tools/Zorvpop.txt"}) {
            auto row = [&](const char *name, K kind, int size, const QString &error) {
                QTest::addRow("%s %s", target, name) << QByteArray(target) << kind << size << error;
            };
            row("never ends", K::Endless, 0, "more than");
            row("declares 200 MB", K::Declared, 0, "more than");
            row("one byte over", K::Whole, 1, "more than");
            row("one byte over, no length", K::WithoutLength, 1, "more than");
            // The network layer may refuse it as a packing bomb first.
            row("unpacks to 128 MB", K::Packed, 0, "*");
            // A byte comes every 100 ms, so the 1000 declared bytes would take 100 seconds. The
            // client has to give up after its one second although data keeps arriving.
            row("trickles", K::Trickle, 0, "no answer within");
            row("exactly the limit", K::Whole, 0, "");
            row("exactly the limit, no length", K::WithoutLength, 0, "");
        }
    }

    void hostileAnswers()
    {
        QFETCH(QByteArray, target);
        QFETCH(HostileMaker::Kind, kind);
        QFETCH(int, size);
        QFETCH(QString, error);

        HostileMaker maker;
        QVERIFY(maker.listen());
        const QByteArray base = maker.base().toLatin1();
        const QByteArray feedPath = AdFeedClient::kFeedPath;
        const QByteArray noticePath = AdFeedClient::kNoticePath;
        // The address is filled in here because HostileMaker sends its bodies as they stand and
        // knows no placeholder.
        const QByteArray feed = "<ads>" + QByteArray(entry("{base}/a.jpg", "http://x/1")).replace("{base}", base)
            + QByteArray(entry("{base}/b.jpg", "http://x/2")).replace("{base}", base) + "</ads>";
        maker.answers.insert(feedPath, {HostileMaker::Kind::Whole, feed, "text/xml"});
        maker.answers.insert("/a.jpg", {HostileMaker::Kind::Whole, m_pictures.value("/a.jpg"), "image/jpeg"});
        maker.answers.insert("/b.jpg", {HostileMaker::Kind::Whole, m_pictures.value("/b.jpg"), "image/jpeg"});
        maker.answers.insert(noticePath, {HostileMaker::Kind::Whole, m_notice, "text/plain"});

        // The target's body, padded to its limit plus `size` in a way that
        // keeps it what it is: blanks in the feed, text in the notice, bytes
        // after the end of the picture.
        const bool picture = target.endsWith(".jpg");
        const qint64 limit = target == feedPath ? AdFeedClient::kFeedLimitBytes
            : target == noticePath              ? AdFeedClient::kNoticeLimitBytes
                                                : AdFeedClient::kPictureLimitBytes;
        // A reference into the hash; it stays good because nothing is inserted after this.
        HostileMaker::Answer &answer = maker.answers[target];
        answer.kind = kind;
        if (kind == HostileMaker::Kind::Whole || kind == HostileMaker::Kind::WithoutLength) {
            QByteArray body = answer.body;
            // What is missing to reach the limit plus `size`: 0 makes a body of exactly the limit,
            // 1 makes it one byte too long.
            const qsizetype pad = limit + size - body.size();
            // The last six bytes of the feed are "</ads>", so its blanks go before the closing tag
            // and the document stays well formed.
            body.insert(target == feedPath ? body.size() - 6 : body.size(), QByteArray(pad, picture ? '\0' : ' '));
            answer.body = body;
            QCOMPARE(answer.body.size(), limit + size);
        }
        maker.packed = m_packed;

        QTemporaryDir folder;
        QNetworkAccessManager network;
        // The slow answer runs into a short time limit; the others must not
        // reach theirs.
        AdFeedClient client(&network, {maker.base(), folder.path(), kind == HostileMaker::Kind::Trickle ? 1000 : 30000});
        QStringList got{QString(), QString()};
        QByteArray text;
        connect(&client, &AdFeedClient::bannerReplaced, this,
                [&](int banner, const QImage &, const QString &link) { got[banner - 1] = link; });
        connect(&client, &AdFeedClient::noticeArrived, this, [&](const QByteArray &t) { text = t; });
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);

        // The peak is started afresh only now, with the padded bodies already built, so they
        // belong to the baseline and not to the growth. Server and client share this process, so
        // both are counted.
        QVERIFY(PeakMemory::reset());
        const qint64 before = PeakMemory::read("VmRSS:");
        QVERIFY(client.tick());
        QVERIFY(finished.wait(60000));
        const qint64 peak = PeakMemory::read("VmHWM:");

        // How far the tick got: up to the target, or through.
        const bool ok = error.isEmpty();
        QCOMPARE(finished.at(0).at(0).toBool(), ok);
        // Every text contains the empty string, so "*" accepts any message; that the tick failed
        // is already checked above.
        QVERIFY2(client.lastError().contains(error == "*" ? QString() : error), qPrintable(client.lastError()));
        // Counts the steps completed: feed 0, first picture 1, second picture 2, notice 3, and 4
        // for a tick that went through. With "/b.jpg" as target the stage is 2: the first banner
        // was replaced, the second was not, and the banners are not done.
        const int stage = ok ? 4 : QList<QByteArray>{feedPath, "/a.jpg", "/b.jpg", noticePath}.indexOf(target);
        QCOMPARE(got, (QStringList{stage > 1 ? "http://x/1" : "", stage > 2 ? "http://x/2" : ""}));
        QCOMPARE(client.bannersDone(), stage > 2);
        QCOMPARE(!text.isNull(), ok);
        if (ok && target == noticePath)
            QCOMPARE(text.size(), limit);

        // Nothing of a refused answer is written: the folder holds the
        // pictures that came before it, and no half-written file.
        QStringList files;
        if (stage > 1)
            files << "tmp1.jpg";
        if (stage > 2)
            files << "tmp2.jpg";
        // Hidden files are listed too, so a temporary file left under a dotted name would be
        // found.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);

        // What was held: no more than the limit of the biggest answer read,
        // and the process grew by little more than that.
        QVERIFY2(client.peakBytesHeld() <= AdFeedClient::kPictureLimitBytes, qPrintable(QString::number(client.peakBytesHeld())));
        // A tighter bound where the feed or notice is the target: the pictures are then unpadded,
        // so the peak is that target's limit or the small picture, whichever is larger.
        if (!picture || !ok)
            QVERIFY2(client.peakBytesHeld() <= qMax(limit, qint64(m_pictures.value("/a.jpg").size())),
                     qPrintable(QString::number(client.peakBytesHeld())));
        // Holding the unpacked 128 MB or the whole 200 MB stream would go well past this margin,
        // which leaves room for the network buffers of both ends.
        QVERIFY2(peak - before < 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 MB more").arg((peak - before) >> 20)));

        // A stream is cut off by the client, long before its end.
        QTRY_COMPARE_WITH_TIMEOUT(maker.openStreams, 0, 30000);
        // Counts what the server has queued rather than what the client read, so the margin allows
        // for bytes still in the socket buffers.
        QVERIFY2(maker.streamed < limit + 64 * 1024 * 1024, qPrintable(QString::number(maker.streamed)));
    }

    // A picture whose header names more pixels than a banner may have is not
    // decoded, and not fetched again in this run: its banner stays as it is.
    void oversizedPictureIsNotFetchedAgain()
    {
        // The first picture is the one with the patched header, the second does not exist on the
        // server.
        m_feed = "<ads>" + entry("{base}/huge.jpg", "http://x/1") + entry("{base}/gone.jpg", "http://x/2") + "</ads>";
        QTemporaryDir folder;
        QNetworkAccessManager network;
        AdFeedClient client(&network, {base(), folder.path(), 10000});
        QSignalSpy replaced(&client, &AdFeedClient::bannerReplaced);
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);

        // The second picture is missing, so the tick fails and is repeated.
        QVERIFY(client.tick());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.takeFirst().at(0).toBool(), false);
        // The oversized picture does not end the tick: the next one is still requested, and it is
        // the missing one that makes the tick fail.
        QCOMPARE(m_requests, (QList<QByteArray>{AdFeedClient::kFeedPath, "/huge.jpg", "/gone.jpg"}));
        QCOMPARE(replaced.count(), 0);

        m_requests.clear();
        QVERIFY(client.tick());
        QVERIFY(finished.wait(10000));
        QCOMPARE(m_requests, (QList<QByteArray>{AdFeedClient::kFeedPath, "/gone.jpg"}));

        // Once the second picture is there the banners are done without it.
        m_requests.clear();
        m_feed = "<ads>" + entry("{base}/huge.jpg", "http://x/1") + entry("{base}/b.jpg", "http://x/2") + "</ads>";
        QVERIFY(client.tick());
        QVERIFY(finished.wait(10000));
        // The result of the second tick is still in the list, so the last entry belongs to this
        // one.
        QCOMPARE(finished.takeLast().at(0).toBool(), true);
        QCOMPARE(m_requests, (QList<QByteArray>{AdFeedClient::kFeedPath, "/b.jpg", AdFeedClient::kNoticePath}));
        QCOMPARE(replaced.count(), 1);
        // The picture goes to banner 2; leaving out the first one does not move it up.
        QCOMPARE(replaced.at(0).at(0).toInt(), 2);
        QVERIFY(client.bannersDone());
    }

    void tickWhileBusyIsSkipped()
    {
        m_feed = "<ads>" + entry("{base}/a.jpg", "http://x/1") + "</ads>";
        QTemporaryDir folder;
        QNetworkAccessManager network;
        AdFeedClient client(&network, {base(), folder.path(), 5000});
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);
        QVERIFY(client.tick());
        // The second call is refused while the first tick runs. The counts below show that it was
        // not queued for later either.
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
        // The folder does not exist and the client is expected to fail, not to create it.
        AdFeedClient client(&network, {base(), folder.filePath(QStringLiteral("no/such/folder")), 5000});
        QSignalSpy replaced(&client, &AdFeedClient::bannerReplaced);
        QSignalSpy finished(&client, &AdFeedClient::tickFinished);
        QVERIFY(client.tick());
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QVERIFY(client.lastError().contains(QLatin1String("tmp1.jpg")));
        // The picture was fetched, but a banner is replaced only once its file has been written.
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
                // Everything but the notice gets an empty feed of seven bytes, "<ads/>" and a line
                // end. With no pictures to fetch the client goes straight on to the notice, whose
                // headers are the ones examined.
                if (!request.startsWith("GET /Tools/Zorvpop.txt"))
                    return s->write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n<ads/>\n"), void();
                // Header names are matched in lower case since HTTP ignores their case.
                // "user-agent:" is 11 characters long, and trimmed() also takes off the "\r" left
                // by the split.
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

// The moc include below is needed because the classes with Q_OBJECT are declared in this source
// file and not in a header.
QTEST_MAIN(TestAdFeedClient)
#include "tst_adfeedclient.moc"
