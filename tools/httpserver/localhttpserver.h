#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// What a request handler answers.
struct HttpResponse
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    QByteArray location; // for redirects
    // Further header lines, each "Name: value" without the line end.
    QList<QByteArray> headers;
    // Never answers: the connection stays open and silent, as a server that
    // hangs does (until answerHeld()).
    bool hold = false;
    // Closes the connection without a word, as a server that drops
    // connections does.
    bool drop = false;
    // Sent this many milliseconds late, as a far or busy server answers; the
    // server answers other connections meanwhile.
    int delayMs = 0;
};

// A small HTTP/1.1 server on the loopback interface for the demo site, the
// tests and the benchmarks. It answers GET requests through a handler and
// sends each response in one write with Nagle's algorithm off, so that a page
// costs the client no delayed-acknowledgement wait.
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    // `path` is the request target as sent (path and query, still encoded).
    using Handler = std::function<HttpResponse(const QByteArray &path)>;

    explicit LocalHttpServer(Handler handler, QObject *parent = nullptr);
    ~LocalHttpServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port is taken.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QString errorString() const;

    // The number of requests answered so far.
    int requestCount() const { return m_requests; }

    // Answers the requests held so far, in order of arrival, with what
    // `handler` gives for them now: a test can keep pages back until it is
    // ready for them, instead of letting the client wait for ever.
    void answerHeld(const Handler &handler);

signals:
    void requestServed(const QByteArray &path);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    // Writes `response`; false when the connection is to close after it.
    bool send(QTcpSocket *socket, const QByteArray &method, bool closeAfter, const HttpResponse &response);

    struct Held
    {
        QPointer<QTcpSocket> socket;
        QByteArray method;
        QByteArray path;
        bool closeAfter = false;
    };

    Handler m_handler;
    QTcpServer *m_server;
    int m_requests = 0;
    QList<Held> m_held;
};
