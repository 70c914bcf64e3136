#pragma once

#include "RestInterface.h"

// Pairs this bedside device with the ward server: GET "api/Device/Pairing?passphrase=<code>"
// exchanges a pairing passphrase for the device's id, name and password, which it writes to
// "Hospital/DeviceId", "Hospital/DeviceName" and "Hospital/DevicePassword" (enciphered). The
// passphrase and the answer are never logged.
class Pairing : public RestInterface
{
    Q_OBJECT
public:
    // Sends nothing at construction.
    Pairing(QObject* parent, QMutex* tokenRenewalMutex);

public slots:
    void update(QString code);

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QJsonObject object) override;
    bool carriesCredentials() const override { return true; }

private:
    using RestInterface::update;
};
