#pragma once

#include "Datalayer/Kit.h"
#include "Datalayer/OrvaniteDevice.h"

#include <memory>

class DevicesModel;

// The kit of the general-recording edition: the sensors of one recording with the sensor
// configuration chosen for it. Its members are copies of the sensors' device records, shown
// through a devices model of the kit's own, so a screen can list them with their live state.
// Copies of one kit share their member objects: the members belong to the kit and its copies
// together and go when the last of them goes (a member removed from one kit may still be listed
// by a copy, so it stays until then too).
class VantuKit : public Kit
{
    Q_OBJECT
public:
    enum VantuKitAttribute { ATTR_KIT_STATE = 0, ATTR_KIT_SENSOR_CONFIG = 1 };
    Q_ENUM(VantuKitAttribute)

    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_EXPORTED = 4
    };
    Q_ENUM(KitState)

    explicit VantuKit(quint64 kitId);
    VantuKit(const VantuKit& original);
    ~VantuKit() override;

    // Adds a copy of the record at the given body position as the first member; a record that
    // is itself a member of this kit adds nothing.
    void addDevice(OrvaniteDevice* deviceToAdd, OrvaniteDevice::HumanDevicePosition position);
    // Every member with the serial leaves the kit; no file is erased.
    void removeDevice(quint64 serial);
    // The first member with the serial; null (with a critical line) when there is none.
    OrvaniteDevice* getDevice(quint64 devSerial) const;
    bool hasDevice(quint64 serial) const;
    QList<OrvaniteDevice*> getDevices() const;
    // The kit's devices model, refreshed with the member list; it stays the kit's.
    Q_INVOKABLE QObject* getDevicesModel();

    // A kit of the same id sharing this kit's members and attributes.
    VantuKit* clone() const override;

    QString displayName() const override;
    QList<quint64> getKitDeviceSerials() override;

protected:
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    // Every member object a kit and its copies ever listed; deleted with the last of them.
    class Members;

    void init();
    void own(const QList<Storable*>& list);

    std::shared_ptr<Members> memberOwner;
    DevicesModel* devicesInKitModel = nullptr;
    QList<Storable*> DevicesList; // OrvaniteDevice records, newest first
};
