#pragma once

#include "RestInterface.h"

// Obtains an access token (OAuth 2.0 resource-owner password grant): POST "Token" with the
// form fields "grant_type" = "password", "username" = "Hospital/DeviceName" and "password" =
// "Hospital/DevicePassword"; the answer's "access_token" goes to "Hospital/AccessToken"
// (enciphered) and its "expires_in" to "Hospital/TokenExpiryDate", four hours early. Neither the
// request nor the answer is ever logged.
class Token : public RestInterface
{
    Q_OBJECT
public:
    // The stored expiry lies this long before the one the server names.
    static constexpr qint64 kExpiryMarginSecs = 14400;
    // The largest "expires_in" taken, either way (a hundred years); a larger one counts as none.
    static constexpr qint64 kMaxExpiresInSecs = 100LL * 366 * 24 * 3600;

    // Sends nothing at construction.
    Token(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void post() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonObject object) override;
    bool carriesCredentials() const override { return true; }
};
