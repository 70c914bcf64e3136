#pragma once

#include "Communication/DeviceRegistry.h"
#include "Datalayer/OrvaniteDevice.h"

#include <QList>
#include <QPointer>
#include <QString>

class DevicesModel;
class FilteredDevicesModel;
class FilteredHrBeltModel;
class FilteredKitsModel;
class HrBeltModel;
class InterfaceManager;
class KitModel;
class MeasurementController;

// The registry of known sensors and the bridge between the device controllers and the interface
// manager. It keeps the sensor records in the devices model (newest first; every iteration here
// follows the model's rows), adds records when a link identifies its sensor or a Bluetooth link
// is registered, loads the stored records, tracks each sensor's online flag and announces the
// changes, writes frames to a sensor, forwards connect and disconnect requests and takes the
// values the query messages report. Received frames and raw chunks reach the message engine
// through its signals, which the interface manager emits. Everything runs in the GUI thread.
//
// The records it makes (a link identified a new sensor) or loads from disk are its own: the
// devices model does not own its rows, so they go with the manager, also once a removal or a
// reload dropped them from the model (others may still hold them). Records handed in by
// addDevice stay their giver's.
class DeviceManager : public DeviceRegistry
{
    Q_OBJECT
public:
    DeviceManager(MeasurementController* controller, DevicesModel* devmodel, KitModel* kitModel,
        HrBeltModel* hrmodel, QObject* parent = nullptr);
    ~DeviceManager() override;

    DevicesModel* getDevicesModel() const { return devModel; }
    void setInterfaceManager(InterfaceManager* manager) { ifManager = manager; }
    InterfaceManager* getInterfaceManager() const { return ifManager; }

    // DeviceGateway
    bool hasDevice(quint64 deviceSerial) const override;
    Q_INVOKABLE bool getDeviceOnline(quint64 deviceSerial) const override;
    void writeToDevice(quint64 DeviceSerial, QByteArray Message) override;
    void clearDeviceDataBuffers(quint64 DeviceSerial) override;
    void afterReceived(quint64 DeviceSerial, QObject* context, std::function<void()> then) override;

    // DeviceRegistry
    bool addDeviceBySerial(quint64 Serial, QString BtAddress) override;
    bool addDeviceByBtAddress(QString BtAddress) override;
    void setDeviceOnline(quint64 deviceSerial, bool isOnline) override;
    void setDeviceBtAddress(quint64 deviceSerial, QString BtAddress) override;
    void setDeviceLinkConnected(quint64 deviceSerial, int interfaceType, bool connected) override;
    void attachWifiLink(quint64 deviceSerial, RemoteInterface* link) override;

    OrvaniteDevice* getDeviceBySerial(quint64 Serial) const;
    OrvaniteDevice* getDeviceByIndex(int index) const;
    quint64 getDeviceSerial(int index) const;
    OrvaniteDevice* getDeviceBtAddress(QString BtAddress) const;
    void removeDevice(quint64 deviceSerial);
    QList<OrvaniteDevice*> getAllDevices() const;
    QList<quint64> getConnectedDeviceSerials() const;
    QList<OrvaniteDevice*> getConnectedOrvanitesForApp() const;
    void tryConnectToDevice(quint64 DeviceSerial);
    int numberOfConnectedIntefaces() const;

    // The screens' filtered lists over the devices, belt and kit models (owned by this manager);
    // null when the manager was built without a devices model.
    FilteredDevicesModel* getDevOnlineModel() const { return devOnlineModel; }
    FilteredDevicesModel* getDevOfflineModel() const { return devOfflineModel; }
    FilteredDevicesModel* getDevUnassignedModel() const { return devUnassignedModel; }
    FilteredDevicesModel* getDevDecaUnassignedAnchorsModel() const { return devDecaUnassignedAnchorsModel; }
    FilteredDevicesModel* getDevDecaTagsModel() const { return devDecaTagsModel; }
    FilteredHrBeltModel* getHrUnassignedModel() const { return hrUnassignedModel; }
    FilteredKitsModel* getKitsOnlineModel() const { return kitsOnlineModel; }
    FilteredKitsModel* getKitsAvailableModel() const { return kitsAvailableModel; }
    FilteredKitsModel* getKitsFilteredModel() const { return kitsFilteredModel; }

public slots:
    bool addDevice(OrvaniteDevice* device);
    void reloadStorables();
    void tryConnectToDevice(
        QString DeviceSerialString, QString BluetoothAddress = QString(), QString UsbPort = QString());
    void tryConnectAllDevices();
    void disconnectDevice(quint64 serial);
    void disconnectDeviceQml(QString deviceSerial);

    void updateDeviceState(quint64 devserial, OrvaniteDevice::DeviceState state);
    void updateDeviceFirmware(quint64 devserial, QString firmware);
    void updateDeviceBatVoltage(quint64 devserial, quint16 BatteryVoltage);
    void updateDeviceMemoryLevel(quint64 devserial, quint32 lastAddress);
    void updateIsCharging(quint64 devserial, bool isCharging);
    void updateChargingCurrent(quint64 devserial, quint8 chargingCurrent);
    void updateDeviceFeatures(quint64 devserial, quint64 features);
    void updateDecaEUI(quint64 devserial, quint64 decaEUI);
    void updateDecaNID(quint64 devserial, quint64 decaNID);
    void updateDeviceBtAddress(quint64 devserial, quint64 address);
    void updateDeviceLabel(quint64 devserial, QString DeviceLabel);
    void updateDeviceBTLEaddress(quint64 devserial, quint64 address);

signals:
    void deviceConnected(quint64 deviceSerial);
    void deviceAdded(quint64 deviceSerial);
    void deviceAdded(QString BluetoothAddress);
    void requeryAllDevices();

private slots:
    void reloadStorablesFinished();
    void addLoadedDevice(OrvaniteDevice* device);

private:
    // The last row whose serial matches, or null; quiet (the public lookup logs a miss).
    OrvaniteDevice* findBySerial(quint64 Serial) const;
    void addNewRecord(OrvaniteDevice* device);
    void own(OrvaniteDevice* device);

    DevicesModel* devModel;
    HrBeltModel* hrModel;
    KitModel* kitModel;
    MeasurementController* measurementController;
    InterfaceManager* ifManager = nullptr;
    FilteredDevicesModel* devOnlineModel = nullptr;
    FilteredDevicesModel* devOfflineModel = nullptr;
    FilteredDevicesModel* devUnassignedModel = nullptr;
    FilteredDevicesModel* devDecaUnassignedAnchorsModel = nullptr;
    FilteredDevicesModel* devDecaTagsModel = nullptr;
    FilteredHrBeltModel* hrUnassignedModel = nullptr;
    FilteredKitsModel* kitsOnlineModel = nullptr;
    FilteredKitsModel* kitsAvailableModel = nullptr;
    FilteredKitsModel* kitsFilteredModel = nullptr;
    QList<QPointer<OrvaniteDevice>> ownedDevices; // GUI thread only
};
