// Measurement: what the screens read from it (samples, ranges, extremes, track ids, times),
// the user annotations, the videos and the plotter settings.

#include "Measurement.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DeviceLookup.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VideoMapping.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QTime>

namespace {

// Returned by getMinSample when no track was visited. It is the largest quint32, so qMin replaces
// it with the first real sample number.
constexpr quint32 kNoMinimum = 0xFFFFFFFF;
// One attribute holds the settings of all devices, as a map from device serial to that device's
// plotter map.
const QString kDevicePlottersKey = QStringLiteral("DevicePlotters");
const QString kSampleNumberKey = QStringLiteral("sampleNumber");

} // namespace

// --- Ranges and times ---

void Measurement::forEachRangeTrack(
    quint16 trackID, bool logMissing, const std::function<void(Track*)>& visit)
{
    // The serials are a copy taken under the lock, and each list is looked up again without being
    // created. A list unloaded in between comes back null and is skipped.
    for (quint64 serial : trackListSerials()) {
        TrackList* list = getTrackListConst(serial);
        if (!list)
            continue;
        // Track id 0 stands for all tracks of each list; another id picks at most one track per
        // device.
        if (trackID == 0) {
            for (Track* track : list->getAllTracks())
                visit(track);
        } else if (Track* track = list->getTrackById(trackID, false)) {
            visit(track);
        } else if (logMissing) {
            // Only the minimum query asks for this message, so a caller that reads both ends of a
            // range gets it once per device, not twice.
            qCDebug(ovData) << "Track for minSample not found!";
        }
    }
}

// The smallest first sample number over all devices. With no matching track the result is
// 4294967295, which callers must not take for a position in the recording.
quint32 Measurement::getMinSample(quint16 trackID)
{
    quint32 minimum = kNoMinimum;
    forEachRangeTrack(trackID, true,
        [&minimum](Track* track) { minimum = qMin(minimum, track->getMinSampleNumber()); });
    return minimum;
}

// Starts at 0, so a result of 0 can also mean that no track matched.
quint32 Measurement::getMaxSample(quint16 trackID)
{
    quint32 maximum = 0;
    forEachRangeTrack(trackID, false,
        [&maximum](Track* track) { maximum = qMax(maximum, track->getMaxSampleNumber()); });
    return maximum;
}

QDateTime Measurement::getMaxTime()
{
    const quint32 maxSample = getMaxSample(0);
    // addSecs takes whole seconds, so a fraction is dropped: at 250 samples per second, sample
    // 1124 gives start + 4 s, not 4.496 s.
    const QDateTime maxTime = getStartTime().addSecs(maxSample / getSamplingRate());
    qCDebug(ovData) << "globalMaxSampleNumber: " << maxSample
                    << " Max time in measurement: " << maxTime;
    return maxTime;
}

QDateTime Measurement::getSampleDateTime(qint32 sampleNumber, bool relative, QString key)
{
    const qint64 rate = key.isEmpty() ? getSamplingRate() : getSamplingRateQml(key);
    // Widened before the multiplication, since the product soon leaves 32 bits: sample 3000000
    // times 1000 is 3000000000. At 250 samples per second that gives 12000000 ms, or 3 h 20 min.
    qint64 ms = qint64(sampleNumber) * 1000 / rate;
    // A relative result is the bare offset counted from the epoch; toMSecsSinceEpoch() on it gives
    // the offset back.
    if (!relative)
        ms += getStartTime().toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// The sample numbers at which the day begins and ends, cut to the recording. With a start on 1
// March at 22:00:00, 250 samples per second and a stop on 3 March at 06:00, 2 March runs from
// second 7201 to second 93601 (no clock change between), so the result is {1800250, 23400250}.
QList<quint32> Measurement::getMinMaxSampleNumbersForDay(QDateTime day)
{
    const QDateTime start = getStartTime();
    const qint64 rate = getSamplingRate();
    // One second after midnight: the day's first second belongs to it, not to the day before.
    const QTime afterMidnight(0, 0, 1);
    QDateTime first = day;
    first.setTime(afterMidnight);
    if (first < start)
        first = start;
    // Built from the clamped first time, not from the day asked for: a day before the start
    // therefore gives the range of the start's own day.
    QDateTime last = first;
    last.setTime(afterMidnight);
    last = last.addDays(1);
    const QDateTime stop = getStopTime();
    if (stop < last)
        last = stop;
    return {quint32(start.secsTo(first) * rate), quint32(start.secsTo(last) * rate)};
}

// --- Samples ---

Track* Measurement::queriedTrack(const QString& dev, int trackID)
{
    TrackList* list = getTrackList(Helper::quint64FromHexString(dev));
    if (!list || !list->containsTrack(trackID))
        return nullptr;
    return list->getTrackById(quint16(trackID), false);
}

// The value of one sample for the screens. A missing track gives 0.0, the same as a real sample of
// zero; hasDeviceTrack tells the two apart.
double Measurement::getScalarSampleQML(QString dev, quint16 trackID, quint32 sampleNumber)
{
    Track* track = queriedTrack(dev, trackID);
    if (!track)
        return 0.0;
    // kAllSamples asks for the latest sample here. It is resolved before the request, so that
    // request, read and release all name the same single sample.
    if (sampleNumber == Track::kAllSamples)
        sampleNumber = track->getMaxSampleNumber();
    track->requestData(sampleNumber, sampleNumber);
    const double value =
        track->getScalarSample(sampleNumber, nullptr, nullptr, Track::kAllSamples, Track::Left);
    track->releaseData(sampleNumber, sampleNumber);
    return value;
}

QList<double> Measurement::getVectorSampleQML(QString dev, quint16 trackID, quint32 sampleNumber)
{
    Track* track = queriedTrack(dev, trackID);
    if (!track)
        return {};
    if (sampleNumber == Track::kAllSamples)
        sampleNumber = track->getMaxSampleNumber();
    // The request must be matched by a release of the same range, so nothing may return between
    // the two.
    track->requestData(sampleNumber, sampleNumber);
    const QList<double> value =
        track->getVectorSample(sampleNumber, nullptr, nullptr, Track::kAllSamples, {});
    track->releaseData(sampleNumber, sampleNumber);
    return value;
}

// Both extremes come from the same pass and the flag picks one. The "found" entry separates a true
// extreme of 0 from a missing track or a range that gave no extremes.
QVariantMap Measurement::sampleValueExtreme(
    const QString& dev, int trackID, quint32 from, quint32 to, bool largest)
{
    if (hasDeviceTrack(dev, trackID)) {
        Track* track =
            getDeviceTrack(Helper::quint64FromHexString(dev), Track::TrackIDs(quint16(trackID)));
        // One pass over the range, a chunk at a time: the overview asks for the whole recording.
        double low = 0.0;
        double high = 0.0;
        if (track && track->getScalarExtremes(from, to, &low, &high)) {
            const double value = largest ? high : low;
            return {{QStringLiteral("value"), value}, {QStringLiteral("found"), true}};
        }
    }
    return {{QStringLiteral("value"), 0}, {QStringLiteral("found"), false}};
}

QVariantMap Measurement::getMaxSampleValue(QString dev, int trackID, quint32 from, quint32 to)
{
    return sampleValueExtreme(dev, trackID, from, to, true);
}

QVariantMap Measurement::getMinSampleValue(QString dev, int trackID, quint32 from, quint32 to)
{
    return sampleValueExtreme(dev, trackID, from, to, false);
}

quint32 Measurement::getNumberOfSamplesQML(QString deviceSerial, quint32 trackID)
{
    return getNumberOfSamples(
        Helper::quint64FromHexString(deviceSerial), Track::TrackIDs(quint16(trackID)));
}

// --- Devices and track ids ---

bool Measurement::hasDeviceTrack(QString dev, int trackID)
{
    if (dev.isEmpty())
        return false;
    // Not a pure lookup: for a nonzero serial without a list, getTrackList makes one, enters it in
    // the map and emits trackIDsChanged.
    TrackList* list = getTrackList(Helper::quint64FromHexString(dev));
    return list && list->containsTrack(trackID);
}

// True for an empty list of ids, and stops at the first missing track.
bool Measurement::hasDeviceTracks(QString dev, QList<int> trackIDs)
{
    for (int trackID : qAsConst(trackIDs)) {
        if (!hasDeviceTrack(dev, trackID))
            return false;
    }
    return true;
}

// Hexadecimal without a prefix, the form in which the other queries take a serial: 255 becomes
// "ff". The order is ascending by number, not by text.
QStringList Measurement::getDeviceSerialsStringInMeasurement()
{
    QStringList serials;
    for (quint64 serial : getDeviceSerialsInMeasurement())
        serials.append(QString::number(serial, 16));
    return serials;
}

// Same order as getDeviceSerialsStringInMeasurement, so equal indexes belong together as long as
// the set of devices does not change between the two calls.
QStringList Measurement::getDeviceLabelsStringInMeasurement()
{
    QStringList labels;
    for (quint64 serial : getDeviceSerialsInMeasurement())
        labels.append(DeviceLookup::label(serial));
    return labels;
}

QStringList Measurement::getTrackIDsForDevice(QString device)
{
    QStringList ids;
    TrackList* list = getTrackList(Helper::quint64FromHexString(device));
    if (!list)
        return ids;
    // Track ids are written in decimal, unlike the hexadecimal serials.
    for (Track* track : list->getAllTracks())
        ids.append(QString::number(track->getTrackId()));
    return ids;
}

// Each id once, in the order first met: devices with tracks 1, 2 and 2, 5 give "1", "2", "5".
QStringList Measurement::getTrackIDsForMeasurement()
{
    QStringList ids;
    for (const QString& device : getDeviceSerialsStringInMeasurement()) {
        for (const QString& id : getTrackIDsForDevice(device)) {
            if (!ids.contains(id))
                ids.append(id);
        }
    }
    return ids;
}

// --- Annotations ---

Track* Measurement::annotationTrack(TrackList* list, quint16 trackId)
{
    // Asked before the lookup below, which creates the track and would make the answer always
    // false.
    const bool isNew = !list->containsTrack(trackId);
    Track* track = list->getTrackById(trackId, true);
    // The list's own save of a new track runs later on its thread; a measurement closed before
    // that would forget the annotation track, so the list is written now.
    if (isNew)
        list->saveToDisk();
    return track;
}

// Runs the work at once while the list is held for writing, so that an unload cannot retire it
// meanwhile. If no list can be held, the work is skipped and the caller is not told.
void Measurement::withWritableTrackList(quint64 key, const std::function<void(TrackList*)>& work)
{
    TrackList* list = beginWritingTrackList(key);
    if (!list)
        return;
    work(list);
    list->endWriting();
}

void Measurement::insertUserAnnotation(
    quint64 key, Track::TrackIDs trackId, quint32 sampleNumber, QVariantMap annotation)
{
    withWritableTrackList(key, [&](TrackList* list) {
        Track* track = annotationTrack(list, quint16(trackId));
        qCDebug(ovData) << "insert annotatiton called from " << sender();
        track->AddVariantMapSample(sampleNumber, annotation);
        track->saveToDisk();
    });
}

void Measurement::deleteUserAnnotation(quint64 key, Track::TrackIDs trackId, quint32 sampleNumber)
{
    withWritableTrackList(key, [&](TrackList* list) {
        // A device without this track gets an empty one here, which is then saved.
        Track* track = annotationTrack(list, quint16(trackId));
        track->removeSample(sampleNumber);
        track->saveToDisk();
    });
}

void Measurement::insertUserAnnotationQml(
    QString deviceSerial, quint16 trackId, quint32 sampleNumber, QVariantMap annotation)
{
    insertUserAnnotation(Helper::quint64FromHexString(deviceSerial), Track::TrackIDs(trackId),
        sampleNumber, annotation);
}

void Measurement::deleteUserAnnotationQml(
    QString deviceSerialString, quint16 trackId, quint32 sampleNumber)
{
    deleteUserAnnotation(
        Helper::quint64FromHexString(deviceSerialString), Track::TrackIDs(trackId), sampleNumber);
}

void Measurement::deleteAllUserAnnotations(QString deviceSerial, quint16 trackId)
{
    withWritableTrackList(Helper::quint64FromHexString(deviceSerial), [&](TrackList* list) {
        Track* track = annotationTrack(list, trackId);
        track->clearSamples();
        track->saveToDisk();
    });
}

QVariantList Measurement::getAnnotationsQml(QString deviceSerialString, quint16 trackId)
{
    QVariantList annotations;
    // Held for writing although it only reads, because annotationTrack may create and save the
    // track.
    withWritableTrackList(Helper::quint64FromHexString(deviceSerialString), [&](TrackList* list) {
        Track* track = annotationTrack(list, trackId);
        const VariantMapSamplePairs pairs = track->getVariantMapSamplePairs(0, Track::kAllSamples);
        for (int i = 0; i < pairs.first.size(); ++i) {
            QVariantMap annotation = pairs.second.at(i);
            // Added to a copy, so the stored annotation stays as it is. An entry of the same name
            // in the annotation is replaced in the result.
            annotation.insert(kSampleNumberKey, pairs.first.at(i));
            annotations.append(annotation);
        }
    });
    return annotations;
}

// --- Videos ---

QVariant Measurement::getVideoMappings()
{
    // Copied under the lock as plain QObject pointers; the caller gets a list that later additions
    // and removals do not change.
    QList<QObject*> mappings;
    {
        QMutexLocker locker(&fieldMutex);
        for (VideoMapping* mapping : qAsConst(videoMappings))
            mappings.append(mapping);
    }
    return QVariant::fromValue(mappings);
}

QObject* Measurement::getVideoMapping(int index)
{
    VideoMapping* mapping = nullptr;
    {
        QMutexLocker locker(&fieldMutex);
        if (index >= 0 && index < videoMappings.size())
            mapping = videoMappings.at(index);
    }
    if (mapping)
        DataContext::current().keepWithCpp(mapping);
    return mapping;
}

void Measurement::addVideoMapping(QUrl url)
{
    auto* mapping = new VideoMapping(this, getMeasurementID(), url);
    // A later change within the mapping saves the measurement, which holds it.
    connect(mapping, &VideoMapping::persistenChanged, this, &Storable::saveToDisk);
    {
        QMutexLocker locker(&fieldMutex);
        videoMappings.append(mapping);
    }
    // Emitted after the lock is released, since a receiver may call getVideoMappings, which takes
    // the same mutex.
    emit persistentChanged(this);
    emit videoMappingsChanged();
}

void Measurement::deleteVideoMapping(int index)
{
    VideoMapping* removed = nullptr;
    {
        QMutexLocker locker(&fieldMutex);
        // Later mappings move down by one: after index 1 is removed, the former index 2 answers to
        // 1. An index out of range removes nothing, yet both signals below still go out.
        if (index >= 0 && index < videoMappings.size())
            removed = videoMappings.takeAt(index);
    }
    // Deferred: a screen may still hold the object until it hears of the change.
    if (removed)
        removed->deleteLater();
    emit persistentChanged(this);
    emit videoMappingsChanged();
}

// --- Plotter settings ---

QVariantMap Measurement::getActivePlottersQml(QString deviceSerial)
{
    const QVariantMap plotters = getAttribute(kDevicePlottersKey, QVariantMap()).toMap();
    // Looked up by the serial's text as given, so "AB" and "ab" are different entries. A device
    // without settings gives an empty map.
    return plotters.value(deviceSerial).toMap();
}

void Measurement::setActivePlottersQml(QString deviceSerial, QVariantMap plotters)
{
    // The attribute is replaced as a whole, so the other devices' settings are read first and
    // written back. This device's earlier map is replaced, not merged.
    QVariantMap all = getAttribute(kDevicePlottersKey, QVariantMap()).toMap();
    all.insert(deviceSerial, plotters);
    setAttribute(kDevicePlottersKey, all);
    emit persistentChanged(this);
}
