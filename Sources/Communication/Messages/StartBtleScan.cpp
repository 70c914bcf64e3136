/*
 * Composes the scan command with an empty payload.
 */
#include "StartBtleScan.h"

StartBtleScan::StartBtleScan(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void StartBtleScan::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<StartBtleScan>");
    // The scan's results do not answer this command.
    responseToken = QByteArrayLiteral("<OK>");
    payLoad.clear();
}
