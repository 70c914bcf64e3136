/*
 * Keeps one parse stream per measurement and device, and finds which tag of a measurement's kits
 * has a given radio address. Both go through the directory set by setMeasurementDirectory, so that
 * call comes first: until then no track list is found and tagSerial gives 0. Track lists the
 * directory announces later are passed on to streams that already exist.
 */
#include "RadioTagStreams.h"

// The table deletes its streams with this object: a declaration of the stream class alone would
// free them without running their destructors.
#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/Kit.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/OrvaniteDevice.h"

RadioTagStreams* RadioTagStreams::instance()
{
    // C++11 runs this construction once, even when several threads make the first call together.
    static RadioTagStreams streams;
    return &streams;
}

RadioTagStreams::~RadioTagStreams() = default;

void RadioTagStreams::setMeasurementDirectory(MeasurementDirectory* newDirectory)
{
    // Written without spaces because indexOfSignal compares against the normalized signature.
    static const char* const signature = "DeviceTrackListChanged(quint64,quint64,TrackList*)";
    // Without this, a replaced directory would go on announcing its lists to the streams.
    if (directoryObject) {
        disconnect(directoryObject, nullptr, this, nullptr);
        directoryObject = nullptr;
    }
    directory = newDirectory;
    // A directory that is no QObject, or lacks the signal, still serves the lookups; only the
    // announcements are missing.
    QObject* object = dynamic_cast<QObject*>(newDirectory);
    if (object && object->metaObject()->indexOfSignal(signature) >= 0) {
        directoryObject = object;
        // Direct: the streams lock, and an upload's own thread may be busy.
        connect(object, SIGNAL(DeviceTrackListChanged(quint64, quint64, TrackList*)), this,
            SLOT(deviceTrackListChanged(quint64, quint64, TrackList*)), Qt::DirectConnection);
    }
}

TrackList* RadioTagStreams::loadedTrackList(quint64 measurementId, quint64 deviceSerial) const
{
    // Read once, so the null test and the call use the same pointer.
    MeasurementDirectory* measurements = directory;
    if (!measurements)
        return nullptr;
    auto* measurement = qobject_cast<Measurement*>(measurements->getMeasurementOnHostById(measurementId));
    return measurement ? measurement->getTrackList(deviceSerial) : nullptr;
}

ParseDataStream* RadioTagStreams::stream(quint64 measurementId, quint64 deviceSerial)
{
    return streams.get(measurementId, deviceSerial, [this](quint64 measurement, quint64 serial) {
        return loadedTrackList(measurement, serial);
    });
}

void RadioTagStreams::deviceTrackListChanged(
    quint64 deviceSerial, quint64 measurementId, TrackList* trackList)
{
    // A device without a stream is skipped; the loader in stream() looks its list up later.
    if (ParseDataStream* found = streams.find(measurementId, deviceSerial))
        found->DeviceTrackListChanged(deviceSerial, measurementId, trackList);
}

quint64 RadioTagStreams::tagSerial(quint64 measurementId, quint8 tagId) const
{
    MeasurementDirectory* measurements = directory;
    if (!measurements)
        return 0;
    MeasurementKits* measurement
        = MeasurementKits::of(measurements->getMeasurementOnHostById(measurementId));
    if (!measurement)
        return 0;
    // A copy: kits are added while a measurement is set up, never during its upload.
    const QList<Storable*> kits = *measurement->getKitList();
    for (Storable* storable : kits) {
        auto* kit = qobject_cast<Kit*>(storable);
        if (!kit)
            continue;
        for (OrvaniteDevice* tag : kit->getTags()) {
            if (tag && tag->getDecaAddress() == tagId)
                return tag->getSerial();
        }
    }
    // 0 stands for "no such tag".
    return 0;
}
