#pragma once

#include "Datalayer/SampleSeries.h"
#include "Datalayer/Storable.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackMutex.h"
#include "Datalayer/VectorSampleSeries.h"

#include <QList>
#include <QVariantMap>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

struct TrackSampleBlock;

// Arrays that TrackChunk::readScalarsFromFile decodes into, kept by the reader from chunk to chunk
// and request to request, so that reading a long track straight from its files maps no new
// memory after the first chunk.
struct TrackChunkScratch
{
    std::vector<quint32> numbers;
    std::vector<double> values;
};

// One block of samples of one track, kept in a file of its own ("bxtc") and in memory only
// while needed. It knows its first and last sample number and its count from the file header
// without loading its samples, loads them itself when a lookup or range needs them, and drops
// them on request unless somebody marks it used (lockExternal).
//
// Threads: every operation holds the track's chunk-list lock (when the chunk has a track) and
// then the chunk's sample lock, so the order track, then chunk, holds everywhere; the track's
// own adds (single samples and runs) hold the track's lock alone, which every reader of a chunk
// of a track takes too. Callers go through the track; only usage marks and the header numbers are safe to touch
// without the track's lock.
class TrackChunk : public Storable
{
    Q_OBJECT
public:
    // Zero ids are taken from the track when there is one, and so is the capacity. Unless it is
    // a scanner (made only to scan a folder for chunk files), the chunk registers itself with
    // the TrackChunkRegistry. A current chunk counts as fully loaded from the start.
    TrackChunk(Track* track, quint64 measurementID, quint64 devSerial, quint32 trackid,
        TrackType type, quint32 chunknumber, quint32 minsample, bool isScanner,
        bool isCurrentChunk);
    ~TrackChunk() override;

    // Reads all samples from the chunk's file unless they are in memory; a read tells the track
    // (and through it the registry) that the chunk is loaded.
    bool loadSelfFromDisk() override;
    QString displayName() const override;
    // Measurement, device and track id in hex and the chunk number in decimal, joined by "_".
    QString generateFileName() override;

    // Puts these samples in the place of all a variant-map track holds: they are written to
    // chunk files of new numbers first, then the track's record names those chunks, and only
    // then do the old chunks go. A write that fails leaves the old samples, in memory and on
    // disk, and answers false.
    static bool replaceVariantMapSamples(Track* track, const QMap<quint32, QVariantMap>& samples);

    Track* getTrack() const { return track; }
    void setTrack(Track* owner);
    void setIsCurrentChunk(bool current) { isCurrentChunk = current; }

    // Store one sample, replacing one of the same number; answer whether the chunk is now full.
    bool AddScalarSample(quint32 sampleNumber, double value);
    bool AddVectorSample(quint32 sampleNumber, const QList<double>& value);
    // The same from count columns in place, without a list of their own.
    bool AddVectorSample(quint32 sampleNumber, const double* columns, int count);

    // --- Runs of samples into a track (through its current chunk and the ones after it) ---

    // Many samples into the track at once, stored exactly as the same single adds of the track
    // in the same order would store them (a repeated number replaced in the chunk being
    // written, a full chunk closed and the next one opened in the middle of the run), but under
    // one chunk-list lock per chunk and without a list per vector sample. The columns of vector
    // sample i are values[i * columns] .. values[i * columns + columns - 1].
    static void addScalarRun(Track* track, const quint32* numbers, const double* values, int count);
    static void addVectorRun(
        Track* track, const quint32* numbers, const double* values, int count, int columns);
    // Reads one sample of the track's layout at offset like Track::parseAndStoreSample, but a
    // scalar or vector sample that needs nothing else on its way in (no live listener, no
    // quaternion correction) goes into block, to be added with addBlock; any other is stored at
    // once, after the samples the block held. A block belongs to one track.
    static void parseIntoBlock(Track* track, TrackSampleBlock& block, quint32 sampleCounter,
        const QByteArray& data, quint64& offset);
    // Adds the block's samples to the track and empties the block.
    static void addBlock(Track* track, TrackSampleBlock& block);
    // Gives block the track's layout of values when its samples may wait in a block and need
    // nothing but their scale (see TrackSampleBlock::read), else none; null track: none. The
    // samples waiting in block are added first when the track's column count differs.
    static void prepareBlock(Track* track, TrackSampleBlock& block);
    bool AddVariantMapSampleNew(quint32 sampleNumber, QVariantMap value);

    double getScalarSample(quint32 sampleNumber, bool* exactSampleFound,
        bool* inexactSampleFound, quint32 maxSampleDistance, Track::SearchDirection direction,
        quint32* foundSampleNumber);
    QList<double> getVectorSample(quint32 sampleNumber, bool* exactSampleFound,
        bool* inexactSampleFound, quint32 maxSampleDistance, QList<double> result);
    QVariantMap getVariantMapSample(quint32 sampleNumber, bool* exactSampleFound,
        bool* inexactSampleFound, quint32 maxSampleDistance, QVariantMap result);

    // The samples with numbers in [minSample, maxSample].
    ScalarSamplePairs getScalarSamplePairs(quint32 minSample, quint32 maxSample);
    VectorSamplePairs getVectorSamplePairs(quint32 minSample, quint32 maxSample);
    VariantMapSamplePairs getVariantMapSamplePairs(quint32 minSample, quint32 maxSample);

    // The scalar samples with numbers in [minSample, maxSample], ascending, decoded from the
    // chunk's file into scratch without loading the chunk: they are scratch's entries from
    // *begin on, *count of them. For a reader that needs each sample once (a chart reduced to
    // pixel columns) and would otherwise map, fill and keep the whole chunk. Answers false, with
    // nothing read, when the chunk holds its samples in memory (they may be newer than the
    // file) or when the file is not a plain scalar chunk file in either order of numbers
    // (vector or map samples, repeated or unordered numbers, a damaged file): the caller then
    // reads the chunk the usual way, which loads it and reports a damaged file.
    bool readScalarsFromFile(
        quint32 minSample, quint32 maxSample, TrackChunkScratch& scratch, int* begin, int* count);

    // Removals load the samples first when they are not in memory; each answers whether a
    // sample went.
    bool removeSample(quint32 sampleNumber);
    bool removeFirstSample();
    bool removeLastSample();
    // Every sample in [from, to] at once; answers how many went.
    int removeSamples(quint32 from, quint32 to);

    quint32 getMinSample() const { return minSample.load(std::memory_order_relaxed); }
    quint32 getMaxSample() const { return maxSample.load(std::memory_order_relaxed); }
    quint32 getChunkNumber() const { return chunkNumber.load(std::memory_order_relaxed); }
    quint32 getNumberOfSamples() const
    {
        return numberOfSamples.load(std::memory_order_relaxed);
    }
    double getMinSampleValue();
    double getMaxSampleValue();
    quint32 getMaxChunkSamples() const { return maxChunkSamples; }
    bool isFull() const { return getNumberOfSamples() >= maxChunkSamples; }
    // Whether the scalar or vector samples are in memory.
    bool hasSamplesInMemory();

    // Usage marks: a marked chunk is never released. Unlocking never goes below 0; the drop of
    // the last mark records the time (TrackChunkRegistry::currentTimeMs).
    void lockExternal();
    void unlockExternal();
    quint32 getUsageCount() const { return usageCount.load(); }
    // Milliseconds since the last mark was dropped (since the epoch when never).
    quint64 countMsSecondsUnneeded() const;

    // Drops the scalar and vector samples (variant maps stay) unless the chunk is marked;
    // answers whether they were dropped. Numbers and count stay. Changes not yet in the file
    // are saved first; a chunk whose save fails keeps its samples.
    bool releaseData();
    // The same, but the arrays that go are emptied and given to heir, a new chunk of the same
    // track that has no samples in memory yet, with their room: the next chunk a track fills
    // then writes into memory already in use. Without heir, or when heir has arrays of its own,
    // the same as releaseData(). Heir must not be reachable by another thread yet.
    bool releaseDataInto(TrackChunk* heir);
    // Whether the samples in memory differ from the chunk's file.
    bool hasUnsavedChanges() const;
    // Whether the chunk has samples and its file holds all of them, synced to the disk (a
    // record may name it without writing or waiting for anything).
    bool isSyncedOnDisk() const;

    // A save of the samples as they were at one moment, written while no lock of the data layer
    // is held (the registry's release pass): prepared under the track's lock, written beside the
    // file without a lock, then committed under the track's lock again, which puts the file in
    // place only when the samples did not change meanwhile.
    struct FileImage; // the file's content at one moment (in the source file)
    struct UnlockedSave
    {
        // Only compared until the track's lock shows that it is still the track's.
        TrackChunk* chunk = nullptr;
        quint64 ticket = 0;
        quint64 changes = 0;
        QString path;
        QString folder;
        std::shared_ptr<const FileImage> image;
        QString temporary; // the written file beside path, until committed
        // Whether the writing waits for the disk; when not, the file is put in place unsynced
        // and owes its sync as every file written under DeferredSync (syncFile).
        bool flushed = true;
    };
    // Under the track's lock: makes save when the chunk holds changes that its file lacks;
    // false when there is nothing to save this way (the usual save under the locks then writes
    // what is left, if anything).
    bool prepareUnlockedSave(UnlockedSave& save);
    // The same for a thread in a DeferredSync scope (false outside one): the file is written
    // without waiting for the disk, as the usual save in such a scope writes it.
    bool prepareDeferredSave(UnlockedSave& save);
    // Without any lock: writes the file beside its place and, unless prepared under
    // DeferredSync, waits for the disk; answers whether it was written (a folder that is gone
    // is not made again). Touches nothing but save, so any thread may do it.
    static bool writeUnlockedSave(UnlockedSave& save);
    // Under the track's lock: puts the written file in place unless the samples changed since
    // the save was prepared; answers whether the file now holds the samples in memory.
    bool commitUnlockedSave(UnlockedSave& save);
    // Removes a written file that was not committed; takes no lock.
    static void discardUnlockedSave(UnlockedSave& save);
    // Without any lock: waits until a file written without waiting for the disk is on it, before
    // it is committed, which then owes no sync; answers whether it is.
    static bool syncWrittenSave(UnlockedSave& save);
    // A live stream's current chunk is saved in parts while it fills (Track::saveNewSamples):
    // each save writes the samples that came since the one before as a chunk file of a number
    // of its own (a delta), which a record names until the chunk's own file, written once when
    // the chunk is full or the stream ends, holds them all. Only a chunk made as the current
    // one, whose own file was never written, is saved so, and only while every change since
    // its last delta came after it (a sample at or below a delta's numbers makes the deltas
    // stale: the chunk is then written whole).
    struct DeltaSave
    {
        UnlockedSave file;
        QString name; // of the file, with its ending
        quint32 first = 0;
        quint32 last = 0;
    };
    enum class DeltaAnswer { Prepared, NothingNew, NotThisWay };
    // Under the track's lock: a file of number `number` with the samples past the last delta.
    DeltaAnswer prepareDelta(DeltaSave& delta, quint32 number);
    // Under the track's lock, once the delta's file is in place and synced: the chunk names it
    // from now on; false when the chunk cannot (its own file was written meanwhile, or the
    // deltas went stale), and the caller removes the file.
    bool takeDelta(const DeltaSave& delta);
    // The delta files that hold this chunk's samples, for a record that does not name its own
    // file; without the lock when the chunk's own file holds them (see Track::writeRecord).
    QStringList deltaFileNames() const;
    // Forgets delta files that a record no longer names (they are removed by the caller).
    void forgetDeltas(const QStringList& names);
    // The file name of this chunk's number `number`, without ending.
    QString fileNameFor(quint32 number) const;

    // Under the track's lock: the file written under DeferredSync and not synced yet (such as
    // one just committed) starts its sync on the ChunkFileWriter, so that syncFile() before the
    // track's record is saved mostly finds it done instead of waiting for the disk then.
    void syncOnWriter();

    // While an object of this class lives on a thread, the chunk files that thread writes do not
    // wait for the disk one by one: each file's write-out is started and the file put in place,
    // and the wait comes when the track's record is saved, before it names the file (or when
    // the chunk goes). A processing run that fills many chunks of a new output track thus waits
    // for the disk once at its end instead of at every chunk it closes. Meant for tracks whose
    // record is saved at the end of the run; scopes nest.
    class DeferredSync
    {
    public:
        DeferredSync();
        ~DeferredSync();
        DeferredSync(const DeferredSync&) = delete;
        DeferredSync& operator=(const DeferredSync&) = delete;
        // Whether this thread is in such a scope.
        static bool isActive();
    };
    // Waits until a file written under DeferredSync is on the disk; answers false when that
    // failed (the file may then be lost in a crash). True at once for every other chunk.
    bool syncFile();
    // Whether count and numbers agree with each other and the capacity.
    bool sanityCheck();

    // Where the time of whole-file loads goes, for the benchmark: reading the file (its opening
    // and the reads of its sample sections, which take turns with their decoding), and the rest,
    // mostly decoding it into the chunk's arrays (their making and first writing included),
    // summed over the loads since timing was switched on. Counted only while on; off by default.
    struct LoadPhases
    {
        qint64 loads = 0;
        qint64 readNs = 0;
        qint64 decodeNs = 0;
    };
    static void setLoadPhaseTiming(bool on);
    static LoadPhases loadPhases();

    static constexpr qint64 kVersionWithVariantMaps = 20170927; // read when above
    static constexpr qint64 kVersionWithCapacity = 20171004; // read when above

public slots:
    // Writes the chunk file unless its samples are not in memory, so a released chunk never
    // overwrites its file. Answers true only when the file holds the chunk's samples: after a
    // write, or when nothing changed since the last one.
    bool saveToDisk() override;
    // Drops samples that the track does not list as loaded.
    void stillAlive();

signals:
    void loadedTrackChunkFromDisk(TrackChunk* loadedTrackChunk);

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;
    bool loadFileFromDisk(QString FileName, bool replaceOwnValues) override;

private:
    friend class Track;
    struct FileContent;
    class Guard;

    // The file's content at one moment (the caller holds the chunk's lock and the series exist),
    // and how it is written.
    FileImage fileImage() const;
    static void writeImage(QDataStream& saveStream, const FileImage& image);
    // prepareUnlockedSave and prepareDeferredSave, the file then flushed or not.
    bool prepareSave(UnlockedSave& save, bool flushed);
    // The single adds of AddScalarSample and AddVectorSample for the track's own adds, which
    // hold the track's chunk-list lock: one lock per sample, the chunk's is not taken as well.
    // Hidden, like the helpers of every add below: called from this library only, so the calls
    // bind directly instead of through the table of exported functions (at every sample).
    Q_DECL_HIDDEN bool addScalarHeld(quint32 sampleNumber, double value);
    Q_DECL_HIDDEN bool addVectorHeld(quint32 sampleNumber, const double* columns, int count);
    // Samples one after the other, as single adds would store them, until the chunk is full;
    // answers how many it took (all of them unless it filled up). For the runs into a track,
    // which hold the track's lock for each chunk they fill, so that a page of an upload takes
    // one lock per track.
    Q_DECL_HIDDEN int addScalarsHeld(const quint32* numbers, const double* values, int count);
    Q_DECL_HIDDEN int addVectorsHeld(
        const quint32* numbers, const double* values, int count, int columns);
    // Every change of the samples: the file no longer holds them.
    void markChanged()
    {
        unsavedChanges = true;
        ++changeCount;
    }
    // A change of the sample `number` (or of several, from `number` on): deltas that hold it
    // no longer hold what memory holds.
    void noteChangeAt(quint32 number)
    {
        if (!deltaNames.isEmpty() && number <= deltaUpTo)
            deltasStale = true;
    }
    // The chunk's own file now holds its samples: no more deltas.
    void ownFileWritten() { takesDeltas = false; }

    // A run into the track's current chunk and, as chunks fill, the next ones: addSome(chunk,
    // done) adds from sample `done` on and answers how many the chunk took.
    template <typename AddSome>
    static void addRun(Track* track, const char* function, int count, AddSome addSome);
    // Whether a sample of the track may wait in a block (see parseIntoBlock).
    static bool takesBlocks(const Track* track);

    bool readFile(QDataStream& stream, bool allData, FileContent& content);
    static bool readScalarSection(QDataStream& stream, quint32 samples, FileContent& content);
    // Decodes a scalar section of `samples` records into numbers and values, turned around (the
    // last record first): ascending for every file this program writes. *ascending tells
    // whether the result is strictly ascending.
    static bool decodeScalarSection(QDataStream& stream, quint32 samples, quint32* numbers,
        double* values, bool* ascending);
    static bool readVectorSection(QDataStream& stream, quint32 samples, FileContent& content);
    void adopt(FileContent& content, bool allData);
    Q_DECL_HIDDEN void createAbsentSeries();
    // The chunk file through a temporary file renamed over it, its write-out started but not
    // waited for (see DeferredSync).
    bool writeFileWithoutSync();
    bool ensureLoaded();
    // ensureLoaded(), reporting a chunk that cannot be read.
    bool loadForUse();
    // Calls action with the series of the chunk's type (a unique_ptr that may be empty);
    // nothing for a radio payload chunk.
    template <typename Action> void forSeriesOfType(Action action);
    // Removes the sample at the index pick answers for the series (-1: none).
    template <typename Pick> bool removeOne(Pick pick);
    void updateMinMaxSampleNumbers();
    // The same after a sample of the chunk's type was appended behind others: the count and the
    // last number change, the first number stays.
    void tookLastSample(int count, quint32 last)
    {
        numberOfSamples.store(quint32(count), std::memory_order_relaxed);
        maxSample.store(last, std::memory_order_relaxed);
    }
    void moveFirstSampleNumber(quint32 first);
    Q_DECL_HIDDEN void takeExtreme(double value);
    Q_DECL_HIDDEN void takeExtremes(const double* values, qint64 count);
    // How many of the numbers, from the first on, are new numbers past the series' last one in
    // ascending order and still fit into the chunk: those may be appended at once.
    template <typename Series>
    int ascendingRunLength(const Series& series, const quint32* numbers, int count) const;

    // The session's data folder when the chunk was made: its file's place is worked out on
    // every load and save, often under the track's lock, where the settings file is not read.
    const QString dataFolder;
    bool isScanner;
    bool isCurrentChunk;
    std::atomic<quint32> usageCount {0};
    quint64 measurementId;
    quint64 deviceSerial;
    quint32 trackId;
    std::atomic<quint32> chunkNumber;
    std::atomic<quint32> minSample;
    std::atomic<quint32> maxSample;
    double minSampleValue;
    double maxSampleValue;
    std::atomic<quint32> numberOfSamples {0};
    TrackType Type;
    std::unique_ptr<SampleSeries<double>> scalarSamples;
    std::unique_ptr<VectorSampleSeries> vectorSamples;
    std::unique_ptr<SampleSeries<QVariantMap>> variantMapSamples;
    Track* track;
    std::atomic<qint64> lastUsed {0};
    // The samples, extremes and these are changed under the chunk's lock, and for the track's
    // own adds under the track's lock alone (see the class comment).
    bool unsavedChanges = false;
    quint64 changeCount = 0; // changes since the chunk was made
    quint64 saveTicket = 0; // the last UnlockedSave prepared
    bool fileUnsynced = false; // under sampleMutex: written under DeferredSync, not yet synced
    // Under sampleMutex: that file's sync on the chunk file writer (syncOnWriter), while the
    // file stays the one it syncs.
    std::future<bool> writerSync;
    mutable TrackMutex sampleMutex;
    quint32 maxChunkSamples;
    // Under the track's lock: see DeltaSave. takesDeltas is set for a chunk made as a track's
    // current chunk and cleared once its own file is written or read.
    bool takesDeltas = false;
    bool deltasStale = false;
    quint32 deltaUpTo = 0;
    QStringList deltaNames;
};
