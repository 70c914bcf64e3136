#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class Kit;
class Measurement;
class QSaveFile;
class Track;
class TrackList;

// Writes the samples of one device (or one kit) of a measurement as a text table: a header
// block, one line of column labels, then one line per point of a sample-number grid, every
// field followed by the separator and every line ended by CR LF (the format is described in
// docs/formats.md). The edition exporters derive from it and change the header block, the
// names, the grid and a few field writers.
//
// The measurement makes the exporter of the edition that recorded it (through the maker that
// registerCsvExporters installs), sets it up with the calls below and starts its exports; every
// finished export of a device (or kit) reports exportDone, which reaches the measurement queued
// in its own thread. A file that could not be written is reported by exportFailed just before.
//
// One exporter is used by one task at a time: its set-up calls come before parallelExport, and
// the task alone touches the exporter afterwards (but for cancel, which any thread may call).
// The settings are read once, when the exporter is made. The pool tasks are counted with the
// measurement's jobs (MeasurementJobs): a measurement that lets its track lists go, or the
// program's exit, cancels them and waits for them to end. While it reads a device's tracks the
// task holds that device's track list, so an unload meanwhile leaves the list alone.
class Exporter : public QObject
{
    Q_OBJECT
public:
    enum EXPORT_MODE { EXPORT_SPARSE = 0, EXPORT_NON_SPARSE = 1 };
    Q_ENUM(EXPORT_MODE)

    // Makes the exporter for a measurement of that type (the edition index that recorded it),
    // with the measurement as parent; null when none is known for the type.
    using Maker = std::function<Exporter*(Measurement* measurement, int measurementType)>;
    // The export code registers its exporters here; an empty maker removes them.
    static void setMaker(Maker maker);
    static Exporter* make(Measurement* measurement, int measurementType);

    Exporter(QObject* parent, Measurement* measurement);
    ~Exporter() override;

    Measurement* getMeasurement() const { return measurementToExport; }

    void setExportMode(const EXPORT_MODE& mode);
    EXPORT_MODE getExportMode() const;
    // The sample-lookup tolerance used for every track; below 0 each track's own.
    void setEnforcedSampleTolerance(const qint64& tolerance);
    qint64 getEnforcedSampleTolerance() const;
    // Grid step of the non-sparse mode (at least 1).
    void setSampleNumberIncreasePerRow(quint16 step);

    // Black-listed tracks are not exported. Puts every track the device has in the measurement
    // on the list (replacing it).
    void addAllTracksToBlackList(quint64 deviceSerial);
    void removeOneBlacklistedTrack(quint32 trackId);
    void clearBlackList();
    bool isBlacklisted(quint32 trackId) const;
    QSet<quint32> getBlackList() const;

    // The kit and the date-time that name the folders and files of a kit's export.
    virtual void setKit(Kit* kit);
    Kit* getKit() const;
    virtual void setExportDateTime(QDateTime dateTime);
    QDateTime getExportDateTime() const;

    // Runs ExportAllTracks of the device (the running edition: the kit) on the global thread
    // pool and answers at once; it ends with exportDone.
    virtual void parallelExport(quint64 deviceSerial);
    // The running edition: prepares the export of one kit and answers how many exportDone
    // reports that export will send.
    virtual int prepareExportedDevices(Kit* kit);
    // The football edition: exports every player kit and anchor. prepareExportAll, in the
    // measurement's thread, fixes what exportAll will write and answers the number of
    // exportDone reports it will send; with a number above 0, exportAll may run on the pool.
    virtual int prepareExportAll();
    virtual void exportAll();
    // The activity-monitoring edition: writes the measurement's statistics file at once.
    virtual void exportMeasurementStatistics();

    // The separate files and/or the single file of the device, as the settings say; true when
    // every file tried was written. Reports exportDone in every case.
    virtual bool ExportAllTracks(quint64 deviceSerial);
    bool ExportAllTracksToSingleCSV(quint64 deviceSerial);
    bool ExportAllTracksToSeparateCSV(quint64 deviceSerial);

    // The files this exporter wrote completely, in order.
    QStringList writtenFiles() const;

    // Asks a running export to stop, from any thread: it stops before its next line and opens
    // no further file; the file it was writing is discarded (nothing half written stays under
    // its name), every device (or kit) it had still to do reports exportFailed ("cancelled")
    // and exportDone as usual. An exporter once cancelled stays so.
    void cancel();
    bool isCancelled() const;

    static constexpr quint32 kExportChunkSize = 100000;

signals:
    void exportDone(Measurement* measurement, quint64 deviceSerial);
    // A file of the device's export could not be written; sent before its exportDone.
    void exportFailed(Measurement* measurement, quint64 deviceSerial, QString reason);

protected:
    // --- What the editions change ---

    // File name without folder and extension.
    virtual QString getExportFileName(quint64 serial, quint16 trackID);
    virtual QString getExportDirectory();
    virtual void ExportMetaData(quint64 serial, QString label);
    // The label line and the data lines of the tracks not black-listed.
    virtual bool ExportData(quint64 serial);
    virtual void outputVariantMapSample(quint32 trackID, const QVariantMap& sample);
    virtual QDateTime offsetSampleTime(QDateTime time);
    virtual qint64 offsetSampleNumber(quint32 sampleNumber);
    virtual void findMinMaxSampleNumber(quint32 unused);
    virtual void generateSampleNumberVectorNonSparse(quint32 start);
    virtual void generateSampleNumberVectorSparse(quint32 start);
    virtual void outputAdditionalColumnHeaders();
    virtual void outputAdditionalColumnValues();

    // --- Files ---

    // Opens <directory>/<name>.csv for writing; a name that exists already gets "_2", "_3" ...
    // so that no earlier file is overwritten. False (reported) when the folder cannot be made
    // or the file cannot be opened.
    bool openTextStream(quint64 serial, quint16 trackID);
    // Opens exactly that path the same way (its folder is made).
    bool openExportFile(const QString& directory, const QString& baseName);
    // Writes out and closes the open file; false (reported) when anything of it could not be
    // written, and then no file is left under the name.
    bool closeTextStream();
    bool hasOpenFile() const { return exportFile != nullptr; }
    // Ends the file of a cancellable export: closeTextStream, or, once the export was
    // cancelled, the open file discarded and false.
    bool finishFile();
    // Records a failure of the current device's export.
    void reportFailure(const QString& reason);
    // Brackets the export of one device (or kit): the failures recorded in between are
    // reported by exportFailed, then exportDone follows in every case.
    void startReport();
    void finishReport(quint64 deviceSerial);
    // Only the exportFailed part (for files that belong to no device).
    void reportFailures(quint64 deviceSerial);

    // --- Data ---

    bool prepareExport(quint64 serial);
    QList<Track*> FilterUnwantedTracks(const QList<Track*>& tracks) const;
    void OutputLabels();

    // --- Field writers: each field is followed by the separator ---

    void outputSampleNumber(quint32 sampleNumber);
    void outputSampleTime(quint32 sampleNumber);
    void outputSecond(quint32 sampleNumber);
    void outputDate(quint32 sampleNumber);
    void outputNumberSample(double value, const QString& valueString);
    void outputStringSample(const QString& text);
    // Raw text and the line end, for header blocks.
    void write(const QString& text);
    void writeLineEnd();
    // A text from outside (a label, a name, a tag) made safe for one field: line breaks and the
    // separator become spaces and double quotes single quotes.
    QString fieldText(const QString& text) const;
    // The number in the general form with at most 6 significant digits.
    static QString generalNumber(double value);

    // The measurement's formats and names, read once.
    QString dateTimeFormat() const { return dateTimeFormatText; }
    QString dateTimeFileNameFormat() const { return dateTimeFileNameFormatText; }

    Measurement* measurementToExport = nullptr;
    EXPORT_MODE mode = EXPORT_NON_SPARSE;
    TrackList* TrackListToExport = nullptr;
    QList<Track*> TracksToExport;
    QVector<quint32> sampleNumberVector;
    int numberOfTracks = 0;
    quint32 minSampleNumber = 0;
    quint32 maxSampleNumber = 0;
    quint16 sampleNumberIncreasePerRow = 1;
    quint16 samplingRate = 1;
    quint32 exportChunkSize = kExportChunkSize;
    QString separator;
    bool exportFixedWidth = false;
    quint8 exportFieldWidth = 12;
    quint8 decimalPlaces = 4;
    bool exportSingleCSVFile = true;
    bool exportSeparateCSVFiles = false;
    bool exportSampleNr = true;
    bool exportSampleTime = false;
    bool exportSecond = true;
    bool exportDate = true;
    bool exportEmptyLines = true;
    bool exportStringValues = true;
    bool offsetSampleNr = false;
    qint64 enforcedSampleTolerance = -1;
    QString ExportFileName;

private:
    // Reads a setting once, with the program's default when the key is missing.
    static QVariant setting(const char* key, const QVariant& fallback);
    void writeDataLine(quint32 sampleNumber);
    void writeTrackLabels(Track* track);
    QString numberText(double value) const;
    QString paddedInteger(qint64 value) const;
    void flushLine();
    // Requests (or releases) the chunks of every exported track that overlap [from, to].
    void markChunks(quint32 from, quint32 to, bool request);
    void discardOpenFile();
    // Ends the hold prepareExport took on the device's track list.
    void releaseTrackList();

    mutable QMutex fieldMutex; // the set-up calls may come from another thread than the task
    QSet<quint32> BlackListedTracks;
    Kit* kit = nullptr;
    QDateTime exportDateTime;

    std::unique_ptr<QSaveFile> exportFile;
    QString exportFilePath;
    QString line; // the text not yet handed to the file
    QVector<QList<double>> zeroVectors; // per exported track: its answer when nothing is found
    bool writeFailed = false;
    quint64 currentSerial = 0;
    QStringList failures; // of the current ExportAllTracks
    QStringList written;
    QVector<QPair<Track*, QVector<QPair<quint32, quint32>>>> requestedChunks;
    TrackList* heldList = nullptr; // held (write hold) from prepareExport to the end of ExportData
    std::atomic<bool> cancelled {false};

    QString dateTimeFormatText;
    QString dateTimeFileNameFormatText;
    QString timeFormatText;
    QDateTime startTime;
    qint64 cachedDateSecond = -1;
    QString cachedDateText;
};
