#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// What a request handler is given.
struct HttpRequest
{
    QByteArray method; // "GET" or "HEAD"
    QByteArray target; // path and query as sent, still encoded
    // The request line and the header lines as received, without the blank line.
    QByteArray head;

    // The value of the first header line named `name` (in any letter case),
    // without the blanks around it; empty when there is none.
    QByteArray header(const QByteArray &name) const;
};

// What a request handler answers.
struct HttpResponse
{
    // How the answer goes out: whole, or broken the ways a failing server or
    // network breaks it, so that a client's time limits can be tested.
    enum Delivery {
        Whole,   // status line, headers and the whole body
        Held,    // never answered: the connection stays open and silent, as
                 // a server that hangs does (until answerHeld())
        Dropped, // closed without a word, as a server that drops connections does
        // The headers with the whole body's Content-Length, the first
        // partialBytes of the body, then silence with the connection open.
        PartialThenSilent,
        // Chunked: the body as the first chunk, then `trickle` as a chunk
        // every trickleIntervalMs for ever, never the last chunk.
        EndlessChunked,
        // The headers and the first partialBytes of the body, then a TCP
        // reset (RST), as a connection broken half way.
        ResetAfterBytes,
    };

    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    // Sent as "Content-Encoding" when set; the body is sent as it is, already encoded.
    QByteArray contentEncoding;
    QByteArray body;
    QByteArray location; // for redirects
    // Further header lines, each "Name: value" without the line end.
    QList<QByteArray> headers;
    Delivery delivery = Whole;
    qint64 partialBytes = 0; // PartialThenSilent, ResetAfterBytes
    // EndlessChunked; a literal, so that no answer pays an allocation for it.
    QByteArray trickle = QByteArrayLiteral("\n");
    int trickleIntervalMs = 500; // EndlessChunked
    // Sent this many milliseconds late, as a far or busy server answers; the
    // server answers other connections meanwhile.
    int delayMs = 0;
};

// A small HTTP/1.1 server on the loopback interface for the demo site, the
// tests and the benchmarks. It answers GET requests through a handler and
// sends each response in one write with Nagle's algorithm off, so that a page
// costs the client no delayed-acknowledgement wait. A body above a megabyte
// goes out a slice at a time as the socket takes it, so that a large body
// shared by many answers is never copied whole per answer.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    // `path` is the request target as sent (path and query, still encoded).
    using Handler = std::function<HttpResponse(const QByteArray &path)>;
    // For a handler that reads the request's headers too (its cookies, say).
    using RequestHandler = std::function<HttpResponse(const HttpRequest &request)>;

    explicit LocalHttpServer(Handler handler, QObject *parent = nullptr);
    explicit LocalHttpServer(RequestHandler handler, QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;

    // The number of requests answered so far.
    int requestCount() const { return m_requests; }
    // Connections open now, and how many of them wait on a held answer: a
    // client that goes away takes its connection with it, whatever it waited for.
    int connectionCount() const { return int(m_connections.size()); }
    int heldCount() const { return int(m_held.size()); }

    // Answers the requests held so far, in order of arrival, with what
    // `handler` gives for them now: a test can keep pages back until it is
    // ready for them, instead of letting the client wait for ever.
    void answerHeld(const Handler &handler);

signals:
    void requestServed(const QByteArray &path);

private:
    // What became of a connection after an answer.
    enum class After {
        Open,    // ready for the next request
        Waiting, // the answer is still under way; later requests wait for it
        Done,    // closed, or silent for good: no later request is answered
    };

    // Per connection: what arrived and was not answered yet, and what it waits for.
    struct Connection
    {
        QByteArray buffer;
        bool waiting = false; // an answer under way: later requests wait their turn
        bool silent = false;  // answered for good: whatever comes later is read and let be
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void onDisconnected(QTcpSocket *socket);
    // Answers the complete requests buffered on `socket`, in order, until one
    // keeps the connection waiting or ends it.
    void answerBuffered(QTcpSocket *socket);
    // Sends `response` as its delivery says.
    After deliver(QTcpSocket *socket, const HttpRequest &request, bool closeAfter, const HttpResponse &response);
    // Appends the status line and the headers, up to the blank line.
    static void appendHead(QByteArray &out, bool closeAfter, const HttpResponse &response, bool chunked);
    // Writes `response` whole; Waiting while a large body is still going out.
    After sendWhole(QTcpSocket *socket, bool withBody, bool closeAfter, const HttpResponse &response);
    // An answer that kept the connection waiting is out: the requests after it get theirs.
    void resume(QTcpSocket *socket, After after);

    struct Held
    {
        QPointer<QTcpSocket> socket;
        HttpRequest request;
        bool closeAfter = false;
    };

    RequestHandler m_handler;
    QTcpServer *m_server;
    int m_requests = 0;
    QHash<QTcpSocket *, Connection> m_connections;
    QList<Held> m_held;
};
