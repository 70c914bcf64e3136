/*
 * Serves a small in-memory ward over HTTP or HTTPS. Each accepted socket gets its own reader,
 * which is fed incoming bytes until a whole request is ready. The request is then logged,
 * announced by signal and settled by the first that applies: a closing or stalling fault, a canned
 * reply, or the routing code. The token path fills the list that the protected paths check, so a
 * client must fetch a token before it can read the ward. Posted tags and items change the data
 * that later requests and the getters see.
 */
#include "WardServer.h"

#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>

namespace Ward {

// The closing slash keeps a path like "/wsDevX/api" from matching, and leaves paths below the base
// without a leading slash.
const QString WardServer::kBasePath = QStringLiteral("/wsDev/");

namespace {

    QJsonObject object(std::initializer_list<QPair<QString, QJsonValue>> members)
    {
        QJsonObject result;
        for (const auto& member : members)
            result.insert(member.first, member.second);
        return result;
    }

    // Statuses given to setReply() arrive here too, so any number can reach the default; clients
    // go by the number, not the phrase.
    QByteArray reasonPhrase(int status)
    {
        switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
        }
    }

} // namespace

WardServer::WardServer(QObject* parent)
    : QTcpServer(parent)
{
    // A small ward: two rooms, three patients, two staff members.
    wardRooms = {
        object({{"Id", "1"}, {"RoomNumber", "TestRoom01"}, {"AssignedTag", "AC:23:3F:00:00:01"}}),
        object({{"Id", "2"}, {"RoomNumber", "R 2&3"}, {"AssignedTag", QJsonValue::Null}})};
    // Patients point to a room by its RoomNumber, not its Id. The second room's number holds a
    // space and an ampersand, so a client must percent-encode it in the query:
    // RoomNumber=R%202%263.
    wardPatients = {object({{"Id", "p1"}, {"Firstname", "Ada"}, {"Lastname", "Byron"},
                        {"RoomNumber", "TestRoom01"}, {"BedNumber", "1"}}),
        object({{"Id", "p2"}, {"Firstname", "Karl"}, {"Lastname", "Weierstrass"},
            {"RoomNumber", "TestRoom01"}, {"BedNumber", "2"}}),
        object({{"Id", "p3"}, {"Firstname", "Emmy"}, {"Lastname", "Noether"},
            {"RoomNumber", "R 2&3"}, {"BedNumber", "1"}})};
    // Keyed by room Id. Room "2" has no entry and so answers with an empty array.
    wardSections.insert(QStringLiteral("1"),
        {object({{"Id", "s1"}, {"Name", "Window"}}), object({{"Id", "s2"}, {"Name", "Door"}})});
    wardStaff = {object({{"Id", "n1"}, {"Firstname", "Florence"}, {"Lastname", "Nightingale"},
                     {"AssignedTag", "AC:23:3F:00:00:10"}, {"JobTitle", "nurse"}}),
        object({{"Id", "d1"}, {"Firstname", "Joseph"}, {"Lastname", "Lister"}, {"AssignedTag", ""},
            {"JobTitle", "surgeon"}})};
    wardDepartments = {object({{"Id", "dep1"}, {"Name", "Geriatrics"}})};
    // The keys here are lower case, unlike those of the other lists, and JSON keys are
    // case-sensitive.
    wardMedication = {object({{"id", "m1"}, {"name", "Paracetamol"}})};
}

WardServer::~WardServer()
{
    // Aborting a socket can run the disconnected handler, which uses readers, so this must happen
    // while the members still exist.
    stop();
}

bool WardServer::start(const QHostAddress& address, quint16 port)
{
    // Fails if the server is already listening; call stop() first to change address or port.
    return listen(address, port);
}

void WardServer::stop()
{
    close();
    // Both containers are emptied before any abort(), which emits disconnected at once. Data still
    // arriving for a dropped socket then finds no reader and is ignored in onReadyRead().
    const auto open = sockets;
    sockets.clear();
    readers.clear();
    for (const QPointer<QTcpSocket>& socket : open) {
        // Entries stay in the list after a connection ends; the QPointer turns null once the
        // socket is deleted.
        if (socket) {
            socket->abort();
            // Deletion is deferred because a slot on requestReceived may call stop() while
            // handle() is still using the socket.
            socket->deleteLater();
        }
    }
}

QString WardServer::baseUrl() const
{
    // Call this after start(): serverPort() is 0 until the server listens.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(serverPort())
        .arg(kBasePath);
}

void WardServer::useTls(const QSslCertificate& certificate, const QSslKey& key)
{
    // Affects connections accepted from now on; those already open stay as they are.
    tls = true;
    tlsCertificate = certificate;
    tlsKey = key;
}

void WardServer::setPairing(
    const QString& passphrase, const QString& id, const QString& name, const QString& password)
{
    // token() checks the same name and password, so a change applies to the next token request,
    // while tokens already issued remain valid.
    pairingPassphrase = passphrase;
    deviceId = id;
    deviceName = name;
    devicePassword = password;
}

void WardServer::setReply(const QString& path, int status, const QByteArray& body)
{
    // A canned reply bypasses route() altogether: no method or token check, and no side effects.
    // One set for "Token", for instance, issues no token.
    cannedReplies.insert(path, Answer {status, body});
}

void WardServer::setFault(const QString& path, Fault fault)
{
    faults.insert(path, fault);
}

void WardServer::clearReplies()
{
    cannedReplies.clear();
    faults.clear();
}

QList<WardRequest> WardServer::requestsTo(const QString& path) const
{
    QList<WardRequest> matching;
    for (const WardRequest& request : received) {
        if (pathBelowBase(request) == path)
            matching.append(request);
    }
    return matching;
}

int WardServer::openConnections() const
{
    // The list also holds ended connections, hence the test for null and for state. A stalled
    // request still counts while its client stays connected.
    int open = 0;
    for (const QPointer<QTcpSocket>& socket : sockets) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            ++open;
    }
    return open;
}

void WardServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket* socket = nullptr;
    if (tls) {
        auto* secure = new QSslSocket(this);
        if (!secure->setSocketDescriptor(socketDescriptor)) {
            delete secure;
            return;
        }
        // Certificate and key must be set before startServerEncryption() begins the handshake.
        secure->setLocalCertificate(tlsCertificate);
        secure->setPrivateKey(tlsKey);
        // Clients are not asked for a certificate of their own.
        secure->setPeerVerifyMode(QSslSocket::VerifyNone);
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
    }
    // The reader is stored before the signals are connected, since onReadyRead() ignores sockets
    // without one.
    sockets.append(socket);
    readers.insert(socket, WardRequestReader());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        readers.remove(socket);
        socket->deleteLater();
    });
}

void WardServer::onReadyRead(QTcpSocket* socket)
{
    // Without this check, operator[] would create a fresh reader for a socket that was already
    // dropped.
    if (!readers.contains(socket))
        return;
    const WardRequestReader::State state = readers[socket].feed(socket->readAll());
    if (state == WardRequestReader::NeedMore)
        return;
    if (state == WardRequestReader::Malformed) {
        // Malformed input never reaches handle(), so it is neither logged nor announced, and
        // faults do not apply to it.
        send(socket, 400, QByteArray(), false);
        return;
    }
    handle(socket, readers[socket].takeRequest());
}

QString WardServer::pathBelowBase(const WardRequest& request)
{
    const QString path = QString::fromUtf8(request.rawPath);
    // "/wsDev/api/Room" becomes "api/Room". A path outside the base gives an empty string, as does
    // the base itself.
    return path.startsWith(kBasePath) ? path.mid(kBasePath.size()) : QString();
}

void WardServer::handle(QTcpSocket* socket, const WardRequest& request)
{
    // Logged before the signal, so a directly connected slot already finds the request in
    // requests(). Faults and canned replies are looked up after it, so such a slot can still set
    // them for this very request.
    received.append(request);
    const QString path = pathBelowBase(request);
    emit requestReceived(path);
    if (socket->state() != QAbstractSocket::ConnectedState)
        return; // stopped by whoever heard of the request

    const Fault fault = faults.value(path, Fault::None);
    if (fault == Fault::CloseAfterRequest) {
        socket->abort();
        return;
    }
    // The socket stays open until the client hangs up or stop() is called.
    if (fault == Fault::StallAfterRequest)
        return;

    Answer answer;
    if (cannedReplies.contains(path))
        answer = cannedReplies.value(path);
    else
        answer = route(request, path);
    send(socket, answer.status, answer.body, fault == Fault::CutBody);
}

WardServer::Answer WardServer::json(int status, const QJsonValue& value)
{
    // A JSON document holds an array or an object; a value of any other type would go out as an
    // empty object.
    const QJsonDocument document
        = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return Answer {status, document.toJson(QJsonDocument::Compact)};
}

bool WardServer::authorised(const WardRequest& request) const
{
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer "))
        return false;
    // "Bearer " is 7 characters long, so "Bearer abc" yields "abc". A token is accepted until
    // revokeTokens(), whatever lifetime was announced.
    const QString presented = QString::fromUtf8(header.mid(7));
    return !presented.isEmpty() && validTokens.contains(presented);
}

WardServer::Answer WardServer::pairing(const WardRequest& request)
{
    if (request.method != "GET")
        return json(405, object({{"Message", "GET only"}}));
    // The passphrase must be the only query field; an extra or repeated one gets the same 404 as a
    // wrong passphrase.
    const Fields query = request.query();
    if (query.size() != 1 || query.first().first != QLatin1String("passphrase")
        || query.first().second != pairingPassphrase)
        return json(404, object({{"Message", "Unknown pairing passphrase"}}));
    return json(200,
        object({{"DeviceId", deviceId}, {"DeviceName", deviceName},
            {"DevicePassword", devicePassword}}));
}

WardServer::Answer WardServer::token(const WardRequest& request)
{
    if (request.method != "POST")
        return json(405, object({{"error", "invalid_request"}}));
    if (!request.header("content-type").startsWith("application/x-www-form-urlencoded"))
        return json(400, object({{"error", "invalid_request"}}));
    // Values are collected per name so that repeats show: "username=a&username=b" gives a list of
    // two and is refused below.
    QMap<QString, QStringList> fields;
    for (const auto& field : request.form())
        fields[field.first].append(field.second);
    for (const char* name : {"grant_type", "username", "password"}) {
        if (fields.value(QString::fromLatin1(name)).size() != 1)
            return json(400, object({{"error", "invalid_request"}}));
    }
    // The loop has proved one value per required name, which first() relies on. A count other than
    // 3 means an extra field.
    if (fields.size() != 3 || fields.value("grant_type").first() != QLatin1String("password"))
        return json(400, object({{"error", "unsupported_grant_type"}}));
    if (fields.value("username").first() != deviceName
        || fields.value("password").first() != devicePassword)
        return json(400, object({{"error", "invalid_grant"}}));
    // Two 64-bit random numbers in hex, without zero padding, so the length varies up to 32
    // digits.
    lastToken = QString::number(QRandomGenerator::global()->generate64(), 16)
        + QString::number(QRandomGenerator::global()->generate64(), 16);
    validTokens.append(lastToken);
    return json(200,
        object({{"access_token", lastToken}, {"token_type", "bearer"},
            {"expires_in", double(tokenLifetimeSecs)}}));
}

WardServer::Answer WardServer::route(const WardRequest& request, const QString& path)
{
    // For "/wsDev/api/Room/1/Section", below becomes api, Room, 1, Section.
    const QStringList segments = request.pathSegments();
    // segments[0] is the base folder ("wsDev").
    const QStringList below = segments.mid(1);
    // Pairing and token requests come before the authorisation check because a client has no token
    // yet when it makes them.
    if (below == QStringList {"api", "Device", "Pairing"})
        return pairing(request);
    if (below == QStringList {"Token"})
        return token(request);
    if (below.isEmpty() || below.first() != QLatin1String("api"))
        return json(404, object({{"Message", "No such resource: " + path}}));
    if (!authorised(request))
        return json(401, object({{"Message", "Authorization has been denied for this request."}}));

    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (get && below == QStringList {"api", "TestAuth"})
        return json(200, object({{"Authenticated", true}, {"DeviceName", deviceName}}));
    if (get && below == QStringList {"api", "Patient"}) {
        const QString room = request.queryValue(QStringLiteral("RoomNumber"));
        QJsonArray patients;
        for (const QJsonValue& patient : qAsConst(wardPatients)) {
            if (patient.toObject().value("RoomNumber").toString() == room)
                patients.append(patient);
        }
        // Patients are wrapped in an object, whereas rooms and staff go out as bare arrays.
        return json(200, object({{"Patients", patients}}));
    }
    if (get && below == QStringList {"api", "Room"})
        return json(200, wardRooms);
    // An unknown room id gives 200 with an empty array, not 404.
    if (get && below.size() == 4 && below.at(1) == QLatin1String("Room")
        && below.at(3) == QLatin1String("Section"))
        return json(200, wardSections.value(below.at(2)));
    if (get && below == QStringList {"api", "Staff"}) {
        const QString jobTitle = request.queryValue(QStringLiteral("jobTitle"));
        QJsonArray staff;
        for (const QJsonValue& member : qAsConst(wardStaff)) {
            if (member.toObject().value("JobTitle").toString() == jobTitle)
                staff.append(member);
        }
        return json(200, staff);
    }
    if (get && below == QStringList {"api", "Department"})
        return json(200, wardDepartments);
    if (get && below == QStringList {"api", "Medication"})
        return json(200, wardMedication);

    const QJsonDocument body = request.json();
    if (post
        && (below == QStringList {"api", "Room", "AssignTag"}
            || below == QStringList {"api", "Staff", "AssignTag"})) {
        if (!body.isObject())
            return json(400, object({{"Message", "JSON object expected"}}));
        const bool room = below.at(1) == QLatin1String("Room");
        const QString idName = room ? QStringLiteral("RoomId") : QStringLiteral("PersonId");
        // The id must be a JSON string: the number 1 reads as an empty string and does not match
        // "1".
        const QString id = body.object().value(idName).toString();
        // A reference, so the new tag shows in later GET answers.
        QJsonArray& list = room ? wardRooms : wardStaff;
        for (int i = 0; i < list.size(); ++i) {
            QJsonObject entry = list.at(i).toObject();
            if (entry.value("Id").toString() == id) {
                // A null tag is stored as null; a missing one is undefined, and inserting that
                // removes the key from the entry.
                entry.insert("AssignedTag", body.object().value("AssignedTag"));
                // entry is a copy, so it has to be written back.
                list.replace(i, entry);
                return json(200, object({{"Success", true}, {idName, id}}));
            }
        }
        return json(404, object({{"Message", "Unknown " + idName + " " + id}}));
    }
    if (post && below == QStringList {"api", "MonitoringItem"}) {
        if (!body.isObject())
            return json(400, object({{"Message", "JSON object expected"}}));
        items.append(body.object());
        return json(200, object({{"Received", double(items.size())}}));
    }
    // A known path with the wrong method also ends here, with 404 rather than 405.
    return json(404, object({{"Message", "No such resource: " + path}}));
}

void WardServer::send(QTcpSocket* socket, int status, const QByteArray& body, bool cut)
{
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!body.isEmpty())
        head += "Content-Type: application/json; charset=utf-8\r\n";
    // The full size is announced even for a cut answer: a 101-byte body declares 101 but sends 50.
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    // A cut answer ends early: the connection closes before Content-Length bytes have come.
    socket->write(cut ? body.left(body.size() / 2) : body);
    // Unlike abort(), this lets the written bytes go out first; the disconnected handler then
    // cleans up.
    socket->disconnectFromHost();
}

} // namespace Ward
