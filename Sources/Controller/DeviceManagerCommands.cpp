// The device commands' side in the controllers: the device manager takes the answers of the
// engine's queries into its records, and the measurement controller makes new measurements.
#include "AppController.h"
#include "DeviceCommands.h"
#include "DeviceManager.h"
#include "MeasurementController.h"

#include "Communication/Messages/GetBatVoltage.h"
#include "Communication/Messages/GetBtAddress.h"
#include "Communication/Messages/GetBtleAddress.h"
#include "Communication/Messages/GetChgCurrent.h"
#include "Communication/Messages/GetDecaEUI.h"
#include "Communication/Messages/GetDecaNID.h"
#include "Communication/Messages/GetFeatures.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/GetIsCharging.h"
#include "Communication/Messages/GetLastAddress.h"
#include "Communication/Messages/GetState.h"

namespace {

// Firmware built after this date knows the charging-current query.
constexpr quint64 kChargingCurrentSince = 180227103500ULL;

// Bridges the engines' command interface to the concrete device manager. It holds no state of its
// own: each call finds its manager anew from the gateway or the engine, so one shared instance
// serves every controller.
class DeviceManagerCommands : public DeviceCommands
{
public:
    // The cast yields null for a null gateway and for one that is not a DeviceManager. The other
    // methods that take a gateway go through here and rely on that null to do nothing.
    DeviceManager* deviceManager(DeviceGateway* gateway) const override
    {
        return qobject_cast<DeviceManager*>(gateway);
    }

    QList<quint64> connectedDevices(DeviceGateway* gateway) const override
    {
        // Without a manager the caller gets an empty list, the same result as when no sensor is
        // connected.
        DeviceManager* manager = deviceManager(gateway);
        return manager ? manager->getConnectedDeviceSerials() : QList<quint64>();
    }

    // Queues a round of queries whose answers land in the manager's record of the sensor. Each
    // answer is connected before its query is queued, so none can arrive unheard. An unknown
    // manager or an offline sensor queues nothing.
    void requestDeviceState(AppController& engine, quint64 dev) const override
    {
        DeviceManager* manager = engine.deviceManager();
        if (!manager || !manager->getDeviceOnline(dev))
            return;
        auto* lastAddress = new GetLastAddress(dev);
        QObject::connect(lastAddress, &GetLastAddress::gotLastAdress, manager,
            &DeviceManager::updateDeviceMemoryLevel);
        queue(engine, lastAddress);
        auto* charging = new GetIsCharging(dev);
        QObject::connect(
            charging, &GetIsCharging::gotIsCharging, manager, &DeviceManager::updateIsCharging);
        queue(engine, charging);
        auto* state = new GetState(dev);
        QObject::connect(
            state, &GetState::gotDeviceState, manager, &DeviceManager::updateDeviceState);
        // Watched before it is queued, so that the watch is in place by the time the answer can
        // come.
        watchStateQuery(engine, state);
        queue(engine, state);
        auto* voltage = new GetBatVoltage(dev);
        QObject::connect(voltage, &GetBatVoltage::gotBatVoltage, manager,
            &DeviceManager::updateDeviceBatVoltage);
        queue(engine, voltage);
        // The stored values of earlier answers decide whether the device knows this query.
        const OrvaniteDevice* device = manager->getDeviceBySerial(dev);
        // The charging query queued above has not been answered yet, so a sensor that has just
        // begun to charge is asked for its current only in a later round. The date must be
        // strictly later: firmware dated exactly 180227103500 is not asked.
        if (device && device->getIsCharging()
            && firmwareDate(device->getFirmware()) > kChargingCurrentSince) {
            auto* current = new GetChgCurrent(dev);
            QObject::connect(current, &GetChgCurrent::gotChargingCurrent, manager,
                &DeviceManager::updateChargingCurrent);
            queue(engine, current);
        }
        auto* features = new GetFeatures(dev);
        QObject::connect(features, &GetFeatures::gotDeviceFeatures, manager,
            &DeviceManager::updateDeviceFeatures);
        queue(engine, features);
    }

    // The overloads below differ only in the query type, which selects the record field to fill.
    // They connect and do not queue, so the caller must call them before sending the query. With
    // another kind of gateway the query stays unconnected and its answer is not recorded.
    void recordAnswers(DeviceGateway* gateway, GetDecaEUI* query) const override
    {
        if (DeviceManager* manager = deviceManager(gateway))
            QObject::connect(query, &GetDecaEUI::gotDecaEUI, manager, &DeviceManager::updateDecaEUI);
    }

    void recordAnswers(DeviceGateway* gateway, GetDecaNID* query) const override
    {
        if (DeviceManager* manager = deviceManager(gateway))
            QObject::connect(query, &GetDecaNID::gotDecaNID, manager, &DeviceManager::updateDecaNID);
    }

    void recordAnswers(DeviceGateway* gateway, GetFirmware* query) const override
    {
        if (DeviceManager* manager = deviceManager(gateway))
            QObject::connect(query, &GetFirmware::gotFirmwareRevision, manager,
                &DeviceManager::updateDeviceFirmware);
    }

    void recordAnswers(DeviceGateway* gateway, GetBtAddress* query) const override
    {
        if (DeviceManager* manager = deviceManager(gateway))
            QObject::connect(query, &GetBtAddress::gotBtAddress, manager,
                &DeviceManager::updateDeviceBtAddress);
    }

    void recordAnswers(DeviceGateway* gateway, GetBtleAddress* query) const override
    {
        if (DeviceManager* manager = deviceManager(gateway))
            QObject::connect(query, &GetBtleAddress::gotBtleAddress, manager,
                &DeviceManager::updateDeviceBTLEaddress);
    }

    // A null controller makes this a silent no-op, and the caller is not told that no measurement
    // was made.
    void addMeasurementOnHost(MeasurementController* controller, quint64 id) const override
    {
        if (controller)
            controller->addMeasurementOnHost(id);
    }
};

// Never deleted: controllers may still send while the process's statics go.
const DeviceCommands* const managerCommands = [] {
    // The lambda runs once during static initialization, so the commands are installed without any
    // explicit call. Other statics must not count on them, as the order between source files is
    // not fixed.
    const DeviceCommands* commands = new DeviceManagerCommands;
    DeviceCommands::install(commands);
    return commands;
}();

} // namespace
