/*
 * Turns bytes arriving on loopback sockets into handler calls and writes the answers back, all
 * driven by socket signals and timers on the event loop. Each socket carries its own parsing state
 * as dynamic properties: the unparsed bytes, and a flag that a delayed answer is pending. A parsed
 * request takes one of four ways: sent at once, dropped, parked in m_held until answerHeld(), or
 * sent later by a timer that then resumes parsing. The count and the requestServed signal belong
 * to parsing, so a held or delayed request is counted before its answer goes out.
 */
#include "localhttpserver.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 403: return "Forbidden";
    case 405: return "Method Not Allowed";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Other codes still give a well-formed status line: 204 goes out as "HTTP/1.1 204 Status".
    default: return "Status";
    }
}

} // namespace

LocalHttpServer::LocalHttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
}

LocalHttpServer::~LocalHttpServer() = default;

bool LocalHttpServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 LocalHttpServer::port() const
{
    // After listen(0) this is the way to learn which port was picked; it is 0 while not listening.
    return m_server->serverPort();
}

QString LocalHttpServer::errorString() const
{
    return m_server->errorString();
}

void LocalHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // The server owns its sockets and would otherwise keep closed ones until it is destroyed
        // itself. Code that outlives one event therefore holds them by QPointer.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    // Requests are small and carry no body: answer each complete header block.
    QByteArray buffer = socket->property("zorvexBuffer").toByteArray() + socket->readAll();
    // A later request on the connection waits for a late answer's turn.
    if (socket->property("zorvexLate").toBool()) {
        socket->setProperty("zorvexBuffer", buffer);
        return;
    }
    // One read may bring several pipelined requests, or only part of one. Two complete blocks and
    // a half give two answers, and the half goes back into the property until more bytes arrive.
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            break;
        const QByteArray head = buffer.left(headerEnd);
        buffer.remove(0, headerEnd + 4);
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        HttpResponse response;
        QByteArray path;
        if (requestLine.size() < 3) {
            response.status = 400;
            response.body = "bad request";
        } else if (requestLine.at(0) != "GET" && requestLine.at(0) != "HEAD") {
            response.status = 405;
            response.body = "method not allowed";
        } else {
            path = requestLine.at(1);
            response = m_handler(path);
        }
        // The leading line break ties the match to the start of a header line, so
        // "Proxy-Connection: close" does not count.
        const bool closeAfter = head.toLower().contains("\r\nconnection: close");
        if (response.drop) {
            ++m_requests;
            emit requestServed(path);
            socket->setProperty("zorvexBuffer", QByteArray());
            socket->abort();
            return;
        }
        if (response.hold) {
            m_held.append({socket, requestLine.value(0), path, closeAfter});
            ++m_requests;
            emit requestServed(path);
            socket->setProperty("zorvexBuffer", QByteArray());
            return;
        }
        if (response.delayMs > 0) {
            ++m_requests;
            emit requestServed(path);
            // Keeps the requests already read behind this one, so that they are answered after it
            // and in order.
            socket->setProperty("zorvexBuffer", buffer);
            socket->setProperty("zorvexLate", true);
            QPointer<QTcpSocket> late(socket);
            const QByteArray method = requestLine.value(0);
            QTimer::singleShot(response.delayMs, Qt::PreciseTimer, this, [this, late, method, closeAfter, response] {
                if (!late || late->state() != QAbstractSocket::ConnectedState)
                    return; // the client gave up on it
                // Must be cleared before onReadyRead(), which would otherwise only store the
                // buffer and return. That call then works through whatever gathered during the
                // delay, even if no new bytes arrive.
                late->setProperty("zorvexLate", false);
                if (send(late, method, closeAfter, response))
                    onReadyRead(late);
            });
            return;
        }
        const bool open = send(socket, requestLine.value(0), closeAfter, response);
        ++m_requests;
        emit requestServed(path);
        if (!open)
            return;
    }
    socket->setProperty("zorvexBuffer", buffer);
}

bool LocalHttpServer::send(QTcpSocket *socket, const QByteArray &method, bool closeAfter,
                           const HttpResponse &response)
{
    QByteArray out;
    out.reserve(response.body.size() + 256);
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    // HEAD gets the length of the body it would have had, though the body itself is left out
    // below.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\n";
    if (!response.location.isEmpty())
        out += "Location: " + response.location + "\r\n";
    for (const QByteArray &header : response.headers)
        out += header + "\r\n";
    out += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    if (method != "HEAD")
        out += response.body;
    socket->write(out);
    if (closeAfter) {
        // Closes only after the pending bytes are written, unlike abort(), which discards them.
        socket->disconnectFromHost();
        return false;
    }
    return true;
}

void LocalHttpServer::answerHeld(const Handler &handler)
{
    // The list is emptied first, so a request the handler holds again joins a fresh list and waits
    // for the next call. With three held and the second held again, m_held ends up with that one
    // alone.
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held &h : held) {
        if (!h.socket || h.socket->state() != QAbstractSocket::ConnectedState)
            continue; // the client gave up on it
        const HttpResponse response = handler(h.path);
        if (response.hold) {
            m_held.append(h);
            continue;
        }
        if (response.drop) {
            h.socket->abort();
            continue;
        }
        send(h.socket, h.method, h.closeAfter, response);
    }
}
