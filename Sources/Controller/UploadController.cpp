#include "UploadController.h"

#include "Communication/Messages/DeleteFlashBlock.h"
#include "Communication/Messages/GetLastAddress.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Communication/Messages/UploadHeader.h"
#include "Communication/Messages/UploadMAT.h"
#include "Datalayer/DeviceLookup.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackList.h"
#include "DeviceManager.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"
#include "MeasurementController.h"
#include "NotificationHub.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <cmath>

namespace {

QString hex(quint64 value)
{
    return QString::number(value, 16);
}

QString translated(const char* text)
{
    return QCoreApplication::translate("QObject", text);
}

NotificationHub* hub()
{
    return NotificationHub::instance();
}

constexpr double kPageKiloBytes = 2.0;

} // namespace

UploadController::UploadController(QObject* parent, DeviceManager* devManager,
    MeasurementController* measurementController, RecordController* recordController,
    ProcessorController* processorController)
    : AppController(parent, devManager, measurementController)
    , recordController(recordController)
    , processorController(processorController)
{
    clock.start();
    progressReportTimer.setInterval(kProgressIntervalMs);
    connect(&progressReportTimer, &QTimer::timeout, this, &UploadController::reportProgressToGUI);
    if (measurementController) {
        connect(measurementController, &MeasurementController::uploadStateSaved, this,
            &UploadController::uploadSaved);
    }
}

UploadController::~UploadController()
{
    progressReportTimer.stop();
}

// --- Requests ----------------------------------------------------------------------------------

void UploadController::uploadMeasurement(Measurement* measurement)
{
    DeviceManager* manager = deviceManager();
    if (!measurement || !manager)
        return;
    qCDebug(ovUpload).noquote() << " Uploading measurement: " + measurement->getMeasurementIDString();
    bool requested = false;
    const QList<quint64> serials = measurement->getDeviceSerialsInMeasurement();
    for (quint64 serial : serials) {
        if (!manager->getDeviceOnline(serial))
            continue;
        uploadMatFromDevice(serial);
        scheduleUpload(serial, measurement->getMeasurementID());
        requested = true;
    }
    // Nothing was uploaded, so the screens are not told that an upload is done.
    if (!requested)
        hub()->sendProgressMeasurementNotFound();
}

void UploadController::scheduleUpload(qulonglong deviceId, qulonglong measurementId)
{
    if (deviceId == 0)
        return;
    pendingUploads.insert(deviceId, measurementId);
    qCDebug(ovUpload).noquote() << "scheduled upload for device: " + hex(deviceId)
            + " and measuerement: " + hex(measurementId);
}

void UploadController::cancelAllUploads(Measurement* measurement)
{
    // Every running upload ends by this cancel, those of other measurements too: each device is
    // told once, now, that its upload was aborted; the abort reports its messages send later
    // clean up without telling it again.
    QMap<quint64, quint64> running;
    for (auto it = activeUploads.cbegin(); it != activeUploads.cend(); ++it) {
        running.insert(it.key(), it->measurementID);
        cancelledUploads.insert(qMakePair(it.key(), it->measurementID));
    }
    emit abortAllUploadMessages();
    for (auto it = running.cbegin(); it != running.cend(); ++it)
        hub()->sendProgressUploadAborted(it.key(), it.value());
    // Requests dropped unserved are uploads not done. A device still reading its measurement
    // table has nothing running yet: it is told all the same.
    roundIncomplete = roundIncomplete || !pendingUploads.isEmpty();
    reportDroppedRequests(pendingUploads, running.keys());
    pendingUploads.clear();
    if (measurement)
        endCancelledUploads(measurement->getMeasurementID());
    resetRoundWhenNothingLeft();
}

void UploadController::cancelMeasurementUploads(Measurement* measurement)
{
    if (!measurement)
        return;
    const quint64 id = measurement->getMeasurementID();
    emit abortUploadMessagesOf(id);
    // The measurement's uploads leave the round, waiting, running and done: the cancel fails
    // none of the round's other uploads, whose round ends as it would have without them. Each of
    // its devices is told once, now, that its upload was aborted, also one still reading its
    // measurement table.
    QMultiMap<quint64, quint64> dropped;
    for (auto it = pendingUploads.begin(); it != pendingUploads.end();) {
        if (it.value() == id) {
            dropped.insert(it.key(), it.value());
            it = pendingUploads.erase(it);
        } else {
            ++it;
        }
    }
    QList<quint64> runningThis;
    bool reported = false; // the round has told the screens of one of them
    const QList<quint64> busy = activeUploads.keys();
    for (quint64 serial : busy) {
        if (activeUploads.value(serial).measurementID != id)
            continue;
        reported = true;
        runningThis.append(serial);
        hub()->sendProgressUploadAborted(serial, id);
        // Out of the round first: the abort reports of its messages, and the clean-up of pages
        // taken back, say nothing more of it.
        cancelledUploads.insert(qMakePair(serial, id));
        activeUploads.remove(serial);
        withdrawWaitingPages(serial, id);
        activePageUploads.remove(serial);
        CheckPendingUploads(serial);
    }
    for (auto it = completedUploads.begin(); it != completedUploads.end();) {
        if (it->measurementID == id) {
            it = completedUploads.erase(it);
            reported = true;
        } else {
            ++it;
        }
    }
    reportDroppedRequests(dropped, runningThis);
    // Nothing else in the round: it ends now, as a cancelled round does.
    if (reported && activeUploads.isEmpty() && pendingUploads.isEmpty()
        && completedUploads.isEmpty()) {
        roundIncomplete = true;
        reportProgressToGUI();
    }
}

void UploadController::reportDroppedRequests(
    const QMultiMap<quint64, quint64>& dropped, const QList<quint64>& toldOtherwise)
{
    // Once per device, however many of its requests waited.
    for (const quint64 serial : dropped.uniqueKeys()) {
        if (!toldOtherwise.contains(serial))
            hub()->sendProgressUploadAborted(serial, dropped.value(serial));
    }
}

void UploadController::endCancelledUploads(quint64 id)
{
    const QList<quint64> busy = activeUploads.keys();
    for (quint64 serial : busy) {
        if (activeUploads.value(serial).measurementID != id)
            continue;
        withdrawWaitingPages(serial, id);
        roundIncomplete = true;
        removeFromActiveUploads(serial, id);
    }
}

void UploadController::withdrawWaitingPages(quint64 serial, quint64 id)
{
    // Pages not asked for yet are not asked for at all; running ones end at the device's next
    // reply and report their abort then.
    UploadDataPages* pages = activePageUploads.value(serial);
    if (!pages || !scheduledMessages(serial)->contains(pages))
        return;
    // One held back between two requests (its pages waiting to be parsed) has taken in pages
    // already: its end is reported as a running one's would be.
    const bool started = pages->getPagesReceivedTotal() > 0;
    withdraw(activePageUploads.take(serial));
    if (started)
        cleanupAbortedUpload(serial, id);
}

void UploadController::resetRoundWhenNothingLeft()
{
    if (activeUploads.isEmpty() && completedUploads.isEmpty() && !progressReportTimer.isActive())
        roundIncomplete = false;
}

// --- Measurement table -------------------------------------------------------------------------

Message* UploadController::matUploader(quint64 deviceSerial)
{
    auto* mat = new UploadMAT(deviceSerial);
    connect(mat, &UploadMAT::deviceMATcomplete, this, &UploadController::deviceMATcomplete,
        Qt::UniqueConnection);
    connect(mat, &Message::messageFailed, this, &UploadController::matUploadFailed,
        Qt::UniqueConnection);
    connect(mat, &Message::messageAborted, this, &UploadController::matUploadFailed,
        Qt::UniqueConnection);
    mat->reset();
    mat->setSerial(deviceSerial);
    return mat;
}

void UploadController::uploadMatFromDevice(qulonglong deviceSerial)
{
    if (deviceSerial == 0)
        return;
    if (measurementController) {
        // The entries stand for the recordings the last table listed; they go with the list,
        // so reading tables again and again does not pile them up.
        MeasurementsModel* onDevice = measurementController->getMeasurementsOnDeviceModel(deviceSerial);
        const QList<Storable*> entries = *onDevice->getDataList();
        onDevice->clear();
        for (Storable* entry : entries)
            entry->deleteLater();
    }
    // Nothing left over from earlier replies may be read as part of the table.
    devManager->clearDeviceDataBuffers(deviceSerial);
    queue(matUploader(deviceSerial));
}

void UploadController::uploadMATfromAllDevices()
{
    forEachConnectedDevice([this](quint64 serial) { uploadMatFromDevice(serial); });
}

void UploadController::deviceMATcomplete(
    qulonglong deviceSerial, QMap<quint64, QPair<quint32, quint32>> measurementsOnDevice)
{
    if (measurementController) {
        for (auto it = measurementsOnDevice.cbegin(); it != measurementsOnDevice.cend(); ++it)
            measurementController->foundCompleteMeasurement(
                deviceSerial, it.key(), it.value().first, it.value().second);
        qCDebug(ovUpload).noquote() << " Device MAT is complete for device: " + hex(deviceSerial)
                + " Number of measurements on device : "
                + QString::number(measurementController->getMeasurementsOnDeviceModel(deviceSerial)->rowCount());
    }
    CheckPendingUploads(deviceSerial);
}

void UploadController::matUploadFailed(qulonglong deviceSerial)
{
    const QList<quint64> waiting = pendingUploads.values(deviceSerial);
    qCWarning(ovUpload).noquote() << QStringLiteral(
        "Measurement table of device %1 could not be read; %2 waiting upload(s) dropped")
                                         .arg(deviceSerial, 0, 16)
                                         .arg(waiting.size());
    if (waiting.isEmpty())
        return;
    pendingUploads.remove(deviceSerial);
    roundIncomplete = true;
    reportIncomplete(deviceSerial);
    // The round's closing report follows once nothing else runs.
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

// --- Starting an upload ------------------------------------------------------------------------

bool UploadController::CheckPendingUploads(qulonglong deviceSerial)
{
    qCDebug(ovUpload).noquote() << "UploadController, check PendingUploads for device: " + hex(deviceSerial);
    if (!pendingUploads.contains(deviceSerial))
        return false;
    qCDebug(ovUpload).noquote() << "Device " + hex(deviceSerial) + " has pending uploads: ";
    if (activeUploads.contains(deviceSerial))
        return true;
    // Most recently scheduled first.
    const QList<quint64> pending = pendingUploads.values(deviceSerial);
    qCDebug(ovUpload).noquote() << " Uploads remaining for device " + hex(deviceSerial) + " : "
            + QString::number(pending.size());
    const quint64 id = pending.first();
    qCDebug(ovUpload).noquote() << "PendingUpload found, try to upload measurement " + hex(id)
            + " for device: " + hex(deviceSerial);
    if (uploadMeasurementFromDevice(deviceSerial, id)) {
        pendingUploads.remove(deviceSerial, id);
        activeUploads.insert(deviceSerial, upload {id, 0, clock.elapsed()});
        cancelledUploads.remove(qMakePair(deviceSerial, id));
    }
    return true;
}

bool UploadController::uploadMeasurementFromDevice(qulonglong deviceSerial, qulonglong measurementID)
{
    qCDebug(ovUpload).noquote() << "Measurementcontroller uploads measuerement: " + hex(measurementID)
            + " from device" + hex(deviceSerial);
    if (!measurementController)
        return false;
    Measurement* recording = measurementController->getMeasurementOnDeviceById(deviceSerial, measurementID);
    if (!recording) {
        uploadMeasurementNoData(deviceSerial, measurementID);
        return false;
    }
    // An offline device is refused before anything of its data on the host is touched.
    DeviceManager* manager = deviceManager();
    if (!manager || !manager->getDeviceOnline(deviceSerial))
        return false;

    queue(new SetFeature(deviceSerial, INDEX_FEATURE_COM_TEST, false, 0));
    Measurement* host = measurementController->getMeasurementOnHostById(measurementID);
    if (!host) {
        measurementController->addMeasurementOnHost(measurementID);
        host = measurementController->getMeasurementOnHostById(measurementID);
    }
    if (!host)
        return false;
    // A host measurement made for the upload (the recording was not set up from this host's
    // list, as a calibration recording) lists the device whose data it receives, so that
    // processing finds it.
    if (!host->getDeviceSerialsInMeasurement().contains(deviceSerial))
        host->addDeviceToMeasurement(deviceSerial);
    host->clearDataForDevice(deviceSerial);
    host->setStartAddress(deviceSerial, recording->getStartAddress(deviceSerial));
    host->setStopAddress(deviceSerial, recording->getStopAddress(deviceSerial));

    // The packet layout depends on the firmware; a device whose revision is not known yet (its
    // query failed, or has not been answered) is asked first, so the answer is in before the
    // first page.
    const quint64 firmware = DeviceLookup::firmwareRevision(deviceSerial);
    if (firmware == 0)
        requestDeviceFirmware(deviceSerial);

    UploadHeader* header = headerUploader(deviceSerial, host);
    UploadDataPages* pages = dataUploader(deviceSerial, host);
    if (firmware != 0)
        pages->setFirmwareRevision(firmware);
    const bool headerQueued = queue(header);
    bool pagesQueued = false;
    if (headerQueued) {
        activePageUploads.insert(deviceSerial, pages);
        pagesQueued = queue(pages);
    } else {
        pages->deleteLaterInCallingThread();
    }
    if (!headerQueued || !pagesQueued)
        return false;
    timing.restart();
    return true;
}

UploadHeader* UploadController::headerUploader(quint64 deviceSerial, Measurement* measurement)
{
    auto* header = new UploadHeader(deviceSerial,
        FlashAddress(measurement->getStartAddress(deviceSerial)), measurement->getMeasurementID());
    connect(header, &ParseHeader::DeviceTrackFound, measurementController,
        &MeasurementController::DeviceTrackFound);
    connect(header, &ParseHeader::deviceTracksComplete, measurementController,
        &MeasurementController::trackListComplete);
    connect(header, &ParseHeader::BaseFrequencyFound, measurementController,
        &MeasurementController::BaseFrequencyFound);
    connect(this, &UploadController::abortAllUploadMessages, header, &Message::abort);
    connect(this, &UploadController::abortUploadMessagesOf, header,
        [header, id = measurement->getMeasurementID()](qulonglong of) {
            if (of == id)
                header->abort();
        });
    // The pages are withdrawn before the device's next upload may start.
    connect(header, &UploadHeader::uploadAborted, this, &UploadController::headerUploadAborted,
        Qt::UniqueConnection);
    connect(header, &UploadHeader::uploadAborted, this, &UploadController::cleanupAbortedUpload,
        Qt::UniqueConnection);
    connect(header, &UploadHeader::uploadAborted, this, &UploadController::removeFromActiveUploads,
        Qt::UniqueConnection);
    connect(header, &UploadHeader::uploadAborted, this, &UploadController::uploadAborted,
        Qt::UniqueConnection);
    hub()->sendProgressUpload(translated("Upload Started"), 0, 0);
    return header;
}

UploadDataPages* UploadController::dataUploader(quint64 deviceSerial, Measurement* measurement)
{
    const quint64 id = measurement->getMeasurementID();
    auto* pages = new UploadDataPages(deviceSerial, id);
    // The header takes the first page of the recording.
    FlashAddress start(measurement->getStartAddress(deviceSerial));
    start.incrementAddressByOnePage();
    pages->setStartAddress(start);
    pages->setStopAddress(FlashAddress(measurement->getStopAddress(deviceSerial)));
    pages->setMeasurementId(id);

    // At once, not queued to the upload's thread: no page reply that comes after a cancel may
    // still be taken in, nor a page that waits to be parsed.
    connect(this, &UploadController::abortAllUploadMessages, pages, &UploadDataPages::cancel,
        Qt::DirectConnection);
    connect(
        this, &UploadController::abortUploadMessagesOf, pages,
        [pages, id](qulonglong of) {
            if (of == id)
                pages->cancel();
        },
        Qt::DirectConnection);
    connect(measurementController, &MeasurementController::DeviceTrackListChanged, pages,
        &ParseDataStream::DeviceTrackListChanged,
        // Directly: the engine hands the pages to the parser in this thread, and the tracks must
        // be in place before the first page arrives.
        Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    connect(pages, &UploadDataPages::uploadDone, measurementController,
        &MeasurementController::saveMeasurementStateToDisk, Qt::UniqueConnection);
    // The upload ends once what it brought is saved (uploadSaved).
    connect(pages, &UploadDataPages::uploadAborted, this, &UploadController::cleanupAbortedUpload,
        Qt::UniqueConnection);
    connect(pages, &UploadDataPages::uploadAborted, this,
        &UploadController::removeFromActiveUploads, Qt::UniqueConnection);
    connect(pages, &UploadDataPages::uploadPageDone, measurementController,
        &MeasurementController::uploadPageDone, Qt::UniqueConnection);
    connect(pages, &UploadDataPages::uploadPageDone, this, &UploadController::uploadPageDone,
        Qt::UniqueConnection);

    // Every page upload parses on a thread of its own, which ends when the upload is gone.
    auto* thread = new QThread();
    WorkerThread::attach(pages, thread, QStringLiteral("uploadPagesThread"));
    connect(pages, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
    return pages;
}

void UploadController::withdraw(UploadDataPages* pages)
{
    if (!pages)
        return;
    disconnect(pages, nullptr, this, nullptr);
    disconnect(pages, nullptr, measurementController, nullptr);
    removeScheduledMessage(pages);
    pages->deleteLaterInCallingThread();
}

void UploadController::headerUploadAborted(qulonglong deviceSerial, qulonglong measurementID)
{
    const upload active = activeUploads.value(deviceSerial);
    if (!activeUploads.contains(deviceSerial) || active.measurementID != measurementID)
        return;
    withdraw(activePageUploads.take(deviceSerial));
}

// --- Progress and ends -------------------------------------------------------------------------

void UploadController::uploadPageDone(
    qulonglong deviceSerial, qulonglong measurementID, uint Address, float progress)
{
    Q_UNUSED(Address)
    UploadDataPages* pages = activePageUploads.value(deviceSerial);
    // Only the reports of a running page upload count; the message itself lives on another
    // thread, so the rate is taken from the progress of this upload over its time so far.
    if (pages && sender() == pages && activeUploads.value(deviceSerial).measurementID == measurementID) {
        const double seconds
            = double(clock.elapsed() - activeUploads.value(deviceSerial).startedMs) / 1000.0;
        const double rate = seconds > 0
            ? double(progress) * recordingKiloBytes(deviceSerial, measurementID) / seconds
            : 0;
        if (std::isfinite(rate)) {
            ++speedAverageCounter;
            speedAverageSum = quint64(double(speedAverageSum) + rate);
        }
        activeUploads[deviceSerial].progress = progress;
        if (!progressReportTimer.isActive())
            progressReportTimer.start();
    }
    // A late page of an upload that has left the round (a round already reported as ended)
    // starts no report: it would end that round on the screens a second time.
}

void UploadController::removeFromActiveUploads(qulonglong deviceSerial, qulonglong measurementID)
{
    if (timing.isValid())
        qCDebug(ovTiming).noquote() << "Upload took " + QString::number(timing.elapsed()) + " ms";
    if (!activeUploads.contains(deviceSerial)
        || activeUploads.value(deviceSerial).measurementID != measurementID)
        return;
    upload finished = activeUploads.take(deviceSerial);
    finished.progress = 1.0f;
    completedUploads.insert(deviceSerial, finished);
    activePageUploads.remove(deviceSerial);
    CheckPendingUploads(deviceSerial);
    // An upload that ended before its first page also gets its closing report.
    if (!progressReportTimer.isActive())
        progressReportTimer.start();
}

void UploadController::cleanupAbortedUpload(qulonglong deviceSerial, qulonglong measurementID)
{
    // An upload of this round (still running, or ended by a cancel); a late report of an
    // earlier round's upload changes nothing of the current one.
    const auto ofThisRound = [measurementID, deviceSerial](const QMap<quint64, upload>& uploads) {
        return uploads.contains(deviceSerial) && uploads.value(deviceSerial).measurementID == measurementID;
    };
    const bool thisRound = ofThisRound(activeUploads) || ofThisRound(completedUploads);
    if (thisRound)
        roundIncomplete = true;
    // What arrived is kept, saved; the device is not marked uploaded, so the next upload of the
    // device starts its recording over.
    if (measurementController) {
        if (Measurement* host = measurementController->getMeasurementOnHostById(measurementID))
            host->releaseSingleTrackList(deviceSerial);
    }
    // An upload of a round that has ended was reported with that round; telling the screens
    // again would open their finished progress dialog anew.
    if (thisRound && !cancelledUploads.contains(qMakePair(deviceSerial, measurementID)))
        reportIncomplete(deviceSerial);
}

void UploadController::uploadSaved(qulonglong deviceSerial, qulonglong measurementID, bool saved)
{
    if (!saved) {
        roundIncomplete = true;
        reportIncomplete(deviceSerial);
    }
    emit uploadDone(deviceSerial, measurementID);
    removeFromActiveUploads(deviceSerial, measurementID);
    refreshDeviceState(deviceSerial, measurementID);
}

void UploadController::reportIncomplete(quint64 deviceSerial)
{
    hub()->sendProgressUpload(translated("Upload incomplete for device ") + hex(deviceSerial), -1, 0);
}

void UploadController::uploadMeasurementNoData(qulonglong deviceSerial, qulonglong measurementID)
{
    qCDebug(ovUpload).noquote() << " Upload for measurement and device" + hex(measurementID) + " / "
            + hex(deviceSerial) + " has no data!!!";
    pendingUploads.remove(deviceSerial, measurementID);
    if (measurementController) {
        if (Measurement* host = measurementController->getMeasurementOnHostById(measurementID))
            host->addUploadedDevice(deviceSerial);
    }
}

void UploadController::refreshDeviceState(qulonglong deviceSerial, qulonglong measurementID)
{
    Q_UNUSED(measurementID)
    requestDeviceState(deviceSerial);
}

double UploadController::recordingKiloBytes(quint64 deviceSerial, quint64 measurementId) const
{
    Measurement* host = measurementController
        ? measurementController->getMeasurementOnHostById(measurementId)
        : nullptr;
    const quint32 pageCount = host
        ? FlashAddress(host->getStartAddress(deviceSerial))
              .pagesTo(FlashAddress(host->getStopAddress(deviceSerial)))
        : 0;
    return pageCount * kPageKiloBytes;
}

double UploadController::roundKiloBytes() const
{
    double total = 0;
    for (auto it = pendingUploads.cbegin(); it != pendingUploads.cend(); ++it)
        total += recordingKiloBytes(it.key(), it.value());
    for (const QMap<quint64, upload>* uploads : {&activeUploads, &completedUploads}) {
        for (auto it = uploads->cbegin(); it != uploads->cend(); ++it)
            total += recordingKiloBytes(it.key(), it.value().measurementID);
    }
    return total;
}

void UploadController::reportProgressToGUI()
{
    float sum = 0;
    for (const upload& u : qAsConst(activeUploads))
        sum += u.progress;
    for (const upload& u : qAsConst(completedUploads))
        sum += u.progress;
    const quint16 total = quint16(pendingUploads.size() + activeUploads.size() + completedUploads.size());
    const float progress = total ? sum / float(total) : 0.0f;
    averageUploadSpeed = speedAverageCounter
        ? double((quint64(activeUploads.size()) * speedAverageSum) / speedAverageCounter)
        : 0;

    if (activeUploads.size() + pendingUploads.size() > 0) {
        qCDebug(ovProgress).noquote() << "progress: " + QString::number(progress)
                + "  total : " + QString::number(total) + "  pending: "
                + QString::number(pendingUploads.size()) + " active: "
                + QString::number(activeUploads.size()) + " complete: "
                + QString::number(completedUploads.size());
        // The size first: the screens show it with the progress that follows.
        hub()->sendUploadSize(roundKiloBytes());
        hub()->sendProgressUpload(translated("Upload in Progress"), progress, averageUploadSpeed);
        return;
    }
    if (roundIncomplete) {
        // Not everything arrived: the screens must not show the uploads as done.
        hub()->sendProgressUpload(translated("Upload incomplete"), -1, averageUploadSpeed);
    } else {
        qCDebug(ovUpload) << "Upload complete";
        // A round shorter than one report interval had no progress report to carry its size.
        hub()->sendUploadSize(roundKiloBytes());
        hub()->sendProgressUpload(QStringLiteral("all uploads done"), 1, averageUploadSpeed);
    }
    progressReportTimer.stop();
    completedUploads.clear();
    roundIncomplete = false;
    speedAverageCounter = 0;
    speedAverageSum = 0;
}

// --- Other commands ----------------------------------------------------------------------------

void UploadController::getLastAddress()
{
    DeviceManager* manager = deviceManager();
    forEachConnectedDevice([this, manager](quint64 serial) {
        auto* query = new GetLastAddress(serial);
        connect(query, &GetLastAddress::gotLastAdress, manager, &DeviceManager::updateDeviceMemoryLevel);
        queue(query);
    });
}

void UploadController::deleteAllDataBlocks()
{
    forEachConnectedDevice([this](quint64 serial) {
        queue(new DeleteFlashBlock(serial, FlashAddress(0, 1, 0), FlashAddress(1, 4095, 0)));
    });
}
