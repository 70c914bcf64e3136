#include "LoopbackHttpServer.h"

#include <QFile>
#include <QSslSocket>

#include <memory>

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QTcpServer(parent)
{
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
        if (request->contains("\r\n\r\n")) {
            const QByteArray whole = *request;
            request->clear();
            answer(socket, whole);
        }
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
    if (first.value(0) != "GET") {
        response.status = 405;
    } else if (responses.contains(path)) {
        response = responses.value(path);
    } else {
        response.status = 404;
        response.body = QByteArrayLiteral("not found");
    }
    if (response.behaviour == Behaviour::Silent)
        return;
    QByteArray head = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(response.status)
        + (response.status == 200 ? " OK" : " Status") + "\r\nContent-Length: "
        + QByteArray::number(response.body.size())
        + "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
        + response.extraHeaders + "\r\n";
    if (response.behaviour == Behaviour::CutAfter) {
        socket->write(head + response.body.left(response.cutAfter));
        socket->flush();
        socket->abort();
        return;
    }
    socket->write(head + response.body);
    socket->disconnectFromHost();
}
