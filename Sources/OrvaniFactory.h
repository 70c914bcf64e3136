#pragma once

#include "Datalayer/Track.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class DeviceManager;
class DevicesModel;
class KitModel;
class MeasurementController;
class MeasurementDirectory;
class QThread;
class SetupController;
class TrackList;

// Makes the objects whose class or thread is decided once for the whole process: the edition's
// kit models and setup controllers (from the setting "selectedApp") and every Track and
// TrackList, which the data layer's TrackFactory makes and hands to the thread "TrackThread".
class OrvaniFactory : public QObject
{
    Q_OBJECT
public:
    // The singleton, made on first use (from any thread); it has no parent and lives as long as
    // the process.
    static OrvaniFactory* instance();

    // Remembers the thread every new track and track list goes to and names it. The caller
    // starts and stops the thread.
    void registerWorkerThread(QThread* workerThread, QString threadName);
    QThread* getWorkerThread() const;

    // A new track of that identifier with its catalogue settings, without parent, living on
    // the worker thread whatever thread asks.
    static Track* constructTrackFromID(Track::TrackIDs trackId);
    // A new track list of that device and measurement, without parent, on the worker thread.
    static TrackList* constructTrackList(quint64 deviceSerial, quint64 measurementId);

public slots:
    // The edition's kit model: all kits, or (isKitInMeasurement) the kits of one measurement.
    // The caller owns it.
    static KitModel* getKitModel(
        bool isKitInMeasurement, DevicesModel* devModel, MeasurementDirectory* measurementController);
    // The edition's setup controller, without parent; the caller owns it.
    static SetupController* getSetupController(
        DeviceManager* devManager, MeasurementController* measurementController);

private:
    OrvaniFactory() = default;

    static std::atomic<OrvaniFactory*> m_Instance;
    static QMutex m_CreateMutex;
};
