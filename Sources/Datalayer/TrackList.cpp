#include "TrackList.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/TrackFactory.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <mutex>

namespace {

// Track list records of these versions and older: the stored version is not above them.
constexpr qint64 kVersionWithInlineTracks = 20170319; // the tracks stand inside the list
constexpr qint64 kVersionWithoutTrackNames = 20180530; // the device folder is scanned

// Smallest stream size of one inline track record: version, type, id, down-sampling, sign,
// width, configuration, scale and three empty strings.
constexpr qint64 kMinInlineTrackBytes = 8 + 1 + 4 + 2 + 1 + 1 + 1 + 8 + 3 * 4;

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

std::atomic<void (*)(TrackList*, TrackList::Moment)> g_momentHook {nullptr};

} // namespace

TrackList::TrackList(quint64 deviceSerial, quint64 measurementId)
    : Storable(nullptr)
    , deviceSerial(deviceSerial)
    , measurementId(measurementId)
{
    m_anchor->list = this;
    // Kept in its measurement's folder, of the session it was made in (see keepWith).
    bindToSession();
    DataContext::current().counted(DataContext::Counted::TrackList, true);
}

TrackList::~TrackList()
{
    {
        // From here on a hold asked for through the anchor finds nothing to hold.
        QMutexLocker locker(&m_anchor->mutex);
        m_anchor->list = nullptr;
    }
    qCDebug(ovData) << " In Tracklist destructor ";
    lock();
    qCDebug(ovData) << " In Tracklist destructor, tracklist locked. ";
    DataContext::current().counted(DataContext::Counted::TrackList, false);
    qCDebug(ovData) << "Tracklist destructor done";
    unlock();
}

// --- Identity and storage ---

QString TrackList::displayName() const
{
    return hex(measurementId) + QLatin1Char('_') + hex(deviceSerial);
}

QString TrackList::generateFileName()
{
    return Helper::SanitizeFileName(displayName());
}

QString TrackList::storagePath()
{
    // The measurement's folder, beside the device folders that hold the track files.
    return SessionPaths::dataPath() + hex(measurementId);
}

QString TrackList::deviceFolder() const
{
    return SessionPaths::dataPath() + hex(measurementId) + QLatin1Char('/') + hex(deviceSerial);
}

QString TrackList::entityName()
{
    return QStringLiteral("Tracklist");
}

QString TrackList::fileEnding()
{
    return QStringLiteral("bxt");
}

// --- Adding tracks ---

Track* TrackList::AddTrack(Track* trackToAdd, bool autosave)
{
    if (!trackToAdd)
        return nullptr;
    giveIds(trackToAdd);
    trackToAdd->keepWith(*this);
    Track* replaced = nullptr;
    {
        QMutexLocker locker(&TrackAddMutex);
        const quint16 id = quint16(trackToAdd->getTrackId());
        Track* held = TrackMap.value(id);
        if (held == trackToAdd)
            qCDebug(ovData) << " adding a track that already exists in Tracklist";
        else
            replaced = held;
        TrackMap.insert(id, trackToAdd);
        TrackOrder.removeAll(id);
        TrackOrder.append(id);
    }
    reachMoment(Moment::TrackPublished);
    if (replaced) {
        // A parser or processor may still hold the replaced track: what it wrote is saved, and
        // the track goes when the list's last writer ends (at once when none holds the list),
        // on its own thread; trackListChanged below tells the holders to look the id up again.
        replaced->saveAndReleaseData();
        QMutexLocker locker(&TrackAddMutex);
        if (writers > 0)
            replacedTracks.append(replaced);
        else
            replaced->deleteLater();
    }
    afterAdd(trackToAdd, autosave);
    return trackToAdd;
}

void TrackList::giveIds(Track* track) const
{
    track->setMeasurementId(measurementId);
    track->setDeviceSerial(deviceSerial);
}

Track* TrackList::addIfAbsent(Track* track, bool autosave)
{
    giveIds(track);
    track->keepWith(*this);
    {
        QMutexLocker locker(&TrackAddMutex);
        const quint16 id = quint16(track->getTrackId());
        if (Track* held = TrackMap.value(id)) {
            locker.unlock();
            if (held != track)
                delete track;
            return held;
        }
        TrackMap.insert(id, track);
        TrackOrder.removeAll(id);
        TrackOrder.append(id);
    }
    reachMoment(Moment::TrackPublished);
    afterAdd(track, autosave);
    return track;
}

void TrackList::afterAdd(Track* track, bool autosave)
{
    if (autosave) {
        track->saveToDisk();
        requestSave();
    }
    emit trackListChanged(deviceSerial);
}

Track* TrackList::AddTrack(
    quint16 trackID, quint16 downSampling, quint8 trackWidth, quint8 configIndex)
{
    // A track's layout is set before the track is published: a parser that holds a track reads
    // its widths and scale without a lock, sample after sample. A known track announced again
    // with the layout it has (the set-up's tracks confirmed by the stream's header, a header
    // sent again) is therefore left as it is. Only a layout that changes is written to a known
    // track (the same object, which callers keep), under the chunk-list lock, which the track
    // thread's save of its record holds.
    const auto announce = [=](Track* announced) {
        Track::ChunkListLocker locker(announced, Q_FUNC_INFO);
        if (announced->hasLayout(trackWidth, configIndex, downSampling))
            return;
        announced->setTrackWidth(trackWidth);
        announced->setConfigIndex(configIndex);
        announced->setDownSamplingFactor(downSampling);
    };
    Track* track = findTrack(trackID);
    bool added = false;
    if (!track) {
        Track* made = TrackFactory::constructTrackFromID(Track::TrackIDs(trackID));
        announce(made);
        track = addIfAbsent(made, false);
        added = track == made;
    }
    if (!added)
        announce(track);
    if (added) {
        QPointer<Track> announced(track);
        QMetaObject::invokeMethod(
            this,
            [this, announced, trackID] {
                // Not once the list is unloaded: the track's samples are gone by then, and its
                // record on the disk must stay as the unload left it.
                lock();
                bool current = false;
                {
                    QMutexLocker locker(&TrackAddMutex);
                    current = !retired && announced && TrackMap.value(trackID) == announced;
                }
                if (current)
                    announced->saveAnnouncedRecord();
                unlock();
            },
            Qt::QueuedConnection);
        requestSave();
    }
    return track;
}

// --- Lookups ---

Track* TrackList::findTrack(quint16 trackId) const
{
    QMutexLocker locker(&TrackAddMutex);
    return TrackMap.value(trackId);
}

Track* TrackList::getTrackById(quint16 TrackId, bool autoCreate)
{
    if (Track* track = findTrack(TrackId))
        return track;
    if (autoCreate)
        return addIfAbsent(TrackFactory::constructTrackFromID(Track::TrackIDs(TrackId)), true);
    if (ovData().isDebugEnabled()) {
        qCDebug(ovData).noquote() << " Warning, Track: " + hex(TrackId) + QLatin1Char(' ')
                + Track::LabelFromId(Track::TrackIDs(TrackId)) + "  not found, returning NULL.";
    }
    return nullptr;
}

bool TrackList::containsTrack(int trackID)
{
    QMutexLocker locker(&TrackAddMutex);
    return TrackMap.contains(quint16(trackID));
}

quint16 TrackList::getTrackIdByIndex(quint8 index)
{
    QMutexLocker locker(&TrackAddMutex);
    if (index < TrackOrder.size())
        return TrackOrder.at(index);
    locker.unlock();
    qCDebug(ovData) << "TrackList was asked for non existing index: " << index;
    return 0;
}

Track* TrackList::getTrackByIndex(quint8 index)
{
    QMutexLocker locker(&TrackAddMutex);
    return index < TrackOrder.size() ? TrackMap.value(TrackOrder.at(index)) : nullptr;
}

quint16 TrackList::numberOfTracks()
{
    QMutexLocker locker(&TrackAddMutex);
    return quint16(TrackMap.size());
}

QList<Track*> TrackList::getAllTracks()
{
    QMutexLocker locker(&TrackAddMutex);
    return TrackMap.values();
}

bool TrackList::highestSampleNumber(quint32* number)
{
    bool any = false;
    quint32 highest = 0;
    // Each track asked outside the list's lock, which is a leaf.
    for (Track* track : getAllTracks()) {
        quint32 last = 0;
        if (!track->highestSampleNumber(&last))
            continue;
        highest = any ? std::max(highest, last) : last;
        any = true;
    }
    if (any && number)
        *number = highest;
    return any;
}

// --- Saving, unloading ---

bool TrackList::saveToDisk()
{
    // Checked and written under the modify lock: an unload that empties the list in between
    // would otherwise leave a file that names no tracks, and the device's data would be lost
    // from the measurement.
    lock();
    bool saved = false;
    if (numberOfTracks() == 0) {
        qCDebug(ovData).noquote() << " not saving tracklist without tracks: " + displayName();
    } else if (!readFromFile && !replacesStoredList && QFileInfo::exists(recordFilePath())) {
        // A list made before (or without) reading the stored one knows only some of the
        // device's tracks: writing it would drop the others from the measurement.
        qCWarning(ovData).noquote()
            << "Tracklist " + displayName() + " was not read from its file; not replacing it";
    } else {
        saved = Storable::saveToDisk();
        // The file now holds this list: later saves of it replace what it wrote itself.
        if (saved)
            readFromFile = true;
    }
    unlock();
    return saved;
}

bool TrackList::saveAll()
{
    lock();
    // A list of a deleted measurement, or of another session: its tracks are not written either.
    if (!writeRefusal().isEmpty()) {
        unlock();
        return false;
    }
    bool saved = numberOfTracks() == 0 || saveToDisk();
    for (Track* track : getAllTracks()) {
        if (!track->saveAndReleaseData())
            saved = false;
    }
    unlock();
    return saved;
}

bool TrackList::saveWithTracks()
{
    lock();
    if (!writeRefusal().isEmpty()) {
        unlock();
        return false;
    }
    bool saved = numberOfTracks() == 0 || saveToDisk();
    saved = Track::saveTogether(getAllTracks()) && saved;
    unlock();
    return saved;
}

// --- Writers and retirement ---

// The writer count is taken at every page a parser writes, beside other threads' brief looks at
// the list: such a look is waited for on the processor (see takenWithinSpin).
QMutex& TrackList::lockedForWriters() const
{
    if (!TrackAddMutex.try_lock() && !takenWithinSpin(TrackAddMutex))
        TrackAddMutex.lock();
    return TrackAddMutex;
}

bool TrackList::beginWriting()
{
    std::lock_guard<QMutex> locker(lockedForWriters(), std::adopt_lock);
    if (retired)
        return false;
    ++writers;
    return true;
}

void TrackList::endWriting()
{
    bool retireNowFlag = false;
    bool discard = false;
    QList<Track*> replaced;
    {
        std::lock_guard<QMutex> locker(lockedForWriters(), std::adopt_lock);
        if (writers > 0)
            --writers;
        if (writers == 0)
            replaced.swap(replacedTracks);
        if (writers == 0 && retireWhenWritersEnd) {
            retireWhenWritersEnd = false;
            retireNowFlag = true;
            discard = discardWhenRetired;
        }
    }
    for (Track* track : qAsConst(replaced))
        track->deleteLater();
    if (retireNowFlag)
        retireNow(discard);
}

int TrackList::writerCount() const
{
    QMutexLocker locker(&TrackAddMutex);
    return writers;
}

TrackList::WriteHold::WriteHold(TrackList* list)
    : m_list(list && list->beginWriting() ? list : nullptr)
{
}

TrackList::WriteHold::WriteHold(const std::shared_ptr<Anchor>& anchor)
    : m_list(nullptr)
{
    if (!anchor)
        return;
    // Looked up and held in one step under the anchor's lock: the list cannot be deleted in
    // between (its destructor clears the anchor under the same lock first).
    QMutexLocker locker(&anchor->mutex);
    if (anchor->list && anchor->list->beginWriting())
        m_list = anchor->list;
}

TrackList::WriteHold::~WriteHold()
{
    if (m_list)
        m_list->endWriting();
}

bool TrackList::retireIfIdle()
{
    QMutexLocker locker(&TrackAddMutex);
    if (writers > 0)
        return false;
    retired = true;
    return true;
}

void TrackList::retireWhenIdle(bool discard)
{
    // Discarded with its measurement's folder: whoever still holds it or its tracks (a save
    // queued to a track's thread) writes nothing back.
    if (discard) {
        markErased();
        for (Track* track : getAllTracks())
            track->keepWith(*this);
    }
    {
        QMutexLocker locker(&TrackAddMutex);
        retired = true;
        if (writers > 0) {
            // The last writer retires it.
            retireWhenWritersEnd = true;
            discardWhenRetired = discard;
            return;
        }
    }
    retireNow(discard);
}

void TrackList::retireNow(bool discard)
{
    if (!discard)
        saveAll();
    unloadData();
    deleteLater();
}

bool TrackList::saveAllTracksToDisk()
{
    bool saved = true;
    for (Track* track : getAllTracks())
        saved = track->saveAndReleaseData() && saved;
    return saved;
}

void TrackList::unloadData()
{
    lock();
    unloadDataNoLock();
    unlock();
}

void TrackList::unloadDataNoLock()
{
    QMap<quint16, Track*> tracks;
    {
        // Out of the map first, so that no lookup hands out a track that is about to go.
        QMutexLocker locker(&TrackAddMutex);
        tracks.swap(TrackMap);
        TrackOrder.clear();
    }
    for (Track* track : qAsConst(tracks)) {
        track->releaseData(0, Track::kAllSamples);
        track->discardChunks();
        track->deleteLater();
    }
}

void TrackList::setMomentHook(void (*hook)(TrackList*, Moment))
{
    g_momentHook = hook;
}

void TrackList::reachMoment(Moment moment)
{
    if (void (*hook)(TrackList*, Moment) = g_momentHook.load())
        hook(this, moment);
}

void TrackList::emitComplete()
{
    emit complete(this);
}

void TrackList::requestSave()
{
    if (QThread::currentThread() == thread()) {
        saveToDisk();
        return;
    }
    // A parser announces its tracks one by one, each asking for a save: one save queued onto
    // the list's thread answers every request made before it runs. The mark is cleared before
    // that save reads the list, so a request made after the clearing queues a save of its own.
    if (!saveQueued.exchange(true))
        QMetaObject::invokeMethod(
            this,
            [this] {
                saveQueued = false;
                saveToDisk();
            },
            Qt::QueuedConnection);
}

bool TrackList::readStoredList()
{
    const QString path = recordFilePath();
    if (!QFileInfo::exists(path))
        return true;
    const quint64 serial = deviceSerial;
    const quint64 measurement = measurementId;
    setLoadMode(MetaDataOnly);
    if (!loadManualFromDisk(path))
        return false;
    if (deviceSerial != serial || measurementId != measurement) {
        // The file names another device or measurement: it is not this list's.
        qCWarning(ovData).noquote() << "Tracklist file " + path + " belongs to " + displayName();
        unloadData();
        deviceSerial = serial;
        measurementId = measurement;
        readFromFile = false;
        return false;
    }
    return true;
}

void TrackList::mergeFrom(TrackList* other)
{
    if (!other || other == this)
        return;
    QSet<quint16> held;
    {
        QMutexLocker locker(&TrackAddMutex);
        for (auto it = TrackMap.cbegin(); it != TrackMap.cend(); ++it)
            held.insert(it.key());
    }
    QList<Track*> joining;
    {
        QMutexLocker locker(&other->TrackAddMutex);
        for (auto it = other->TrackMap.begin(); it != other->TrackMap.end();) {
            if (held.contains(it.key())) {
                ++it;
                continue;
            }
            joining.append(it.value());
            other->TrackOrder.removeAll(it.key());
            it = other->TrackMap.erase(it);
        }
    }
    for (Track* track : qAsConst(joining))
        addIfAbsent(track, false);
    readFromFile = true;
}

void TrackList::saveToStream(QDataStream& saveStream)
{
    writeVersion(saveStream);
    saveStream << qint64(deviceSerial) << qint64(measurementId);
    QMap<qint64, QString> files;
    const QList<Track*> tracks = getAllTracks();
    reachMoment(Moment::SaveReadTracks);
    for (Track* track : tracks) {
        // A track a recording header announced and this program does not know holds nothing it
        // can read back, and a list naming its id is refused whole when it is read: it is not
        // entered, so that the device's other tracks stay in the measurement.
        if (!Track::isKnownTrackId(track->getTrackId()))
            continue;
        files.insert(qint64(track->getTrackId()), track->generateFileName() + QStringLiteral(".bxst"));
    }
    qCDebug(ovData) << " wrote tracklist to stream, number of tracks: " << files.size();
    saveStream << files;
}

// --- Reading ---

void TrackList::scanForMeasurementDataOnDisk()
{
    Track* scanner = TrackFactory::constructTrackFromID(Track::Unknown);
    scanner->setMeasurementId(measurementId);
    scanner->setDeviceSerial(deviceSerial);
    scanner->setLoadMode(getLoadMode());
    connect(
        scanner, &Track::loadedTrackFromDisk, this,
        [this](Track* track, bool autosave) {
            // A track the list holds already (an inline track of the oldest lists, written as
            // a file of its own while it was read) is not read twice.
            if (containsTrack(int(track->getTrackId())))
                delete track;
            else
                AddTrack(track, autosave);
        },
        Qt::DirectConnection);
    scanner->scanForFilesAndLoad();
    delete scanner;
}

bool TrackList::readInlineTracks(
    QDataStream& stream, quint64 serial, quint64 measurement, QList<Track*>& ordered)
{
    // A map of track id to track record, then the order list.
    QMap<quint16, Track*> tracks;
    auto dropAll = [&tracks] { qDeleteAll(tracks); };
    quint32 count = 0;
    if (!RecordStream::readCount(stream, count, 2 + kMinInlineTrackBytes))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        quint16 id = 0;
        stream >> id;
        if (stream.status() == QDataStream::Ok && !Track::isKnownTrackId(id))
            RecordStream::fail(
                stream, QStringLiteral("track list holds an unknown track id %1").arg(id));
        if (stream.status() != QDataStream::Ok) {
            dropAll();
            return false;
        }
        // The ids are given before the read: these records do not carry them, and the track
        // scans its chunk folder and writes itself as a track file in the current form.
        Track* track = TrackFactory::constructTrackFromID(Track::TrackIDs(id));
        track->setMeasurementId(measurement);
        track->setDeviceSerial(serial);
        track->setLoadMode(MetaDataOnly);
        stream >> *track;
        if (stream.status() != QDataStream::Ok) {
            delete track;
            dropAll();
            return false;
        }
        delete tracks.value(quint16(track->getTrackId()));
        tracks.insert(quint16(track->getTrackId()), track);
    }
    QList<quint16> order;
    if (!RecordStream::readList(stream, order)) {
        dropAll();
        return false;
    }
    // The stored order first; tracks the order does not name follow by id.
    for (quint16 id : qAsConst(order)) {
        if (Track* track = tracks.take(id))
            ordered.append(track);
    }
    ordered.append(tracks.values());
    return true;
}

void TrackList::readTrackFiles(const QMap<qint64, QString>& files)
{
    const QString folder = deviceFolder();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // Ids were checked when the record was read.
        Track* track = TrackFactory::constructTrackFromID(Track::TrackIDs(quint16(it.key())));
        track->setMeasurementId(measurementId);
        track->setDeviceSerial(deviceSerial);
        track->setLoadMode(MetaDataOnly);
        // Only a file of the device's own folder: the name comes from the file.
        const QString name = QFileInfo(it.value()).fileName();
        if (!name.isEmpty())
            track->loadManualFromDisk(folder + QLatin1Char('/') + name);
        // An unreadable track is entered all the same, with the catalogue's description.
        AddTrack(track, false);
    }
}

bool TrackList::readRecord(QDataStream& stream)
{
    QElapsedTimer timer;
    timer.start();
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return false;
    qint64 serial = 0;
    qint64 measurement = 0;
    stream >> serial >> measurement;
    if (stream.status() != QDataStream::Ok)
        return false;
    // A list of no device or no measurement names no tracks.
    if (serial == 0 || measurement == 0) {
        deviceSerial = quint64(serial);
        measurementId = quint64(measurement);
        return true;
    }

    QMap<qint64, QString> files;
    if (version > kVersionWithoutTrackNames && !RecordStream::readMap(stream, files))
        return false;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!Track::isKnownTrackId(it.key())) {
            RecordStream::fail(stream,
                QStringLiteral("track list names an unknown track id %1").arg(it.key()));
            return false;
        }
    }

    // The oldest lists hold their tracks inline. They are read in both load modes: the list is
    // rewritten below, and a track left out there would be lost from the device.
    QList<Track*> inlineTracks;
    if (version <= kVersionWithInlineTracks
        && !readInlineTracks(stream, quint64(serial), quint64(measurement), inlineTracks))
        return false;

    deviceSerial = quint64(serial);
    measurementId = quint64(measurement);
    // Saves killed before their rename left these behind.
    removeStaleTemporaryFiles(deviceFolder(), QStringLiteral("bxst"));
    if (getLoadMode() == AllData)
        unloadDataNoLock();
    for (Track* track : qAsConst(inlineTracks))
        AddTrack(track, false);
    if (version <= kVersionWithoutTrackNames)
        scanForMeasurementDataOnDisk();
    else
        readTrackFiles(files);

    if (ovData().isDebugEnabled()) {
        if (getLoadMode() == AllData) {
            qCDebug(ovData).noquote() << " loaded tracklist from stream: " + displayName()
                    + ", number of tracks: " + QString::number(numberOfTracks())
                    + "load time: " + QString::number(timer.elapsed());
        } else {
            qCDebug(ovData).noquote() << " loaded tracklist from stream: " + displayName()
                    + ", metaData only." + "load time: " + QString::number(timer.elapsed());
        }
    }
    // From here on the list may replace its file.
    readFromFile = true;
    // Written again at once in the current form, with the names of its track files.
    if (version <= kVersionWithoutTrackNames)
        saveToDisk();
    return true;
}

bool TrackList::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    TrackList* target = replaceOwnValues ? this : TrackFactory::constructTrackList(0, 0);
    if (!replaceOwnValues)
        target->setLoadMode(getLoadMode());
    if (!target->readRecord(loadStream) && loadStream.status() == QDataStream::Ok)
        RecordStream::fail(loadStream, QStringLiteral("track list record unreadable"));
    if (!acceptLoaded(loadStream, target, !replaceOwnValues, [] {}))
        return false;
    emit loadedTrackListFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}
