#include "MeasurementController.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementJobs.h"
#include "Datalayer/TrackList.h"
#include "Edition.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "SessionPaths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

// The measurements a reload's scan has read, until the controller takes them. The scan adds on
// its pool threads, each measurement with the place of its file; what is still here when the
// last holder lets go (the scanner, deleted on the controller's thread) is deleted with it.
class ScanResults
{
public:
    ScanResults() = default;
    ScanResults(const ScanResults&) = delete;
    ScanResults& operator=(const ScanResults&) = delete;
    ~ScanResults()
    {
        for (const Scanned& scanned : loaded)
            delete scanned.measurement;
    }

    void add(Measurement* measurement, Storable::ScanPlace place)
    {
        QMutexLocker locker(&mutex);
        loaded.push_back({std::move(place), measurement});
    }

    // In the order of their files, oldest first.
    QList<Measurement*> take()
    {
        std::vector<Scanned> taken;
        {
            QMutexLocker locker(&mutex);
            taken.swap(loaded);
        }
        std::sort(taken.begin(), taken.end(),
            [](const Scanned& a, const Scanned& b) { return a.place < b.place; });
        QList<Measurement*> measurements;
        measurements.reserve(int(taken.size()));
        for (const Scanned& scanned : taken)
            measurements.append(scanned.measurement);
        return measurements;
    }

private:
    struct Scanned
    {
        Storable::ScanPlace place;
        Measurement* measurement;
    };
    QMutex mutex;
    std::vector<Scanned> loaded;
};

// The scan's files are read on this many pool threads at most.
constexpr int kScanTasks = 4;

} // namespace

MeasurementController::MeasurementController(QObject* parent)
    : QObject(parent)
{
    measurementsOnHostModel = new MeasurementsModel(parent);
    connect(measurementsOnHostModel, &MeasurementsModel::measurementDeleted, this,
        &MeasurementController::measurementsChanged);
    filteredMeasurementsModel = new FilteredMeasurementsModel(
        measurementsOnHostModel, FilteredMeasurementsModel::FILTER_ANYSTATE, parent);
    filteredMeasurementsPendingModel = new FilteredMeasurementsModel(
        measurementsOnHostModel, FilteredMeasurementsModel::FILTER_PENDING, parent);
    filteredMeasurementsActiveModel = new FilteredMeasurementsModel(
        measurementsOnHostModel, FilteredMeasurementsModel::FILTER_ACTIVE, parent);
    filteredMeasurementsFinishedModel = new FilteredMeasurementsModel(
        measurementsOnHostModel, FilteredMeasurementsModel::FILTER_FINISHED, parent);
    notificationHub = NotificationHub::instance();
    uploadSaves.setMaxThreadCount(1);
}

// The host measurements it made or listed, and the entries of the sensors' lists, go with it,
// after the lists that show them. Their track lists are saved and deleted on the track thread,
// which must still run.
MeasurementController::~MeasurementController()
{
    // A running upload save holds a track list of a measurement that goes below.
    uploadSaves.waitForDone();
    delete filteredMeasurementsFinishedModel;
    delete filteredMeasurementsActiveModel;
    delete filteredMeasurementsPendingModel;
    delete filteredMeasurementsModel;
    delete measurementsOnHostModel;
    qDeleteAll(measurementsOnDeviceModels);
    for (const QPointer<Measurement>& measurement : qAsConst(ownedMeasurements)) {
        if (!measurement)
            continue; // deleted by whoever held it
        if (MeasurementJobs::isBusy(measurement)) {
            // Work on the pool still uses it (the exit cancelled it and gave up waiting):
            // left alive on purpose, as a worker thread that does not stop is.
            qCWarning(ovData).noquote() << "Measurement " + measurement->getMeasurementIDString()
                    + " is left alive: work on it is still running";
            continue;
        }
        if (measurement->thread() == QThread::currentThread())
            delete measurement.data();
        else
            measurement->deleteLater();
    }
}

void MeasurementController::own(const QList<Measurement*>& measurements)
{
    // Entries deleted by their holders (a new table drops a sensor's entries) leave no trace.
    ownedMeasurements.removeAll(QPointer<Measurement>());
    // A set of what is held already: a scan hands over a whole folder at once.
    QSet<const Measurement*> known;
    known.reserve(ownedMeasurements.size() + measurements.size());
    for (const QPointer<Measurement>& held : qAsConst(ownedMeasurements))
        known.insert(held.data());
    for (Measurement* measurement : measurements) {
        if (measurement && !known.contains(measurement)) {
            known.insert(measurement);
            ownedMeasurements.append(measurement);
        }
    }
}

void MeasurementController::own(Measurement* measurement)
{
    own(QList<Measurement*> {measurement});
}

// --- Host measurements -------------------------------------------------------------------------

Measurement* MeasurementController::generateMeasurementOnHost()
{
    auto* measurement = new Measurement(nullptr, Helper::generateId64Bit());
    DataContext::current().keepWithCpp(measurement);
    own(measurement);
    return measurement;
}

void MeasurementController::addMeasurementOnHost(quint64 measurementID)
{
    auto* measurement = new Measurement(nullptr, measurementID);
    // Made for the running edition, so that it is listed whatever the edition.
    measurement->setMeasurementType(int(Edition::selected()));
    measurement->saveToDisk();
    addMeasurementOnHostToList(measurement);
}

bool MeasurementController::takeForList(Measurement* measurement)
{
    if (!measurement)
        return false;
    own(measurement);
    return ofRunningEdition(measurement);
}

bool MeasurementController::ofRunningEdition(const Measurement* measurement)
{
    return quint8(measurement->getMeasurementType()) == quint8(Edition::selected());
}

void MeasurementController::addMeasurementOnHostToList(Measurement* measurement)
{
    if (takeForList(measurement))
        measurementsOnHostModel->addMeasurement(measurement);
}

void MeasurementController::reloadStorables()
{
    measurementsOnHostModel->clear();
    // Device folders whose deletion was cut short stay in the session's temporary folder until
    // a session is scanned again: they go now, on the pool.
    const QString temp = SessionPaths::tempPath();
    QThreadPool::globalInstance()->start([temp] { Measurement::removeFoldersLeftAside(temp); });
    // Busy without a fraction (2): -1 would tell the screens the reload failed.
    notificationHub->sendProgressIO(translated("Initializing..."), 2);
    auto* scanner = new Measurement(nullptr, 0);
    // The scan's measurements reach the list in one insertion when the scan ends: a row at a
    // time, every filtered view of the list would take each row on its own. They are gathered
    // on the scan's own threads, so none is lost in a queued hand-over that is dropped when this
    // controller goes before the scan ends; what nobody took goes with the scanner. The files
    // are read on several threads at once and put back in the order of their files here.
    auto scanned = std::make_shared<ScanResults>();
    connect(scanner, &Measurement::loadedMeasurementFromDisk, scanner,
        [scanned](Measurement* measurement) { scanned->add(measurement, Storable::scanPlace()); },
        Qt::DirectConnection);
    connect(scanner, &Storable::scanFinished, this, [this, scanned] {
        const QList<Measurement*> loaded = scanned->take();
        own(loaded);
        QList<Measurement*> listed;
        for (Measurement* measurement : loaded) {
            if (ofRunningEdition(measurement))
                listed.append(measurement);
        }
        measurementsOnHostModel->addMeasurements(listed);
        reloadStorablesFinished();
    });
    scanner->scanForFilesAndLoadSpread(kScanTasks, true);
}

void MeasurementController::reloadStorablesFinished()
{
    notificationHub->sendProgressIO(translated("Ready"), 1);
    emit measurementsChanged();
    measurementsOnHostModel->reorder();
}

void MeasurementController::scanMeasurement(quint64 MeasurementId)
{
    if (MeasurementId == 0 || findOnHost(MeasurementId))
        return;
    auto* measurement = new Measurement(nullptr, MeasurementId);
    measurement->loadSelfFromDisk();
    addMeasurementOnHostToList(measurement);
    measurementsOnHostModel->reorder();
}

// --- Look-ups ----------------------------------------------------------------------------------

Measurement* MeasurementController::rowOf(const MeasurementsModel* model, int row)
{
    const QList<Storable*>* rows = model->getDataList();
    if (!rows || row < 0 || row >= rows->size())
        return nullptr;
    return qobject_cast<Measurement*>(rows->at(row));
}

Measurement* MeasurementController::findOnHost(quint64 id) const
{
    for (int row = 0; row < measurementsOnHostModel->rowCount(); ++row) {
        Measurement* measurement = rowOf(measurementsOnHostModel, row);
        if (measurement && measurement->getMeasurementID() == id)
            return measurement;
    }
    return nullptr;
}

Measurement* MeasurementController::getMeasurementOnHostById(quint64 id)
{
    Measurement* measurement = findOnHost(id);
    if (!measurement) {
        qCDebug(ovData).noquote() << " MeasurementController was asked for non-existing measurement: "
                + hex(id);
    }
    return measurement;
}

Measurement* MeasurementController::getMeasurementOnHostByIndex(int index)
{
    return rowOf(measurementsOnHostModel, index);
}

QList<Measurement*> MeasurementController::getMeasurementsOnHost()
{
    QList<Measurement*> measurements;
    for (int row = 0; row < measurementsOnHostModel->rowCount(); ++row)
        measurements.append(rowOf(measurementsOnHostModel, row));
    return measurements;
}

TrackList* MeasurementController::getTrackList(quint64 MeasurementId, quint64 DeviceSerial)
{
    Measurement* measurement = findOnHost(MeasurementId);
    TrackList* list = measurement ? measurement->getTrackList(DeviceSerial) : nullptr;
    if (!list) {
        qCDebug(ovData).noquote() << "Warning, get Tracklist returns null for dev " + hex(DeviceSerial)
                + " MeasurementId " + hex(MeasurementId);
    }
    return list;
}

QList<quint64> MeasurementController::getDeviceSerialsInMeasurement(quint64 MeasurementId)
{
    Measurement* measurement = findOnHost(MeasurementId);
    return measurement ? measurement->getDeviceSerialsInMeasurement() : QList<quint64>();
}

QVariant MeasurementController::getMeasurementAttribute(
    quint64 MeasurementId, QString Key, QString DefaultValue)
{
    Measurement* measurement = findOnHost(MeasurementId);
    if (!measurement)
        return QVariant(DefaultValue);
    return measurement->getAttribute(Key, QVariant(DefaultValue));
}

void MeasurementController::setAttribute(QString MeasurementIdString, QString Key, QVariant Value)
{
    const quint64 id = Helper::quint64FromHexString(MeasurementIdString, nullptr);
    Measurement* measurement = id ? findOnHost(id) : nullptr;
    if (!measurement)
        return;
    measurement->setAttribute(Key, Value);
    measurement->saveToDisk();
}

// --- Recordings on the sensors -----------------------------------------------------------------

MeasurementsModel* MeasurementController::getMeasurementsOnDeviceModel(quint64 DeviceSerial)
{
    if (MeasurementsModel* model = measurementsOnDeviceModels.value(DeviceSerial))
        return model;
    auto* model = new MeasurementsModel(nullptr);
    // The entries stand for recordings in the sensor's flash: dropping one erases nothing.
    model->setEraseFileOnRemove(false);
    measurementsOnDeviceModels.insert(DeviceSerial, model);
    qCDebug(ovData).noquote() << "Created Measurements Model for device: " + hex(DeviceSerial);
    return model;
}

Measurement* MeasurementController::getMeasurementOnDeviceById(
    quint64 deviceSerial, quint64 measurementId)
{
    MeasurementsModel* model = measurementsOnDeviceModels.value(deviceSerial);
    if (!model)
        return nullptr;
    for (int row = 0; row < model->rowCount(); ++row) {
        Measurement* measurement = rowOf(model, row);
        if (measurement && measurement->getMeasurementID() == measurementId)
            return measurement;
    }
    return nullptr;
}

Measurement* MeasurementController::getMeasurementOnDeviceByIndex(quint64 deviceSerial, int index)
{
    const QString prefix = QStringLiteral("Measurement Controller was asked for measurement on device  ")
        + QString::number(deviceSerial) + QStringLiteral(", at index: ") + QString::number(index);
    MeasurementsModel* model = measurementsOnDeviceModels.value(deviceSerial);
    if (!model) {
        qCDebug(ovData).noquote() << prefix + QStringLiteral(" Device does not exist. ");
        return nullptr;
    }
    if (index < 0 || index >= model->rowCount()) {
        qCDebug(ovData).noquote() << prefix + QStringLiteral(" Index does not exist. ");
        return nullptr;
    }
    return rowOf(model, index);
}

void MeasurementController::foundCompleteMeasurement(
    quint64 DeviceSerial, quint64 MeasurementId, quint32 StartAddress, quint32 StopAddress)
{
    if (getMeasurementOnDeviceById(DeviceSerial, MeasurementId))
        return;
    // The sensor's list does not own its entries: the controller does, also once a new table or
    // a removal dropped them from the list.
    auto* measurement = new Measurement(this, MeasurementId);
    own(measurement);
    measurement->setStartAddress(DeviceSerial, StartAddress);
    measurement->setStopAddress(DeviceSerial, StopAddress);
    getMeasurementsOnDeviceModel(DeviceSerial)->addMeasurement(measurement);
    emit newMeasurementFound(DeviceSerial, MeasurementId);
}

// --- Upload and live-stream callbacks ----------------------------------------------------------

void MeasurementController::DeviceTrackFound(quint64 DeviceSerial, quint64 MeasurementId,
    quint16 trackID, quint8 dataWidth, quint16 downSampling, quint8 configIndex)
{
    qCDebug(ovData).noquote() << " DeviceTrack Track: " + hex(trackID);
    Measurement* measurement = findOnHost(MeasurementId);
    if (!measurement) {
        qCDebug(ovData).noquote() << " DeviceTrackFound was emitted for unknown measurement: "
                + hex(MeasurementId);
        return;
    }
    if (dataWidth == 0) {
        qCDebug(ovUpload) << "found invisible track. not creating host track";
        return;
    }
    TrackList* list = measurement->getTrackList(DeviceSerial);
    if (!list)
        return;
    list->AddTrack(trackID, downSampling, dataWidth, configIndex);
    emit DeviceTrackListChanged(DeviceSerial, MeasurementId, list);
}

void MeasurementController::BaseFrequencyFound(
    quint64 DeviceSerial, quint64 MeasurementId, quint16 baseFrequency)
{
    Measurement* measurement = findOnHost(MeasurementId);
    if (!measurement) {
        qCDebug(ovData).noquote() << " BaseFrequencyFound complete was emitted for unknown meausrement: "
                + hex(MeasurementId);
        return;
    }
    // Each device's own too: a football match's tags, anchors and time master record at rates
    // of their own, and each device's samples are timed by its rate.
    measurement->setDeviceSamplingRate(DeviceSerial, baseFrequency);
    measurement->setSamplingRate(baseFrequency);
}

void MeasurementController::uploadPageDone(
    quint64 DeviceSerial, quint64 MeasurementId, quint32 Address, float progress)
{
    Q_UNUSED(progress)
    if (Measurement* measurement = findOnHost(MeasurementId))
        measurement->setLastUploadAddress(DeviceSerial, Address);
}

void MeasurementController::saveMeasurementStateToDisk(quint64 DeviceSerial, quint64 MeasurementId)
{
    if (ovData().isDebugEnabled()) {
        qCDebug(ovData).noquote() << " saveMeasurementStateToDisk for measurement: "
                + hex(MeasurementId) + " and device: " + hex(DeviceSerial);
    }
    Measurement* measurement = findOnHost(MeasurementId);
    if (!measurement) {
        qCDebug(ovData).noquote() << " saveMeasurementStateToDisk was called for unknown meausrement: "
                + hex(MeasurementId);
        emit uploadStateSaved(DeviceSerial, MeasurementId, true);
        return;
    }
    // Held while it is saved: an unload meanwhile leaves the list to the save.
    TrackList* list = measurement->getTrackListConst(DeviceSerial);
    const bool held = list && list->beginWriting();
    // Marked uploaded only with its data on the disk: a device marked uploaded is never asked
    // for its recording again. The saves wait for the disk (every chunk file written during the
    // upload is synced now, then the measurement's record with the mark), which the GUI thread
    // must not. The measurement is safe here: a host measurement lives until this controller
    // goes, which waits for these saves.
    const QPointer<Measurement> announced(measurement);
    uploadSaves.start([this, measurement, announced, list, held, DeviceSerial, MeasurementId] {
        bool saved = !list; // no list: nothing arrived that could be saved
        if (held) {
            {
                // An upload whose data could not be saved ends as incomplete.
                const Storable::FailureToldByCaller toldByTheUpload;
                saved = list->saveWithTracks();
            }
            list->endWriting();
        }
        bool marked = false;
        if (saved) {
            marked = measurement->markDeviceUploaded(DeviceSerial);
            if (marked && !measurement->saveToDiskImmediate()) {
                qCWarning(ovData).noquote()
                    << QStringLiteral("The record of measurement %1 could not be saved after the "
                                      "upload of device %2")
                           .arg(MeasurementId, 0, 16)
                           .arg(DeviceSerial, 0, 16);
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, announced, DeviceSerial, MeasurementId, saved, marked] {
                if (marked && announced)
                    announced->announceDeviceUploaded(DeviceSerial);
                uploadSaveEnded(DeviceSerial, MeasurementId, saved);
            },
            Qt::QueuedConnection);
    });
}

void MeasurementController::uploadSaveEnded(quint64 DeviceSerial, quint64 MeasurementId, bool saved)
{
    if (!saved) {
        qCWarning(ovData).noquote()
            << QStringLiteral("Uploaded data of device %1 in measurement %2 could not be saved; "
                              "the device is not marked uploaded")
                   .arg(DeviceSerial, 0, 16)
                   .arg(MeasurementId, 0, 16);
    }
    emit uploadStateSaved(DeviceSerial, MeasurementId, saved);
}

void MeasurementController::releaseMeasurementData(quint64 DeviceSerial, quint64 MeasurementId)
{
    if (ovData().isDebugEnabled()) {
        qCDebug(ovData).noquote() << " release  data for measurement: " + hex(MeasurementId)
                + " and device: " + hex(DeviceSerial);
    }
    Measurement* measurement = findOnHost(MeasurementId);
    if (!measurement) {
        qCDebug(ovData) << "release data for unknown measurement" << hex(MeasurementId);
        return;
    }
    measurement->releaseSingleTrackList(DeviceSerial);
}

void MeasurementController::trackListComplete(quint64 DeviceSerial, quint64 MeasurementId)
{
    Measurement* measurement = findOnHost(MeasurementId);
    if (!measurement) {
        qCDebug(ovData).noquote() << " Tracklist complete was emitted for unknown measurement: "
                + hex(MeasurementId);
        return;
    }
    qCDebug(ovData) << " TrackList complete: ";
    TrackList* list = measurement->getTrackList(DeviceSerial);
    if (list) {
        for (Track* track : list->getAllTracks())
            qCDebug(ovData).noquote() << " Track " + track->getLabel();
        list->emitComplete();
    }
    // The measurement's own completion follows its list's (the live path starts on it).
    measurement->emitComplete();
}
