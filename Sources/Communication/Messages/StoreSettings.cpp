/*
 * Composes the command to keep the settings; its payload stays empty.
 */
#include "StoreSettings.h"

StoreSettings::StoreSettings(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void StoreSettings::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<StoreSettings>");
    payLoad.clear();
}
