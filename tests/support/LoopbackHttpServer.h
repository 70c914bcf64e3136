#pragma once

#include <QByteArray>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

// A small HTTP/1.1 server for tests, on a free port of 127.0.0.1, plain or over TLS with the
// committed loopback certificate (fixtures/loopback-*.pem, issued for 127.0.0.1). It answers GET
// requests from a table of paths (404 for any other path), one request per connection, and can
// misbehave per path: cut the connection part-way through the body, or never answer.
class LoopbackHttpServer : public QTcpServer
{
    Q_OBJECT
public:
    enum class Behaviour { Answer, CutAfter, Silent };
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
    };

    explicit LoopbackHttpServer(QObject* parent = nullptr);

    bool start(); // plain HTTP
    bool startTls(); // HTTPS with the loopback certificate
    static QSslCertificate certificate();
    static QSslKey privateKey();

    void serve(const QString& path, const Response& response) { responses.insert(path, response); }
    void serve(const QString& path, const QByteArray& body) { serve(path, Response {200, body}); }
    void remove(const QString& path) { responses.remove(path); }
    QUrl url(const QString& path = QStringLiteral("/")) const;
    // The paths asked for, in order.
    QStringList requests() const { return requested; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void answer(QTcpSocket* socket, const QByteArray& request);

    bool tls = false;
    QMap<QString, Response> responses;
    QStringList requested;
};
