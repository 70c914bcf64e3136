#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSet>
#include <QSslError>
#include <QString>
#include <QUrlQuery>

class QMutex;
class QNetworkRequest;

// Base of every endpoint of the ward server's REST interface.
//
// Promises:
// - every request goes out through this endpoint's own network access manager, asynchronously,
//   in the thread the endpoint lives in; every answer is handled in one place
//   (processServerAnswer) and ends in exactly one of updateDone() or updateFailed();
//   a 401 answer emits needToAuthorize() before updateFailed();
// - credentials (the bearer token, the device password, a pairing passphrase) leave the machine
//   only over HTTPS with the network layer's certificate verification. Plain HTTP is allowed
//   only to a loopback address and only when "Hospital/AllowPlainHttpOnLoopback" is true (a
//   switch for tests against a local stand-in); any other address is refused without a request
//   and reported as updateFailed();
// - no credential is ever written to a log: the token is never logged, and the endpoints whose
//   requests or answers carry credentials (pairing, token) log neither their answer bodies nor
//   the network layer's error texts, which quote the request address;
// - the records of an answer (getDataList) stay valid until the second answer after it has been
//   handled; the endpoint deletes them then, or when it is destroyed;
// - an answer is read while it arrives and never grows beyond `kMaxAnswerBytes`: one that
//   announces or reaches more is cut off at once and fails (updateFailed);
// - a request ends within its deadline (`kDefaultRequestDeadlineMs`) from the moment it is sent,
//   however the server answers meanwhile (stalled, or trickling a byte at a time): at the
//   deadline it is aborted and fails (updateFailed), and the log names the server.
//
// Never: retries, renews a token, or takes the shared token-renewal mutex (it is kept for the
// owner).
class RestInterface : public QObject
{
    Q_OBJECT
public:
    // A request not finished this long after it was sent fails, whatever arrived meanwhile.
    static constexpr int kDefaultRequestDeadlineMs = 30000;
    // The largest answer read: a ward's lists are a few kilobytes to some hundred.
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;

    RestInterface(QObject* parent, QMutex* tokenRenewalMutex);
    ~RestInterface() override;

    // Tests shorten the deadline of the requests sent afterwards.
    void setRequestDeadlineMs(int milliseconds) { requestDeadlineMs = milliseconds; }

    // A value as it goes into a query or a path segment, or into a form body: every byte but
    // the unreserved characters (letters, digits, "-", ".", "_", "~") percent-encoded, so "&",
    // "=", "+", "#", "/", "%" and blanks stay inside the one value.
    static QString encodeComponent(const QString& value);

public slots:
    virtual void update();
    virtual void post();
    QList<QObject*> getDataList();

signals:
    void updateDone();
    void updateFailed();
    void needToAuthorize();

protected:
    virtual void parseServerResponse(QJsonObject object);
    virtual void parseServerResponse(QJsonArray array);
    virtual void parseServerResponse(QString body, int statusCode);
    // True for the endpoints whose requests or answers carry credentials.
    virtual bool carriesCredentials() const { return false; }

    // The text of "Hospital/RestBaseAdress".
    static QString baseAddress();
    // "Authorization: Bearer <token>" with the token stored in the settings.
    static QByteArray bearerHeader();
    // Sends a JSON object as the body of a POST to the base address + path; the debug dump of
    // the body is framed by the two marker lines. True when the request was handed to the
    // network layer.
    bool postJson(const QString& path, const QJsonObject& item, const QString& openingMarker,
        const QString& closingMarker);
    // Tells the server which tag belongs to a room or person: posts {idMember: id,
    // "AssignedTag": tag} to the path, the debug dump framed by the endpoint's name.
    bool postTagAssignment(const QString& path, const QString& endpointName,
        const QString& idMember, const QString& id, const QString& tag);
    // Sends the request with the verb and body, unless its address may not carry credentials.
    // True when the request was handed to the network layer.
    bool send(QNetworkRequest& request, const QByteArray& verb, const QByteArray& body = {});
    // Reads a member of a JSON element as a text; anything but a JSON string gives "".
    static QString textMember(const QJsonValue& element, const QString& name);

    QNetworkAccessManager nam;
    QList<QObject*> dataList;
    QList<QObject*> listToDelete;
    QString RestApiAddress;
    QUrlQuery params;
    QMutex* tokenRenewalMutex = nullptr;

private slots:
    void processServerAnswer();
    void collectAnswer();
    void checkAnnouncedLength();
    void processError(QNetworkReply::NetworkError code);
    void processSslErrors(const QList<QSslError>& errors);
    void refusedRequest();

private:
    static bool mayCarryCredentials(const QUrl& url);
    void rotateRecords();
    // Ends a reply whose answer is too large; its finish reports the failure.
    void refuseOversized(QNetworkReply* reply);
    // Ends a reply at its deadline; its finish reports the failure.
    void endAtDeadline(QNetworkReply* reply);

    // What the network layer may hold of an answer before the endpoint has taken it.
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    int requestDeadlineMs = kDefaultRequestDeadlineMs;
    // The body read so far of each running reply, and the replies cut off for their size or at
    // their deadline.
    QHash<QNetworkReply*, QByteArray> answers;
    QSet<QNetworkReply*> oversized;
    QSet<QNetworkReply*> overdue;
};
