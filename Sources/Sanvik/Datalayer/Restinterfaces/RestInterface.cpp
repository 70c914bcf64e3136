#include "RestInterface.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

QString networkErrorName(QNetworkReply::NetworkError code)
{
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(int(code));
    return key ? QString::fromLatin1(key) : QString::number(int(code));
}

} // namespace

RestInterface::RestInterface(QObject* parent, QMutex* tokenRenewalMutex)
    : QObject(parent)
    , tokenRenewalMutex(tokenRenewalMutex)
{
}

RestInterface::~RestInterface()
{
    // The manager is destroyed after the members above it and aborts its outstanding replies
    // then; their finished() must not reach this half-destroyed endpoint.
    const QList<QNetworkReply*> outstanding = nam.findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : outstanding) {
        reply->disconnect(this);
        reply->abort();
    }
    qDeleteAll(listToDelete);
    qDeleteAll(dataList);
}

QString RestInterface::encodeComponent(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString RestInterface::baseAddress()
{
    return Helper::getInstance()->getSetting(QStringLiteral("Hospital/RestBaseAdress")).toString();
}

QByteArray RestInterface::bearerHeader()
{
    const QByteArray token = Helper::getInstance()
                                 ->getSetting(QStringLiteral("Hospital/AccessToken"), true)
                                 .toByteArray();
    return QByteArrayLiteral("Bearer ") + token;
}

QString RestInterface::textMember(const QJsonValue& element, const QString& name)
{
    const QJsonValue member = element.toObject().value(name);
    return member.isString() ? member.toString() : QString();
}

void RestInterface::update()
{
    QNetworkRequest request(QUrl(RestApiAddress, QUrl::TolerantMode));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), bearerHeader());
    send(request, QByteArrayLiteral("GET"));
}

void RestInterface::post() { }

QList<QObject*> RestInterface::getDataList()
{
    return dataList;
}

bool RestInterface::postJson(const QString& path, const QJsonObject& item,
    const QString& openingMarker, const QString& closingMarker)
{
    RestApiAddress = baseAddress() + path;
    QNetworkRequest request(QUrl(RestApiAddress, QUrl::TolerantMode));
    const QByteArray body = QJsonDocument(item).toJson(QJsonDocument::Indented);
    if (ovHospitalRest().isDebugEnabled()) {
        qCDebug(ovHospitalRest).noquote() << openingMarker;
        qCDebug(ovHospitalRest).noquote() << QString::fromUtf8(body);
        qCDebug(ovHospitalRest).noquote() << closingMarker;
    }
    request.setRawHeader(QByteArrayLiteral("Authorization"), bearerHeader());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return send(request, QByteArrayLiteral("POST"), body);
}

bool RestInterface::postTagAssignment(const QString& path, const QString& endpointName,
    const QString& idMember, const QString& id, const QString& tag)
{
    QJsonObject item;
    item.insert(idMember, id);
    item.insert(QStringLiteral("AssignedTag"), tag);
    return postJson(path, item,
        QStringLiteral("================ ") + endpointName + QStringLiteral(" post: "),
        QStringLiteral("================ /") + endpointName + QStringLiteral(" post: "));
}

bool RestInterface::mayCarryCredentials(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (!Helper::getInstance()
             ->getSetting(QStringLiteral("Hospital/AllowPlainHttpOnLoopback"))
             .toBool())
        return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

bool RestInterface::send(QNetworkRequest& request, const QByteArray& verb, const QByteArray& body)
{
    // Every request carries a credential (the bearer token, the device password or a pairing
    // passphrase), so none goes anywhere but to an HTTPS server.
    if (!mayCarryCredentials(request.url())) {
        qCWarning(ovHospitalRest).noquote()
            << "Refusing to send a request with credentials to an address that is not HTTPS:"
            << request.url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
        QMetaObject::invokeMethod(this, "refusedRequest", Qt::QueuedConnection);
        return false;
    }
    QNetworkReply* reply = nullptr;
    if (verb == "GET")
        reply = nam.get(request);
    else if (verb == "POST")
        reply = nam.post(request, body);
    else
        reply = nam.sendCustomRequest(request, verb, body);
    // The answer is taken while it arrives, so its size is known before it is all in memory;
    // the network layer holds no more than this meanwhile. A request with a body (a POST) goes
    // to the network thread only on the next pass of the event loop, and Qt 5.15 does not pass
    // on a size set before that: set again after that pass, it reaches the network thread
    // before the answer can (else a chunked answer would be read whole first).
    reply->setReadBufferSize(kReadBufferBytes);
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReadBufferBytes); }, Qt::QueuedConnection);
    connect(reply, &QNetworkReply::metaDataChanged, this, &RestInterface::checkAnnouncedLength);
    connect(reply, &QNetworkReply::readyRead, this, &RestInterface::collectAnswer);
    connect(reply, &QNetworkReply::finished, this, &RestInterface::processServerAnswer);
    connect(reply, &QNetworkReply::errorOccurred, this, &RestInterface::processError);
    connect(reply, &QNetworkReply::sslErrors, this, &RestInterface::processSslErrors);
    // One deadline for the whole request: the network layer's transfer time-out starts again
    // with every byte, so a server trickling its answer would hold the request for ever. The
    // timer goes with the reply.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, reply] { endAtDeadline(reply); });
    deadline->start(requestDeadlineMs);
    return true;
}

void RestInterface::endAtDeadline(QNetworkReply* reply)
{
    if (reply->isFinished())
        return;
    overdue.insert(reply);
    answers.remove(reply);
    reply->abort();
}

void RestInterface::refusedRequest()
{
    // No answer came: like an answer without HTTP status, it ends the last records' turn.
    rotateRecords();
    emit updateFailed();
}

void RestInterface::rotateRecords()
{
    qDeleteAll(listToDelete);
    listToDelete = dataList;
    dataList.clear();
}

void RestInterface::checkAnnouncedLength()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    // Once more, in case the queued setting came late.
    reply->setReadBufferSize(kReadBufferBytes);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > kMaxAnswerBytes)
        refuseOversized(reply);
}

void RestInterface::collectAnswer()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || oversized.contains(reply))
        return;
    QByteArray& body = answers[reply];
    const QByteArray piece = reply->readAll();
    if (body.size() + piece.size() > kMaxAnswerBytes) {
        refuseOversized(reply);
        return;
    }
    body += piece;
}

void RestInterface::refuseOversized(QNetworkReply* reply)
{
    oversized.insert(reply);
    answers.remove(reply);
    // A reply that has failed already finishes by itself.
    if (reply->error() == QNetworkReply::NoError)
        reply->abort();
}

void RestInterface::processServerAnswer()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return;
    bool tooLarge = oversized.remove(reply);
    const bool tooLate = overdue.remove(reply);
    QByteArray body = answers.take(reply);
    // An aborted reply (deadline, endpoint going away, too large) is closed already.
    if (reply->isOpen() && !tooLarge && !tooLate) {
        body += reply->readAll();
        tooLarge = body.size() > kMaxAnswerBytes;
    }
    if (tooLarge || tooLate)
        body.clear();
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int statusCode = status.isValid() ? status.toInt() : 0;

    const int nul = body.indexOf('\0');
    const QString bodyText = QString::fromUtf8(nul < 0 ? body : body.left(nul));
    if (!carriesCredentials() && ovHospitalRest().isDebugEnabled())
        qCDebug(ovHospitalRest).noquote() << " Reply from server: " + bodyText;

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);

    rotateRecords();
    parseServerResponse(bodyText, statusCode);

    // A server that sends too much or too slowly is a fault to be told, whatever the filter lets
    // through of the endpoints' chatter.
    if (tooLarge) {
        qCWarning(ovHospitalRest).noquote()
            << QStringLiteral("Network Error: the answer of %1 is larger than %2 bytes; it was cut "
                              "off.")
                   .arg(reply->url().host())
                   .arg(kMaxAnswerBytes);
        emit updateFailed();
        return;
    }
    if (tooLate) {
        qCWarning(ovHospitalRest).noquote()
            << QStringLiteral("Network Error: %1 did not answer whole within %2 ms; the request "
                              "was ended.")
                   .arg(reply->url().host())
                   .arg(requestDeadlineMs);
        emit updateFailed();
        return;
    }
    if (statusCode < 200 || statusCode > 299 || reply->error() != QNetworkReply::NoError) {
        // The network layer's error text quotes the request address; a pairing request carries
        // its passphrase there, so those endpoints log the status and reason phrase only.
        QString errorText = reply->errorString();
        if (carriesCredentials()) {
            errorText = statusCode > 0
                ? QStringLiteral("server replied %1 %2")
                      .arg(statusCode)
                      .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                : QStringLiteral("no answer from the server");
        }
        qCDebug(ovHospitalRest).noquote() << "Network Error: " + networkErrorName(reply->error()) + ": "
                + errorText;
        emit updateFailed();
        return;
    }
    if (parseError.error != QJsonParseError::NoError) {
        qCDebug(ovHospitalRest).noquote() << "JSON Error: " + QString::number(int(parseError.error)) + ": "
                + parseError.errorString();
        emit updateFailed();
        return;
    }
    if (document.isObject())
        parseServerResponse(document.object());
    else if (document.isArray())
        parseServerResponse(document.array());
    emit updateDone();
}

void RestInterface::processError(QNetworkReply::NetworkError code)
{
    qCDebug(ovHospitalRest).noquote() << "something went wrong in networkrequest: " + networkErrorName(code);
}

void RestInterface::processSslErrors(const QList<QSslError>& errors)
{
    // Verification stays with the network layer: the errors are logged and the request fails.
    QStringList texts;
    for (const QSslError& error : errors)
        texts << error.errorString();
    qCDebug(ovHospitalRest).noquote() << "something went wrong in networkrequest: "
            + texts.join(QStringLiteral(", "));
}

void RestInterface::parseServerResponse(QJsonObject) { }

void RestInterface::parseServerResponse(QJsonArray) { }

void RestInterface::parseServerResponse(QString, int statusCode)
{
    if (statusCode == 401)
        emit needToAuthorize();
}
