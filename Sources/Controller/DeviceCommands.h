#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class AppController;
class DeviceGateway;
class DeviceManager;
class GetBtAddress;
class GetBtleAddress;
class GetDecaEUI;
class GetDecaNID;
class GetFirmware;
class GetState;
class MeasurementController;
class Message;

// What the message engine's device commands need of the controllers above it: the device manager
// behind the engine's gateway (which devices are connected, and the device records that take the
// answers of the queries) and the measurement controller that makes a new measurement on the host.
// The engine builds and queues every command itself; it asks the commands in force only for these.
//
// The plain commands know no device manager: a command for every connected device reaches none,
// the state queries are not sent, and the answers of the other queries go to their own listeners
// only (an engine on another gateway, as in the engine's own tests). The controllers' side installs
// its commands (Controller/DeviceManagerCommands.cpp) as soon as its library is loaded. Everything
// runs in the GUI thread, with the engine; commands are installed once and stay alive while they
// are.
class DeviceCommands
{
public:
    virtual ~DeviceCommands();

    // The device manager behind the gateway; null for another gateway.
    virtual DeviceManager* deviceManager(DeviceGateway* gateway) const;
    // The serials of the devices connected at this moment, in device order.
    virtual QList<quint64> connectedDevices(DeviceGateway* gateway) const;
    // Queues the state queries of one online device (last address, charging, state, battery,
    // charging current where its firmware knows it, features); the answers go to its record.
    virtual void requestDeviceState(AppController& engine, quint64 dev) const;
    // The device's record takes the answers of the query.
    virtual void recordAnswers(DeviceGateway* gateway, GetDecaEUI* query) const;
    virtual void recordAnswers(DeviceGateway* gateway, GetDecaNID* query) const;
    virtual void recordAnswers(DeviceGateway* gateway, GetFirmware* query) const;
    virtual void recordAnswers(DeviceGateway* gateway, GetBtAddress* query) const;
    virtual void recordAnswers(DeviceGateway* gateway, GetBtleAddress* query) const;
    // A new measurement with this id, made on the host.
    virtual void addMeasurementOnHost(MeasurementController* controller, quint64 id) const;

    // The build date and time that starts a firmware text, as a number; 0 when it is none.
    static quint64 firmwareDate(const QString& firmware, bool* ok = nullptr);

    // The commands in force: the ones installed last, or the plain ones.
    static const DeviceCommands& current();
    // Puts the commands in force; null goes back to the plain ones. The caller keeps them alive
    // while they are installed. Answers the commands they replaced (null for the plain ones).
    static const DeviceCommands* install(const DeviceCommands* commands);

protected:
    // The engine's own steps that the state queries take.
    static bool queue(AppController& engine, Message* message);
    static void watchStateQuery(AppController& engine, GetState* query);
};
