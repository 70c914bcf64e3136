#include "GetState.h"

GetState::GetState(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
    // The state may travel through queued connections and signal spies by its name.
    qRegisterMetaType<OrvaniteDevice::DeviceState>("OrvaniteDevice::DeviceState");
}

void GetState::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetState>");
    responseToken = QByteArrayLiteral("<SndState>");
    expectedDataLength = 1;
}

bool GetState::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint8 state = parseUInt8(data, index, &ok);
    if (!ok)
        return false;
    emit gotDeviceState(DeviceSerial, OrvaniteDevice::DeviceState(state));
    return true;
}
