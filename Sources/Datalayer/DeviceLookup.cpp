/*
 * Answers questions about a device from its serial alone, through one shared pointer to the
 * devices model.
 */
#include "DeviceLookup.h"

#include "Datalayer/DevicesModel.h"
#include "Datalayer/OrvaniteDevice.h"

#include <QPointer>

namespace DeviceLookup {

namespace {

constexpr int kRevisionDigits = 12;

QPointer<DevicesModel>& model()
{
    // A QPointer turns null when the model is destroyed, so later lookups get the fallbacks
    // instead of a dangling pointer.
    static QPointer<DevicesModel> devices;
    return devices;
}

OrvaniteDevice* device(quint64 serial)
{
    DevicesModel* devices = model();
    return devices ? devices->getDeviceBySerial(serial) : nullptr;
}

} // namespace

void setDevicesModel(DevicesModel* devices)
{
    model() = devices;
}

QString label(quint64 serial)
{
    OrvaniteDevice* found = device(serial);
    return found ? found->getDeviceLabel() : QString::number(serial, 16);
}

QString firmware(quint64 serial)
{
    OrvaniteDevice* found = device(serial);
    return found ? found->getFirmware() : QStringLiteral("DEVICE_OFFLINE");
}

quint64 firmwareRevision(quint64 serial)
{
    bool ok = false;
    // "240131120000-x" gives 240131120000, which needs 64 bits; the offline text does not parse
    // and gives 0.
    const quint64 revision = firmware(serial).left(kRevisionDigits).toULongLong(&ok, 10);
    return ok ? revision : 0;
}

} // namespace DeviceLookup
