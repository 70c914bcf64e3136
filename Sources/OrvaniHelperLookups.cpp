// OrvaniHelper: lookups that need the devices model, the measurements or the stored records.

#include "OrvaniHelper.h"

#include "Communication/Flash/FlashLayout.h"
#include "Communication/Messages/RadioTagStreams.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/DeviceLookup.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Track.h"

// Hands the model to DeviceLookup, which the label and firmware lookups below also ask; nothing is
// kept here.
void OrvaniHelper::setDevicesModel(DevicesModel* model)
{
    DeviceLookup::setDevicesModel(model);
}

// The shared RadioTagStreams instance gets the directory. The track list, stream and tag serial
// lookups below go to that same instance.
void OrvaniHelper::setMeasurementController(MeasurementDirectory* controller)
{
    RadioTagStreams::instance()->setMeasurementDirectory(controller);
}

QString OrvaniHelper::getDeviceLabel(quint64 dev)
{
    return DeviceLookup::label(dev);
}

// Turns the text into a number first, so the label is found the same way as for a numeric serial.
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
    // A null track is accepted and nothing happens.
    if (track)
        track->clearSamples();
}

TrackList* OrvaniHelper::getLoadedTrackList(quint64 measurementID, quint64 deviceSerial)
{
    return RadioTagStreams::instance()->loadedTrackList(measurementID, deviceSerial);
}

ParseDataStream* OrvaniHelper::getParseDataStream(quint64 measurementID, quint64 deviceSerial)
{
    return RadioTagStreams::instance()->stream(measurementID, deviceSerial);
}

// The device serial comes first here and the measurement second, the reverse of getLoadedTrackList
// and getParseDataStream. Both are quint64, so the compiler does not notice swapped arguments.
void OrvaniHelper::deviceTrackListChanged(
    quint64 deviceSerial, quint64 measurementID, TrackList* trackList)
{
    RadioTagStreams::instance()->deviceTrackListChanged(deviceSerial, measurementID, trackList);
}

// The tag number has only eight bits and is looked up together with its measurement; a caller
// needs both to get a device serial.
quint64 OrvaniHelper::decaTagIdToDeviceSerial(quint64 measurementID, quint8 tagID)
{
    return RadioTagStreams::instance()->tagSerial(measurementID, tagID);
}
