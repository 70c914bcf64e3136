// OrvaniHelper: lookups that need the devices model, the measurements or the stored records.

#include "OrvaniHelper.h"

#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"

namespace {

constexpr quint32 kPagesPerLunNumber = 262144;
constexpr quint32 kPagesPerBlock = 64;
constexpr int kRevisionDigits = 12;

} // namespace

void OrvaniHelper::setDevicesModel(DevicesModel* model)
{
    devModel = model;
}

void OrvaniHelper::setMeasurementController(MeasurementDirectory* controller)
{
    measurementController = controller;
}

QString OrvaniHelper::getDeviceLabel(quint64 dev)
{
    OrvaniteDevice* device = devModel ? devModel->getDeviceBySerial(dev) : nullptr;
    return device ? device->getDeviceLabel() : QString::number(dev, 16);
}

QString OrvaniHelper::getDeviceLabelBySerialString(QString devSerial)
{
    return getDeviceLabel(quint64FromHexString(devSerial));
}

QString OrvaniHelper::getDeviceFw(quint64 dev)
{
    OrvaniteDevice* device = devModel ? devModel->getDeviceBySerial(dev) : nullptr;
    return device ? device->getFirmware() : QStringLiteral("DEVICE_OFFLINE");
}

quint64 OrvaniHelper::getDeviceFwRevision(quint64 dev)
{
    bool ok = false;
    const quint64 revision = getDeviceFw(dev).left(kRevisionDigits).toULongLong(&ok, 10);
    return ok ? revision : 0;
}

quint32 OrvaniHelper::getAbsolutePagesNumberFromAddress(const FlashAddress& address)
{
    return (quint32(address.getLun()) + 1) * kPagesPerLunNumber
        + (quint32(address.getBlock()) + 1) * kPagesPerBlock + quint32(address.getPage()) + 1;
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
