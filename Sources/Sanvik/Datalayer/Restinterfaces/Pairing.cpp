/*
 * Sends the passphrase as a query and stores the device identity from the answer in the settings.
 */
#include "Pairing.h"

#include "Helper.h"

Pairing::Pairing(QObject* parent, QMutex* tokenRenewalMutex)
    : RestInterface(parent, tokenRenewalMutex)
{
}

void Pairing::update(QString code)
{
    RestApiAddress = baseAddress() + QStringLiteral("api/Device/Pairing")
        + QStringLiteral("?passphrase=") + encodeComponent(code);
    RestInterface::update();
}

// Reached only after a 2xx answer holding a JSON object, so a failed pairing leaves the stored
// settings as they were.
void Pairing::parseServerResponse(QJsonObject object)
{
    Helper* helper = Helper::getInstance();
    helper->setSetting(
        QStringLiteral("Hospital/DeviceId"), textMember(object, QStringLiteral("DeviceId")));
    helper->setSetting(
        QStringLiteral("Hospital/DeviceName"), textMember(object, QStringLiteral("DeviceName")));
    helper->setSetting(QStringLiteral("Hospital/DevicePassword"),
        textMember(object, QStringLiteral("DevicePassword")), true);
}
