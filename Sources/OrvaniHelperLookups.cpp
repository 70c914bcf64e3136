// OrvaniHelper: lookups that need the devices model, the measurements or the stored records.

#include "OrvaniHelper.h"

#include "Communication/Flash/FlashLayout.h"
#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/DeviceLookup.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"

void OrvaniHelper::setDevicesModel(DevicesModel* model)
{
    DeviceLookup::setDevicesModel(model);
}

void OrvaniHelper::setMeasurementController(MeasurementDirectory* controller)
{
    static const char* const signature = "DeviceTrackListChanged(quint64,quint64,TrackList*)";
    if (measurementControllerObject) {
        disconnect(measurementControllerObject, nullptr, this, nullptr);
        measurementControllerObject = nullptr;
    }
    measurementController = controller;
    // The parse streams follow the lists it announces; the slot is called in the announcing
    // thread (the streams lock).
    QObject* object = dynamic_cast<QObject*>(controller);
    if (object && object->metaObject()->indexOfSignal(signature) >= 0) {
        measurementControllerObject = object;
        connect(object, SIGNAL(DeviceTrackListChanged(quint64, quint64, TrackList*)), this,
            SLOT(deviceTrackListChanged(quint64, quint64, TrackList*)), Qt::DirectConnection);
    }
}

QString OrvaniHelper::getDeviceLabel(quint64 dev)
{
    return DeviceLookup::label(dev);
}

QString OrvaniHelper::getDeviceLabelBySerialString(QString devSerial)
{
    return getDeviceLabel(quint64FromHexString(devSerial));
}

QString OrvaniHelper::getDeviceFw(quint64 dev)
{
    return DeviceLookup::firmware(dev);
}

quint64 OrvaniHelper::getDeviceFwRevision(quint64 dev)
{
    return DeviceLookup::firmwareRevision(dev);
}

quint32 OrvaniHelper::getAbsolutePagesNumberFromAddress(const FlashAddress& address)
{
    return FlashLayout::absolutePageNumber(address);
}

CalibrationDataMatrix* OrvaniHelper::getLatestCalibration(
    quint64 DeviceSerial, QDateTime* calibrationDate)
{
    return CalibrationDataMatrix::latestForDevice(DeviceSerial, calibrationDate);
}

void OrvaniHelper::clearTrackSamples(Track* track)
{
    if (track)
        track->clearSamples();
}

TrackList* OrvaniHelper::getLoadedTrackList(quint64 measurementID, quint64 deviceSerial)
{
    if (!measurementController)
        return nullptr;
    auto* measurement =
        qobject_cast<Measurement*>(measurementController->getMeasurementOnHostById(measurementID));
    return measurement ? measurement->getTrackList(deviceSerial) : nullptr;
}

ParseDataStream* OrvaniHelper::getParseDataStream(quint64 measurementID, quint64 deviceSerial)
{
    return parseStreams.get(measurementID, deviceSerial,
        [this](quint64 measurement, quint64 serial) { return getLoadedTrackList(measurement, serial); });
}

void OrvaniHelper::deviceTrackListChanged(
    quint64 deviceSerial, quint64 measurementID, TrackList* trackList)
{
    if (ParseDataStream* stream = parseStreams.find(measurementID, deviceSerial))
        stream->DeviceTrackListChanged(deviceSerial, measurementID, trackList);
}

quint64 OrvaniHelper::decaTagIdToDeviceSerial(quint64 measurementID, quint8 tagID)
{
    if (!measurementController)
        return 0;
    MeasurementKits* measurement
        = MeasurementKits::of(measurementController->getMeasurementOnHostById(measurementID));
    if (!measurement)
        return 0;
    // A copy: kits are added while a measurement is set up, never during its upload.
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* storable : kits) {
        auto* kit = qobject_cast<Kit*>(storable);
        if (!kit)
            continue;
        for (OrvaniteDevice* tag : kit->getTags()) {
            if (tag && tag->getDecaAddress() == tagID)
                return tag->getSerial();
        }
    }
    return 0;
}
