#pragma once

#include "AppController.h"

#include <QElapsedTimer>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTimer>

class Kit;
class Measurement;
class ProcessorController;
class RecordController;
class SetupController;
class UploadDataPages;
class UploadHeader;

// Fetches the recordings in the sensors' flash into host measurements: per device it reads the
// measurement table first, then uploads one recording at a time, its header page and then its
// data pages (each page upload on a thread of its own), and reports overall progress and speed
// every 100 ms. Further requests for a busy device wait, newest first; devices upload side by
// side.
//
// An upload that ends without all its pages is reported as incomplete; what arrived stays in
// the measurement (saved, the device not marked uploaded), and the next upload of the device
// starts it over. A recording whose header cannot be read (unreadable, refused, unanswered, or
// announcing a track whose samples cannot be read) has no pages requested. A measurement table
// that cannot be read drops the device's waiting uploads. A cancelled upload is incomplete too,
// reported per device as aborted ("Upload aborted for device", -1) rather than as incomplete; a
// round of uploads with any incomplete one ends with "Upload incomplete" (-1) on the upload
// channel, never with "all uploads done". The cancel of one measurement's uploads alone (a
// calibration's) takes them out of the round instead: its devices are told, the round's closing
// report speaks of the other uploads only.
//
// Pages are parsed with the packet layout of the device's firmware: an upload from a device
// whose firmware revision is not known yet asks for it first.
class UploadController : public AppController
{
    Q_OBJECT
public:
    static constexpr int kProgressIntervalMs = 100;

    UploadController(QObject* parent, DeviceManager* devManager,
        MeasurementController* measurementController, RecordController* recordController,
        ProcessorController* processorController);
    ~UploadController() override;

    struct upload
    {
        quint64 measurementID = 0;
        float progress = 0;
        qint64 startedMs = 0; // on the controller's clock
    };

    int pendingUploadCount() const { return pendingUploads.size(); }
    bool hasActiveUpload(quint64 deviceSerial) const { return activeUploads.contains(deviceSerial); }
    // Whether a progress report of the round is due (the round runs, or its end is to be told).
    bool progressReportDue() const { return progressReportTimer.isActive(); }

public slots:
    void uploadMeasurement(Measurement* measurement);
    void cancelAllUploads(Measurement* measurement);
    // Cancels the uploads of one measurement only, waiting and running, and takes them out of
    // the round (each of its devices is told once that its upload was aborted): the uploads of
    // other measurements go on, and their round ends as it would have without them. A round
    // left with nothing ends at once as a cancelled one, incomplete.
    void cancelMeasurementUploads(Measurement* measurement);
    void scheduleUpload(qulonglong deviceId, qulonglong measurementId);
    void uploadMatFromDevice(qulonglong deviceSerial);
    void uploadMATfromAllDevices();
    void deviceMATcomplete(
        qulonglong deviceSerial, QMap<quint64, QPair<quint32, quint32>> measurementsOnDevice);
    bool CheckPendingUploads(qulonglong deviceSerial);
    bool uploadMeasurementFromDevice(qulonglong deviceSerial, qulonglong measurementID);
    void uploadMeasurementNoData(qulonglong deviceSerial, qulonglong measurementID);
    void uploadPageDone(qulonglong deviceSerial, qulonglong measurementID, uint Address, float progress);
    void removeFromActiveUploads(qulonglong deviceSerial, qulonglong measurementID);
    void refreshDeviceState(qulonglong deviceSerial, qulonglong measurementID);
    void getLastAddress();
    void deleteAllDataBlocks();
    void setSetupController(SetupController* controller) { setupController = controller; }

    // The editions' entry points (UploadControllerEditions.cpp); each requests the table and the
    // recording of a device only when it is online.
    // The hip and backpack sensors of the activity-monitoring kits. Without forceUpload only
    // kits not uploaded yet (neither uploaded, processed, uploading nor processing), so what the
    // host holds of a finished kit is not thrown away for a new upload. Kits with offline
    // sensors are reported in one text; no request at all is reported as nothing found, or as
    // every kit uploaded already when that is why.
    void uploadMerelMeasurement(Measurement* measurement, bool forceUpload);
    // The players' tags and, when set so, the selected place's anchors.
    void uploadGoralMeasurement(Measurement* measurement);
    // Every device of one kit, when the host holds the measurement.
    void uploadKit(qulonglong measurementID, Kit* kit);
    // The bike-power chain: stop, upload and process a recording once its device is back.
    void uploadKVRmeasurement(QString measurementIdStr);
    void uploadKVRmeasurementStep2(qulonglong devSerial);
    void postProcessedKVR(Measurement* measurement);

signals:
    void uploadDone(qulonglong deviceSerial, qulonglong measurementID);
    void uploadAborted(qulonglong deviceSerial, qulonglong measurementID);
    void abortAllUploadMessages();
    // Asks the header and page uploads of one measurement to stop.
    void abortUploadMessagesOf(qulonglong measurementID);

private slots:
    void postUploadKvr(qulonglong deviceSerial, qulonglong measurementID);
    void reportProgressToGUI();
    void cleanupAbortedUpload(qulonglong deviceSerial, qulonglong measurementID);
    // The header of a device's recording could not be read: its pages are not asked for.
    void headerUploadAborted(qulonglong deviceSerial, qulonglong measurementID);
    // A device's measurement table could not be read: its waiting uploads cannot start.
    void matUploadFailed(qulonglong deviceSerial);
    // The save of what a device's upload brought has ended: the upload ends now (done, its
    // device's state asked for), incomplete when the save failed.
    void uploadSaved(qulonglong deviceSerial, qulonglong measurementID, bool saved);

private:
    Message* matUploader(quint64 deviceSerial);
    UploadHeader* headerUploader(quint64 deviceSerial, Measurement* measurement);
    UploadDataPages* dataUploader(quint64 deviceSerial, Measurement* measurement);
    // Takes a queued page upload back without a report: it ends with nothing to say.
    void withdraw(UploadDataPages* pages);
    // Ends the running uploads of a measurement whose messages were told to stop.
    void endCancelledUploads(quint64 measurementId);
    // Tells each device whose waiting requests (serial -> measurement) a cancel dropped that its
    // upload was aborted, unless it is in toldOtherwise (told of its running upload already).
    void reportDroppedRequests(
        const QMultiMap<quint64, quint64>& dropped, const QList<quint64>& toldOtherwise);
    // Takes back the page upload of a device's cancelled upload while it waits in the queue.
    void withdrawWaitingPages(quint64 deviceSerial, quint64 measurementId);
    // After a cancel: with nothing of this round left to report on, the next starts afresh.
    void resetRoundWhenNothingLeft();
    void reportIncomplete(quint64 deviceSerial);
    // The table and then the recording of an online device; false for an offline one.
    bool requestUpload(quint64 deviceSerial, quint64 measurementId);
    // The kilobytes of one device's recording, from its flash addresses; 0 while they are not
    // known (its table not yet read).
    double recordingKiloBytes(quint64 deviceSerial, quint64 measurementId) const;
    // The kilobytes of every upload of this round: waiting, running and done.
    double roundKiloBytes() const;

    QTimer progressReportTimer;
    RecordController* recordController;
    ProcessorController* processorController;
    SetupController* setupController = nullptr;
    QMultiMap<quint64, quint64> pendingUploads;
    QMap<quint64, upload> activeUploads;
    QMap<quint64, upload> completedUploads;
    // An upload of this round ended without all its data (aborted, cancelled, its header or
    // table unreadable): the round's closing report says so.
    bool roundIncomplete = false;
    // The uploads a cancel ended (device serial, measurement id), until the same upload starts
    // again: the cancel reported them (or took them out of the round), so their messages' abort
    // reports say nothing more, also when the device's next upload has started meanwhile.
    QSet<QPair<quint64, quint64>> cancelledUploads;
    // The page upload of each device's active upload, while it has not ended.
    QMap<quint64, QPointer<UploadDataPages>> activePageUploads;
    quint64 measurementToUpload = 0;
    QElapsedTimer timing;
    QElapsedTimer clock; // runs from construction; the uploads' start times are read off it
    double averageUploadSpeed = 0;
    quint64 speedAverageCounter = 0;
    quint64 speedAverageSum = 0;
};
