#pragma once

#include <QString>

class DevicesModel;

// What the devices model knows of a device by its serial, for code that holds only the serial
// (messages, exports, queries). The application object hands in the model at start and takes it
// back at the end; until then, and for a device the model lacks, the answers are the fallbacks.
namespace DeviceLookup {

void setDevicesModel(DevicesModel* model);
// The device's label, or its serial in lower-case hex when the devices model lacks it.
QString label(quint64 serial);
// The firmware text the device reported, or "DEVICE_OFFLINE".
QString firmware(quint64 serial);
// The firmware's build time (its first twelve characters, yyMMddhhmmss) as a number; 0 when
// they are not one.
quint64 firmwareRevision(quint64 serial);

} // namespace DeviceLookup
