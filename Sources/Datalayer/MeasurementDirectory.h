#pragma once

#include <QList>
#include <QObject>

class Kit;
class KitModel;
class StandardModel;
class Storable;

// What the kit models need of a measurement that holds kit copies. The measurement implements
// it; the kit models reach it through the measurement object (a QObject that also derives from
// this interface) and connect to the measurement's signal
// "deviceUploaded(quint64,Measurement*)".
class MeasurementKits
{
public:
    virtual ~MeasurementKits() = default;

    // The ids of the kits that belong to the measurement.
    virtual QList<quint64> getKitIDsInMeasurement() = 0;
    // Copies the kit into the measurement's folder: null when the measurement holds it already.
    virtual Kit* copyKitToMeasurement(Kit* kit) = 0;
    // Reads the measurement's kit copies from its folder into its kit list.
    virtual bool loadKitsForMeasurement() = 0;
    // The measurement's own kit list: the in-measurement kit model shows this very list.
    virtual QList<Storable*>* getKitList() = 0;
    virtual void setKitInMeasurementModel(KitModel* model) = 0;
    virtual bool isDeviceUploaded(quint64 serial) = 0;
    // Samples stored in one track of one device; 0 when the track does not exist.
    virtual quint64 deviceTrackSampleCount(quint64 serial, int trackID) = 0;

    // The interface of a measurement object, or null for any other object.
    static MeasurementKits* of(QObject* measurement)
    {
        return dynamic_cast<MeasurementKits*>(measurement);
    }
};

// What the device and kit models need of the measurement controller.
class MeasurementDirectory
{
public:
    virtual ~MeasurementDirectory() = default;

    // The measurement on the host with that id (an object implementing MeasurementKits), or null.
    virtual QObject* getMeasurementOnHostById(quint64 id) = 0;
    // The list of measurements on a device, made empty and remembered on the first request.
    virtual StandardModel* getMeasurementsOnDeviceModel(quint64 serial) = 0;
};
