/*
 * Serves HTTP over loopback connections, answering the requests on each one strictly in order.
 * Arriving bytes collect in the connection's buffer; answerBuffered() cuts off one header block at
 * a time, asks the handler and passes the response to deliver(). The After value that comes back
 * decides the rest: go on, wait, or ignore the connection from then on. Delayed, held and large
 * answers finish later from the event loop and call resume(), which takes up the buffered requests
 * again. Since a socket can vanish in between, late work keeps a QPointer to it or lives as its
 * child.
 */
#include "localhttpserver.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <utility>

namespace {

// A body up to this size goes out with its headers in the plain path's one
// write; a larger one a slice of this size at a time.
constexpr qsizetype SliceBytes = qsizetype(1) << 20;

// Codes not listed get a filler word, which is harmless because HTTP clients act on the number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// Frames data for chunked transfer, with the size in hexadecimal: 20 bytes are announced as "14",
// a single newline as "1". Empty data would give "0" and a blank line, which is HTTP's mark for
// the end of the body.
QByteArray chunk(const QByteArray &data)
{
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

// Feeds a large body to its socket a slice at a time, as the socket takes
// it: the socket's own buffer then holds a slice or two, not a copy of the
// whole. Lives as the socket's child, so a client that goes away takes it along.
class BodyFeeder : public QObject
{
public:
    BodyFeeder(QTcpSocket *socket, QByteArray body, std::function<void()> done)
        : QObject(socket), m_socket(socket), m_body(std::move(body)), m_done(std::move(done))
    {
        // Each time the socket has passed bytes on there may be room for more, so this signal
        // drives the feeding after the first call.
        connect(socket, &QTcpSocket::bytesWritten, this, &BodyFeeder::feed);
    }

    void feed()
    {
        // Writes only while less than a slice is pending, so the socket holds less than two
        // slices. With a body of 2.5 MiB, the first call queues 1 MiB and stops; later calls add 1
        // MiB and then the last half.
        while (m_offset < m_body.size() && m_socket->bytesToWrite() < SliceBytes) {
            const qsizetype n = qMin(SliceBytes, m_body.size() - m_offset);
            m_socket->write(m_body.constData() + m_offset, n);
            m_offset += n;
        }
        if (m_offset < m_body.size())
            return;
        // The last slice is still to be written and will emit bytesWritten again; without the
        // disconnect, feed() would run a second time and call an emptied m_done.
        disconnect(m_socket, nullptr, this, nullptr);
        deleteLater();
        // Called when the last slice is in the socket's buffer, not when it has left. That is
        // enough, as whatever is written next queues behind it.
        std::exchange(m_done, nullptr)();
    }

private:
    QTcpSocket *m_socket;
    QByteArray m_body;
    qsizetype m_offset = 0;
    std::function<void()> m_done;
};

} // namespace

QByteArray HttpRequest::header(const QByteArray &name) const
{
    // The colon belongs to the match, so that asking for "Cookie" does not find "Cookie2".
    const QByteArray wanted = name.toLower() + ':';
    for (const QByteArray &line : head.split('\n')) {
        // Splitting at the newline leaves a carriage return on the line's end; trimmed() removes
        // it along with the blanks.
        if (line.toLower().startsWith(wanted))
            return line.mid(wanted.size()).trimmed();
    }
    return QByteArray();
}

LocalHttpServer::LocalHttpServer(Handler handler, QObject *parent)
    : LocalHttpServer(RequestHandler([handler = std::move(handler)](const HttpRequest &request) {
                          return handler(request.target);
                      }),
                      parent)
{
}

LocalHttpServer::LocalHttpServer(RequestHandler handler, QObject *parent)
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
    return m_server->serverPort();
}

QString LocalHttpServer::errorString() const
{
    return m_server->errorString();
}

void LocalHttpServer::onNewConnection()
{
    // Takes every connection that is pending, since several may have come in by the time this
    // runs.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Registered before the signals are connected, because onReadyRead() ignores a socket it
        // cannot find here.
        m_connections.insert(socket, Connection());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    }
}

void LocalHttpServer::onDisconnected(QTcpSocket *socket)
{
    // Whatever it waited for, held answer or endless trickle, goes with it.
    m_connections.remove(socket);
    // Entries whose socket is already gone are swept out too, which keeps heldCount() to clients
    // still there.
    m_held.removeIf([socket](const Held &h) { return !h.socket || h.socket == socket; });
    // Deferred because this runs inside a signal of that same socket, possibly with deliver()
    // still using it further up the stack.
    socket->deleteLater();
}

void LocalHttpServer::onReadyRead(QTcpSocket *socket)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return;
    const QByteArray arrived = socket->readAll();
    if (found->silent)
        return; // read, so that it does not pile up, and let be
    found->buffer += arrived;
    // A later request on the connection waits for a late answer's turn.
    if (!found->waiting)
        answerBuffered(socket);
}

void LocalHttpServer::answerBuffered(QTcpSocket *socket)
{
    // Requests are small and carry no body: answer each complete header block.
    for (;;) {
        // Looked up afresh each round: the handler or the delivery may have closed the connection,
        // which removes its entry and leaves older iterators and references invalid.
        const auto found = m_connections.find(socket);
        if (found == m_connections.end())
            return; // closed by the answer before
        QByteArray &buffer = found->buffer;
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        HttpRequest request;
        request.head = buffer.left(headerEnd);
        // Removed before the handler runs, with the four bytes of the blank line, so the buffer
        // then starts at the next request if the client sent several together.
        buffer.remove(0, headerEnd + 4);
        const QList<QByteArray> requestLine = request.head.left(request.head.indexOf("\r\n")).split(' ');
        HttpResponse response;
        // The two error answers leave the request's method and target empty. They are still
        // counted and signalled, with an empty path, and carry their body because the method is
        // not "HEAD".
        if (requestLine.size() < 3) {
            response.status = 400;
            response.body = "bad request";
        } else if (requestLine.at(0) != "GET" && requestLine.at(0) != "HEAD") {
            response.status = 405;
            response.body = "method not allowed";
        } else {
            request.method = requestLine.at(0);
            request.target = requestLine.at(1);
            response = m_handler(request);
        }
        // The leading line break ties the match to the start of a header line, so the same words
        // inside another header's value do not count.
        const bool closeAfter = request.head.toLower().contains("\r\nconnection: close");
        ++m_requests;
        emit requestServed(request.target);
        const After after = deliver(socket, request, closeAfter, response);
        // Later requests stay in the buffer; resume() notes why the connection stopped, and either
        // a late answer takes them up or they are dropped.
        if (after != After::Open) {
            resume(socket, after);
            return;
        }
    }
}

// Also called straight from answerBuffered(), but then never with Open, so the two do not recurse
// without end.
void LocalHttpServer::resume(QTcpSocket *socket, After after)
{
    const auto found = m_connections.find(socket);
    if (found == m_connections.end())
        return; // closed meanwhile
    switch (after) {
    case After::Open:
        found->waiting = false;
        answerBuffered(socket);
        break;
    case After::Waiting:
        found->waiting = true;
        break;
    case After::Done:
        // onReadyRead() tests this flag before the waiting one, so from here on arriving bytes are
        // thrown away.
        found->silent = true;
        found->buffer.clear();
        break;
    }
}

LocalHttpServer::After LocalHttpServer::deliver(QTcpSocket *socket, const HttpRequest &request, bool closeAfter,
                                                const HttpResponse &response)
{
    // The copy has its delay set to 0, so the second pass through deliver() sends it instead of
    // starting another timer. That pass may still return Waiting, for a held or a large answer,
    // and resume() handles it like any other.
    if (response.delayMs > 0) {
        QPointer<QTcpSocket> late(socket);
        HttpResponse now = response;
        now.delayMs = 0;
        QTimer::singleShot(response.delayMs, Qt::PreciseTimer, this, [this, late, request, closeAfter, now] {
            if (!late || late->state() != QAbstractSocket::ConnectedState)
                return; // the client gave up on it
            resume(late, deliver(late, request, closeAfter, now));
        });
        return After::Waiting;
    }

    // A HEAD answer keeps the Content-Length of the body it leaves out.
    const bool withBody = request.method != "HEAD";
    switch (response.delivery) {
    case HttpResponse::Whole:
        return sendWhole(socket, withBody, closeAfter, response);
    case HttpResponse::Held:
        m_held.append({socket, request, closeAfter});
        return After::Waiting;
    case HttpResponse::Dropped:
        // Emits disconnected at once, so onDisconnected() has removed the entry by the time
        // resume() looks for it.
        socket->abort();
        return After::Done;
    case HttpResponse::PartialThenSilent:
    case HttpResponse::ResetAfterBytes: {
        QByteArray out;
        appendHead(out, closeAfter, response, false);
        // Clamped to the body: a negative count sends none of it, one too large sends all. With a
        // body of 1000 bytes and a count of 500, the client is promised 1000 and gets 500.
        if (withBody)
            out += response.body.left(qBound<qint64>(0, response.partialBytes, response.body.size()));
        socket->write(out);
        if (response.delivery == HttpResponse::ResetAfterBytes) {
            // Out of Qt's buffer into the kernel's first, or the bytes would go
            // with the socket; then a close that lingers for nothing sends RST.
            socket->flush();
            const struct linger noLinger = {1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
            socket->abort();
        }
        return After::Done;
    }
    case HttpResponse::EndlessChunked: {
        QByteArray out;
        appendHead(out, closeAfter, response, true);
        if (withBody) {
            out += chunk(response.body);
            // The socket's child: a client that goes away takes it along.
            auto *timer = new QTimer(socket);
            const QByteArray piece = chunk(response.trickle);
            connect(timer, &QTimer::timeout, socket, [socket, piece] { socket->write(piece); });
            // The socket is deleted only later, from the event loop; stopping the timer at once
            // keeps a tick from writing to a closed socket in between.
            connect(socket, &QTcpSocket::disconnected, timer, &QTimer::stop);
            timer->start(response.trickleIntervalMs);
        }
        // The timer is running already, but it can fire only from the event loop, so the headers
        // and the first chunk go out ahead of it.
        socket->write(out);
        return After::Done;
    }
    }
    return After::Done;
}

void LocalHttpServer::appendHead(QByteArray &out, bool closeAfter, const HttpResponse &response, bool chunked)
{
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    // HTTP allows only one of these to frame a body. The length is that of the full body even when
    // the caller sends less of it.
    if (chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!response.contentEncoding.isEmpty())
        out += "Content-Encoding: " + response.contentEncoding + "\r\n";
    out += "Cache-Control: no-store\r\n";
    if (!response.location.isEmpty())
        out += "Location: " + response.location + "\r\n";
    for (const QByteArray &header : response.headers)
        out += header + "\r\n";
    out += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
}

LocalHttpServer::After LocalHttpServer::sendWhole(QTcpSocket *socket, bool withBody, bool closeAfter,
                                                  const HttpResponse &response)
{
    if (!withBody || response.body.size() <= SliceBytes) {
        // The plain path: one write.
        QByteArray out;
        // The 256 is room for the headers; longer ones only cost a reallocation.
        out.reserve(response.body.size() + 256);
        appendHead(out, closeAfter, response, false);
        if (withBody)
            out += response.body;
        socket->write(out);
        if (closeAfter) {
            // Closes only after the pending bytes are written, unlike abort(), which throws them
            // away.
            socket->disconnectFromHost();
            return After::Done;
        }
        return After::Open;
    }
    QByteArray head;
    appendHead(head, closeAfter, response, false);
    socket->write(head);
    QPointer<QTcpSocket> open(socket);
    // Passing the body shares its data rather than copying it; the bytes are copied a slice at a
    // time, on their way into the socket.
    auto *feeder = new BodyFeeder(socket, response.body, [this, open, closeAfter] {
        if (!open)
            return;
        if (closeAfter)
            open->disconnectFromHost();
        resume(open, closeAfter ? After::Done : After::Open);
    });
    // From the event loop, so that the connection is marked waiting before the body can be out.
    QMetaObject::invokeMethod(feeder, [feeder] { feeder->feed(); }, Qt::QueuedConnection);
    return After::Waiting;
}

void LocalHttpServer::answerHeld(const Handler &handler)
{
    // The list is taken out first because the loop can change m_held: an answer may be held again,
    // or a buffered request behind it may be. Those wait for the next call instead of being
    // answered in this one.
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held &h : held) {
        if (!h.socket || h.socket->state() != QAbstractSocket::ConnectedState)
            continue; // the client gave up on it
        resume(h.socket, deliver(h.socket, h.request, h.closeAfter, handler(h.request.target)));
    }
}
