#pragma once

#include "Datalayer/Storable.h"
#include "Datalayer/Track.h"

#include <QList>
#include <QMap>
#include <QMutex>

#include <memory>

class TrackFactory;

// The tracks of one device inside one measurement. A recording header announces the device's
// tracks one after the other; the order of the announcements is the list's order, and the
// sample parser maps bit i of a sample packet's track flags to the track at position i.
// Processors, exports and charts find tracks by id.
//
// The list's record names the track files of the device; the samples stay in the tracks' chunk
// files. Lists are made by OrvaniFactory (they live on "TrackThread") and are called directly
// from the GUI thread, the pool and the processors: the map and the order sit behind a lock
// that is held only while they are read or changed (a leaf: nothing else is taken under it).
class TrackList : public Storable
{
    Q_OBJECT
public:
    ~TrackList() override;

    QString displayName() const override;
    QString generateFileName() override;

    // The track of that id; without it, autoCreate makes one through the factory, enters it
    // and saves track and list at once. Without autoCreate a missing id answers null.
    Track* getTrackById(quint16 TrackId, bool autoCreate = false);
    bool containsTrack(int trackID);
    // The id at that position of the order list; 0 (which names no track) beyond its end.
    quint16 getTrackIdByIndex(quint8 index);
    Track* getTrackByIndex(quint8 index);
    quint16 numberOfTracks();
    // Ascending by id.
    QList<Track*> getAllTracks();
    // The highest sample number any of the tracks holds; false, with number untouched, when
    // none holds a sample. Call holding the list (a write hold) so that no track goes meanwhile.
    bool highestSampleNumber(quint32* number);
    quint64 getDeviceSerial() const { return deviceSerial; }
    quint64 getMeasurementId() const { return measurementId; }

    // Drops every chunk mark, unloads every track and deletes the tracks in their own thread;
    // the list stays usable and empty. Nothing is saved: whoever retires a list that was
    // written saves it first (saveAll).
    void unloadData();
    void unloadDataNoLock();
    // Saves the list (when it may write its file) and every track with its current chunk, and
    // lets the chunk data go; under the list's modify lock. Answers whether everything saved.
    bool saveAll();
    // Saves the list (when it has tracks) and every track with its current chunk, under the
    // list's modify lock; the chunks stay in memory. Answers whether everything saved.
    bool saveWithTracks();

    // Writers (an upload's parser, a processor, an annotation) hold the list while they add
    // tracks or samples: a held list is never unloaded or deleted under them. beginWriting()
    // answers false for a list that has been retired; such a list must not be written.
    bool beginWriting();
    void endWriting();
    int writerCount() const;
    // What outlives the list: a holder that keeps it may ask for a write hold at any time, from
    // any thread, and gets none once the list is deleted (instead of a pointer to freed memory).
    // A held list is never deleted, so a hold taken through the anchor stays good.
    struct Anchor
    {
        QMutex mutex;
        TrackList* list = nullptr; // null once the list is deleted
    };
    std::shared_ptr<Anchor> anchor() const { return m_anchor; }
    // A write hold for a scope; isHeld() is false when the list was already retired (or, taken
    // through its anchor, deleted).
    class WriteHold
    {
    public:
        explicit WriteHold(TrackList* list);
        explicit WriteHold(const std::shared_ptr<Anchor>& anchor);
        ~WriteHold();
        WriteHold(const WriteHold&) = delete;
        WriteHold& operator=(const WriteHold&) = delete;
        bool isHeld() const { return m_list != nullptr; }

    private:
        TrackList* m_list;
    };
    // Marks the list retired when no writer holds it and answers true; otherwise answers false
    // and the list stays as it is.
    bool retireIfIdle();
    // Retires the list for good: saved (unless discard), unloaded and deleted now, or by its
    // last writer when one still holds it.
    void retireWhenIdle(bool discard);

    // Whether the list was read from its file (or merged with what the file holds). A list
    // that was not never replaces the device's list file, unless it is declared to replace it
    // (an upload that starts the device's data over).
    bool wasReadFromFile() const { return readFromFile.load(); }
    void setReplacesStoredList(bool replaces) { replacesStoredList = replaces; }
    // Reads the device's list file into this list when there is one (tracks described, no
    // samples); answers false only for a file that exists and cannot be read.
    bool readStoredList();
    // Moves the tracks of other that this list lacks into this list; other keeps the rest.
    // The list then counts as read from its file.
    void mergeFrom(TrackList* other);
    void emitComplete();
    // Asks the list to save itself on its own thread (at once when called there), as it does
    // after an addition with autosave: for a caller that entered a track without autosave and
    // wants the list to name it now.
    void requestSave();
    // Reads every track file of the device's folder into the list, oldest first.
    void scanForMeasurementDataOnDisk();

    // Moments at which another thread's lookup, addition or save may land: a new track just
    // entered in the map (before it is saved or announced), and a save that has read the tracks
    // it names (before it writes them). Tests hold the calling thread in the hook to make such an
    // overlap certain; the program sets none. nullptr: none.
    enum class Moment { TrackPublished, SaveReadTracks };
    static void setMomentHook(void (*hook)(TrackList* list, Moment moment));

public slots:
    // A list without tracks is not written: a list made by a lookup, or one unloaded while a
    // queued save was on its way, never overwrites the device's list file with nothing.
    bool saveToDisk() override;
    // Enters the track under its id and moves the id to the end of the order; with autosave the
    // track is saved and the list asked to save. A different track stored under the id is saved
    // and deleted on its thread once no writer holds the list.
    Track* AddTrack(Track* trackToAdd, bool autosave = true);
    // The track a recording header announces: the one of that id, or a new one, with the
    // width, the sampling mode (which sets its scale) and the down-sampling factor. A new track
    // is saved on its own thread, as the list saves itself, once it has these values: headers
    // are read on the GUI thread, which must not wait for the disk.
    Track* AddTrack(quint16 trackID, quint16 downSampling, quint8 trackWidth, quint8 configIndex);
    // Saves every track with its current chunk and lets their chunk data go, ascending by id;
    // answers whether every track saved.
    bool saveAllTracksToDisk();

signals:
    void trackListChanged(quint64 deviceSerial);
    void complete(TrackList* list);
    void loadedTrackListFromDisk(TrackList* tracklist);

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    friend class TrackFactory;
    TrackList(quint64 deviceSerial, quint64 measurementId);

    Track* findTrack(quint16 trackId) const;
    // Enters track unless the list already holds one of its id (then the held one is answered
    // and track is deleted): find-or-create callers on several threads end with one track.
    Track* addIfAbsent(Track* track, bool autosave);
    // Steps 6 and 7 of an addition, outside the lock.
    void afterAdd(Track* track, bool autosave);
    // The list's ids on a track, before it is published in the map: the list's save reads them
    // on another thread.
    void giveIds(Track* track) const;
    void retireNow(bool discard);
    bool readRecord(QDataStream& stream);
    // The inline tracks of the oldest lists, in their stored order; each one writes itself as
    // a track file of its own while it is read.
    bool readInlineTracks(
        QDataStream& stream, quint64 serial, quint64 measurement, QList<Track*>& ordered);
    void readTrackFiles(const QMap<qint64, QString>& files);
    QString deviceFolder() const;
    void reachMoment(Moment moment);
    // TrackAddMutex, taken for the writer count; the caller lets go of it.
    QMutex& lockedForWriters() const;

    mutable QMutex TrackAddMutex; // guards TrackMap and TrackOrder
    QMap<quint16, Track*> TrackMap;
    QList<quint16> TrackOrder;
    quint64 deviceSerial = 0;
    quint64 measurementId = 0;
    // Writers and retirement, under TrackAddMutex.
    int writers = 0;
    bool retired = false;
    bool retireWhenWritersEnd = false;
    bool discardWhenRetired = false;
    QList<Track*> replacedTracks; // replaced while writers held the list; go with the last one
    const std::shared_ptr<Anchor> m_anchor = std::make_shared<Anchor>();
    std::atomic<bool> readFromFile {false};
    std::atomic<bool> replacesStoredList {false};
    std::atomic<bool> saveQueued {false}; // a save from requestSave is on its way
};
