// Measurement: its exports through the edition's exporter, the hooks through which the
// controllers and processors announce complete track lists and finished processing, and the
// replay of an anchor's communication log.

#include "Measurement.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Kit.h"
#include "Datalayer/MeasurementJobs.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Store.h"
#include "Datalayer/TrackList.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>

namespace {

// Measurement types (the edition that recorded the measurement) with an export of their own.
constexpr int kTypeActivityMonitoring = Edition::MEREL;
constexpr int kTypeFootball = Edition::GORAL;
constexpr int kTypeRunning = Edition::RILKO;

// Kit attributes of the activity-monitoring kits: the kit state, and the hip sensor's serial.
constexpr int kAttrKitState = 0;
constexpr int kAttrHipSerial = 2;
constexpr int kStateProcessed = 5;

std::atomic<Measurement::LiveStreamReplay> liveStreamReplay {nullptr};

// The revision number of a firmware text (its first twelve digits); 0 when it has none.
quint64 firmwareRevision(const QString& firmware)
{
    bool ok = false;
    const quint64 revision = firmware.left(12).toULongLong(&ok, 10);
    return ok ? revision : 0;
}

} // namespace

Exporter* Measurement::createExporter()
{
    Exporter* exporter = Exporter::make(this, getMeasurementType());
    if (!exporter) {
        qCWarning(ovData) << " No exporter for measurement type" << getMeasurementType();
        return nullptr;
    }
    if (exporter->parent() != this)
        exporter->setParent(this);
    return exporter;
}

Exporter* Measurement::startExporter()
{
    Exporter* exporter = createExporter();
    if (exporter) {
        // Both reach the measurement in the order sent: a failure before its device's report.
        connect(exporter, &Exporter::exportFailed, this, &Measurement::noteExportFailure,
            Qt::UniqueConnection);
        connect(exporter, &Exporter::exportDone, this, &Measurement::countExportsDone,
            Qt::UniqueConnection);
    }
    return exporter;
}

void Measurement::Export()
{
    Export(QSet<quint64>(), QSet<int>());
}

void Measurement::Export(QSet<quint64> devsToExport)
{
    Export(devsToExport, QSet<int>());
}

void Measurement::Export(QSet<quint64> devsToExport, QSet<int> tracksToExport)
{
    DataContext::current().progressIO(tr("Exporting ") + entityName(), 2);
    qCDebug(ovData).noquote() << " Measurement, export: " + generateFileName();
    numberOfExportsDone = 0;
    numberOfExportsScheduled = 0;
    exportFailures.clear();
    exportFolders.clear();
    const QDateTime exportDateTime = QDateTime::currentDateTime();

    switch (getMeasurementType()) {
    case kTypeFootball:
        exportFootball();
        break;
    case kTypeRunning:
        exportRunning();
        break;
    case kTypeActivityMonitoring:
        exportActivityMonitoring(exportDateTime);
        break;
    default:
        exportGeneral(devsToExport, tracksToExport);
        break;
    }
    // Nothing started (no device with data, no processed kit, no exporter) means no report
    // will come: the screens' waiting dialog is closed now instead of staying open for ever.
    if (numberOfExportsScheduled == 0 && numberOfExportsDone == 0)
        finishExport();
}

void Measurement::exportFootball()
{
    Exporter* exporter = startExporter();
    if (!exporter)
        return;
    const int reports = exporter->prepareExportAll();
    if (reports > 0) {
        // Counted before it starts; the files are written on the pool, not in the screens'
        // thread.
        numberOfExportsScheduled = reports;
        MeasurementJobs::start(
            this, [exporter] { exporter->exportAll(); }, [exporter] { exporter->cancel(); });
        return;
    }
    // An exporter that counts nothing: every report counts as the last one.
    exporter->exportAll();
}

void Measurement::exportRunning()
{
    for (quint64 kitId : getKitIDsInMeasurement()) {
        Kit* kit = getKit(kitId);
        if (!kit)
            continue;
        Exporter* exporter = startExporter();
        if (!exporter)
            break;
        exporter->setEnforcedSampleTolerance(0);
        exporter->setExportMode(Exporter::EXPORT_SPARSE);
        numberOfExportsScheduled += exporter->prepareExportedDevices(kit);
        // The kit id goes where the other exports pass a device serial.
        exporter->parallelExport(kitId);
        qCDebug(ovData).noquote() << " Measurement, RILKO export started: " + generateFileName();
    }
}

void Measurement::exportActivityMonitoring(const QDateTime& exportDateTime)
{
    QList<Kit*> processed;
    for (quint64 kitId : getKitIDsInMeasurement()) {
        Kit* kit = getKit(kitId);
        if (!kit)
            continue;
        if (kit->getKitAttribute(kAttrKitState).toInt() == kStateProcessed)
            processed.append(kit);
        else
            qCDebug(ovData).noquote() << "Not exporting Kit: " + kit->getName() + "! not yet processed!";
    }
    // Counted before any is started: a report must not find a count that is still rising.
    numberOfExportsScheduled = processed.size();
    int started = 0;
    for (Kit* kit : qAsConst(processed)) {
        const quint64 hipSerial =
            Helper::quint64FromHexString(kit->getKitAttribute(kAttrHipSerial).toString());
        qCDebug(ovData).noquote() << "Export Kit: " + QString::number(kit->getID())
                + " Device: " + QString::number(hipSerial, 16);
        Exporter* exporter = startExporter();
        if (!exporter) {
            numberOfExportsScheduled = started;
            break;
        }
        exporter->setKit(kit);
        exporter->setExportDateTime(exportDateTime);
        ++started;
        exporter->parallelExport(hipSerial);
        qCDebug(ovData).noquote() << " Measurement, MEREL export started: " + generateFileName();
    }
    if (Helper::getInstance()->getSetting(QStringLiteral("MEREL/exportStats")).toBool()) {
        // Written at once and not counted: the done progress follows the kits' reports.
        if (Exporter* statistics = createExporter()) {
            connect(statistics, &Exporter::exportFailed, this, &Measurement::noteExportFailure);
            statistics->setExportDateTime(exportDateTime);
            statistics->exportMeasurementStatistics();
            statistics->deleteLater();
        }
    }
}

void Measurement::exportGeneral(QSet<quint64> devsToExport, const QSet<int>& tracksToExport)
{
    if (devsToExport.isEmpty()) {
        const QList<quint64> serials = trackListSerials();
        devsToExport = QSet<quint64>(serials.cbegin(), serials.cend());
    }
    // Devices without a track list have nothing to export.
    QList<quint64> withData;
    for (quint64 serial : qAsConst(devsToExport)) {
        if (getTrackListConst(serial))
            withData.append(serial);
    }
    std::sort(withData.begin(), withData.end());
    const qint64 tolerance =
        Helper::getInstance()->getSetting(QStringLiteral("Exporter/sampleLookupTolerance")).toInt();
    numberOfExportsScheduled = withData.size();
    int started = 0;
    for (quint64 serial : qAsConst(withData)) {
        Exporter* exporter = startExporter();
        if (!exporter) {
            numberOfExportsScheduled = started;
            break;
        }
        exporter->setEnforcedSampleTolerance(tolerance);
        exporter->setExportMode(Exporter::EXPORT_SPARSE);
        if (!tracksToExport.isEmpty()) {
            exporter->addAllTracksToBlackList(serial);
            for (int trackId : tracksToExport)
                exporter->removeOneBlacklistedTrack(quint32(trackId));
        }
        qCDebug(ovData).noquote() << " Measurement, GENERIC export started: " + generateFileName()
                + " for device: " + QString::number(serial, 16);
        ++started;
        exporter->parallelExport(serial);
    }
}

void Measurement::countExportsDone(Measurement* measurement, quint64 deviceSerial)
{
    Q_UNUSED(measurement)
    Q_UNUSED(deviceSerial)
    if (auto* exporter = qobject_cast<Exporter*>(sender())) {
        for (const QString& file : exporter->writtenFiles())
            exportFolders.append(QFileInfo(file).absolutePath());
    }
    ++numberOfExportsDone;
    if (numberOfExportsDone >= numberOfExportsScheduled)
        finishExport();
}

QString Measurement::lastExportFolder() const
{
    QString common = exportFolders.value(0);
    for (const QString& folder : exportFolders) {
        while (!common.isEmpty() && folder != common
            && !folder.startsWith(common + QLatin1Char('/'))) {
            const int cut = common.lastIndexOf(QLatin1Char('/'));
            common = cut > 0 ? common.left(cut) : QString();
        }
    }
    return QDir::toNativeSeparators(common);
}

void Measurement::noteExportFailure(Measurement* measurement, quint64 deviceSerial, QString reason)
{
    Q_UNUSED(measurement)
    qCDebug(ovData).noquote() << " Export of device " + QString::number(deviceSerial, 16)
            + " failed: " + reason;
    exportFailures.append(reason);
}

void Measurement::finishExport()
{
    emit allExportsDone(this);
    // A file that could not be written must not be announced as a finished export.
    if (!exportFailures.isEmpty()) {
        DataContext::current().progressIO(
            tr("Export failed: ") + exportFailures.join(QStringLiteral("; ")), -1);
        return;
    }
    DataContext::current().progressIO(tr("Done Exporting measurement"), 1);
}

// --- Processing hooks ---

void Measurement::emitComplete()
{
    emit measurementTrackListComplete(this);
    emit trackIDsChanged();
}

void Measurement::emitSignalProcessingComplete()
{
    emit signalProcessingComplete(this);
}

// --- Replay of a communication log ---

void Measurement::setLiveStreamReplay(LiveStreamReplay replay)
{
    liveStreamReplay = replay;
}

bool Measurement::testParseCommLog(QString logFile)
{
    auto* players = qobject_cast<DecaKitModel*>(kitInMeasurementModel);
    DecaPlace* place = players ? players->getPlacesModel()->getSelectedPlace() : nullptr;
    const LiveStreamReplay replay = liveStreamReplay;
    if (!place || !replay)
        return false;
    loadMeasurementDataFromDisk();
    const QList<OrvaniteDevice*> anchors = place->getAnchors();
    OrvaniteDevice* anchor = anchors.isEmpty() ? nullptr : anchors.first();
    TrackList* list = anchor ? getTrackListConst(anchor->getSerial()) : nullptr;
    if (!list)
        return false;
    const quint64 serial = anchor->getSerial();
    TrackList::WriteHold hold(list);
    const QList<Track*> tracks = list->getAllTracks();
    for (Track* track : tracks)
        track->clearSamples();

    QFile file(logFile);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = Store::withoutSeparators(file.readAll());
    else
        qCWarning(ovData).noquote() << " Communication log not readable: " + logFile;
    qCDebug(ovData).noquote() << " Replaying" << bytes.size() << "bytes of " + logFile
            + " into anchor " + QString::number(serial, 16);
    replay(serial, getMeasurementID(), firmwareRevision(anchor->getFirmware()), list, bytes);
    for (Track* track : tracks)
        track->saveAndReleaseData();
    return true;
}
