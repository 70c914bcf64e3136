// Measurement: its track lists, its devices and the loading of its data.

#include "Measurement.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/MeasurementJobs.h"
#include "Datalayer/TrackFactory.h"
#include "Datalayer/TrackList.h"
#include "FolderRemoval.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <functional>

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

// Folders clearDataForDevice moved aside whose deletion on the pool is still under way.
QMutex asideMutex;
QSet<QString> asideBeingRemoved;

QList<quint64> sorted(const QSet<quint64>& set)
{
    QList<quint64> values = set.values();
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace

// --- Track lists ---

void Measurement::relayTrackListChanges(TrackList* list)
{
    connect(list, &TrackList::trackListChanged, this, &Measurement::trackIDsChanged,
        Qt::UniqueConnection);
}

TrackList* Measurement::getTrackList(quint64 deviceSerial)
{
    if (deviceSerial == 0)
        return nullptr;
    bool startsOver = false;
    {
        QMutexLocker locker(&fieldMutex);
        if (TrackList* held = DeviceTrackMap.value(deviceSerial))
            return held;
        startsOver = devicesStartingOver.contains(deviceSerial);
    }
    TrackList* made = TrackFactory::constructTrackList(deviceSerial, StorableId);
    // Follows this measurement: of its session, and written by nobody once it is deleted.
    made->keepWith(*this);
    if (startsOver)
        made->setReplacesStoredList(true);
    else
        made->readStoredList();
    TrackList* list = nullptr;
    {
        QMutexLocker locker(&fieldMutex);
        list = DeviceTrackMap.value(deviceSerial);
        if (!list) {
            list = made;
            DeviceTrackMap.insert(deviceSerial, made);
            if (startsOver)
                devicesStartingOver.remove(deviceSerial);
        }
    }
    if (list != made) {
        // Another thread entered a list meanwhile; it is the one everybody uses.
        made->unloadData();
        made->deleteLater();
        return list;
    }
    qCDebug(ovData) << " Tracklist was not found in trackmap, created new tracklist ";
    relayTrackListChanges(list);
    emit trackIDsChanged();
    return list;
}

TrackList* Measurement::beginWritingTrackList(quint64 deviceSerial)
{
    // An unload takes a retired list out of the map together with its retirement, so the
    // second lookup finds a list that can be held.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TrackList* list = getTrackList(deviceSerial);
        if (!list)
            return nullptr;
        if (list->beginWriting())
            return list;
    }
    return nullptr;
}

TrackList* Measurement::getTrackListConst(quint64 deviceSerial)
{
    QMutexLocker locker(&fieldMutex);
    return DeviceTrackMap.value(deviceSerial);
}

TrackList* Measurement::holdTrackList(quint64 deviceSerial)
{
    // Under the map's lock: an unload takes a list out of the map in the same step as it
    // retires it, so the list found here is not retired, let alone deleted, before it is held.
    QMutexLocker locker(&fieldMutex);
    TrackList* list = DeviceTrackMap.value(deviceSerial);
    return list && list->beginWriting() ? list : nullptr;
}

void Measurement::setDeviceTrackList(TrackList* list)
{
    if (!list)
        return;
    const quint64 serial = list->getDeviceSerial();
    if (serial == 0 || list->getMeasurementId() == 0) {
        // A list file of no device names no tracks; it never enters the map.
        list->deleteLater();
        return;
    }
    bool stale = false;
    TrackList* held = nullptr;
    {
        QMutexLocker locker(&fieldMutex);
        held = DeviceTrackMap.value(serial);
        // The device's data starts over: the list file read is the old one.
        stale = devicesStartingOver.contains(serial);
    }
    if (held && held != list && (stale || held->numberOfTracks() > 0)) {
        // The held list is the one writers know; a second object for the same files would race
        // it over them. What the file holds and the held list lacks joins the held list.
        if (!stale)
            held->mergeFrom(list);
        qCDebug(ovData).noquote() << " measurement " + getMeasurementIDString()
                + " keeps its tracklist for device: " + hex(serial);
        list->unloadData();
        list->deleteLater();
        emit trackIDsChanged();
        return;
    }
    if (!held && stale) {
        list->unloadData();
        list->deleteLater();
        return;
    }
    TrackList* replaced = nullptr;
    {
        QMutexLocker locker(&fieldMutex);
        TrackList* current = DeviceTrackMap.value(serial);
        if (current != list)
            replaced = current;
        DeviceTrackMap.insert(serial, list);
    }
    if (replaced) {
        disconnect(replaced, nullptr, this, nullptr); // see retireAllTrackLists
        replaced->retireWhenIdle(true);
    }
    relayTrackListChanges(list);
    list->emitComplete();
    emit trackIDsChanged();
}

Track* Measurement::AddTrackFromID(quint64 deviceSerial, Track::TrackIDs trackId, quint8 configIndex)
{
    TrackList* list = beginWritingTrackList(deviceSerial);
    if (!list)
        return nullptr;
    Track* track = TrackFactory::constructTrackFromID(trackId);
    track->setConfigIndex(configIndex);
    list->AddTrack(track, true);
    list->endWriting();
    emit trackIDsChanged();
    return track;
}

Track* Measurement::getDeviceTrack(quint64 deviceSerial, Track::TrackIDs trackId)
{
    // The list's lookup logs a missing track.
    TrackList* list = getTrackList(deviceSerial);
    return list ? list->getTrackById(quint16(trackId), false) : nullptr;
}

quint32 Measurement::getNumberOfSamples(quint64 deviceSerial, Track::TrackIDs trackId)
{
    Track* track = getDeviceTrack(deviceSerial, trackId);
    return track ? quint32(track->getNumberOfSamples()) : 0;
}

quint64 Measurement::deviceTrackSampleCount(quint64 serial, int trackID)
{
    return getNumberOfSamples(serial, Track::TrackIDs(trackID));
}

QList<quint64> Measurement::trackListSerials() const
{
    QMutexLocker locker(&fieldMutex);
    return DeviceTrackMap.keys();
}

bool Measurement::withLockedTrackList(quint64 deviceSerial, const QString& failure,
    const QString& action, const std::function<bool(Track*)>& perTrack)
{
    return withLockedTrackList(deviceSerial, failure, action,
        std::function<bool(const QList<Track*>&)>([&perTrack](const QList<Track*>& tracks) {
            bool done = true;
            for (Track* track : tracks)
                done = perTrack(track) && done;
            return done;
        }));
}

bool Measurement::withLockedTrackList(quint64 deviceSerial, const QString& failure,
    const QString& action, const std::function<bool(const QList<Track*>&)>& allTracks)
{
    TrackList* list = getTrackList(deviceSerial);
    if (!list) {
        qCDebug(ovData).noquote() << " Failed to " + failure + " tracklist for measurement "
                + getMeasurementIDString() + " device: " + hex(deviceSerial);
        return true;
    }
    if (!action.isEmpty()) {
        qCDebug(ovData).noquote() << " measurement " + getMeasurementIDString() + QLatin1Char(' ')
                + action + " tracklist for device: " + hex(deviceSerial);
    }
    list->lock();
    // A list without tracks is not written (nothing to name); that is no failure.
    bool done = list->saveToDisk() || list->numberOfTracks() == 0;
    done = allTracks(list->getAllTracks()) && done;
    list->unlock();
    return done;
}

bool Measurement::saveSingleTrackList(quint64 deviceSerial)
{
    // Deleted, or of a session no longer selected: its lists are not written either.
    if (!writeRefusal().isEmpty())
        return false;
    return withLockedTrackList(deviceSerial, QStringLiteral("save"), QStringLiteral("saves"),
        std::function<bool(const QList<Track*>&)>(
            [this, deviceSerial](const QList<Track*>& tracks) {
                for (Track* track : tracks) {
                    qCDebug(ovData).noquote() << " measurement " + getMeasurementIDString()
                            + " saves for device: " + hex(deviceSerial) + "track  :"
                            + hex(track->getTrackId());
                }
                return Track::saveTogether(tracks);
            }));
}

bool Measurement::saveAllTrackLists()
{
    bool saved = true;
    for (quint64 serial : trackListSerials())
        saved = saveSingleTrackList(serial) && saved;
    return saved;
}

bool Measurement::saveStreamedSamples(bool streamEnds)
{
    // Nothing of a deleted measurement, or of one of another session, is written: its samples
    // would land in no folder of its own (see Storable::writeRefusal).
    if (!writeRefusal().isEmpty())
        return false;
    bool saved = true;
    for (quint64 serial : trackListSerials()) {
        // Held, not locked: the parser goes on adding meanwhile, and each track takes its own
        // lock only to take its new samples.
        TrackList* list = holdTrackList(serial);
        if (!list)
            continue;
        for (Track* track : list->getAllTracks())
            saved = track->saveNewSamples(streamEnds) && saved;
        saved = (list->numberOfTracks() == 0 || list->saveToDisk()) && saved;
        list->endWriting();
    }
    return saveToDisk() && saved;
}

bool Measurement::releaseSingleTrackList(quint64 deviceSerial)
{
    // A processor's output may still sit in a current chunk: it is saved before the chunks
    // are let go.
    return withLockedTrackList(deviceSerial, QStringLiteral("release"), QStringLiteral("releases"),
        [this, deviceSerial](Track* track) {
            qCDebug(ovData).noquote() << " measurement " + getMeasurementIDString()
                    + " releases track for device: " + hex(deviceSerial) + "track  :"
                    + hex(track->getTrackId());
            return track->saveAndReleaseData();
        });
}

bool Measurement::releaseAllTrackLists()
{
    bool saved = true;
    for (quint64 serial : trackListSerials())
        saved = releaseSingleTrackList(serial) && saved;
    return saved;
}

void Measurement::sanitizeSingleTrackList(quint64 deviceSerial)
{
    withLockedTrackList(deviceSerial, QStringLiteral("sanitizes"), QString(),
        [](Track* track) {
            track->sanitizeSamples();
            return true;
        });
}

bool Measurement::unloadAllDataForDevice(quint64 deviceSerial)
{
    return unloadDataForDevice(deviceSerial, true);
}

bool Measurement::unloadDataForDevice(quint64 deviceSerial, bool keepData)
{
    TrackList* list = getTrackListConst(deviceSerial);
    if (!list)
        return true;
    // Nothing the list or its tracks hold unsaved is lost by the unload.
    if (keepData)
        list->saveAll();
    bool retired = false;
    {
        // Retired and taken out of the map in one step: a writer either holds the list before
        // (and the unload leaves it) or finds it gone and gets a new one.
        QMutexLocker locker(&fieldMutex);
        if (DeviceTrackMap.value(deviceSerial) == list && list->retireIfIdle()) {
            DeviceTrackMap.remove(deviceSerial);
            retired = true;
        }
    }
    if (!retired) {
        if (!keepData)
            list->saveAll(); // kept, so kept as an unload keeps it
        qCWarning(ovData).noquote() << " measurement " + getMeasurementIDString()
                + " keeps the tracklist of device " + hex(deviceSerial)
                + ": a writer still holds it (saved and released, not unloaded)";
        return false;
    }
    disconnect(list, nullptr, this, nullptr); // see retireAllTrackLists
    list->unloadData();
    list->deleteLater();
    return true;
}

void Measurement::unloadAllData()
{
    for (quint64 serial : trackListSerials())
        unloadAllDataForDevice(serial);
    dataIsLoaded = false;
    DataContext::current().progressIO(tr("Finished"), 1);
}

void Measurement::retireAllTrackLists(bool discard)
{
    // Its exports stop at their next line; they and its loads and unloads have ended before a
    // list goes.
    MeasurementJobs::cancel(this);
    MeasurementJobs::waitFor(this);
    // Lists of a measurement that may not be written (deleted, another session) go unsaved.
    discard = discard || !writeRefusal().isEmpty();
    QMap<quint64, TrackList*> lists;
    {
        QMutexLocker locker(&fieldMutex);
        lists.swap(DeviceTrackMap);
    }
    // A list let go is no longer followed: cut its connection to this measurement here, before
    // its own thread may delete it. Otherwise a measurement being destroyed meanwhile would reach
    // into the list (to undo the connection) while that thread frees it.
    for (TrackList* list : qAsConst(lists)) {
        disconnect(list, nullptr, this, nullptr);
        list->retireWhenIdle(discard);
    }
}

void Measurement::parallelUnloadAllData()
{
    MeasurementJobs::start(this, [this] { unloadAllData(); });
}

void Measurement::loadMeasurementDataFromDisk()
{
    if (dataIsLoaded) {
        emit loadedMeasurementDataFromDisk(this);
        return;
    }
    TrackList* loader = TrackFactory::constructTrackList(0, getMeasurementID());
    loader->setLoadMode(MetaDataOnly);
    // Direct: each list is in the map before the next file is read, whatever thread loads.
    connect(loader, &TrackList::loadedTrackListFromDisk, this, &Measurement::setDeviceTrackList,
        Qt::DirectConnection);
    loader->scanForFilesAndLoad();
    delete loader;
    DataContext::current().progressIO(tr("Finished"), 1);
    // Marked before the announcement: a receiver may start an unload at once, which must not
    // find the mark set behind its back afterwards.
    dataIsLoaded = true;
    emit loadedMeasurementDataFromDisk(this);
}

void Measurement::parallelLoadMeasurementDataFromDisk()
{
    mainThread = QThread::currentThread();
    MeasurementJobs::start(this, [this] { loadMeasurementDataFromDisk(); });
}

void Measurement::clearDataForDevice(quint64 deviceSerial)
{
    setDeviceNotUploaded(deviceSerial);
    // Its files are deleted below: writing them first (a sync per track) is of no use.
    unloadDataForDevice(deviceSerial, false);
    {
        QMutexLocker locker(&fieldMutex);
        devicesStartingOver.insert(deviceSerial);
    }
    const QString folder = SessionPaths::dataPath() + getMeasurementIDString()
        + QLatin1Char('/') + hex(deviceSerial);
    if (ovData().isDebugEnabled())
        qCDebug(ovData).noquote() << "clearDataForDevice, about to delete: " + folder;
    if (!QFileInfo(folder).isDir())
        return;
    // Moved into the session's temporary folder at once (the same disk: a rename), so that the
    // device's next data starts in an empty folder, and deleted there on the pool: unlinking a
    // long recording's chunk files one by one kept the calling (GUI) thread from its events.
    const QString asideName = QStringLiteral("removing-") + getMeasurementIDString()
        + QLatin1Char('-') + hex(deviceSerial) + QLatin1Char('-')
        + QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString aside = SessionPaths::tempPath() + asideName;
    // Entered before the rename, so that a sweep of the folder never finds it unlisted.
    {
        QMutexLocker locker(&asideMutex);
        asideBeingRemoved.insert(asideName);
    }
    if (SessionPaths::assureDirectoryExists(SessionPaths::tempPath())
        && QDir().rename(folder, aside)) {
        QThreadPool::globalInstance()->start([aside, asideName] {
            FolderRemoval::removeTree(aside);
            QMutexLocker locker(&asideMutex);
            asideBeingRemoved.remove(asideName);
        });
        return;
    }
    {
        QMutexLocker locker(&asideMutex);
        asideBeingRemoved.remove(asideName);
    }
    if (!FolderRemoval::removeTree(folder) && ovData().isDebugEnabled())
        qCDebug(ovData).noquote() << " could not delete device dir: " + folder;
}

int Measurement::removeFoldersLeftAside(const QString& tempFolder)
{
    static const QRegularExpression asideName(
        QStringLiteral("^removing-[0-9a-f]+-[0-9a-f]+-[0-9]+$"));
    const QDir temp(tempFolder);
    int removed = 0;
    const QFileInfoList entries = temp.entryInfoList(
        {QStringLiteral("removing-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        // A link is not what was moved aside, and deleting through it would reach elsewhere.
        if (entry.isSymLink() || !asideName.match(entry.fileName()).hasMatch())
            continue;
        const QString path = temp.filePath(entry.fileName());
        {
            QMutexLocker locker(&asideMutex);
            if (asideBeingRemoved.contains(entry.fileName()))
                continue;
        }
        if (!QFileInfo::exists(path))
            continue; // its deletion ended since the listing
        if (FolderRemoval::removeTree(path)) {
            ++removed;
            qCInfo(ovData).noquote() << "Removed a device folder left aside: " + path;
        } else {
            qCWarning(ovData).noquote() << "Could not remove a device folder left aside: " + path;
        }
    }
    return removed;
}

// --- Devices ---

void Measurement::addDeviceToMeasurement(quint64 deviceSerial)
{
    {
        QMutexLocker locker(&fieldMutex);
        devicesInMeasurement.insert(deviceSerial);
    }
    emit persistentChanged(this);
}

QList<quint64> Measurement::getDeviceSerialsInMeasurement() const
{
    QMutexLocker locker(&fieldMutex);
    return sorted(devicesInMeasurement);
}

void Measurement::addUploadedDevice(quint64 deviceSerial)
{
    if (!markDeviceUploaded(deviceSerial))
        return;
    emit persistentChanged(this);
    emit deviceUploaded(deviceSerial, this);
}

bool Measurement::markDeviceUploaded(quint64 deviceSerial)
{
    QMutexLocker locker(&fieldMutex);
    if (devicesUploaded.contains(deviceSerial))
        return false;
    devicesUploaded.insert(deviceSerial);
    return true;
}

void Measurement::announceDeviceUploaded(quint64 deviceSerial)
{
    // Saved already: the lists show the change without another save.
    emit volatileChanged(this);
    emit deviceUploaded(deviceSerial, this);
}

bool Measurement::isDeviceUploaded(quint64 deviceSerial)
{
    QMutexLocker locker(&fieldMutex);
    return devicesUploaded.contains(deviceSerial);
}

void Measurement::setDeviceNotUploaded(quint64 deviceSerial)
{
    {
        QMutexLocker locker(&fieldMutex);
        if (!devicesUploaded.remove(deviceSerial))
            return;
    }
    emit persistentChanged(this);
}

void Measurement::checkForDeletedMeasurements()
{
    const QList<quint64> uploaded = [this] {
        QMutexLocker locker(&fieldMutex);
        return devicesUploaded.values();
    }();
    const QString id = getMeasurementIDString();
    for (quint64 serial : uploaded) {
        const QString listFile = SessionPaths::dataPath() + id + QLatin1Char('/') + id
            + QLatin1Char('_') + hex(serial) + QStringLiteral(".bxt");
        if (!QFileInfo::exists(listFile)) {
            QMutexLocker locker(&fieldMutex);
            devicesUploaded.remove(serial);
        }
    }
}

void Measurement::setStartAddress(quint64 deviceSerial, quint32 address)
{
    QMutexLocker locker(&fieldMutex);
    StartAddress.insert(deviceSerial, address);
}

void Measurement::setStopAddress(quint64 deviceSerial, quint32 address)
{
    QMutexLocker locker(&fieldMutex);
    StopAddress.insert(deviceSerial, address);
}

void Measurement::setLastUploadAddress(quint64 deviceSerial, quint32 address)
{
    QMutexLocker locker(&fieldMutex);
    LastUploadAddresses.insert(deviceSerial, address);
}

quint32 Measurement::getStartAddress(quint64 deviceSerial) const
{
    QMutexLocker locker(&fieldMutex);
    return StartAddress.value(deviceSerial, 0);
}

quint32 Measurement::getStopAddress(quint64 deviceSerial) const
{
    QMutexLocker locker(&fieldMutex);
    return StopAddress.value(deviceSerial, 0);
}

bool Measurement::uploadFromDeviceComplete(quint64 deviceSerial)
{
    QMutexLocker locker(&fieldMutex);
    const QString id = getMeasurementIDString();
    if (!LastUploadAddresses.contains(deviceSerial)) {
        locker.unlock();
        qCDebug(ovData).noquote() << " Measurement " + id + " incomplete for device: "
                + hex(deviceSerial) + ", no progress information found. ";
        return false;
    }
    const quint32 last = LastUploadAddresses.value(deviceSerial);
    const bool incomplete
        = StopAddress.contains(deviceSerial) && last < StopAddress.value(deviceSerial);
    locker.unlock();
    qCDebug(ovData).noquote() << " Measurement " + id
            + (incomplete ? " incomplete for device: " : " complete for device: ")
            + hex(deviceSerial) + ", last uploaded page: " + QString::number(last);
    return !incomplete;
}

void Measurement::addBtIdentificationToMeasurement(QString identification)
{
    QMutexLocker locker(&fieldMutex);
    btIdentificationsInMeasurement.append(identification);
}

QString Measurement::getBtIdentificationsInMeasurement() const
{
    QMutexLocker locker(&fieldMutex);
    return btIdentificationsInMeasurement.join(QLatin1Char(';'));
}
