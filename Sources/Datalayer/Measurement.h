#pragma once

#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/Storable.h"
#include "Datalayer/Track.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <functional>

class Exporter;
class Kit;
class KitModel;
class QThread;
class TrackList;
class VideoMapping;

// One recording session over several sensors: its identity (a 64-bit id, shown as lower-case
// hex), names, label, times and sampling rate, the flash addresses of each device's recording,
// the devices, uploads and kits that belong to it, its videos, a free attribute map and its
// coarse status. The record lies in the session's data folder as "<id>.bxm"; the measured data
// lies in the folder "<id>" beside it: one track list per device (a TrackList with its tracks
// and chunks) and the measurement's own copies of its kits.
//
// The measurement lives in the GUI thread. Its track lists live on "TrackThread" and are used
// directly from the GUI thread, the pool and the processors; the measurement's fields and its
// map of track lists sit behind a lock of their own (a leaf: nothing else is taken under it),
// so loads and unloads on the pool and lookups from processors may meet.
//
// Files: Measurement.cpp (record, fields), MeasurementTrackLists.cpp (track lists, devices,
// data loading), MeasurementKitCopies.cpp (kits and status), MeasurementQueries.cpp (what the
// screens read and annotate), MeasurementExport.cpp (exports and processing hooks).
class Measurement : public Storable, public MeasurementKits
{
    Q_OBJECT
    Q_PROPERTY(QString LabelText READ getLabel WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QDateTime StartTime READ getStartTime WRITE setStartTime NOTIFY startTimeChanged)
    Q_PROPERTY(QDateTime MaxTime READ getMaxTime)
    Q_PROPERTY(QDateTime StopTime READ getStopTime WRITE setStopTime NOTIFY stopTimeChanged)
    Q_PROPERTY(quint16 SamplingRate READ getSamplingRate NOTIFY samplingRateChanged)
    Q_PROPERTY(quint32 MinSample READ getMinSample)
    Q_PROPERTY(quint32 MaxSample READ getMaxSample)
    Q_PROPERTY(quint64 id READ getMeasurementID)
    Q_PROPERTY(QString MeasurementIdString READ getMeasurementIDString)
    Q_PROPERTY(int MeasurementType READ getMeasurementType WRITE setMeasurementType)
    Q_PROPERTY(int NumberOfKits READ getNumberOfKitsInMeasurement NOTIFY numberOfKitsChanged)
    Q_PROPERTY(QVariant videoMappings READ getVideoMappings NOTIFY videoMappingsChanged)
    Q_PROPERTY(QStringList MeasurementTrackIDs READ getTrackIDsForMeasurement NOTIFY trackIDsChanged)
    Q_PROPERTY(quint8 MeasurementStatus READ getStorableState NOTIFY measurementStatusChanged)
public:
    enum MeasurementState {
        STATE_WAITING_FOR_START = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4,
        STATE_EXPORTED = 5,
    };
    Q_ENUM(MeasurementState)

    // How many of the measurement's kits have reached a kit state.
    enum StateStatus { STATUS_COMPLETELY = 0, STATUS_PARTLY = 1, STATUS_NONE = 2 };
    Q_ENUM(StateStatus)

    // Stored in the record; only ever rises.
    enum MeasurementStatus {
        MEASUREMENT_PENDING = 0,
        MEASUREMENT_ACTIVE = 1,
        MEASUREMENT_FINISHED = 2,
    };
    Q_ENUM(MeasurementStatus)

    // Attribute keys of the running edition (the decimal text of the enumerator).
    enum RILKO_MeasurementAttributes {
        ATTR_RILKO_RUN_NUMBER = 0,
        ATTR_RILKO_RUN_DESCRIPTION = 1,
        ATTR_RILKO_RUN_START_TIME = 2,
        ATTR_RILKO_RUN_STOP_TIME = 3,
    };
    Q_ENUM(RILKO_MeasurementAttributes)

    // Attribute keys of the goniometry view; the same key texts as above, other editions.
    enum VESK_MeasurementAttributes { ATTR_VESK_SHIN_ANGLE_ZERO = 0, ATTR_VESK_FOOT_ANGLE_ZERO = 1 };
    Q_ENUM(VESK_MeasurementAttributes)

    // The parent is not used: a measurement is owned by the model or controller that holds it.
    Measurement(QObject* parent, quint64 measurementId);
    // Lets go of the track lists (unloaded, nothing saved), the kit copies and the videos.
    ~Measurement() override;

    // --- Stored object ---

    // The label as stored (possibly empty).
    QString displayName() const override;
    // The id text; the screens prefix their stored view states with it.
    Q_INVOKABLE QString generateFileName() override;
    quint8 getStorableState() const override;

    // --- Plain fields ---

    quint64 getMeasurementID() const { return StorableId; }
    QString getMeasurementIDString() const;
    // A change is announced and saved.
    void setLabel(QString label);
    // "-" while the label is empty.
    QString getLabel() const;
    // These three are stored with the next save.
    void setUserName(QString name);
    void setAppName(QString name);
    void setSetupName(QString name);
    // "Default" while the user name is empty.
    QString getUserName() const;
    QString getAppName() const;
    QString getSetupName() const;
    void setStartTime(QDateTime time);
    void setStopTime(QDateTime time);
    Q_INVOKABLE QDateTime getStartTime() const;
    QDateTime getStopTime() const;
    QString getStartTimeFileName() const;
    void setSamplingRate(quint16 rate);
    // The rate a live stream announces: stored and shown at once, but the record is left to the
    // stream's next save, which writes it on the stream's own saving thread.
    void setStreamedSamplingRate(quint16 rate);
    // 64 for the activity-monitoring type, else the stored rate; never 0 (a stored 0 answers 1).
    // The football type's devices record at rates of their own (the tags' motion at up to
    // 100 Hz, the radio at 20 Hz): its rate is that of its players' tags (what the replay bar
    // spans), else the stored rate, else the radio's 20 Hz.
    quint16 getSamplingRate() const;
    // The base frequency a device's recording announced (its header), kept in the record under
    // the attribute "DeviceSamplingRates"; a change is announced, and written by the record's next
    // save. 0 is not kept.
    void setDeviceSamplingRate(quint64 deviceSerial, quint16 rate);
    // The rate that times the samples kept under key (a device serial or a kit id). In the
    // football type: the rate the device announced; for a kit, that of the first of its tags
    // that announced one; otherwise getSamplingRate(). Other types: getSamplingRate().
    quint16 getSamplingRateOf(quint64 key) const;
    // The same for the screens, the key in hex; an empty or unparsable key answers
    // getSamplingRate().
    Q_INVOKABLE int getSamplingRateQml(QString key) const;
    // The edition number that made the measurement.
    void setMeasurementType(int type);
    // The version of the file the record was read from; the current version for a measurement
    // that was never read.
    quint64 getSerializationVersion() const;
    void debugOut();

    // --- Track lists (one per device serial; serial 0 never has one) ---

    // The device's list, made through the factory when there is none: a device that has a list
    // file gets that file read first (tracks described, no samples), so nothing added to the
    // new list can drop the recorded tracks when the list is saved.
    TrackList* getTrackList(quint64 deviceSerial);
    // The device's list with a write hold taken on it (TrackList::beginWriting); the caller
    // ends it with endWriting(). While held, unloads leave the list alone. Null for serial 0.
    TrackList* beginWritingTrackList(quint64 deviceSerial);
    // The device's list or null; never makes one.
    TrackList* getTrackListConst(quint64 deviceSerial);
    // The device's list when there is one, with a write hold taken on it in the same step (a
    // reader that must not see its tracks unloaded, such as an export); the caller ends the
    // hold with endWriting(). Never makes a list.
    TrackList* holdTrackList(quint64 deviceSerial);
    // A new track of that id with the sampling mode, entered into the device's list (replacing
    // a track of that id) and saved.
    Track* AddTrackFromID(quint64 deviceSerial, Track::TrackIDs trackId, quint8 configIndex);
    // The device's track of that id, never made; null when there is none.
    Track* getDeviceTrack(quint64 deviceSerial, Track::TrackIDs trackId);
    quint32 getNumberOfSamples(quint64 deviceSerial, Track::TrackIDs trackId);
    // Saves the device's list and every track of it, under the list's lock. True when all of it
    // is on the disk (also when the device has no list, or a list without tracks: nothing to
    // save); false when a save failed.
    bool saveSingleTrackList(quint64 deviceSerial);
    // saveSingleTrackList of every device; true when every one of them is on the disk.
    bool saveAllTrackLists();
    // The save of a measurement that a live stream fills, callable from any thread: the
    // samples that came since the last such save (Track::saveNewSamples of every track), each
    // list that has tracks, and the record. A list being unloaded is left to its unload, which
    // saves it. True when everything the measurement holds is on the disk. The save after the
    // stream's end (streamEnds) closes each track's open chunk, so that what was streamed reads
    // back as an upload of the same length does.
    bool saveStreamedSamples(bool streamEnds = false);
    // Saves what is unsaved of the device's list and tracks, then lets every chunk of its
    // tracks go (the release registry frees them when idle). The list stays. Answers whether
    // the saves went through.
    bool releaseSingleTrackList(quint64 deviceSerial);
    bool releaseAllTrackLists();
    void sanitizeSingleTrackList(quint64 deviceSerial);
    // Saves and releases the device's list, then unloads it and lets it go. While a writer
    // holds the list it stays (saved and released) and the answer is false.
    bool unloadAllDataForDevice(quint64 deviceSerial);
    // Marks the device not uploaded, unloads its data and removes its folder (the list file in
    // the measurement folder stays; the device's next list starts over and replaces it).
    void clearDataForDevice(quint64 deviceSerial);
    // Deletes what clearDataForDevice moved aside into tempFolder and a deletion cut short (a
    // crash, a kill) left there: folders "removing-<id>-<serial>-<time>", never a link, never
    // one this program is still deleting, nothing else of the folder. Blocks on the disk: for
    // the pool. Answers how many were removed.
    static int removeFoldersLeftAside(const QString& tempFolder);
    void moveChildrenToThread(QThread* thread);

    // --- Devices ---

    // Always saves.
    void addDeviceToMeasurement(quint64 deviceSerial);
    // Ascending.
    QList<quint64> getDeviceSerialsInMeasurement() const;
    // Saves and announces deviceUploaded once per device.
    void addUploadedDevice(quint64 deviceSerial);
    // The two halves of addUploadedDevice for a save on another thread: marks the device (from
    // any thread; true when it was not marked yet), then, on the measurement's own thread once
    // the record is saved, tells the lists and announces deviceUploaded.
    bool markDeviceUploaded(quint64 deviceSerial);
    void announceDeviceUploaded(quint64 deviceSerial);
    bool isDeviceUploaded(quint64 deviceSerial) override;
    void setDeviceNotUploaded(quint64 deviceSerial);
    // Forgets uploads whose track list file is gone; saved with the next save.
    void checkForDeletedMeasurements();
    // The three address setters are stored with the next save.
    void setStartAddress(quint64 deviceSerial, quint32 address);
    void setStopAddress(quint64 deviceSerial, quint32 address);
    void setLastUploadAddress(quint64 deviceSerial, quint32 address);
    // 0 for a device without one.
    quint32 getStartAddress(quint64 deviceSerial) const;
    quint32 getStopAddress(quint64 deviceSerial) const;
    // Whether the upload of the device reached its stop address.
    bool uploadFromDeviceComplete(quint64 deviceSerial);
    // One text per device when recording starts; stored with the next save.
    void addBtIdentificationToMeasurement(QString identification);
    // Joined by ";".
    QString getBtIdentificationsInMeasurement() const;

    // --- Kits and status ---

    // Copies the kit into the measurement's folder as the selected edition's kit class and
    // saves the copy; null when the measurement holds the kit already or the edition has no
    // kit class. The measurement record itself is saved by the caller.
    Kit* copyKitToMeasurement(Kit* kit) override;
    // The kit copy of that id; null (with a critical line) when there is none.
    Kit* getKit(quint64 kitId);
    // The measurement's own list: the in-measurement kit model shows this very list.
    QList<Storable*>* getKitList() override;
    // Ascending.
    QList<quint64> getKitIDsInMeasurement() override;
    int getNumberOfKitsInMeasurement() const;
    // "0" for a measurement without kits.
    Q_INVOKABLE QString getFirstKitIdInMeasurementString();
    void setKitInMeasurementModel(KitModel* model) override;
    KitModel* getKitInMeasurementModel() const;
    // Whether every, some or none of the kits has reached a kit state of the edition's kit
    // class; none for a measurement without kits.
    StateStatus isInKitState(int state);
    Q_INVOKABLE int isInKitStateQML(int state);
    // Raises the status from the kit states (pending until a kit reached the edition's running
    // state, active until one reached its stopped state, then finished); it never falls. Saves
    // when it rose.
    bool updateMeasurementStatus();

    // Parses raw bytes of a sensor's live stream into a track list (local track i = the list's
    // i-th track); a firmware revision of 0 is looked up from the device record. The live-stream
    // parser lives in the communication layer, which sets this at start; null until then.
    using LiveStreamReplay = void (*)(quint64 serial, quint64 measurementId,
        quint64 firmwareRevision, TrackList* list, const QByteArray& bytes);
    static void setLiveStreamReplay(LiveStreamReplay replay);

    quint64 deviceTrackSampleCount(quint64 serial, int trackID) override;

    // --- Queries of the screens (device arguments are serials or other 64-bit keys in hex;
    // text that does not parse is 0, which names nothing) ---

    // Smallest and largest sample number over the tracks of every list (trackID 0), or over
    // the tracks of that id; 0xFFFFFFFF and 0 without any.
    Q_INVOKABLE quint32 getMinSample(quint16 trackID = 0);
    Q_INVOKABLE quint32 getMaxSample(quint16 trackID = 0);
    // The start time plus the largest sample number in whole seconds.
    QDateTime getMaxTime();
    // The value at the sample (the nearest lower one), by default at the track's last sample;
    // 0 or an empty list without track. Only the chunk that holds the sample is loaded.
    Q_INVOKABLE double getScalarSampleQML(
        QString dev, quint16 trackID, quint32 sampleNumber = Track::kAllSamples);
    Q_INVOKABLE QList<double> getVectorSampleQML(
        QString dev, quint16 trackID, quint32 sampleNumber = Track::kAllSamples);
    // {"value", "found"}: the largest (smallest) scalar value of the range, or 0 and false.
    Q_INVOKABLE QVariantMap getMaxSampleValue(QString dev, int trackID, quint32 from, quint32 to);
    Q_INVOKABLE QVariantMap getMinSampleValue(QString dev, int trackID, quint32 from, quint32 to);
    Q_INVOKABLE quint32 getNumberOfSamplesQML(QString deviceSerial, quint32 trackID);
    Q_INVOKABLE bool hasDeviceTrack(QString dev, int trackID);
    // True for an empty list.
    Q_INVOKABLE bool hasDeviceTracks(QString dev, QList<int> trackIDs);
    Q_INVOKABLE QStringList getDeviceSerialsStringInMeasurement();
    // Decimal track ids of the device, ascending.
    Q_INVOKABLE QStringList getTrackIDsForDevice(QString device);
    // The ids of every device of the measurement, each once, in order of first appearance.
    Q_INVOKABLE QStringList getTrackIDsForMeasurement();
    // The local time of a sample: relative counts from the epoch, else from the start time.
    // With a key (hex, see getSamplingRateQml) the sample is one of the tracks kept under it.
    Q_INVOKABLE QDateTime getSampleDateTime(
        qint32 sampleNumber, bool relative = false, QString key = QString());
    // First and last sample number of a calendar day of the recording.
    QList<quint32> getMinMaxSampleNumbersForDay(QDateTime day);

    Q_INVOKABLE QVariant getVideoMappings();
    // Null outside the list; the object stays the measurement's (never the QML engine's).
    Q_INVOKABLE QObject* getVideoMapping(int index);

    // Plotter settings per device under the attribute "DevicePlotters".
    Q_INVOKABLE QVariantMap getActivePlottersQml(QString deviceSerial);
    Q_INVOKABLE void setActivePlottersQml(QString deviceSerial, QVariantMap plotters);

    // User annotations: variant-map samples of a track kept under a 64-bit key (a device
    // serial, the measurement id or a kit id). Each change saves the track at once.
    Q_INVOKABLE void insertUserAnnotationQml(
        QString deviceSerial, quint16 trackId, quint32 sampleNumber, QVariantMap annotation);
    // In sample order, each map with its "sampleNumber".
    Q_INVOKABLE QVariantList getAnnotationsQml(QString deviceSerialString, quint16 trackId);
    Q_INVOKABLE void deleteUserAnnotationQml(
        QString deviceSerialString, quint16 trackId, quint32 sampleNumber);
    void insertUserAnnotation(
        quint64 key, Track::TrackIDs trackId, quint32 sampleNumber, QVariantMap annotation);
    void deleteUserAnnotation(quint64 key, Track::TrackIDs trackId, quint32 sampleNumber);

    // --- Export and processing hooks ---

    // The exporter of the edition that recorded the measurement, a child of it; null when the
    // export code has none for the type.
    Exporter* createExporter();
    // A device's recording header has been parsed completely.
    void emitComplete();
    // A processor has finished with the measurement.
    void emitSignalProcessingComplete();

public slots:
    int getMeasurementType() const;
    // Sets the attribute and always saves.
    void setAttribute(QString key, QVariant value);
    bool eraseFromDisk() override;

    // A list read from the measurement folder enters the map under its serial. A list held
    // for that serial is replaced when it holds no tracks; a held list with tracks is the one
    // uploads and processors write into, so it stays and the list read is let go.
    void setDeviceTrackList(TrackList* list);
    // Reads every track list of the measurement folder (metadata only) once; later calls only
    // announce loadedMeasurementDataFromDisk again. The lists are in the map when the
    // announcement is made, on whatever thread the load ran.
    void loadMeasurementDataFromDisk();
    void parallelLoadMeasurementDataFromDisk();
    void unloadAllData();
    void parallelUnloadAllData();

    // Marks the kit as a copy inside this measurement, stores it in the measurement folder and
    // puts it first in the kit list; a change of the kit saves the measurement too.
    void addKit(Kit* kit);
    // Takes the kit out of the measurement. Its file stays, and so does the object (a processor
    // or screen may hold it) until the kits are read again or the measurement goes.
    void removeKit(QString kitIdString);
    // Reads the kit copies of every kit id from the measurement folder into the kit list.
    bool loadKitsForMeasurement() override;

    // Appends a video and saves.
    void addVideoMapping(QUrl url);
    // Takes the video at index out (and releases it); saves and announces the change also for
    // an index outside the list.
    void deleteVideoMapping(int index);
    void deleteAllUserAnnotations(QString deviceSerial, quint16 trackId);
    // The display labels of the devices, in the order of getDeviceSerialsStringInMeasurement.
    QStringList getDeviceLabelsStringInMeasurement();

    // Starts one export per device (or kit) of the edition's exporter and answers at once; the
    // progress "Done Exporting measurement" follows the last report, or comes at once when
    // nothing is exported. Without devices, every device that has a track list; without
    // tracks, every track.
    void Export();
    void Export(QSet<quint64> devsToExport);
    void Export(QSet<quint64> devsToExport, QSet<int> tracksToExport);
    void countExportsDone(Measurement* measurement, quint64 deviceSerial);
    // The folder that holds the files of the last export (the one folder all the files it wrote
    // lie below), as a local path; empty when it wrote none (yet).
    Q_INVOKABLE QString lastExportFolder() const;
    // A file of an export could not be written: the export ends reported as failed.
    void noteExportFailure(Measurement* measurement, quint64 deviceSerial, QString reason);
    // Replays a log of the bytes received from the first anchor of the radio place selected in
    // the measurement's football kit model into that anchor's tracks, which are cleared first;
    // the chunk separators of the communication logs are taken out. False (nothing changed)
    // without such a model, place, anchor or replay; a log that cannot be read leaves the
    // tracks cleared.
    bool testParseCommLog(QString logFile);

signals:
    void deviceUploaded(quint64 deviceSerial, Measurement* measurement);
    void loadedMeasurementFromDisk(Measurement* loadedMeasurement);
    void loadedMeasurementDataFromDisk(Measurement* measurement);
    void allExportsDone(Measurement* measurement);
    void measurementTrackListComplete(Measurement* measurement);
    void signalProcessingComplete(Measurement* measurement);
    void labelChanged(QString label);
    void startTimeChanged(QDateTime startTime);
    void stopTimeChanged(QDateTime stopTime);
    void samplingRateChanged();
    void videoMappingsChanged();
    void trackIDsChanged();
    void measurementStatusChanged();
    void numberOfKitsChanged();
    void kitInMeasurementDeleted();

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    QString StorageShortName() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    // unloadAllDataForDevice; without keepData a list that can be unloaded is not saved first
    // (its files are about to go).
    bool unloadDataForDevice(quint64 deviceSerial, bool keepData);
    // Deletes (deferred) every kit object the measurement owns or lists; the ids stay.
    void releaseKits();
    struct Record;
    Record currentRecord() const;
    bool readRecord(QDataStream& stream, Record& record);
    void assignRecord(Record& record);
    void takeVideoMappings(QList<VideoMapping*> mappings);
    QList<quint64> kitIDsSnapshot() const;
    QList<quint64> kitDeviceSerialsSnapshot(quint64 kitId) const;
    // The rate the kit's tags announced, 0 when none did (or the key is no kit of this one).
    quint16 kitSamplingRate(quint64 kitId) const;
    // The football type's rate of devices and kits; 0 when the key announced none.
    quint16 announcedSamplingRate(quint64 key) const;
    // Stores the value under the field lock; false when it equals the stored one.
    template <typename T> bool storeIfChanged(T& field, const T& value);
    // The folder of the measurement's data: the data folder and the id text.
    QString measurementFolder() const;
    // Relays the list's changes as trackIDsChanged (once per list).
    void relayTrackListChanges(TrackList* list);
    QList<quint64> trackListSerials() const;
    // Under the device list's modify lock: saves the list, then perTrack for each track. A
    // device without list logs " Failed to <failure> tracklist ..." and answers true; otherwise
    // true when the list (if it has tracks) was saved and perTrack answered true for every track.
    bool withLockedTrackList(quint64 deviceSerial, const QString& failure, const QString& action,
        const std::function<bool(Track*)>& perTrack);
    // The same with allTracks called once with every track of the list.
    bool withLockedTrackList(quint64 deviceSerial, const QString& failure, const QString& action,
        const std::function<bool(const QList<Track*>&)>& allTracks);
    // Every track of every held list (trackID 0), or each list's track of that id.
    void forEachRangeTrack(
        quint16 trackID, bool logMissing, const std::function<void(Track*)>& visit);
    // The track of a device text, never made, with its list made as getTrackList does; null
    // without track.
    Track* queriedTrack(const QString& dev, int trackID);
    // The annotation track of a key in a list the caller holds, made when missing.
    Track* annotationTrack(TrackList* list, quint16 trackId);
    // Runs work with the key's list held for writing; nothing for key 0.
    void withWritableTrackList(quint64 key, const std::function<void(TrackList*)>& work);
    // Lists of the map, taken out of it; each is saved and retired (see TrackList).
    void retireAllTrackLists(bool discard);
    QVariantMap sampleValueExtreme(const QString& dev, int trackID, quint32 from, quint32 to,
        bool largest);
    // The per-edition parts of Export; each sets the number of reports it expects.
    void exportFootball();
    void exportRunning();
    void exportActivityMonitoring(const QDateTime& exportDateTime);
    void exportGeneral(QSet<quint64> devsToExport, const QSet<int>& tracksToExport);
    // Connects a new exporter's reports to the count.
    Exporter* startExporter();
    void finishExport();

    mutable QMutex fieldMutex; // guards the fields below and DeviceTrackMap; under it only a
                              // track list's TrackAddMutex is ever taken
    // The device serials of each kit copy, noted when the copy joins: the rates of kits are
    // asked for from other threads, which must not walk the kit list the screens change.
    // Kept while the copies are released and read again.
    QHash<quint64, QList<quint64>> kitMembers;
    QSet<quint64> devicesInMeasurement;
    QSet<quint64> devicesUploaded;
    QSet<quint64> kitsInMeasurement;
    QStringList btIdentificationsInMeasurement;
    QList<Storable*> kitsList; // GUI thread only
    quint64 SerializationVersion;
    KitModel* kitInMeasurementModel = nullptr;
    QMap<quint64, quint32> StartAddress;
    QMap<quint64, quint32> StopAddress;
    QMap<quint64, quint32> LastUploadAddresses;
    QList<VideoMapping*> videoMappings;
    QString UserName;
    QString AppName;
    QString SetupName;
    QString Label;
    QDateTime StartTime;
    QDateTime StopTime;
    quint16 SamplingRate = 0;
    quint8 measurementStatus = MEASUREMENT_PENDING;
    qint32 MeasurementType = 0;
    QMap<quint64, TrackList*> DeviceTrackMap;
    // Devices whose data was cleared: their next list starts over instead of reading the
    // stale list file (which names track files that are gone).
    QSet<quint64> devicesStartingOver;
    qint32 numberOfExportsScheduled = 0;
    qint32 numberOfExportsDone = 0;
    QStringList exportFailures; // of the export under way
    QStringList exportFolders; // the folders of the files the export under way wrote
    std::atomic<bool> dataIsLoaded {false};
};
