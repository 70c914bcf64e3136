#pragma once

#include "Controller/DeviceGateway.h"

class RemoteInterface;

// What the interface manager needs of the device registry (the device manager): records are
// added when a link identifies its sensor or a Bluetooth link is registered, the online flag
// follows the sensor's open links, and the record learns which of its links are open. The
// manager also emits the registry's receive signals (DeviceGateway) for every chunk and frame.
class DeviceRegistry : public DeviceGateway
{
    Q_OBJECT
public:
    using DeviceGateway::DeviceGateway;

    // A sensor answered with its serial on a link (with the link's Bluetooth address, or empty).
    // True when an existing record matched.
    virtual bool addDeviceBySerial(quint64 Serial, QString BtAddress) = 0;
    // A Bluetooth link was registered; true when a record was created for its address.
    virtual bool addDeviceByBtAddress(QString BtAddress) = 0;
    virtual void setDeviceOnline(quint64 deviceSerial, bool isOnline) = 0;

    // The record of the serial learns about its links; a serial without a record is ignored.
    virtual void setDeviceBtAddress(quint64 deviceSerial, QString BtAddress) = 0;
    virtual void setDeviceLinkConnected(quint64 deviceSerial, int interfaceType, bool connected) = 0;
    // A Wi-Fi link of the device: its link-quality and ping-time reports go to the record.
    virtual void attachWifiLink(quint64 deviceSerial, RemoteInterface* link) = 0;
};
