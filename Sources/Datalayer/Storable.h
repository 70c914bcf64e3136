#pragma once

#include "Datalayer/RecordStream.h"

#include <QDataStream>
#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

class QSaveFile;
class QTimer;

// Base of every object the system keeps on disk. Each object has one record file of its own,
// written as a data stream whose first field is the serialization version; a subclass streams
// its own fields and names its folder, file name and file ending, the base does the rest: atomic
// saves, loading of its own file, of a named file and of every file of its class in a folder
// (also on the global thread pool), erasing, a recursive modify lock and a JSON summary.
//
// A subclass provides displayName, generateFileName, storagePath, entityName, fileEnding,
// saveToStream and tryLoadFromStream, plus a signal "loaded<Class>FromDisk(<Class>*)".
class Storable : public QObject
{
    Q_OBJECT
public:
    enum LoadModes {
        MetaDataOnly = 0, // the record's descriptive fields
        AllData = 1, // everything
    };
    Q_ENUM(LoadModes)

    explicit Storable(QObject* parent = nullptr);
    ~Storable() override;

    // Virtual operations, in this order on purpose: subclasses of other subsystems rely on it.
    virtual bool loadSelfFromDisk();
    virtual QString displayName() const = 0;
    virtual bool isLoaded();
    virtual QJsonObject generateJSON();
    virtual QString generateFileName() = 0;
    virtual quint8 getStorableState() const;

public slots:
    // Saves now, or 1000 ms after the last request of a burst when the debounced save is on.
    virtual bool saveToDisk();
    // Removes the record file, nothing else; takes no lock.
    virtual bool eraseFromDisk();
    bool saveToDiskImmediate();

public:
    quint64 getId() const { return StorableId; }
    void setLoadMode(LoadModes mode) { loadMode = mode; }
    LoadModes getLoadMode() const { return LoadModes(loadMode.load()); }

    // Attributes are guarded by a lock of their own, so screens and pool jobs may read them while
    // the record is saved. setAttribute neither signals nor saves.
    Q_INVOKABLE void setAttribute(QString Key, QVariant Value);
    Q_INVOKABLE QVariant getAttribute(QString Key, QVariant DefaultValue);
    QVariantMap getAttributeMap() const;

    QDateTime getLastModification() const;

    // The recursive modify lock. Taken for the whole of a save or a load; other subsystems take
    // it around reading or changing an object's content from another thread. It is the last lock
    // in the lock order (docs/ARCHITECTURE.md): hold no other lock of the data layer after it.
    void lock();
    void unlock();

    // Path of this object's record file.
    QString recordFilePath();

    // A record erased from the disk is never written again, by anyone: work kept for later (a
    // retry, a debounced save, an object a screen or a queue still holds) that saves it
    // afterwards has its save refused, and so has every save of a record bound to a session
    // (bindToSession) while another session is selected: it would land in a folder it does not
    // belong to. A refused save writes nothing, answers false and is logged, not told to the
    // user as a failed save; the work that asked for it tells what it drops.
    // Empty when the record may be written now, otherwise why not.
    QString writeRefusal();
    bool isErased();
    // For a record kept in owner's folder (a measurement's track list): bound to owner's
    // session, and refused like an erased record when owner was erased.
    void keepWith(Storable& owner);

    // Cloud staging. The names are (meta file, archive): outgoing directly in the session's
    // outgoing cloud folder, incoming in the class's sub-folder of the incoming one.
    QPair<QString, QString> getOutSyncFileNames();
    QPair<QString, QString> getInSyncFileNames();
    // Packs the object's data folder and record file into the outgoing archive and writes its
    // JSON summary as the outgoing meta file. Takes no lock of the object. Answers true only
    // when both were written; on failure no meta file is left to announce a missing archive,
    // and `why` (when given) gets the reason.
    bool stageForCloudSync(QString* why = nullptr);

    bool loadManualFromDisk(QString filename);
    // Loads on the global thread pool and answers at once; the object hands itself to the
    // calling thread when the read succeeds. The caller keeps the object alive until it is
    // announced; the read lets go of the object's lock before the announcement and touches the
    // object no more, so a receiver may delete it (a subclass whose loadFileFromDisk holds
    // locks of its own around the base's keeps them until it returns).
    bool loadManualFromDiskParallel(QString filename);

    // Loads every file of the class in storagePath() into new objects, oldest file first, and
    // emits scanFinished(). The scanner's own record is never read.
    void scanForFilesAndLoad();
    // The same on the global thread pool; every loaded object is moved to the calling thread
    // before its loaded signal is emitted. With deleteLater the scanner deletes itself after
    // scanFinished().
    void scanForFilesAndLoadParallel(bool deleteLater);

    // The same with the files spread over up to `tasks` pool threads at once, for a folder of
    // many records. The loaded objects are announced from those threads as they are read, in no
    // particular order; a receiver connected directly learns during the announcement where the
    // object's file stands among the scanned ones from scanPlace(). scanFinished() follows the
    // last announcement. The scanner is not locked: the loads read into new objects at the same
    // time, which the class's tryLoadFromStream must allow (it may read the scanner's load mode,
    // nothing else of it); an override of loadFileFromDisk is not used.
    void scanForFilesAndLoadSpread(int tasks, bool deleteLater);
    // A spread scan starts another task for each this many files, up to the tasks asked for.
    static constexpr int kSpreadFilesPerTask = 16;

    // Where a scanned file stands: ordered as the scan orders them, oldest first, equal times
    // by name.
    struct ScanPlace
    {
        qint64 modified = 0; // milliseconds since the epoch
        QByteArray name;
        bool operator<(const ScanPlace& other) const;
    };
    // During the announcement of an object that a spread scan read, on the announcing thread:
    // the place of its file; elsewhere an empty place.
    static ScanPlace scanPlace();

    // Hands storable to the thread recorded by a parallel scan or load, if any.
    void checkIfMoveToMainThread(Storable* storable);

    // Debounced saving; nothing in the system switches it on.
    void setUseLazySave(bool on) { useLazySave = on; }
    static constexpr int kLazySaveIntervalMs = 1000;

    // Most callers let the answer of a save go (a screen's edit, a device's or a kit's record):
    // a save that fails is therefore logged and told to the user (NotificationHub::sendError)
    // with what was not saved and why, once until a record is saved again (SaveFailureNotice),
    // from whatever thread saved. While an object of this class lives on a thread, the saves
    // that fail there are only logged at debug level: the work that holds it checks the answers
    // of its saves and tells the user its own way (a processing run, an upload's data, the live
    // stream's saves). Scopes nest.
    class FailureToldByCaller
    {
    public:
        FailureToldByCaller();
        ~FailureToldByCaller();
        FailureToldByCaller(const FailureToldByCaller&) = delete;
        FailureToldByCaller& operator=(const FailureToldByCaller&) = delete;
    };

    // Called with the path of every record and chunk file as its bytes are written and again as
    // it is put in place, on the thread that does it (whichever way the file is saved): tests
    // note with it which thread writes which file. nullptr: none; the program sets none.
    using FileWriteHook = void (*)(const QString& path);
    static void setFileWriteHook(FileWriteHook hook);
    static void noteFileWrite(const QString& path);

signals:
    void persistentChanged(Storable* storable);
    void volatileChanged(Storable* storable);
    void scanFinished();
    void startSaveTimer();
    void stopSaveTimer();

protected:
    virtual QString storagePath() = 0;
    virtual QString entityName() = 0;
    virtual QString fileEnding() = 0;
    // Sub-folder of the class in the cloud's incoming folder; empty for most classes.
    virtual QString StorageShortName();
    // Reads one record into this object (replaceOwnValues) or into a new object of the class.
    // Pattern: pick the target, give it this object's load mode, read into locals (readVersion
    // first, counts through RecordStream), finish with acceptLoaded(), then emit the loaded
    // signal and set *createdStorable. A damaged record thus never replaces good values.
    virtual bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
        = 0;
    // Writes the serialization version first (writeVersion), then the fields. Setting an error
    // status on the stream makes the save fail and leaves the previous file as it was.
    virtual void saveToStream(QDataStream& saveStream) = 0;
    virtual bool loadFileFromDisk(QString FileName, bool replaceOwnValues);

    // Common end of tryLoadFromStream. When the stream is good: assign() copies what was read
    // into the target, the target is marked loaded and handed to the recorded thread, and true
    // is answered. Otherwise nothing is assigned and a target made for this read is deleted.
    bool acceptLoaded(QDataStream& loadStream, Storable* target, bool targetIsNew,
        const std::function<void()>& assign);

    static void writeVersion(QDataStream& saveStream);

    // Binds the record to the session selected now, for the whole life of the object (see
    // writeRefusal). For classes whose objects are made from the session they belong to.
    void bindToSession();
    // The record's file went with a folder that held it: it is erased as eraseFromDisk erases it,
    // and a save running now ends first.
    void markErased();

    // The two halves of an immediate save outside a DeferredSync scope, for a subclass that must
    // wait for other files between them: the record written beside its file with its write-out
    // started (null when that failed), then put in place (flushed, renamed over the file) or
    // dropped, leaving the file as it was. Waits for the disk between the halves take the
    // record's write-out along, so that its own flush has little left to wait for. On failure
    // reason, if given, gets the system's reason.
    std::unique_ptr<QSaveFile> writeRecordBeside(QString* reason = nullptr);
    bool commitRecord(QSaveFile& file, QString* reason = nullptr);
    // The end of every save of the record at path: a failure is logged and told (see
    // FailureToldByCaller) with the reason, a success lets the next failure be told.
    void noteSaveOutcome(bool saved, const QString& path, const QString& reason);
    // The reason of the last save on this thread that failed since the last call (empty when
    // none did), for a record that tells of the failed saves of the files it names.
    static QString takeLastSaveFailure();

    // Removes what saves of this kind that were killed between their temporary file and its
    // rename left in folder: files "<name>.<ending>.XXXXXX" (the save file's temporary name
    // where the file system has no unnamed temporary files) untouched for
    // StaleTemporaries::kAgeS seconds, so that a save still running in another thread or program
    // keeps its file.
    static void removeStaleTemporaryFiles(const QString& folder, const QString& ending);

    // Loaded marks; a subclass that drops its data clears them.
    void setLoadedMarks(bool meta, bool allData);
    void setLastModification(const QDateTime& time);
    // As read from a record: a local time is made into a QDateTime when it is first asked for.
    void setLastModification(const RecordStream::StoredTime& time);
    // The attribute map as a whole, for the subclasses that store it.
    void replaceAttributeMap(const QVariantMap& map);
    // Reads, changes and writes back one attribute as one step under the attribute lock, so
    // that two threads changing parts of the same attribute never lose either's change.
    // `change` gets the value (invalid when absent) and answers whether it changed it; it runs
    // under that leaf lock and must take no lock nor emit. True when the attribute was written.
    bool updateAttribute(const QString& key, const std::function<bool(QVariant& value)>& change);

    std::atomic<int> loadMode {AllData};
    QRecursiveMutex ModifyMutex;
    std::atomic<bool> loadedMeta {false};
    std::atomic<bool> loadedAllData {false};
    QPointer<QThread> mainThread;
    quint64 StorableId = 0;
    bool useLazySave = false;
    QTimer* saveTimer = nullptr;

private:
    void markLoaded(LoadModes mode);
    // writeRefusal for a save that holds the modify lock: logged when refused.
    bool refusedWrite(const QString& path, QString* reason);
    // The decoding of a read record: its bytes, or null to decode the file at FileName through
    // a buffer (a large record). Touches nothing of this object after the decoding.
    bool decodeRecordFile(const QByteArray* bytes, const QString& FileName, bool replaceOwnValues);

    mutable QMutex m_fieldMutex; // leaf lock of AttributeMap and LastModification
    // Under ModifyMutex: the hold of a parallel load into this object, which acceptLoaded
    // lets go of before the object is announced.
    bool* m_loadHold = nullptr;
    QVariantMap AttributeMap;
    RecordStream::StoredTime LastModification;
    // Under m_fieldMutex: the record file erased (empty: none), and the session's base path the
    // record is bound to (empty: it follows the selected session).
    QString m_erasedPath;
    QString m_session;
};
