#pragma once

#include "Datalayer/StandardModel.h"

class MeasurementDirectory;
class OrvaniteDevice;

// The list of sensor records the screens show. One instance holds every known sensor (context
// property "devModel"); kits and radio places show their member copies through instances of
// their own. Each record field is a named role; records are found by serial, and the screens
// read and write single values by serial.
class DevicesModel : public StandardModel
{
    Q_OBJECT
public:
    enum DeviceRoles {
        BtAddressRole = Qt::UserRole + 1,
        UsbPortRole,
        BtConnRole,
        UsbConnRole,
        StateRole,
        StateStringRole,
        DeviceSerialRole,
        OnlineRole,
        FirmwareRole,
        BtIdentificationRole,
        BatteryVoltageRole,
        MemoryLevelRole,
        IsChargingRole,
        ChargingCurrentRole,
        DeviceLabel,
        DecaNID,
        DecaEUI,
        DeviceFeatures,
        DeviceRole,
        DecaAddress,
        DecaAnchorPosition,
        DevicePosition,
        DeviceLocation,
        WifiConnected,
        WifiQuality,
        PingTime,
        LastCalibration,
        BluetoothEnabled
    };
    Q_ENUM(DeviceRoles)

    explicit DevicesModel(QObject* parent = nullptr);

    // The measurement controller, whose per-device measurement lists the model hands out.
    void setMesurementController(MeasurementDirectory* controller);

    // Inserts at row 0 and makes sure the device's measurement list exists.
    void prependItem(Storable* item);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    OrvaniteDevice* getDeviceByIndex(int row) const;
    // Null (with a debug line) when no record has the serial.
    OrvaniteDevice* getDeviceBySerial(quint64 serial) const;
    // Compares the lower-case hexadecimal serial without leading zeros exactly; -1 when none.
    int getDeviceIndexBySerial(const QString& serial) const;

    Q_INVOKABLE QString getDataBySerial(QString serial, int role);
    Q_INVOKABLE QStringList getSerials();
    // The measurement controller's list of the device's measurements (kept by the controller);
    // null for serial 0 or a text that is not hexadecimal.
    Q_INVOKABLE QObject* getMeasurementsOnDeviceModel(QString DeviceSerialString);

public slots:
    void setDataBySerial(QString deviceSerial, QVariant value, int roleName);
    // Writes the label (an empty text restores the default label) or the location; other roles
    // are read-only.
    void setData(int row, QVariant value, int roleName);

private:
    MeasurementDirectory* measurementcontroller = nullptr;
};
