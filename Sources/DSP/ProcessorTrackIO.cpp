// Processor: the track operations every processing step uses.
#include "Processor.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackFactory.h"
#include "Datalayer/TrackList.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"

#include <QFile>

#include <algorithm>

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
    adoptOutput(track);
    {
        QMutexLocker locker(&saveFailureMutex);
        listsWithNewOutputs.insert(list->getDeviceSerial());
    }
    track->setMeasurementId(list->getMeasurementId());
    track->setDeviceSerial(list->getDeviceSerial());
    const bool saveNow = emptyRecord == EmptyRecord::Saved || list->containsTrack(int(trackId))
        || QFile::exists(track->recordFilePath());
    list->AddTrack(track, false);
    // The empty record that stops an older one from naming the chunk files the new track will
    // write over: a run that could not write it has its output on the disk only by chance.
    if (saveNow && !track->saveToDisk())
        failedSave(track);
    // The list names the new track at once, as after any other add.
    list->requestSave();
    return track;
}

// --- Saving the run's outputs ---

void Processor::adoptOutput(Track* track)
{
    if (!track)
        return;
    QMutexLocker locker(&saveFailureMutex);
    // Outputs deleted since (replaced by a later step's) leave no empty guards behind.
    runOutputs.erase(std::remove_if(runOutputs.begin(), runOutputs.end(),
                         [](const QPointer<Track>& output) { return output.isNull(); }),
        runOutputs.end());
    runOutputs.append(track);
}

bool Processor::isOutputOfRun(const Track* track) const
{
    QMutexLocker locker(&saveFailureMutex);
    for (const QPointer<Track>& output : runOutputs) {
        if (output.data() == track)
            return true;
    }
    return false;
}

bool Processor::saveOutput(Track* track)
{
    return !track || track->saveAndReleaseData() || failedSave(track);
}

bool Processor::failedSave(Track* track)
{
    const QString name = track->displayName();
    noteFailedSave(tr("%1 of device %2")
                       .arg(track->getLabel().isEmpty() ? QString::number(track->getTrackId(), 16)
                                                        : track->getLabel())
                       .arg(track->getDeviceSerial(), 0, 16));
    if (isOutputOfRun(track)) {
        qCWarning(ovDsp).noquote()
            << "Output " + name + " could not be saved; its samples are discarded";
        discardOutput(track);
    } else {
        qCWarning(ovDsp).noquote()
            << "Track " + name + " could not be saved; its files stay as they were";
    }
    return false;
}

void Processor::discardOutput(Track* track)
{
    // The chunk files that did reach the disk go with the samples: a record naming them would
    // read as the whole output. The empty record is small and the chunk files' room is free
    // again; when even it cannot be written, the record goes, and the list's entry of the
    // id then reads as an empty track too. The record is removed, not erased: the track stays
    // in its list, and a later run writes it again.
    track->clearSamples();
    if (!track->saveToDisk() && QFile::exists(track->recordFilePath())
        && !QFile::remove(track->recordFilePath())) {
        qCCritical(ovDsp).noquote() << "Output " + track->displayName()
                + " could not be emptied on the disk: " + track->recordFilePath();
    }
}

bool Processor::saveOutputLists()
{
    QSet<quint64> serials;
    {
        QMutexLocker locker(&saveFailureMutex);
        serials.swap(listsWithNewOutputs);
    }
    Measurement* measurement = getInputMeasurement();
    bool saved = true;
    for (quint64 serial : qAsConst(serials)) {
        TrackList* list = measurement ? measurement->getTrackListConst(serial) : nullptr;
        if (list && !list->saveToDisk()) {
            noteFailedSave(tr("the track list of device %1").arg(serial, 0, 16));
            saved = false;
        }
    }
    return saved;
}

void Processor::noteFailedSave(const QString& what)
{
    QMutexLocker locker(&saveFailureMutex);
    if (saveFailed.exchange(true))
        return;
    firstFailedSave = what;
}

void Processor::takeFailedSave(const Processor& helper)
{
    if (helper.hasFailedSave())
        noteFailedSave(helper.failedSaveWhat());
}

QString Processor::failedSaveWhat() const
{
    QMutexLocker locker(&saveFailureMutex);
    return firstFailedSave;
}

QString Processor::failedSaveText() const
{
    if (!hasFailedSave())
        return QString();
    return tr("Processing failed: %1 could not be saved (is the disk full?)").arg(failedSaveWhat());
}

void Processor::reportFailedSave() const
{
    if (hasFailedSave())
        NotificationHub::instance()->sendProgressProcess(failedSaveText(), -1);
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

bool Processor::saveAndReleaseResultData(QMap<quint64, Track*> tracksToSave)
{
    bool saved = true;
    for (Track* track : qAsConst(tracksToSave))
        saved = saveOutput(track) && saved;
    return saved;
}

void Processor::clearResultData(QMap<quint64, Track*> tracksToClear)
{
    for (Track* track : qAsConst(tracksToClear)) {
        if (track)
            track->clearSamples();
    }
}

bool Processor::saveTrack(quint64 DeviceSerial, Track::TrackIDs trackId)
{
    Track* track = findTrack(DeviceSerial, trackId);
    return !track || track->saveToDisk() || failedSave(track);
}

void Processor::releaseTrack(quint64 DeviceSerial, Track::TrackIDs trackId)
{
    if (Track* track = findTrack(DeviceSerial, trackId))
        track->releaseData(0, Track::kAllSamples);
}

bool Processor::saveAndReleaseTrack(quint64 DeviceSerial, Track::TrackIDs trackId)
{
    return saveOutput(findTrack(DeviceSerial, trackId));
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
