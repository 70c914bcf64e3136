#include "GetState.h"

#include "Log/LoggingCategories.h"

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
    // Only a state the host knows becomes a DeviceState; anything else is an unreadable reply.
    if (state > OrvaniteDevice::STATE_NOT_CONNECTED) {
        qCWarning(ovData).noquote() << QStringLiteral("Device %1 reported the unknown state %2")
                                          .arg(QString::number(DeviceSerial, 16))
                                          .arg(state);
        return false;
    }
    emit gotDeviceState(DeviceSerial, OrvaniteDevice::DeviceState(state));
    return true;
}
