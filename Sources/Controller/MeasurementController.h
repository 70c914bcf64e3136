#pragma once

#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/MeasurementsModel.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QVariant>

class NotificationHub;
class ProcessorController;
class TrackList;

// Owner of the measurement lists: the measurements of the session on the host (the ones of the
// running edition, newest first, with four views by status) and, per sensor, the recordings its
// flash holds. It makes new host measurements, reloads the host list from disk, answers
// look-ups, and applies the upload and live-stream callbacks (tracks and base frequency found,
// pages stored, a device's upload done, a track list complete) to the right measurement.
//
// Lives in the GUI thread, where its slots run; the look-ups are also called from processor
// and pool threads and read the host list without a lock (it is only rebuilt by a reload).
class MeasurementController : public QObject, public MeasurementDirectory
{
    Q_OBJECT
public:
    explicit MeasurementController(QObject* parent = nullptr);
    ~MeasurementController() override;

    MeasurementsModel* getMeasurementsOnHostModel() const { return measurementsOnHostModel; }
    FilteredMeasurementsModel* getFilteredMeasurementsModel() const { return filteredMeasurementsModel; }
    FilteredMeasurementsModel* getFilteredMeasurementsPendingModel() const
    {
        return filteredMeasurementsPendingModel;
    }
    FilteredMeasurementsModel* getFilteredMeasurementActiveModel() const
    {
        return filteredMeasurementsActiveModel;
    }
    FilteredMeasurementsModel* getFilteredMeasurementsFinishedModel() const
    {
        return filteredMeasurementsFinishedModel;
    }

    // MeasurementDirectory
    Measurement* getMeasurementOnHostById(quint64 id) override;
    MeasurementsModel* getMeasurementsOnDeviceModel(quint64 DeviceSerial) override;

    // The caller guarantees 0 <= index < the number of host measurements.
    Measurement* getMeasurementOnHostByIndex(int index);
    QList<Measurement*> getMeasurementsOnHost();
    Measurement* getMeasurementOnDeviceByIndex(quint64 deviceSerial, int index);
    Measurement* getMeasurementOnDeviceById(quint64 deviceSerial, quint64 measurementId);
    TrackList* getTrackList(quint64 MeasurementId, quint64 DeviceSerial);
    QList<quint64> getDeviceSerialsInMeasurement(quint64 MeasurementId);
    QVariant getMeasurementAttribute(quint64 MeasurementId, QString Key, QString DefaultValue);
    void setAttribute(QString MeasurementIdString, QString Key, QVariant Value);
    void setProcessorController(ProcessorController* controller) { processorController = controller; }

public slots:
    Measurement* generateMeasurementOnHost();
    void addMeasurementOnHost(quint64 measurementID);
    void addMeasurementOnHostToList(Measurement* measurement);
    void foundCompleteMeasurement(
        quint64 DeviceSerial, quint64 MeasurementId, quint32 StartAddress, quint32 StopAddress);
    void DeviceTrackFound(quint64 DeviceSerial, quint64 MeasurementId, quint16 trackID,
        quint8 dataWidth, quint16 downSampling, quint8 configIndex);
    void trackListComplete(quint64 DeviceSerial, quint64 MeasurementId);
    void BaseFrequencyFound(quint64 DeviceSerial, quint64 MeasurementId, quint16 baseFrequency);
    // An upload of the device ended: its track list and tracks are saved on a thread of their
    // own (the chunk files' syncs take long), and only when all of them are on the disk is the
    // device marked uploaded, its record saved on that thread too. uploadStateSaved reports the
    // end, on this controller's thread.
    void saveMeasurementStateToDisk(quint64 DeviceSerial, quint64 MeasurementId);
    void uploadPageDone(quint64 DeviceSerial, quint64 MeasurementId, quint32 Address, float progress);
    void releaseMeasurementData(quint64 DeviceSerial, quint64 MeasurementId);
    void reloadStorables();
    void scanMeasurement(quint64 MeasurementId);

    // Export requests of the screens: every device and track, or the chosen ones (device
    // serials as hexadecimal text, track ids as decimal text). The exporters run on the pool;
    // a request while another one is being set up is dropped.
    void exportMeasurement(Measurement* measurement);
    void exportMeasurement(Measurement* measurement, QVariantList devsToExport,
        QVariantList tracksToExport);
    // Imports the sample data that comes with the program ("sampledata.zip" beside the
    // executable) into the session's data folder on the pool, then reloads the host list.
    void loadSampleData();

signals:
    void newMeasurementFound(quint64 DeviceSerial, quint64 MeasurementId);
    void DeviceTrackListChanged(quint64 DeviceSerial, quint64 MeasurementId, TrackList* trackList);
    void measurementsChanged();
    // The save that saveMeasurementStateToDisk started has ended; when !saved the device's data
    // could not be saved and the device is not marked uploaded.
    void uploadStateSaved(qulonglong DeviceSerial, qulonglong MeasurementId, bool saved);
    void extractedSampleData();

public:
    // The pool's work of loadSampleData: unpacks the archive into a folder of its own, checking
    // every entry and its size, and moves each measurement into the data folder whole; nothing
    // of an archive that fails stays. A measurement whose name the data folder holds already is
    // left out, the user's kept as it is. Reports "Ready", or after the reload what was left out
    // or failed, on the hub; true when every measurement was imported or kept.
    bool extractSampleData(const QString& path);
    // The sample data is a few megabytes; an archive that unpacks to more is none of ours.
    static constexpr qint64 kMaxSampleDataBytes = 256 * 1024 * 1024;
    // The archive loadSampleData looks for.
    static QString sampleDataArchive();

private slots:
    void reloadStorablesFinished();
    // On this thread, once the save of a finished upload ended.
    void uploadSaveEnded(quint64 DeviceSerial, quint64 MeasurementId, bool saved);

private:
    // The host measurement of that id, without the log line of the public look-up.
    Measurement* findOnHost(quint64 id) const;
    static Measurement* rowOf(const MeasurementsModel* model, int row);
    // Takes the host measurement over: it lives until this controller goes, also after it
    // left the list (a reload, a removal), since others may still hold it.
    void own(Measurement* measurement);
    void own(const QList<Measurement*>& measurements);
    // Owns the measurement; true when it belongs in the host list (made by the running
    // edition).
    bool takeForList(Measurement* measurement);
    static bool ofRunningEdition(const Measurement* measurement);

    MeasurementsModel* measurementsOnHostModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsPendingModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsActiveModel = nullptr;
    FilteredMeasurementsModel* filteredMeasurementsFinishedModel = nullptr;
    QMap<quint64, MeasurementsModel*> measurementsOnDeviceModels;
    QList<QPointer<Measurement>> ownedMeasurements; // GUI thread only
    ProcessorController* processorController = nullptr;
    QMutex exportMutex;
    NotificationHub* notificationHub = nullptr;
    // The saves of finished uploads, one at a time; waited for before anything goes.
    QThreadPool uploadSaves;
};
