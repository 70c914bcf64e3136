/*
 * Plays a scripted HTTP server on loopback. Each accepted socket gets a buffer that grows until it
 * holds a whole request; the request is then recorded, announced and handed to the responder,
 * whose bytes go back whole or in timed pieces before the connection is closed. The buffer map
 * doubles as the list of open connections.
 */
#include "RecordingHttpPeer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

RecordingHttpPeer::RecordingHttpPeer(QObject* parent)
    : QObject(parent)
{
    m_responder = [](const Request&) { return answer(200, "OK", QByteArray()); };
    connect(&m_server, &QTcpServer::newConnection, this, &RecordingHttpPeer::accept);
}

RecordingHttpPeer::~RecordingHttpPeer()
{
    // A connection still open ends here, while the records it reports its end to are still
    // there: left to the server member, its socket would be deleted after them, and its end
    // would reach a peer already half gone.
    const QList<QTcpSocket*> open = m_buffers.keys();
    for (QTcpSocket* socket : open) {
        // Deleting a connected socket emits disconnected, whose handler would change the map and
        // schedule a second deletion.
        socket->disconnect(this);
        delete socket;
    }
    m_buffers.clear();
}

bool RecordingHttpPeer::listen()
{
    // Port 0 lets the system choose, so port() is meaningful only after this succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void RecordingHttpPeer::setPieces(int pieceBytes, int intervalMs)
{
    m_pieceBytes = pieceBytes;
    m_intervalMs = intervalMs;
}

QByteArray RecordingHttpPeer::answer(
    int status, const QByteArray& reason, const QByteArray& body, const QByteArray& extraHeaders)
{
    // extraHeaders must end each of its lines with CRLF, as the blank line follows directly.
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n"
        + extraHeaders + "\r\n" + body;
}

void RecordingHttpPeer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void RecordingHttpPeer::readFrom(QTcpSocket* socket)
{
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    // An incomplete request stays buffered until the next readyRead.
    if (headerEnd < 0)
        return;

    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.insert(
                lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed());
    }
    // A missing or unreadable length counts as 0, so a chunked body is not awaited.
    const int length = request.headers.value("content-length", "0").toInt();
    // With the blank line at 60 and a length of 4, 68 bytes are needed.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    request.raw = buffer.left(headerEnd + 4 + length);
    buffer.clear();

    // Recorded before the signal, so a slot already finds it in requests().
    m_requests.append(request);
    emit requestReceived();
    send(socket, m_responder(request));
}

void RecordingHttpPeer::send(QTcpSocket* socket, const QByteArray& bytes)
{
    if (m_pieceBytes <= 0) {
        socket->write(bytes);
        // Closes only after the pending bytes are written.
        socket->disconnectFromHost();
        return;
    }
    // One piece now, the rest later, so the client sees the answer arrive over time.
    QPointer<QTcpSocket> guard(socket);
    socket->write(bytes.left(m_pieceBytes));
    // With pieces of 10, 25 bytes go as 10, 10 and 5; the size is read anew for each piece.
    const QByteArray rest = bytes.mid(m_pieceBytes);
    if (rest.isEmpty()) {
        socket->disconnectFromHost();
        return;
    }
    QTimer::singleShot(m_intervalMs, this, [this, guard, rest] {
        // The client may have gone during the interval.
        if (guard)
            send(guard, rest);
    });
}
