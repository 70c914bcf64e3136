#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server for tests, on a free port of 127.0.0.1, plain or over TLS with the
// committed loopback certificate (fixtures/loopback-*.pem, issued for 127.0.0.1). It answers GET
// requests (or any method, where a path allows it) from a table of paths (404 for any other
// path), one request per connection, and can misbehave per path: cut the connection part-way
// through the body, never answer, stop reading a request's body, stream a body of any size
// (announced with a length, ended by closing, or chunked) only as fast as the client takes it,
// or trickle it a byte at a time, counting what went out.
//
// In front of a real server (`forwardTo`), it passes every request for a path it does not serve
// on to that server and its answer back, so that only the chosen paths misbehave.
class LoopbackHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    // StopReading: the request's head is read, then nothing more of it, and no answer comes.
    // ReadSlowly: the request's body is read at `readBytesPerSecond`, then answered.
    enum class Behaviour { Answer, CutAfter, Silent, StopReading, ReadSlowly };
    // How a streamed body's end is told: Content-Length, closing the connection, or chunks.
    enum class Framing { Length, Close, Chunked };
    struct Response
    {
        Response(int status = 200, QByteArray body = QByteArray(),
            Behaviour behaviour = Behaviour::Answer, int cutAfter = 0,
            QByteArray extraHeaders = QByteArray())
            : status(status)
            , body(std::move(body))
            , behaviour(behaviour)
            , cutAfter(cutAfter)
            , extraHeaders(std::move(extraHeaders))
        {
        }
        int status;
        QByteArray body;
        Behaviour behaviour;
        int cutAfter; // CutAfter: body bytes sent before the connection is dropped
        QByteArray extraHeaders; // complete header lines, each ending in "\r\n"
        QByteArray contentType = QByteArrayLiteral("application/octet-stream");
        bool anyMethod = false; // answer whatever the method (else 405 for all but GET)
        // Streamed: `prefix` once, then `body` over and over until `streamBytes` bytes of it
        // went out, then `suffix` (the client leaving ends it earlier). The next piece is
        // written only when the client has taken most of the one before.
        qint64 streamBytes = 0;
        QByteArray prefix;
        QByteArray suffix;
        Framing framing = Framing::Length;
        // Streamed, but one byte every this many milliseconds (0: as fast as the client takes).
        int trickleMs = 0;
        // ReadSlowly: the pace at which the request's body is taken.
        qint64 readBytesPerSecond = 0;
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);

    // Answers of a misbehaving server: a body without end (chunked), one trickled a byte every
    // `ms` milliseconds (60000 bytes announced), and none at all to a request it took.
    static Response endlessBody();
    static Response trickledBody(int ms = 20);
    static Response noAnswer() { return Response {200, "x", Behaviour::Silent}; }
    // A server that takes the head of a request (of any method) and then stops reading.
    static Response stopsReading();
    // A server that takes a request (of any method) at a steady pace, then answers 201.
    static Response readsSlowly(qint64 bytesPerSecond);

    bool start(); // plain HTTP
    bool startTls(); // HTTPS with the loopback certificate
    static QSslCertificate certificate();
    static QSslKey privateKey();

    void serve(const QString& path, const Response& response) { responses.insert(path, response); }
    void serve(const QString& path, const QByteArray& body) { serve(path, Response {200, body}); }
    void remove(const QString& path) { responses.remove(path); }
    // Requests for paths not served (or not for their method) go to this plain HTTP server, each
    // on a connection of its own that ends with the answer.
    void forwardTo(const QHostAddress& address, quint16 port);
    QUrl url(const QString& path = QStringLiteral("/")) const;
    // The paths asked for, in order.
    QStringList requests() const { return requested; }
    // Of the last streamed answer for the path: the bytes of repeated body handed to the
    // network so far, and whether the stream has ended (all sent, or the client left).
    qint64 streamedBytes(const QString& path) const { return streamed.value(path); }
    bool streamEnded(const QString& path) const { return ended.value(path); }
    // Of the last request for the path that was not read at once (StopReading, ReadSlowly): the
    // bytes of it taken so far, its head included.
    qint64 takenBytes(const QString& path) const { return taken.value(path); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    // The response the server gives to the request's first line; null when it forwards it.
    const Response* responseFor(const QByteArray& requestLine, QString* path) const;
    void answer(QTcpSocket* socket, const QByteArray& request);
    void forward(QTcpSocket* socket, const QByteArray& request);
    void stream(QTcpSocket* socket, const QString& path, const Response& response);
    // Reads the rest of the request at the response's pace, then answers it.
    void readSlowly(QTcpSocket* socket, const QString& path, qint64 requestBytes,
        const QByteArray& request, const Response& response);

    bool tls = false;
    QMap<QString, Response> responses;
    QStringList requested;
    QMap<QString, qint64> streamed;
    QMap<QString, bool> ended;
    QMap<QString, qint64> taken;
    QHostAddress upstreamAddress;
    quint16 upstreamPort = 0;
};
