/*
 * Turns a device's tracks into CSV files. An export opens a file, writes the header block, then
 * the label line and the data lines, and ends by committing or discarding the file. Text gathers
 * in one buffer that is handed to a temporary file in blocks, so a failed write surfaces when the
 * file is closed, where it joins the failures that are sent as one signal per device. The track
 * list is held from prepareExport to the end of ExportData, and the sample range is walked in
 * chunks whose data is requested before and released after use. A mutex guards the set-up fields,
 * while cancelling is an atomic flag polled between lines and files.
 */
#include "Exporter.h"

#include "BuildInfo.h"
#include "Datalayer/DataContext.h"
#include "Datalayer/DeviceLookup.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementJobs.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "DSP/TrackRangeReader.h"
#include "DisplayTexts.h"
#include "Edition.h"
#include "Helper.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QVarLengthArray>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Guards the maker that registeredMaker keeps; the reference that function returns may be used
// only while this is locked.
QMutex makerMutex;
// A local static is built at its first use, so registration works even if it runs during the
// start-up of another source file, before this file's globals exist.
Exporter::Maker& registeredMaker()
{
    static Exporter::Maker maker;
    return maker;
}

const QString kHyphens = QStringLiteral("--------------------------");
const char kLineEnd[] = "\r\n";
// Bytes gathered before they are handed to the file.
constexpr int kWriteBlock = 1 << 16;
// Numbered names tried before a file is given up as taken.
constexpr int kMaxNameSuffix = 10000;

} // namespace

void Exporter::setMaker(Maker maker)
{
    QMutexLocker locker(&makerMutex);
    registeredMaker() = std::move(maker);
}

Exporter* Exporter::make(Measurement* measurement, int measurementType)
{
    // The maker is copied under the lock and called after it is released. QMutex is not recursive
    // by default, so a maker that itself called make or setMaker would otherwise block for good,
    // and a slow construction would hold up other threads.
    Maker maker;
    {
        QMutexLocker locker(&makerMutex);
        maker = registeredMaker();
    }
    return maker ? maker(measurement, measurementType) : nullptr;
}

// Only an invalid value counts as missing. An empty text that is stored under the key is valid and
// is returned as it is, so the separator can be empty.
QVariant Exporter::setting(const char* key, const QVariant& fallback)
{
    const QVariant value = Helper::getInstance()->getSetting(QString::fromLatin1(key));
    return value.isValid() ? value : fallback;
}

Exporter::Exporter(QObject* parent, Measurement* measurement)
    : QObject(parent)
    , measurementToExport(measurement)
{
    // Without a measurement the rate keeps its initial 1 and the start time stays invalid.
    if (measurement) {
        samplingRate = measurement->getSamplingRate();
        startTime = measurement->getStartTime();
    }
    // The rate is a divisor in outputSecond, outputSampleTime and outputDate, so it must not stay
    // 0.
    if (samplingRate == 0)
        samplingRate = 1;
    // Read once: an export of a million lines must not read the settings file per line, and
    // a change in the dialogs during an export must not change its columns halfway.
    separator = setting("Exporter/exportSeparationChar", QStringLiteral("\t")).toString();
    exportEmptyLines = setting("Exporter/exportEmptyLines", true).toBool();
    exportSampleNr = setting("Exporter/exportSampleNr", true).toBool();
    exportSampleTime = setting("Exporter/exportSampleTime", false).toBool();
    exportSecond = setting("Exporter/exportSecond", true).toBool();
    exportDate = setting("Exporter/exportDate", true).toBool();
    exportFixedWidth = setting("Exporter/exportFixedWidth", false).toBool();
    exportStringValues = setting("Exporter/exportStringValues", true).toBool();
    exportSingleCSVFile = setting("Exporter/exportSingleCSVFile", true).toBool();
    exportSeparateCSVFiles = setting("Exporter/exportSeparateCSVFiles", false).toBool();
    offsetSampleNr = setting("Exporter/offsetSampleNr", false).toBool();
    Helper& settings = *Helper::getInstance();
    dateTimeFormatText = DisplayTexts::dateTimeFormat(settings);
    dateTimeFileNameFormatText = DisplayTexts::dateTimeFilenameFormat(settings);
    timeFormatText = DisplayTexts::timeFormat(settings);
}

Exporter::~Exporter()
{
    // A file still open at this point was not finished, so it is thrown away together with its
    // claimed name. The hold on the track list has to end too, or it would outlive the exporter
    // that took it.
    discardOpenFile();
    releaseTrackList();
}

// --- Set-up ---

void Exporter::setExportMode(const EXPORT_MODE& exportMode)
{
    QMutexLocker locker(&fieldMutex);
    mode = exportMode;
}

Exporter::EXPORT_MODE Exporter::getExportMode() const
{
    QMutexLocker locker(&fieldMutex);
    return mode;
}

void Exporter::setEnforcedSampleTolerance(const qint64& tolerance)
{
    QMutexLocker locker(&fieldMutex);
    enforcedSampleTolerance = tolerance;
}

qint64 Exporter::getEnforcedSampleTolerance() const
{
    QMutexLocker locker(&fieldMutex);
    return enforcedSampleTolerance;
}

void Exporter::setSampleNumberIncreasePerRow(quint16 step)
{
    QMutexLocker locker(&fieldMutex);
    // The step is a divisor and the loop increment in generateSampleNumberVectorNonSparse; with 0
    // the division would fail.
    sampleNumberIncreasePerRow = qMax<quint16>(step, 1);
}

// Together with removeOneBlacklistedTrack this selects single tracks: first all are listed, then
// the wanted ones are taken off. A device without a track list leaves the black list empty, as the
// new set replaces the old one in any case.
void Exporter::addAllTracksToBlackList(quint64 deviceSerial)
{
    TrackList* list = measurementToExport ? measurementToExport->getTrackListConst(deviceSerial)
                                          : nullptr;
    QSet<quint32> ids;
    if (list) {
        for (Track* track : list->getAllTracks())
            ids.insert(quint32(track->getTrackId()));
    }
    QMutexLocker locker(&fieldMutex);
    BlackListedTracks = ids;
}

void Exporter::removeOneBlacklistedTrack(quint32 trackId)
{
    QMutexLocker locker(&fieldMutex);
    BlackListedTracks.remove(trackId);
}

void Exporter::clearBlackList()
{
    QMutexLocker locker(&fieldMutex);
    BlackListedTracks.clear();
}

bool Exporter::isBlacklisted(quint32 trackId) const
{
    QMutexLocker locker(&fieldMutex);
    return BlackListedTracks.contains(trackId);
}

// Returns a copy taken under the lock, so the caller can go through it while another thread
// changes the list.
QSet<quint32> Exporter::getBlackList() const
{
    QMutexLocker locker(&fieldMutex);
    return BlackListedTracks;
}

void Exporter::setKit(Kit* exportedKit)
{
    QMutexLocker locker(&fieldMutex);
    kit = exportedKit;
}

Kit* Exporter::getKit() const
{
    QMutexLocker locker(&fieldMutex);
    return kit;
}

void Exporter::setExportDateTime(QDateTime dateTime)
{
    QMutexLocker locker(&fieldMutex);
    exportDateTime = std::move(dateTime);
}

QDateTime Exporter::getExportDateTime() const
{
    QMutexLocker locker(&fieldMutex);
    return exportDateTime;
}

QStringList Exporter::writtenFiles() const
{
    QMutexLocker locker(&fieldMutex);
    return written;
}

void Exporter::cancel()
{
    // Relaxed order is enough, because the flag stands for itself and no other data is handed over
    // with it; the export only has to notice it at one of its next checks.
    cancelled.store(true, std::memory_order_relaxed);
}

bool Exporter::isCancelled() const
{
    return cancelled.load(std::memory_order_relaxed);
}

int Exporter::prepareExportedDevices(Kit* exportedKit)
{
    // The base class has no kit export, so there are no exportDone reports for the caller to wait
    // for.
    Q_UNUSED(exportedKit)
    return 0;
}

int Exporter::prepareExportAll()
{
    return 0;
}

void Exporter::exportAll() {}

void Exporter::exportMeasurementStatistics() {}

// --- Exports of a device ---

void Exporter::parallelExport(quint64 deviceSerial)
{
    // Counted with the measurement's jobs: the measurement (which owns this exporter) and its
    // tracks do not go before the task has ended, and cancel it first.
    MeasurementJobs::start(
        measurementToExport, [this, deviceSerial] { ExportAllTracks(deviceSerial); },
        [this] { cancel(); });
}

bool Exporter::ExportAllTracks(quint64 deviceSerial)
{
    startReport();
    bool result = true;
    // The export call stands to the left of && here and below, so it runs even when an earlier one
    // failed. With both settings off nothing is written, the result is true, and exportDone is
    // still sent.
    if (exportSeparateCSVFiles)
        result = ExportAllTracksToSeparateCSV(deviceSerial) && result;
    if (exportSingleCSVFile)
        result = ExportAllTracksToSingleCSV(deviceSerial) && result;
    finishReport(deviceSerial);
    return result;
}

void Exporter::startReport()
{
    failures.clear();
}

void Exporter::finishReport(quint64 deviceSerial)
{
    reportFailures(deviceSerial);
    emit exportDone(measurementToExport, deviceSerial);
}

// Joins the recorded reasons with "; " into one exportFailed signal. The cancellation is added
// here and not where the files are opened, so a device with many files left names it once. The
// list is emptied at the end, so nothing is carried over to the next device.
void Exporter::reportFailures(quint64 deviceSerial)
{
    if (isCancelled())
        failures.append(tr("Export of %1 cancelled").arg(QString::number(deviceSerial, 16)));
    if (!failures.isEmpty())
        emit exportFailed(measurementToExport, deviceSerial, failures.join(QStringLiteral("; ")));
    failures.clear();
}

bool Exporter::ExportAllTracksToSingleCSV(quint64 deviceSerial)
{
    // Track id 0 stands for the whole device, which gives a file name without a track part.
    if (!openTextStream(deviceSerial, 0))
        return false;
    ExportMetaData(deviceSerial, QString());
    ExportData(deviceSerial);
    return finishFile();
}

bool Exporter::ExportAllTracksToSeparateCSV(quint64 deviceSerial)
{
    // The ids, not the tracks: each file holds the list anew while it reads its track (see
    // prepareExport), and between the files an unload may replace the tracks.
    QList<quint32> ids;
    // The hold lasts only while the ids are copied and must be ended with endWriting before the
    // files are written, since prepareExport takes a hold of its own for each file.
    if (TrackList* list
        = measurementToExport ? measurementToExport->holdTrackList(deviceSerial) : nullptr) {
        for (Track* track : list->getAllTracks())
            ids.append(track->getTrackId());
        list->endWriting();
    } else {
        qCDebug(ovData) << "Measurement to export contains no data";
        return false;
    }
    // Ascending ids make the order of the files independent of the order in the track list.
    std::sort(ids.begin(), ids.end());
    // The caller's choice of tracks holds for every file; it is put back afterwards, so that
    // a single file written next holds all of the chosen tracks, not the last file's one.
    const QSet<quint32> chosenBlackList = getBlackList();
    bool result = true;
    for (quint32 id : qAsConst(ids)) {
        if (isCancelled()) {
            result = false;
            break;
        }
        if (chosenBlackList.contains(id))
            continue;
        // A file that cannot be opened makes the result false but does not keep the remaining
        // tracks from being tried. If the reason was a cancellation, the check at the top of the
        // loop ends it in the next round.
        if (!openTextStream(deviceSerial, quint16(id))) {
            qCDebug(ovData) << "Failed to open text stream for export";
            result = false;
            continue;
        }
        {
            // Black-lists every track but this one, so that prepareExport leaves a single track.
            // With the ids 1, 4 and 7 and the file of track 4 being written, the list is 1 and 7.
            QSet<quint32> others(ids.cbegin(), ids.cend());
            others.remove(id);
            QMutexLocker locker(&fieldMutex);
            BlackListedTracks = others;
        }
        ExportMetaData(deviceSerial, QString());
        ExportData(deviceSerial);
        result = finishFile() && result;
    }
    // Reached after a cancellation as well, since the loop is left by break and not by return; the
    // caller's choice is therefore restored in that case too.
    QMutexLocker locker(&fieldMutex);
    BlackListedTracks = chosenBlackList;
    return result;
}

// --- Names ---

QString Exporter::getExportDirectory()
{
    return SessionPaths::exportPath();
}

QString Exporter::getExportFileName(quint64 serial, quint16 trackID)
{
    // Needs a measurement, as its label and start time open the name. The serial is written in
    // hexadecimal, as in the header block.
    QString name = measurementToExport->getLabel() + QLatin1Char('_')
        + measurementToExport->getStartTimeFileName() + QLatin1Char('_')
        + DeviceLookup::label(serial) + QLatin1Char('_')
        + QString::number(serial, 16);
    if (trackID != 0) {
        name += QLatin1Char('_') + TrackSettings::VarNameFromId(Track::TrackIDs(trackID));
    }
    // Cleaned last, over the whole name, because the label and the texts looked up for the device
    // and track may hold characters a file name cannot have.
    return Helper::SanitizeFileName(name);
}

// --- Files ---

bool Exporter::openTextStream(quint64 serial, quint16 trackID)
{
    if (isCancelled())
        return false; // reported with the device's report
    currentSerial = serial;
    // Each file by the rate its device (or kit) recorded at: the devices of a football match
    // record at rates of their own.
    if (measurementToExport)
        samplingRate = qMax<quint16>(measurementToExport->getSamplingRateOf(serial), 1);
    return openExportFile(getExportDirectory(), getExportFileName(serial, trackID));
}

bool Exporter::openExportFile(const QString& directory, const QString& baseName)
{
    // Only one file is open at a time. One left open by an earlier call is discarded, not
    // committed.
    discardOpenFile();
    qCDebug(ovData).noquote() << "Open export text stream : " + directory + QLatin1Char('/')
            + baseName + QStringLiteral(".csv");
    if (!SessionPaths::assureDirectoryExists(directory) || !QFileInfo(directory).isDir()) {
        qCDebug(ovData).noquote() << " Could not create export directory: " + directory;
        reportFailure(tr("Could not create export directory: %1").arg(directory));
        return false;
    }
    // The name is claimed by creating it empty (no other export, also one running in parallel,
    // can take it then); the content goes to a temporary file that replaces the claimed one
    // only when everything was written.
    QString path;
    // Suffix 1 stands for the plain name. If run.csv and run_2.csv exist, the third round claims
    // run_3.csv.
    for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
        const QString candidate = QDir(directory).filePath(baseName
            + (suffix == 1 ? QString() : QLatin1Char('_') + QString::number(suffix))
            + QStringLiteral(".csv"));
        QFile claim(candidate);
        // NewOnly makes the open fail when the file exists, so testing for the name and taking it
        // are one step. Asking exists() first would leave a gap in which a parallel export could
        // take the same name.
        if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            claim.close();
            path = candidate;
            break;
        }
        if (!claim.exists())
            break; // not taken, yet not creatable: the folder refuses it
    }
    // Empty either because the folder refused the first free name or because all the numbered
    // names were taken.
    if (path.isEmpty()) {
        const QString wanted = QDir(directory).filePath(baseName + QStringLiteral(".csv"));
        qCDebug(ovData).noquote() << " Could not open export file: " + wanted;
        reportFailure(tr("Could not open export file: %1").arg(wanted));
        return false;
    }
    auto file = std::make_unique<QSaveFile>(path);
    // If the temporary file cannot be opened, the empty file that claimed the name is removed
    // again, as nothing would ever replace it.
    if (!file->open(QIODevice::WriteOnly)) {
        qCDebug(ovData).noquote() << " Could not open export file: " + path;
        reportFailure(tr("Could not open export file: %1").arg(path));
        QFile::remove(path);
        return false;
    }
    // The members change only once the file is open, so after a failure hasOpenFile stays false.
    // The buffer is emptied so that no text from an earlier file gets into this one.
    exportFile = std::move(file);
    exportFilePath = path;
    writeFailed = false;
    line.clear();
    qCDebug(ovData).noquote() << "Exporter:  " + QFileInfo(path).fileName();
    return true;
}

bool Exporter::closeTextStream()
{
    if (!exportFile)
        return false;
    // Text below the block size is still in the buffer; it has to go out before writeFailed is
    // read, as this last write can fail too.
    flushLine();
    bool ok = !writeFailed;
    // Fetched while the file object still exists; it is the text reported when an earlier write
    // failed, and WholeFile::commit gets it to fill in a reason of its own.
    QString error = exportFile->errorString();
    if (ok) {
        ok = WholeFile::commit(*exportFile, &error);
    } else {
        // After cancelWriting, commit does not replace the target but drops the temporary file.
        exportFile->cancelWriting();
        exportFile->commit();
    }
    exportFile.reset();
    if (ok) {
        // The lock is needed because writtenFiles may be called from another thread while the
        // export runs.
        QMutexLocker locker(&fieldMutex);
        written.append(exportFilePath);
    } else {
        // Nothing half written stays under the name (the claimed empty file goes too).
        QFile::remove(exportFilePath);
        qCDebug(ovData).noquote() << " Could not write export file: " + exportFilePath;
        reportFailure(tr("Could not write export file: %1 (%2)").arg(exportFilePath, error));
    }
    exportFilePath.clear();
    return ok;
}

// For a cancelled export no failure is recorded here, since reportFailures adds the cancellation
// itself.
bool Exporter::finishFile()
{
    if (!isCancelled())
        return closeTextStream();
    discardOpenFile();
    return false;
}

// Does nothing without an open file, so it can be called at any time, also twice. It reports
// nothing; callers that need a reason in the report add it themselves.
void Exporter::discardOpenFile()
{
    if (!exportFile)
        return;
    exportFile->cancelWriting();
    exportFile->commit();
    exportFile.reset();
    QFile::remove(exportFilePath);
    exportFilePath.clear();
    line.clear();
}

void Exporter::reportFailure(const QString& reason)
{
    failures.append(reason);
}

void Exporter::flushLine()
{
    if (line.isEmpty() || !exportFile)
        return;
    const QByteArray bytes = line.toUtf8();
    // After one failed write the later blocks are dropped instead of tried, since a file with a
    // gap must not be committed. The export runs on, and closeTextStream turns the flag into the
    // failure.
    if (!writeFailed && !WholeFile::write(*exportFile, bytes))
        writeFailed = true;
    line.clear();
}

void Exporter::write(const QString& text)
{
    line += text;
}

// The buffer is handed over only at a line end, so a block always consists of whole lines and the
// file is not called for every field. The size is counted in QString characters, so the UTF-8
// block can be longer in bytes.
void Exporter::writeLineEnd()
{
    line += QLatin1String(kLineEnd);
    if (line.size() >= kWriteBlock)
        flushLine();
}

QString Exporter::fieldText(const QString& text) const
{
    QString result = text;
    // The pair goes first so that a CR LF becomes one space and not two.
    result.replace(QLatin1String("\r\n"), QLatin1String(" "));
    result.replace(QLatin1Char('\r'), QLatin1Char(' '));
    result.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An empty search text would match between all characters and spread spaces through the field.
    if (!separator.isEmpty())
        result.replace(separator, QLatin1String(" "));
    // With the double quotes gone, the quotes that outputVariantMapSample puts around its field
    // cannot be closed early by the content. With ";" as separator, a;b"c ends up as a b'c.
    result.replace(QLatin1Char('"'), QLatin1Char('\''));
    return result;
}

QString Exporter::generalNumber(double value)
{
    // 0.5 stays 0.5, while 1234567 becomes 1.23457e+06.
    return QString::number(value, 'g', 6);
}

// --- Header block ---

void Exporter::ExportMetaData(quint64 serial, QString label)
{
    Q_UNUSED(label)
    write(kHyphens);
    writeLineEnd();
    write(QStringLiteral("Export") + separator + Edition::title(DataContext::current().edition()) + separator
        + QStringLiteral("SW Rev. ") + BuildInfo::revision().left(7));
    writeLineEnd();
    write(kHyphens);
    writeLineEnd();
    write(QStringLiteral("Label:") + separator + fieldText(measurementToExport->getLabel()));
    writeLineEnd();
    write(QStringLiteral("Date:") + separator + startTime.toString(dateTimeFormatText));
    writeLineEnd();
    write(QStringLiteral("Sensor:") + separator + QString::number(serial, 16));
    writeLineEnd();
    // The rate is the one openTextStream set for this device, so the file has to be opened before
    // the header block is written.
    write(QStringLiteral("Sampling rate:") + separator + QString::number(samplingRate)
        + QStringLiteral("Hz"));
    writeLineEnd();
    write(kHyphens);
    writeLineEnd();
}

// --- Data ---

bool Exporter::prepareExport(quint64 serial)
{
    DataContext::current().progressIO(tr("Exporting measurement"), 2);
    // Held until ExportData ends: an unload of the measurement meanwhile leaves the list and
    // its tracks alone, and one that retires it for good has cancelled this export and waits.
    releaseTrackList();
    heldList = measurementToExport->holdTrackList(serial);
    TrackListToExport = heldList;
    TracksToExport.clear();
    numberOfTracks = 0;
    if (!TrackListToExport) {
        qCDebug(ovData) << "Measurement to export contains no data";
        return false;
    }
    QList<Track*> tracks = TrackListToExport->getAllTracks();
    // Sorted by id, so the columns come in the same order whatever order the list has.
    // FilterUnwantedTracks keeps that order.
    std::sort(tracks.begin(), tracks.end(),
        [](Track* a, Track* b) { return a->getTrackId() < b->getTrackId(); });
    TracksToExport = FilterUnwantedTracks(tracks);
    numberOfTracks = TracksToExport.size();
    zeroVectors.clear();
    // Has one entry for every exported track, also for those that are not vectors, because
    // writeDataLine reads it with the index of the track in TracksToExport. Building it once saves
    // making the zeros anew for each line.
    for (Track* track : qAsConst(TracksToExport)) {
        QList<double> zeros;
        for (int c = 0; c < track->getVectorLength(); ++c)
            zeros.append(0.0);
        zeroVectors.append(zeros);
    }
    // The hold is still in place on this return; ExportData releases it when it gets false.
    if (numberOfTracks == 0) {
        qCDebug(ovData) << " No tracks to export, aborting.";
        return false;
    }
    return true;
}

QList<Track*> Exporter::FilterUnwantedTracks(const QList<Track*>& tracks) const
{
    const QSet<quint32> blackList = getBlackList();
    QList<Track*> wanted;
    for (Track* track : tracks) {
        if (!blackList.contains(track->getTrackId()))
            wanted.append(track);
    }
    return wanted;
}

void Exporter::findMinMaxSampleNumber(quint32 unused)
{
    // Starts with the extremes swapped, so that without tracks the minimum lies above the maximum
    // and the loop in ExportData does not run. Tracks covering 100 to 900 and 50 to 700 give 50 to
    // 900.
    Q_UNUSED(unused)
    minSampleNumber = std::numeric_limits<quint32>::max();
    maxSampleNumber = 0;
    for (Track* track : qAsConst(TracksToExport)) {
        minSampleNumber = qMin(minSampleNumber, track->getMinSampleNumber());
        maxSampleNumber = qMax(maxSampleNumber, track->getMaxSampleNumber());
    }
}

bool Exporter::ExportData(quint64 serial)
{
    if (!prepareExport(serial)) {
        releaseTrackList();
        return false;
    }
    OutputLabels();
    findMinMaxSampleNumber(0);
    // Read once, so a change of the mode during the export cannot switch the grid between two
    // chunks.
    const EXPORT_MODE gridMode = getExportMode();
    // The counter has 64 bits because adding the chunk size close to the largest 32-bit number
    // would wrap around and the loop would not end. With samples 250 to 250000 and chunks of
    // 100000, the chunks start at 250, 100250 and 200250.
    for (quint64 start = minSampleNumber; start <= maxSampleNumber && !isCancelled();
         start += exportChunkSize) {
        const quint32 chunkStart = quint32(start);
        // This end is inclusive for markChunks but excluded by the grid functions, so the data
        // requested reaches one sample number further than the lines of the chunk.
        const quint32 chunkEnd = quint32(qMin<quint64>(start + exportChunkSize,
            std::numeric_limits<quint32>::max()));
        markChunks(chunkStart, chunkEnd, true);
        if (gridMode == EXPORT_NON_SPARSE)
            generateSampleNumberVectorNonSparse(chunkStart);
        else
            generateSampleNumberVectorSparse(chunkStart);
        for (quint32 sampleNumber : qAsConst(sampleNumberVector)) {
            if (isCancelled())
                break;
            writeDataLine(sampleNumber);
        }
        // Runs after a cancellation too, because the break above leaves only the inner loop; each
        // request is thus matched by its release.
        markChunks(chunkStart, chunkEnd, false);
    }
    flushLine();
    // The tracks are not read any more (the lines hold their values).
    TracksToExport.clear();
    numberOfTracks = 0;
    TrackListToExport = nullptr;
    releaseTrackList();
    return !isCancelled();
}

void Exporter::releaseTrackList()
{
    if (!heldList)
        return;
    // The member is cleared before the hold is ended, so a second call, such as the one from the
    // destructor, finds nothing to release.
    TrackList* list = heldList;
    heldList = nullptr;
    // The last thing done with the list: a list retired meanwhile goes with this call.
    list->endWriting();
}

void Exporter::markChunks(quint32 from, quint32 to, bool request)
{
    // Each track chunk is requested on its own and released with exactly the range it was
    // requested with, so the marks other readers hold on the same chunks stay as they are.
    if (request) {
        requestedChunks.clear();
        for (Track* track : qAsConst(TracksToExport)) {
            QVector<QPair<quint32, quint32>> ranges;
            for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
                // Both ends of a range belong to it, so one that merely touches from or to still
                // counts as overlapping.
                if (range.second < from || range.first > to)
                    continue;
                // Cut to the wanted part: a chunk range of 0 to 4095 with from at 1000 is
                // requested as 1000 to 4095.
                const QPair<quint32, quint32> part(qMax(from, range.first), qMin(to, range.second));
                track->requestData(part.first, part.second);
                ranges.append(part);
            }
            requestedChunks.append({track, ranges});
        }
        return;
    }
    // Uses the recorded parts instead of asking for the chunk ranges again, as these may have
    // changed since the request. The tracks must still be alive here, which the hold on the list
    // ensures.
    for (const auto& entry : qAsConst(requestedChunks)) {
        for (const auto& part : entry.second)
            entry.first->releaseData(part.first, part.second);
    }
    requestedChunks.clear();
}

void Exporter::generateSampleNumberVectorNonSparse(quint32 start)
{
    sampleNumberVector.clear();
    const quint64 step = qMax<quint16>(sampleNumberIncreasePerRow, 1);
    // Rounds up to the next multiple of the step: from 250 with step 100, (250 + 99) / 100 * 100
    // gives 300. Grid points count from 0 and not from the chunk's start, so the next chunk, from
    // 100250, carries on with 100300 and the spacing stays even.
    quint64 point = (quint64(start) + step - 1) / step * step;
    const quint64 end = quint64(start) + exportChunkSize;
    for (; point < end && point <= maxSampleNumber; point += step)
        sampleNumberVector.append(quint32(point));
}

void Exporter::generateSampleNumberVectorSparse(quint32 start)
{
    const quint64 end = quint64(start) + exportChunkSize;
    const quint32 last = quint32(qMin<quint64>(end, std::numeric_limits<quint32>::max()));
    // A set, because several tracks can have a sample at the same number and the line must appear
    // once. It has no order, hence the sort at the end.
    QSet<quint32> numbers;
    for (Track* track : qAsConst(TracksToExport)) {
        if (track->getType() == DecaBlob || track->getNumberOfSamples() == 0)
            continue;
        for (quint32 number : track->getSampleNumbers(start, last)) {
            // The last number asked for is the first of the next chunk and would be written twice.
            // Where last was cut to the largest 32-bit number, end lies above it and that number
            // is kept.
            if (number < end)
                numbers.insert(number);
        }
    }
    sampleNumberVector = QVector<quint32>(numbers.cbegin(), numbers.cend());
    std::sort(sampleNumberVector.begin(), sampleNumberVector.end());
}

// Works in two passes: the first looks up all the tracks, the second writes. Whether the point has
// data depends on all of them and must be known before the first field goes into the buffer.
void Exporter::writeDataLine(quint32 n)
{
    const qint64 enforced = enforcedSampleTolerance;
    bool hasData = false;
    // The answer for one track; only the member that fits the track's type is filled.
    struct Looked
    {
        double scalar = 0;
        QList<double> vector;
        QVariantMap map;
    };
    // Up to 16 tracks fit without a heap allocation, which matters as this is made anew for every
    // line.
    QVarLengthArray<Looked, 16> looked(TracksToExport.size());
    for (int i = 0; i < TracksToExport.size(); ++i) {
        Track* track = TracksToExport.at(i);
        // An enforced tolerance of 0 or more replaces the track's own and is cut to the 32-bit
        // range first, since a plain cast would wrap a larger value to a small one.
        const quint32 tolerance = enforced >= 0 ? quint32(qMin<qint64>(enforced,
                                                      std::numeric_limits<quint32>::max()))
                                                : track->getSampleLookupTolerance();
        bool exact = false;
        bool inexact = false;
        switch (track->getType()) {
        case Scalar:
            looked[i].scalar = track->getScalarSample(n, &exact, &inexact, tolerance);
            hasData = hasData || exact || inexact;
            break;
        case Vector: {
            looked[i].vector = track->getVectorSample(n, &exact, &inexact, tolerance, zeroVectors.at(i));
            // A vector found only near the line does not make the line one with data.
            hasData = hasData || exact;
            break;
        }
        case VariantMap:
            looked[i].map = track->getVariantMapSample(n, &exact, &inexact, tolerance, {});
            hasData = hasData || exact || inexact;
            break;
        case DecaBlob:
            break;
        }
    }
    // The point keeps a line, though one without fields, so lines and grid points still match one
    // to one.
    if (!hasData && !exportEmptyLines) {
        writeLineEnd();
        return;
    }
    // From here on the order of the fields must be the one OutputLabels uses, or values end up
    // under the wrong label.
    outputAdditionalColumnValues();
    if (exportSampleNr)
        outputSampleNumber(n);
    if (exportSampleTime)
        outputSampleTime(n);
    if (exportSecond)
        outputSecond(n);
    if (exportDate)
        outputDate(n);
    for (int i = 0; i < TracksToExport.size(); ++i) {
        Track* track = TracksToExport.at(i);
        switch (track->getType()) {
        case Scalar:
            outputNumberSample(looked[i].scalar,
                exportStringValues ? track->getStringRepresentation(looked[i].scalar) : QString());
            break;
        case Vector: {
            const QList<double>& values = looked[i].vector;
            // Limits the loop to the values really returned, so a shorter answer is not read past
            // its end.
            const int columns = qMin<int>(track->getVectorLength(), values.size());
            for (int c = 0; c < columns; ++c)
                outputNumberSample(values.at(c), QString());
            break;
        }
        case VariantMap:
            outputVariantMapSample(track->getTrackId(), looked[i].map);
            break;
        // These tracks get no field here and no label in writeTrackLabels; the two have to agree.
        case DecaBlob:
            break;
        }
    }
    writeLineEnd();
}

// --- Label line ---

void Exporter::OutputLabels()
{
    outputAdditionalColumnHeaders();
    if (exportSampleNr)
        write(QStringLiteral("SampleNr") + separator);
    if (exportSampleTime)
        write(QStringLiteral("SampleTime") + separator);
    if (exportSecond)
        write(QStringLiteral("Second") + separator);
    if (exportDate)
        write(QStringLiteral("Date") + separator);
    for (Track* track : qAsConst(TracksToExport))
        writeTrackLabels(track);
    writeLineEnd();
}

void Exporter::writeTrackLabels(Track* track)
{
    QStringList labels;
    switch (track->getType()) {
    case Scalar:
    case VariantMap:
        labels.append(track->getLabel() + QStringLiteral(" [") + track->getUnit()
            + QLatin1Char(']'));
        break;
    case Vector: {
        // Without a track label the space is left out too, so a label does not begin with one. A
        // track Acc with the component X in g gives "Acc X [g]".
        const QString prefix = track->getLabel().isEmpty() ? QString()
                                                           : track->getLabel() + QLatin1Char(' ');
        for (int c = 0; c < track->getVectorLength(); ++c) {
            labels.append(prefix + track->getVectorLabel(c) + QStringLiteral(" [")
                + track->getVectorUnit(quint8(c)) + QLatin1Char(']'));
        }
        break;
    }
    case DecaBlob:
        break;
    }
    for (const QString& label : qAsConst(labels)) {
        // Cleaned before it is brought to width, because replacing a separator of several
        // characters changes the length.
        const QString text = fieldText(label);
        write((exportFixedWidth ? Helper::fixedWidthString(text, exportFieldWidth) : text)
            + separator);
    }
}

// --- Field writers ---

QString Exporter::paddedInteger(qint64 value) const
{
    if (!exportFixedWidth)
        return QString::number(value);
    // The sign is set apart so that the zeros come after it: with width 12, 42 gives 000000000042
    // and -42 gives -00000000042. A number longer than the width is not cut. The qMax covers a
    // width of 0.
    if (value < 0) {
        return QLatin1Char('-')
            + QString::number(-value).rightJustified(qMax(exportFieldWidth - 1, 0), QLatin1Char('0'));
    }
    return QString::number(value).rightJustified(exportFieldWidth, QLatin1Char('0'));
}

QString Exporter::numberText(double value) const
{
    // With 4 decimals and width 12, 1.5 becomes 0000001.5000 and -1.5 becomes -000001.5000;
    // without fixed width they stay 1.5000 and -1.5000.
    const QString text = QString::number(value, 'f', decimalPlaces);
    if (!exportFixedWidth)
        return text;
    if (text.startsWith(QLatin1Char('-'))) {
        return QLatin1Char('-')
            + text.mid(1).rightJustified(qMax(exportFieldWidth - 1, 0), QLatin1Char('0'));
    }
    return text.rightJustified(exportFieldWidth, QLatin1Char('0'));
}

void Exporter::outputSampleNumber(quint32 sampleNumber)
{
    // The signed type leaves room for a derived class whose offset moves the numbers below 0.
    const qint64 shown = offsetSampleNr ? offsetSampleNumber(sampleNumber) : qint64(sampleNumber);
    write(paddedInteger(shown) + separator);
}

void Exporter::outputSampleTime(quint32 sampleNumber)
{
    // Widened to 64 bits before the multiplication, which would overflow 32 bits from sample
    // 4294968 on. Each time is computed from the start, so the cut to whole milliseconds does not
    // add up: at 100 Hz sample 250 lies 2500 ms after the start, at 128 Hz sample 1 lies 7 ms
    // after it.
    const QDateTime time = offsetSampleTime(QDateTime::fromMSecsSinceEpoch(
        startTime.toMSecsSinceEpoch() + qint64(sampleNumber) * 1000 / samplingRate));
    write(time.toString(timeFormatText + QStringLiteral(".zzz")) + separator);
}

void Exporter::outputSecond(quint32 sampleNumber)
{
    // The division drops the fraction, so at 100 Hz the samples 200 to 299 all show second 2.
    write(paddedInteger(sampleNumber / samplingRate) + separator);
}

void Exporter::outputDate(quint32 sampleNumber)
{
    const qint64 second = sampleNumber / samplingRate;
    // The date text is made once per second of data and reused for the other lines of that second.
    // The initial -1 matches no second, so the first line always makes it. The text depends on the
    // second and not on the rate, so it stays right from one file to the next; a change of
    // exportFixedWidth, however, would not reach a text already kept.
    if (second != cachedDateSecond) {
        cachedDateSecond = second;
        cachedDateText = startTime.addSecs(second).toString(dateTimeFormatText);
        if (exportFixedWidth)
            cachedDateText = Helper::fixedWidthString(cachedDateText, exportFieldWidth);
    }
    write(cachedDateText + separator);
}

void Exporter::outputNumberSample(double value, const QString& valueString)
{
    // The text form of a scalar follows its number directly, within the same field, so it adds no
    // column.
    write(numberText(value) + valueString + separator);
}

void Exporter::outputStringSample(const QString& text)
{
    // Written as it is; text from outside has to pass through fieldText before it gets here.
    write(text + separator);
}

void Exporter::outputVariantMapSample(quint32 trackID, const QVariantMap& sample)
{
    Q_UNUSED(trackID)
    QStringList entries;
    // QVariantMap is sorted by key, so the entries come in key order. A map with a = 1 and b = 2
    // gives the single field "a: 1, b: 2" including the quotes, and an empty map gives a pair of
    // quotes.
    for (auto it = sample.constBegin(); it != sample.constEnd(); ++it)
        entries.append(fieldText(it.key()) + QStringLiteral(": ") + fieldText(it.value().toString()));
    outputStringSample(QLatin1Char('"') + entries.join(QStringLiteral(", ")) + QLatin1Char('"'));
}

QDateTime Exporter::offsetSampleTime(QDateTime time)
{
    // The base class shifts nothing; outputSampleTime passes every time through here so that a
    // derived class can.
    return time;
}

qint64 Exporter::offsetSampleNumber(quint32 sampleNumber)
{
    // Asked by outputSampleNumber only when offsetSampleNr is set; the base class returns the
    // number unchanged.
    return sampleNumber;
}

// Belongs with outputAdditionalColumnValues: both are called ahead of the standard columns, so an
// override must write as many fields in one as in the other, each with its separator, or the
// labels no longer stand above their values.
void Exporter::outputAdditionalColumnHeaders() {}

void Exporter::outputAdditionalColumnValues() {}
