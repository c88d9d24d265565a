#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <zlib.h>

// A loopback site whose pages answer the ways a site may answer badly, by
// the last segment of the address asked for:
//   ok              a short page
//   hang            reads the request and never answers
//   half-open       promises 20,000 bytes, sends 5,000, keeps the connection open
//   half-closed     the same, then closes
//   trickle         a chunked body, a chunk every 50 ms, never its last
//   chunks-cut      two chunks, then closes without the last
//   bad-chunk       a chunk size that is no number
//   reset           headers, then the connection reset
//   reset-in-body   headers and the start of the body, then the connection reset
//   empty           closes without a word
//   bad-gzip        "gzip" that is none
//   junk-50mb       50 MB of junk after a page's start, as fast as it is taken
//   gzip-bomb       a gzip body of about 1 MB that unpacks to 1 GB
//   large-5mb       a whole page of 5 MB
//   heap-eater      a page whose script fills the script heap without end
//   buffer-eater    a page whose script fills memory outside the script heap
// Each connection is its own; the site ends what it holds when it goes.
class BrokenSite : public QObject
{
public:
    BrokenSite()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                take(socket);
        });
        if (!m_server.listen(QHostAddress::LocalHost))
            qFatal("no port for the broken site");
    }

    quint16 port() const { return m_server.serverPort(); }
    // The pages asked for, by name, in order.
    QList<QByteArray> asked;

    // A gzip stream of `bytes` of one letter after a page's start, made
    // once with zlib's streaming deflate (about 1 MB for 1 GB).
    static QByteArray gzipBomb(qint64 bytes)
    {
        z_stream z = {};
        if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            qFatal("deflateInit2");
        QByteArray out;
        QByteArray block(1 << 20, 'a');
        const QByteArray head = "<html><body><p>";
        QByteArray chunk(1 << 16, Qt::Uninitialized);
        qint64 left = bytes;
        bool first = true;
        while (true) {
            QByteArray in = first ? head : QByteArray();
            first = false;
            const qint64 take = qMin<qint64>(left, block.size());
            left -= take;
            in += QByteArray::fromRawData(block.constData(), int(take));
            z.next_in = reinterpret_cast<Bytef *>(in.data());
            z.avail_in = uInt(in.size());
            const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
            int rc;
            do {
                z.next_out = reinterpret_cast<Bytef *>(chunk.data());
                z.avail_out = uInt(chunk.size());
                rc = deflate(&z, flush);
                out.append(chunk.constData(), chunk.size() - int(z.avail_out));
            } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
            if (left == 0)
                break;
        }
        deflateEnd(&z);
        return out;
    }

private:
    static QByteArray head(const QByteArray &extra)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n" + extra
            + "\r\n";
    }

    // Resets the connection: an abortive close sends RST, not FIN.
    static void reset(QTcpSocket *socket)
    {
        socket->flush();
        struct linger hard = {1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
    }

    // Writes `total` bytes of `fill` as the socket takes them.
    static void stream(QTcpSocket *socket, qint64 total, char fill)
    {
        auto left = std::make_shared<qint64>(total);
        auto more = [socket, left, fill] {
            while (*left > 0 && socket->bytesToWrite() < (1 << 20)) {
                const qint64 n = qMin<qint64>(*left, 1 << 18);
                socket->write(QByteArray(int(n), fill));
                *left -= n;
            }
            if (*left == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    void take(QTcpSocket *socket)
    {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            QByteArray buffer = socket->property("head").toByteArray() + socket->readAll();
            if (socket->property("answered").toBool())
                return;
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                socket->setProperty("head", buffer);
                return;
            }
            socket->setProperty("answered", true);
            const QByteArray line = buffer.left(buffer.indexOf("\r\n"));
            QByteArray path = line.split(' ').value(1);
            path = path.mid(path.lastIndexOf('/') + 1);
            const qsizetype query = path.indexOf('?');
            if (query >= 0)
                path.truncate(query);
            asked << path;
            answer(socket, path);
        });
    }

    void answer(QTcpSocket *socket, const QByteArray &page)
    {
        const QByteArray small = "<html><head><title>ok</title></head><body>ok</body></html>";
        if (page == "ok") {
            socket->write(head("Content-Length: " + QByteArray::number(small.size()) + "\r\n") + small);
            socket->disconnectFromHost();
        } else if (page == "hang") {
        } else if (page == "half-open" || page == "half-closed") {
            socket->write(head("Content-Length: 20000\r\n") + "<html><body>" + QByteArray(5000, 'x'));
            if (page == "half-closed")
                socket->disconnectFromHost();
        } else if (page == "trickle") {
            socket->write(head("Transfer-Encoding: chunked\r\n") + "c\r\n<html><body>\r\n");
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [socket] { socket->write("4\r\nxxxx\r\n"); });
            timer->start(50);
        } else if (page == "chunks-cut") {
            socket->write(head("Transfer-Encoding: chunked\r\n") + "c\r\n<html><body>\r\n4\r\nxxxx\r\n");
            socket->disconnectFromHost();
        } else if (page == "bad-chunk") {
            socket->write(head("Transfer-Encoding: chunked\r\n") + "c\r\n<html><body>\r\nzz\r\nxxxx\r\n");
        } else if (page == "reset") {
            socket->write(head("Content-Length: 20000\r\n"));
            QTimer::singleShot(100, socket, [socket] { reset(socket); });
        } else if (page == "reset-in-body") {
            socket->write(head("Content-Length: 20000\r\n") + "<html><body>" + QByteArray(5000, 'x'));
            QTimer::singleShot(100, socket, [socket] { reset(socket); });
        } else if (page == "empty") {
            socket->disconnectFromHost();
        } else if (page == "bad-gzip") {
            const QByteArray junk(3000, 'q');
            socket->write(head("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(junk.size())
                               + "\r\n")
                          + junk);
            socket->disconnectFromHost();
        } else if (page == "junk-50mb") {
            const qint64 size = 50LL << 20;
            socket->write(head("Content-Length: " + QByteArray::number(size + 12) + "\r\n") + "<html><body>");
            stream(socket, size, 'j');
        } else if (page == "gzip-bomb") {
            static const QByteArray bomb = gzipBomb(1LL << 30);
            socket->write(head("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size())
                               + "\r\n")
                          + bomb);
            socket->disconnectFromHost();
        } else if (page == "large-5mb") {
            QByteArray body = "<html><body>";
            const QByteArray block = "<div class=\"r\">" + QByteArray(1000, 'z') + "</div>\n";
            while (body.size() < (5 << 20))
                body += block;
            body += "</body></html>";
            socket->write(head("Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
            socket->disconnectFromHost();
        } else if (page == "heap-eater" || page == "buffer-eater") {
            const QByteArray script = page == "heap-eater"
                ? "var kept = []; for (;;) kept.push(new Array(100000).fill(Math.random()));"
                : "var kept = []; for (;;) { var b = new Uint8Array(1 << 20);"
                  " for (var j = 0; j < b.length; j += 4096) b[j] = 1; kept.push(b); }";
            const QByteArray body = "<html><body>eater<script>" + script + "</script></body></html>";
            socket->write(head("Content-Length: " + QByteArray::number(body.size()) + "\r\n") + body);
            socket->disconnectFromHost();
        } else {
            const QByteArray missing = "no such page";
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: " + QByteArray::number(missing.size())
                          + "\r\nConnection: close\r\n\r\n" + missing);
            socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
};
