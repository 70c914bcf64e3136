// Processor: the track operations every processing step uses.
#include "Processor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackFactory.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"

#include <QFile>

namespace {

bool isTrackId(quint64 id)
{
    return id > 0 && id <= 0xFFFF;
}

} // namespace

Processor::TrackListHold Processor::holdTrackList(quint64 DeviceSerial)
{
    Measurement* measurement = getInputMeasurement();
    TrackList* list = measurement ? measurement->beginWritingTrackList(DeviceSerial) : nullptr;
    if (!list)
        return {};
    return TrackListHold(list, [](TrackList* held) { held->endWriting(); });
}

Track* Processor::findTrack(quint64 DeviceSerial, Track::TrackIDs trackId)
{
    Measurement* measurement = getInputMeasurement();
    if (!measurement || !isTrackId(quint64(trackId)))
        return nullptr;
    TrackList* list = measurement->getTrackListConst(DeviceSerial);
    return list ? list->getTrackById(quint16(trackId), false) : nullptr;
}

Track* Processor::createTrack(
    quint64 DeviceSerial, Track::TrackIDs trackId, EmptyRecord emptyRecord)
{
    Measurement* measurement = getInputMeasurement();
    if (!measurement || !isTrackId(quint64(trackId)))
        return nullptr;
    TrackList* list = measurement->getTrackList(DeviceSerial);
    if (!list)
        return nullptr;
    // Put in place of an older track of the id: a step always starts from an empty output.
    Track* track = TrackFactory::constructTrackFromID(trackId);
    if (emptyRecord == EmptyRecord::Saved)
        return list->AddTrack(track, true);
    track->setMeasurementId(list->getMeasurementId());
    track->setDeviceSerial(list->getDeviceSerial());
    if (list->containsTrack(int(trackId)) || QFile::exists(track->recordFilePath()))
        return list->AddTrack(track, true);
    list->AddTrack(track, false);
    // The list names the new track at once, as after any other add.
    list->requestSave();
    return track;
}

QMap<quint64, Track*> Processor::collectTracks(const QList<quint64>& ids,
    const std::function<Track*(Track::TrackIDs)>& get, const QString& processorName, bool input,
    bool* ok)
{
    QMap<quint64, Track*> tracks;
    bool all = true;
    for (quint64 id : ids) {
        Track* track = get(Track::TrackIDs(id));
        if (!track) {
            const QString line = QStringLiteral(" Track id: %1 not found for processor: %2, aborting.")
                                     .arg(id)
                                     .arg(processorName);
            // Not every recording carries every track: a step without its inputs is no fault,
            // an output that cannot be made is.
            if (input)
                qCInfo(ovDsp).noquote() << line;
            else
                qCWarning(ovDsp).noquote() << line;
            all = false;
            break;
        }
        qCDebug(ovDsp).noquote() << QStringLiteral(" %1 id: %2 %3 in processor: %4")
                                        .arg(input ? QStringLiteral("Inut Track") : QStringLiteral("Track"))
                                        .arg(id)
                                        .arg(input ? QStringLiteral("found") : QStringLiteral("added"))
                                        .arg(processorName);
        tracks.insert(id, track);
    }
    if (ok)
        *ok = all;
    return tracks;
}

QMap<quint64, Track*> Processor::addOutputTracks(
    quint64 DeviceSerial, QList<quint64> outputTracks, QString ProcessorName, bool* ok)
{
    return collectTracks(outputTracks,
        [this, DeviceSerial](Track::TrackIDs id) { return createTrack(DeviceSerial, id); },
        ProcessorName, false, ok);
}

QMap<quint64, Track*> Processor::checkInputTracks(
    quint64 DeviceSerial, QList<quint64> inputTracks, QString ProcessorName, bool* ok)
{
    return collectTracks(inputTracks,
        [this, DeviceSerial](Track::TrackIDs id) { return findTrack(DeviceSerial, id); },
        ProcessorName, true, ok);
}

void Processor::requestSourceData(
    quint64 DeviceSerial, QList<quint64> inputTracks, quint32 startSample, quint32 endSample)
{
    for (quint64 id : qAsConst(inputTracks)) {
        if (Track* track = findTrack(DeviceSerial, Track::TrackIDs(id)))
            track->requestData(startSample, endSample);
    }
}

void Processor::releaseSourceData(
    quint64 DeviceSerial, QList<quint64> inputTracks, quint32 startSample, quint32 endSample)
{
    for (quint64 id : qAsConst(inputTracks)) {
        if (Track* track = findTrack(DeviceSerial, Track::TrackIDs(id)))
            track->releaseData(startSample, endSample);
    }
}

void Processor::requestData(QList<Track*> sourceTracks, quint32 minSample, quint32 maxSample)
{
    for (Track* track : qAsConst(sourceTracks)) {
        if (track)
            track->requestData(minSample, maxSample);
    }
}

void Processor::releaseData(QList<Track*> sourceTracks, quint32 minSample, quint32 maxSample)
{
    for (Track* track : qAsConst(sourceTracks)) {
        if (track)
            track->releaseData(minSample, maxSample);
    }
}

void Processor::saveAndReleaseResultData(QMap<quint64, Track*> tracksToSave)
{
    for (Track* track : qAsConst(tracksToSave)) {
        if (track)
            track->saveAndReleaseData();
    }
}

void Processor::clearResultData(QMap<quint64, Track*> tracksToClear)
{
    for (Track* track : qAsConst(tracksToClear)) {
        if (track)
            track->clearSamples();
    }
}

void Processor::saveTrack(quint64 DeviceSerial, Track::TrackIDs trackId)
{
    if (Track* track = findTrack(DeviceSerial, trackId))
        track->saveToDisk();
}

void Processor::releaseTrack(quint64 DeviceSerial, Track::TrackIDs trackId)
{
    if (Track* track = findTrack(DeviceSerial, trackId))
        track->releaseData(0, Track::kAllSamples);
}

void Processor::saveAndReleaseTrack(quint64 DeviceSerial, Track::TrackIDs trackId)
{
    if (Track* track = findTrack(DeviceSerial, trackId))
        track->saveAndReleaseData();
}

QPair<quint32, quint32> Processor::getMinMaxSample(QList<Track*> sourceTracks)
{
    QPair<quint32, quint32> range {Track::kAllSamples, 0};
    for (Track* track : qAsConst(sourceTracks)) {
        if (!track)
            continue;
        range.first = qMin(range.first, track->getMinSampleNumber());
        range.second = qMax(range.second, track->getMaxSampleNumber());
    }
    return range;
}

double Processor::TrackAverage(Track* TrackToProcess, quint8 cutInFront, quint8 cutAtEnd)
{
    Q_UNUSED(TrackToProcess)
    Q_UNUSED(cutInFront)
    Q_UNUSED(cutAtEnd)
    return 0.0;
}
