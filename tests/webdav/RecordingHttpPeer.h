#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// A small HTTP peer on 127.0.0.1 (a port it picks free) that records every request exactly as
// it arrived and answers from the test's script, one request per connection. It shows what the
// client puts on the wire (headers, bodies, credentials) and lets a test shape the answer
// (status, challenges, a body sent in small pieces).
class RecordingHttpPeer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray raw; // everything received, headers and body
    };
    using Responder = std::function<QByteArray(const Request&)>;

    explicit RecordingHttpPeer(QObject* parent = nullptr);
    ~RecordingHttpPeer() override;

    bool listen();
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return m_server.serverPort(); }

    void setResponder(const Responder& responder) { m_responder = responder; }
    // Sends each answer in pieces of this size, one piece every `intervalMs` (0: at once).
    void setPieces(int pieceBytes, int intervalMs);

    const QList<Request>& requests() const { return m_requests; }
    // The connections accepted and not yet ended.
    int openConnections() const { return m_buffers.size(); }

    static QByteArray answer(int status, const QByteArray& reason, const QByteArray& body,
        const QByteArray& extraHeaders = QByteArray());

signals:
    void requestReceived();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void send(QTcpSocket* socket, const QByteArray& bytes);

    QTcpServer m_server;
    Responder m_responder;
    QList<Request> m_requests;
    QMap<QTcpSocket*, QByteArray> m_buffers;
    int m_pieceBytes = 0;
    int m_intervalMs = 0;
};
