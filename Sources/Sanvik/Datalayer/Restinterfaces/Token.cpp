#include "Token.h"

#include "Helper.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QUrl>

#include <cmath>

Token::Token(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
}

void Token::post()
{
    Helper* helper = Helper::getInstance();
    RestApiAddress = baseAddress() + QStringLiteral("Token");
    QNetworkRequest request(QUrl(RestApiAddress, QUrl::TolerantMode));
    request.setHeader(
        QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));

    const QList<QPair<QString, QString>> fields {
        {QStringLiteral("grant_type"), QStringLiteral("password")},
        {QStringLiteral("username"),
            helper->getSetting(QStringLiteral("Hospital/DeviceName")).toString()},
        {QStringLiteral("password"),
            QString::fromUtf8(helper->getSetting(QStringLiteral("Hospital/DevicePassword"), true)
                                  .toByteArray())}};
    // The body is encoded here from the plain values: the query class would take a "%41" in a
    // password for an escape, and leave a "+" that a form decoder reads as a blank.
    params.clear();
    QByteArray body;
    for (const auto& field : fields) {
        const QString value = encodeComponent(field.second);
        params.addQueryItem(field.first, value);
        if (!body.isEmpty())
            body += '&';
        body += field.first.toLatin1() + '=' + value.toLatin1();
    }
    send(request, QByteArrayLiteral("POST"), body);
}

void Token::parseServerResponse(QJsonObject object)
{
    const QString token = textMember(object, QStringLiteral("access_token"));
    const QJsonValue expiresIn = object.value(QStringLiteral("expires_in"));
    // Only a whole number of a plausible size counts; anything else (missing, text, fraction,
    // beyond kMaxExpiresInSecs either way) is 0. The range is checked on the double: converting
    // a value beyond 64 bits, or subtracting the margin from the most negative one, is undefined.
    qint64 seconds = 0;
    if (expiresIn.isDouble()) {
        const double value = expiresIn.toDouble();
        if (std::abs(value) <= double(kMaxExpiresInSecs) && value == std::trunc(value))
            seconds = qint64(value);
    }
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Hospital/AccessToken"), token, true);
    helper->setSetting(QStringLiteral("Hospital/TokenExpiryDate"),
        QDateTime::currentDateTime().addSecs(seconds - kExpiryMarginSecs));
}
