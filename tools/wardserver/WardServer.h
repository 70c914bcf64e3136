#pragma once

#include "WardRequest.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

class QTcpSocket;

namespace Ward {

// A stand-in for the ward server of the hospital edition, for tests and for trying the
// bedside program by hand. It speaks HTTP/1.1 (HTTPS with a certificate given to it), one
// request per connection, below the base path "/wsDev/":
//
//   GET  api/Device/Pairing?passphrase=P  -> {"DeviceId", "DeviceName", "DevicePassword"}
//   POST Token (form: grant_type=password, username, password) -> {"access_token", "expires_in"}
//   GET  api/TestAuth, api/Patient?RoomNumber=R, api/Room, api/Room/<id>/Section,
//        api/Staff?jobTitle=T, api/Department, api/Medication
//   POST api/Room/AssignTag, api/Staff/AssignTag, api/MonitoringItem (JSON bodies)
//
// Every "api/" path but pairing wants "Authorization: Bearer <token>" with a token it issued
// (else 401). It logs every request, holds a small ward of its own (settable), and can be told
// to fail in named ways per path. It shares no code with the host.
class WardServer : public QTcpServer
{
    Q_OBJECT
public:
    enum class Fault {
        None,
        CloseAfterRequest, // reads the request, then closes the connection without an answer
        StallAfterRequest, // reads the request and never answers
        CutBody, // sends the head and half the body, then closes
    };

    static const QString kBasePath; // "/wsDev/"

    explicit WardServer(QObject* parent = nullptr);
    ~WardServer() override;

    // Listens on the address (loopback by default) and a port the system picks (or the one
    // given).
    bool start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // Stops listening and drops every open connection, answered or not.
    void stop();
    // "http://127.0.0.1:<port>/wsDev/" (https with a certificate).
    QString baseUrl() const;

    void useTls(const QSslCertificate& certificate, const QSslKey& key);

    // Pairing with this passphrase hands out this identity.
    void setPairing(const QString& passphrase, const QString& deviceId, const QString& deviceName,
        const QString& devicePassword);
    void setTokenLifetimeSecs(qint64 seconds) { tokenLifetimeSecs = seconds; }
    // The last token issued (empty before the first).
    QString issuedToken() const { return lastToken; }
    // Every issued token stops being accepted.
    void revokeTokens() { validTokens.clear(); }

    // The ward. Patients carry "RoomNumber", staff "JobTitle" (used for the filters).
    void setPatients(const QJsonArray& patients) { wardPatients = patients; }
    void setRooms(const QJsonArray& rooms) { wardRooms = rooms; }
    void setSections(const QString& roomId, const QJsonArray& sections)
    {
        wardSections[roomId] = sections;
    }
    void setStaff(const QJsonArray& staff) { wardStaff = staff; }
    void setDepartments(const QJsonArray& departments) { wardDepartments = departments; }
    void setMedication(const QJsonArray& medication) { wardMedication = medication; }

    // The path below the base ("api/Room"): answer with this status and body instead.
    void setReply(const QString& path, int status, const QByteArray& body);
    void setFault(const QString& path, Fault fault);
    void clearReplies();

    QList<WardRequest> requests() const { return received; }
    // The requests to one path below the base, oldest first.
    QList<WardRequest> requestsTo(const QString& path) const;
    QList<QJsonObject> monitoringItems() const { return items; }
    int openConnections() const;

signals:
    void requestReceived(const QString& path);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct Answer
    {
        int status = 200;
        QByteArray body;
    };

    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const WardRequest& request);
    Answer route(const WardRequest& request, const QString& path);
    Answer pairing(const WardRequest& request);
    Answer token(const WardRequest& request);
    bool authorised(const WardRequest& request) const;
    static Answer json(int status, const QJsonValue& value);
    static QString pathBelowBase(const WardRequest& request);
    static void send(QTcpSocket* socket, int status, const QByteArray& body, bool cut);

    QList<QPointer<QTcpSocket>> sockets;
    QHash<QTcpSocket*, WardRequestReader> readers;
    bool tls = false;
    QSslCertificate tlsCertificate;
    QSslKey tlsKey;

    QString pairingPassphrase = QStringLiteral("pair-me");
    QString deviceId = QStringLiteral("dev-0001");
    QString deviceName = QStringLiteral("bedside-0001");
    QString devicePassword = QStringLiteral("s3cret");
    qint64 tokenLifetimeSecs = 86400;
    QString lastToken;
    QStringList validTokens;

    QJsonArray wardPatients;
    QJsonArray wardRooms;
    QMap<QString, QJsonArray> wardSections;
    QJsonArray wardStaff;
    QJsonArray wardDepartments;
    QJsonArray wardMedication;

    QMap<QString, Answer> cannedReplies;
    QMap<QString, Fault> faults;
    QList<WardRequest> received;
    QList<QJsonObject> items;
};

} // namespace Ward
