#include "LoopbackHttpServer.h"

#include <QFile>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QTcpServer(parent)
{
}

LoopbackHttpServer::Response LoopbackHttpServer::endlessBody()
{
    Response endless(200, "endless body ");
    endless.streamBytes = qint64(1) << 40;
    endless.framing = Framing::Chunked;
    return endless;
}

LoopbackHttpServer::Response LoopbackHttpServer::trickledBody(int ms)
{
    Response trickling(200, "x");
    trickling.streamBytes = 60000;
    trickling.trickleMs = ms;
    return trickling;
}

bool LoopbackHttpServer::start()
{
    tls = false;
    return listen(QHostAddress::LocalHost, 0);
}

bool LoopbackHttpServer::startTls()
{
    tls = true;
    return listen(QHostAddress::LocalHost, 0);
}

// A streamed answer goes out in pieces this large, the next one while less than kMostWaiting
// bytes wait in the socket.
static constexpr qint64 kPieceBytes = 64 * 1024;
static constexpr qint64 kMostWaiting = 256 * 1024;

static QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(ORVANI_TEST_SUPPORT_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSslCertificate LoopbackHttpServer::certificate()
{
    return QSslCertificate(fixture("loopback-cert.pem"), QSsl::Pem);
}

QSslKey LoopbackHttpServer::privateKey()
{
    return QSslKey(fixture("loopback-key.pem"), QSsl::Rsa, QSsl::Pem);
}

QUrl LoopbackHttpServer::url(const QString& path) const
{
    QUrl u;
    u.setScheme(tls ? QStringLiteral("https") : QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(serverPort());
    u.setPath(path);
    return u;
}

void LoopbackHttpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket* socket = nullptr;
    if (tls) {
        auto* secure = new QSslSocket(this);
        if (!secure->setSocketDescriptor(socketDescriptor)) {
            delete secure;
            return;
        }
        secure->setLocalCertificate(certificate());
        secure->setPrivateKey(privateKey());
        // A client that refuses the certificate ends the handshake; nothing to report here.
        connect(secure, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), secure,
            [secure](const QList<QSslError>&) { secure->abort(); });
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
    }
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request]() {
        *request += socket->readAll();
        const int headEnd = request->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // The answer waits for the request's body (a PROPFIND has one): closing on unread bytes
        // would reset the connection under the client.
        qint64 length = 0;
        for (const QByteArray& line : request->left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (request->size() < headEnd + 4 + length)
            return;
        const QByteArray whole = *request;
        request->clear();
        answer(socket, whole);
    });
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const QByteArray& request)
{
    const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = first.size() >= 2
        ? QUrl::fromPercentEncoding(first.at(1))
        : QString();
    requested.append(path);
    Response response;
    if (responses.contains(path) && (first.value(0) == "GET" || responses.value(path).anyMethod)) {
        response = responses.value(path);
    } else if (first.value(0) != "GET") {
        response.status = 405;
    } else {
        response.status = 404;
        response.body = QByteArrayLiteral("not found");
    }
    if (response.behaviour == Behaviour::Silent)
        return;
    if (response.streamBytes > 0) {
        stream(socket, path, response);
        return;
    }
    QByteArray head = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(response.status)
        + (response.status == 200 ? " OK" : " Status") + "\r\nContent-Length: "
        + QByteArray::number(response.body.size()) + "\r\nContent-Type: " + response.contentType
        + "\r\nConnection: close\r\n" + response.extraHeaders + "\r\n";
    if (response.behaviour == Behaviour::CutAfter) {
        socket->write(head + response.body.left(response.cutAfter));
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(head + response.body);
    socket->disconnectFromHost();
}

void LoopbackHttpServer::stream(QTcpSocket* socket, const QString& path, const Response& response)
{
    const bool chunked = response.framing == Framing::Chunked;
    const auto frame = [chunked](const QByteArray& bytes) {
        return chunked ? QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n" : bytes;
    };
    QByteArray head = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(response.status)
        + " Status\r\nContent-Type: " + response.contentType + "\r\nConnection: close\r\n";
    if (response.framing == Framing::Length)
        head += "Content-Length: "
            + QByteArray::number(
                response.prefix.size() + response.streamBytes + response.suffix.size())
            + "\r\n";
    else if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += response.extraHeaders + "\r\n";
    streamed[path] = 0;
    ended[path] = false;
    socket->write(head + (response.prefix.isEmpty() ? QByteArray() : frame(response.prefix)));

    // The repeated body, cut into pieces where they fall.
    const QByteArray pattern = response.body.isEmpty() ? QByteArray(1, ' ') : response.body;
    QByteArray block;
    while (block.size() < kPieceBytes + pattern.size())
        block += pattern;
    auto sent = std::make_shared<qint64>(0);
    const qint64 total = response.streamBytes;
    QPointer<QTcpSocket> guard(socket);
    const QByteArray suffix = response.suffix;
    const auto pump = [this, guard, path, sent, total, block, frame, chunked, pattern, suffix] {
        if (!guard || ended.value(path))
            return;
        while (*sent < total && guard->bytesToWrite() < kMostWaiting) {
            const qint64 offset = *sent % pattern.size();
            const QByteArray piece = block.mid(int(offset), int(qMin(kPieceBytes, total - *sent)));
            guard->write(frame(piece));
            *sent += piece.size();
            streamed[path] = *sent;
        }
        if (*sent >= total) {
            if (!suffix.isEmpty())
                guard->write(frame(suffix));
            if (chunked)
                guard->write("0\r\n\r\n");
            ended[path] = true;
            guard->disconnectFromHost();
        }
    };
    const auto stop = [this, path] { ended[path] = true; };
    connect(socket, &QTcpSocket::disconnected, this, stop);
    connect(socket, &QAbstractSocket::errorOccurred, this, stop);
    if (response.trickleMs <= 0) {
        connect(socket, &QTcpSocket::bytesWritten, this, pump);
        pump();
        return;
    }
    // A byte at a time; the timer goes with the connection.
    auto* drip = new QTimer(socket);
    connect(
        drip, &QTimer::timeout, this, [this, guard, path, sent, total, pattern, frame, chunked] {
            if (!guard || ended.value(path))
                return;
            if (*sent >= total) {
                if (chunked)
                    guard->write("0\r\n\r\n");
                ended[path] = true;
                guard->disconnectFromHost();
                return;
            }
            guard->write(frame(pattern.mid(int(*sent % pattern.size()), 1)));
            streamed[path] = ++*sent;
        });
    drip->start(response.trickleMs);
}
