/*
 * Holds each connection's bytes back until the request's head, and as a rule its body, is
 * complete, then answers from the table of paths, hands the request to the upstream server, or
 * misbehaves as the table says. incomingConnection() gathers the bytes, responseFor() looks the
 * path up, and answer() picks between a plain reply, stream() and forward(); the two behaviours
 * that leave a body unread branch off earlier, as soon as the head is there. Nothing blocks: the
 * work runs in signal handlers and timers, so the server's thread must keep its event loop
 * running. The counters are kept per path, not per connection.
 */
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
    // The 13 bytes of text repeat up to 1 << 40 bytes (1 TiB), more than a test will take. Chunked
    // framing announces no length, so the client cannot tell how much is to come.
    Response endless(200, "endless body ");
    endless.streamBytes = qint64(1) << 40;
    endless.framing = Framing::Chunked;
    return endless;
}

LoopbackHttpServer::Response LoopbackHttpServer::trickledBody(int ms)
{
    // The framing stays Length, so the client is told 60000 bytes. At 20 ms a byte they would take
    // 1200 seconds.
    Response trickling(200, "x");
    trickling.streamBytes = 60000;
    trickling.trickleMs = ms;
    return trickling;
}

LoopbackHttpServer::Response LoopbackHttpServer::stopsReading()
{
    // Without anyMethod, responseFor() would find nothing for a PUT, and the request would be
    // forwarded or get a 405 instead of stalling.
    Response stalling(200, QByteArray(), Behaviour::StopReading);
    stalling.anyMethod = true;
    return stalling;
}

LoopbackHttpServer::Response LoopbackHttpServer::readsSlowly(qint64 bytesPerSecond)
{
    Response slow(201, QByteArray(), Behaviour::ReadSlowly);
    slow.anyMethod = true;
    slow.readBytesPerSecond = bytesPerSecond;
    return slow;
}

void LoopbackHttpServer::forwardTo(const QHostAddress& address, quint16 port)
{
    // Port 0 stands for no upstream: answer() forwards only when the port is set.
    upstreamAddress = address;
    upstreamPort = port;
}

bool LoopbackHttpServer::start()
{
    // Set before listening, since incomingConnection() and url() both go by it. Port 0 lets the
    // system pick a free port, so url() is of use only after a start that succeeded.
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
// The limit is tested before a piece is written, so the bytes waiting can pass it by up to one
// piece and its framing.
static constexpr qint64 kMostWaiting = 256 * 1024;

static QByteArray fixture(const char* name)
{
    // A fixture that cannot be opened gives empty bytes, from which certificate() and privateKey()
    // make null objects.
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
        // Both must be in place before the handshake starts, as the server presents them in it.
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
    // Shared with the readyRead handler, so these live as long as the connection's handlers do.
    // Once `stopped` is set the handler leaves arriving bytes in the socket, for readSlowly() or
    // for nobody.
    auto request = std::make_shared<QByteArray>();
    auto stopped = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request, stopped]() {
        if (*stopped)
            return;
        *request += socket->readAll();
        // A head may arrive in several parts; each readyRead adds to the request and looks again
        // for the blank line that ends it.
        const int headEnd = request->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        QString path;
        // Looked up before the body is there, because StopReading and ReadSlowly must act while it
        // is still being sent. The pointer leads into the table and is used only within this call.
        const Response* response = responseFor(request->left(request->indexOf("\r\n")), &path);
        if (response && response->behaviour == Behaviour::StopReading) {
            // What the client sends from now on stays in the network's buffers, which fill up.
            requested.append(path);
            taken[path] = request->size();
            *stopped = true;
            // With room for a single byte, Qt stops draining the connection, and the client's
            // writes stall once the system's buffers are full.
            socket->setReadBufferSize(1);
            return;
        }
        // The answer waits for the request's body (a PROPFIND has one): closing on unread bytes
        // would reset the connection under the client.
        qint64 length = 0;
        // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes: "Content-Length:
        // 12\r" gives 12. Without the header the length stays 0 and the request counts as having
        // no body.
        for (const QByteArray& line : request->left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (response && response->behaviour == Behaviour::ReadSlowly) {
            *stopped = true;
            // The whole request's size: with headEnd at 100 and a body of 5000 bytes it is 5104,
            // the 4 being the blank line's "\r\n\r\n".
            readSlowly(socket, path, headEnd + 4 + length, *request, *response);
            return;
        }
        if (request->size() < headEnd + 4 + length)
            return;
        const QByteArray whole = *request;
        request->clear();
        answer(socket, whole);
    });
}

const LoopbackHttpServer::Response* LoopbackHttpServer::responseFor(
    const QByteArray& requestLine, QString* path) const
{
    // "GET /a%20b HTTP/1.1" gives the path "/a b". A query stays part of the path, so "/a?x=1"
    // does not match an entry for "/a".
    const QList<QByteArray> first = requestLine.split(' ');
    *path = first.size() >= 2 ? QUrl::fromPercentEncoding(first.at(1)) : QString();
    const auto served = responses.constFind(*path);
    if (served != responses.constEnd() && (first.value(0) == "GET" || served->anyMethod))
        return &served.value();
    return nullptr;
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const QByteArray& request)
{
    const QByteArray requestLine = request.left(request.indexOf("\r\n"));
    QString path;
    const Response* served = responseFor(requestLine, &path);
    // Recorded for requests that end in a 404, a 405 or at the upstream too. StopReading and
    // ReadSlowly never get here and record their path themselves.
    requested.append(path);
    // Tested before the 404 and 405 below, so with an upstream set those answers come from it, not
    // from here.
    if (!served && upstreamPort != 0) {
        forward(socket, request);
        return;
    }
    Response response;
    if (served) {
        response = *served;
    } else if (!requestLine.startsWith("GET ")) {
        response.status = 405;
    } else {
        response.status = 404;
        response.body = QByteArrayLiteral("not found");
    }
    if (response.behaviour == Behaviour::Silent)
        return;
    // Tested before CutAfter, so a response with streamBytes set is streamed whole, whatever its
    // cutAfter.
    if (response.streamBytes > 0) {
        stream(socket, path, response);
        return;
    }
    // The length is that of the full body even for CutAfter: with a body of 100 bytes and cutAfter
    // 30, the client is promised 100 and gets 30.
    QByteArray head = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(response.status)
        + (response.status == 200 ? " OK" : " Status") + "\r\nContent-Length: "
        + QByteArray::number(response.body.size()) + "\r\nContent-Type: " + response.contentType
        + "\r\nConnection: close\r\n" + response.extraHeaders + "\r\n";
    if (response.behaviour == Behaviour::CutAfter) {
        socket->write(head + response.body.left(response.cutAfter));
        // abort() discards what still waits in the socket, so the part meant to arrive is pushed
        // out first.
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
    // A chunk is its size in hex, the bytes and a line end: 13 bytes go out as "d", a line end,
    // the bytes, a line end. It must not be given empty bytes, since a chunk of size 0 ends the
    // body; hence the checks on prefix and suffix.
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
    // Starts the path's counters afresh, so that a repeated request does not show the previous
    // stream's numbers.
    streamed[path] = 0;
    ended[path] = false;
    socket->write(head + (response.prefix.isEmpty() ? QByteArray() : frame(response.prefix)));

    // The repeated body, cut into pieces where they fall.
    const QByteArray pattern = response.body.isEmpty() ? QByteArray(1, ' ') : response.body;
    // One pattern longer than a piece, so that a full piece can be cut from any offset within the
    // pattern. With 13 bytes of pattern the second piece starts at 65536 % 13 = 3, just where the
    // first one broke off.
    QByteArray block;
    while (block.size() < kPieceBytes + pattern.size())
        block += pattern;
    auto sent = std::make_shared<qint64>(0);
    const qint64 total = response.streamBytes;
    QPointer<QTcpSocket> guard(socket);
    const QByteArray suffix = response.suffix;
    // Runs again whenever the socket has passed bytes on. The check of `ended` matters after the
    // last piece too: bytesWritten still comes for the tail, and without it the suffix and closing
    // chunk would be written again.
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
    // A client that leaves early ends the stream here, which lets a test see it through
    // streamEnded().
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
            // Takes the pattern's next byte, starting over at its end. The closing of the
            // connection comes one tick after the last byte.
            guard->write(frame(pattern.mid(int(*sent % pattern.size()), 1)));
            streamed[path] = ++*sent;
        });
    drip->start(response.trickleMs);
}

void LoopbackHttpServer::readSlowly(QTcpSocket* socket, const QString& path,
    qint64 requestBytes, const QByteArray& request, const Response& response)
{
    // What the client sends waits in the network's buffers, taken from them at the pace only.
    constexpr int kStepMs = 10;
    socket->setReadBufferSize(16 * 1024);
    requested.append(path);
    // The first read may already have brought part of the body; it counts as taken.
    taken[path] = request.size();
    QPointer<QTcpSocket> guard(socket);
    auto* reader = new QTimer(socket);
    // The bytes per 10 ms tick: 100000 a second gives 1000. A pace under 100 a second would round
    // to 0 and never finish, so one byte is the least.
    const qint64 step = qMax<qint64>(1, response.readBytesPerSecond * kStepMs / 1000);
    // A copy, because the table's entry may be replaced or removed before the timer is done.
    const Response answerTo = response;
    connect(reader, &QTimer::timeout, this, [this, guard, reader, path, requestBytes, step,
                                                answerTo] {
        if (!guard)
            return;
        // Never asks for more than the request still lacks. If the first read brought it all, this
        // takes nothing and the answer goes out on the first tick.
        taken[path] += guard->read(qMin(step, requestBytes - taken.value(path))).size();
        if (taken.value(path) < requestBytes)
            return;
        // Stopped before answering, or the next tick would answer a second time.
        reader->stop();
        guard->write(QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(answerTo.status)
            + " Status\r\nContent-Length: " + QByteArray::number(answerTo.body.size())
            + "\r\nConnection: close\r\n\r\n" + answerTo.body);
        guard->disconnectFromHost();
    });
    reader->start(kStepMs);
}

void LoopbackHttpServer::forward(QTcpSocket* socket, const QByteArray& request)
{
    // The upstream ends its answer by closing: the request asks it to, in place of whatever the
    // client asked.
    const int headEnd = request.indexOf("\r\n\r\n");
    // Rebuilt line by line without the client's Connection and Keep-Alive headers; each line gets
    // its "\r\n" back, and the body after the blank line is passed on unchanged.
    QByteArray head;
    for (QByteArray line : request.left(headEnd).split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.toLower().startsWith("connection:") && !line.toLower().startsWith("keep-alive:"))
            head += line + "\r\n";
    }
    const QByteArray forwarded = head + "Connection: close\r\n\r\n" + request.mid(headEnd + 4);

    // A child of the client's socket, so the upstream connection goes when the client's does.
    auto* upstream = new QTcpSocket(socket);
    QPointer<QTcpSocket> client(socket);
    connect(upstream, &QTcpSocket::connected, upstream,
        [upstream, forwarded] { upstream->write(forwarded); });
    connect(upstream, &QTcpSocket::readyRead, upstream, [upstream, client] {
        if (client)
            client->write(upstream->readAll());
    });
    // Serves a normal end and an error alike: what is left is passed on before the client is
    // disconnected. If the upstream refuses the connection, the client sees its own closed without
    // an answer.
    const auto done = [upstream, client] {
        if (!client)
            return;
        client->write(upstream->readAll());
        client->disconnectFromHost();
    };
    connect(upstream, &QTcpSocket::disconnected, upstream, done);
    connect(upstream, &QAbstractSocket::errorOccurred, upstream, done);
    upstream->connectToHost(upstreamAddress, upstreamPort);
}
