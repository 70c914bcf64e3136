#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

class BeaconReceiver;
class CloudSync;
class DeviceManager;
class DecaNetworkStatsModel;
class DevicesModel;
class FirmwareUpdater;
class GuiManager;
class HostAnnouncer;
class HostSoftwareUpdater;
class InterfaceManagerPC;
class LiveController;
class HrBeltModel;
class KitModel;
class MeasurementController;
class PlotterBackend;
class ProcessorController;
class RecordController;
class SetupController;
class TestController;
class UploadController;
class QThread;
class Store;
class WiFiRssiReporter;

// The one object that assembles the running system: it creates every controller, model,
// service and worker thread in a fixed order, wires them together and stops the worker
// threads again when it is destroyed.
class Orvani : public QObject
{
    Q_OBJECT
public:
    Orvani();
    ~Orvani() override;

    // Schedules the self-tests of a comma-separated list and starts them after a delay; an id
    // without a test is a failed request (named on standard error). With exitAfterTest the
    // program ends once the run is over, with 1 unless every listed test ran and passed.
    void scheduleTests(const QString& testsToRun, bool exitAfterTest);
    // Whether a run that was to end the program (exitAfterTest) did not run and pass every
    // test it listed; the program's exit code is 1 then.
    bool selfTestRunFailed() const;
    // The listed self-tests start this long after start-up.
    static constexpr int testStartDelayMs = 3000;

    // Comma-separated self-test numbers; an item that is not a number counts as 0.
    static QList<quint64> parseTestList(const QString& testsToRun);

    // The worker threads the destructor stops, in creation order.
    QList<QThread*> workerThreads() const { return applicationThreads; }
    QThread* processorWorkerThread() const { return processorThread; }
    DeviceManager* getDeviceManager() const { return devManager; }
    InterfaceManagerPC* getInterfaceManager() const { return interfaceManager; }
    MeasurementController* getMeasurementController() const { return measurementController; }
    ProcessorController* getProcessorController() const { return processorController; }
    PlotterBackend* getPlotterBackend() const { return plotterBackend; }
    RecordController* getRecordController() const { return recordController; }
    SetupController* getSetupController() const { return setupController; }
    UploadController* getUploadController() const { return uploadController; }
    TestController* getTestController() const { return testController; }
    FirmwareUpdater* getFirmwareUpdater() const { return firmwareUpdater; }
    HostSoftwareUpdater* getHostSoftwareUpdater() const { return hostSoftwareUpdater; }
    BeaconReceiver* getBeaconReceiver() const { return beaconReceiver; }
    WiFiRssiReporter* getWiFiRssiReporter() const { return wifiRssiReporter; }
    QStringList scheduledTests() const { return testList; }
    GuiManager* guiManager() const { return gui; }
    CloudSync* getCloudSync() const { return cloudSync; }

    // How long the destructor waits for each worker thread before it gives up on it.
    static constexpr int ThreadStopTimeoutMs = 10000;
    // How long the destructor waits for the exports (and loads) still running on measurements.
    static constexpr int ExportStopTimeoutMs = 10000;

private:
    void setMaxThreadCount();
    void RegisterCustomTypes();
    QThread* createThread(const QString& name, QObject* parent = nullptr);
    static void stopThread(QThread* thread);

    QList<QThread*> applicationThreads;
    Store* store = nullptr;
    SetupController* setupController = nullptr;
    UploadController* uploadController = nullptr;
    LiveController* liveController = nullptr;
    RecordController* recordController = nullptr;
    FirmwareUpdater* firmwareUpdater = nullptr;
    HostSoftwareUpdater* hostSoftwareUpdater = nullptr; // child of this object
    QThread* processorThread = nullptr;
    // Tracks and lists live there, chunks are released there: both stop last.
    QThread* trackThread = nullptr;
    QThread* registryThread = nullptr;
    ProcessorController* processorController = nullptr;
    PlotterBackend* plotterBackend = nullptr; // lives in "plotterBackendThread"
    MeasurementController* measurementController = nullptr;
    DevicesModel* devModel = nullptr;
    KitModel* kitModel = nullptr;
    KitModel* kitInMeasurementModel = nullptr;
    DecaNetworkStatsModel* decaNetworkStatsModel = nullptr;
    HrBeltModel* hrBeltModel = nullptr;
    DeviceManager* devManager = nullptr;
    InterfaceManagerPC* interfaceManager = nullptr;
    WiFiRssiReporter* wifiRssiReporter = nullptr;
    BeaconReceiver* beaconReceiver = nullptr;
    HostAnnouncer* hostAnnouncer = nullptr;
    QStringList testList;
    TestController* testController = nullptr;
    GuiManager* gui = nullptr;
    CloudSync* cloudSync = nullptr;
    QThread* cloudThread = nullptr;
    bool cloudThreadRunning() const;
};
