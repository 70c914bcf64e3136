#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

// What the message engine needs of the device registry: whether a device is known and online,
// a way to write a frame to it and to empty its receive buffers, and the receive path (one
// signal per raw chunk, one per complete frame, and the device going offline). The device
// manager provides it; tests provide an in-process double.
class DeviceGateway : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool hasDevice(quint64 deviceSerial) const = 0;
    virtual bool getDeviceOnline(quint64 deviceSerial) const = 0;
    virtual void writeToDevice(quint64 DeviceSerial, QByteArray Message) = 0;
    virtual void clearDeviceDataBuffers(quint64 DeviceSerial) = 0;
    // Runs `then` on this thread, unless `context` is gone by then, once every byte that the
    // device's links received before the call has been handed on (receivedDataFromDevice).
    // Without links to wait for: at the next turn of the event loop.
    virtual void afterReceived(quint64 DeviceSerial, QObject* context, std::function<void()> then)
    {
        Q_UNUSED(DeviceSerial)
        QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
    }

signals:
    void receivedMessageFromDevice(quint64 currentDeviceSerial, QByteArray dataReceived);
    void receivedDataFromDevice(quint64 currentDeviceSerial, QByteArray dataReceived);
    void deviceDisconnected(quint64 deviceSerial);
};
