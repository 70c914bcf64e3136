#include "Orvani.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/Messages/ParseLiveStream.h"
#include "Communication/Network/BeaconReceiver.h"
#include "Communication/Network/CloudSync.h"
#include "Communication/Network/HostAnnouncer.h"
#include "Communication/Network/WiFiRssiReporter.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupControllerMerel.h"
#include "Controller/TestController.h"
#include "Controller/UploadController.h"
#include "DSP/BikePowerProcessor.h"
#include "DSP/MerelProcessor.h"
#include "DSP/CommonProcessor.h"
#include "DSP/QuaternionProcessor.h"
#include "DSP/RilkoProcessor.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Exporters/CsvExporters.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MeasurementJobs.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/Store.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Gui/GuiManager.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

Orvani::Orvani()
{
    QElapsedTimer startTime;
    startTime.start();

    setMaxThreadCount();
    OrvaniHelper::assureAllDirectoriesExist();
    RegisterCustomTypes();
    store = Store::instance();

    Helper* helper = Helper::getInstance();
    OrvaniHelper* orvaniHelper = OrvaniHelper::getInstance();

    // Every track and track list is made by the factory and lives on "TrackThread"; the thread
    // runs before the first of them is made.
    OrvaniFactory* factory = OrvaniFactory::instance();
    trackThread = createThread(QStringLiteral("TrackThread"));
    applicationThreads.append(trackThread);
    factory->registerWorkerThread(trackThread, QStringLiteral("TrackThread"));
    trackThread->start();

    measurementController = new MeasurementController(nullptr);
    devModel = new DevicesModel(nullptr);
    orvaniHelper->setDevicesModel(devModel);
    // The parsers of recorded radio payloads find the measurement's tags and track lists here.
    orvaniHelper->setMeasurementController(measurementController);
    kitModel = OrvaniFactory::getKitModel(false, devModel, measurementController);
    kitInMeasurementModel = OrvaniFactory::getKitModel(true, devModel, measurementController);
    hrBeltModel = new HrBeltModel(nullptr);
    devManager = new DeviceManager(measurementController, devModel, kitModel, hrBeltModel, nullptr);
    kitModel->registerDevManager(devManager);
    decaNetworkStatsModel = new DecaNetworkStatsModel(devManager);
    interfaceManager = new InterfaceManagerPC();

    NotificationHub::instance();
    registerCsvExporters();
    // A football measurement replays an anchor's communication log with the live-stream parser.
    Measurement::setLiveStreamReplay(&ParseLiveStream::replay);

    // Processing jobs run one after another on their own thread, where the processor controller
    // lives.
    processorThread = createThread(QStringLiteral("processorThread"));
    processorController = new ProcessorController(measurementController);
    ProcessorController::setProcessorMaker(
        ProcessorController::KQuaternionProcessor, [] { return new QuaternionProcessor; });
    for (int id = ProcessorController::KMagnetoCalibrationProcessor;
         id <= ProcessorController::KGonioMetry; ++id)
        ProcessorController::setProcessorMaker(id, [] { return new CommonProcessor; });
    ProcessorController::setProcessorMaker(
        ProcessorController::KRilkoProcessor, [] { return new RilkoProcessor; });
    ProcessorController::setProcessorMaker(
        ProcessorController::KRuvoVaderUzerirProcessor, [] { return new BikePowerProcessor; });
    ProcessorController::setProcessorMaker(
        ProcessorController::KMerelProcessor, [] { return new MerelProcessor; });
    processorController->registerWorkerThread(processorThread, QStringLiteral("processorThread"));
    processorThread->start();
    measurementController->setProcessorController(processorController);

    devManager->setInterfaceManager(interfaceManager);
    devManager->getDevicesModel()->setMesurementController(measurementController);
    interfaceManager->setDeviceManager(devManager);

    // The record controller is the first device controller: every frame of every sensor
    // passes through it to the controller that owns the answering message.
    recordController = new RecordController(nullptr, devManager, measurementController);
    uploadController = new UploadController(
        nullptr, devManager, measurementController, recordController, processorController);
    setupController = OrvaniFactory::getSetupController(devManager, measurementController);
    setupController->setUploadController(uploadController);
    setupController->setProcessorController(processorController);
    uploadController->setSetupController(setupController);
    liveController = new LiveController(nullptr, devManager, measurementController, processorController);
    // The self-tests drive the controllers above; their messages go through the test controller,
    // which counts them.
    testController = new TestController(nullptr, devManager, measurementController, setupController,
        recordController, uploadController, processorController, kitModel);

    connect(devManager, &DeviceManager::deviceConnected, setupController,
        &SetupController::queryInitialState);
    connect(setupController, &AppController::HeartBeltFound, hrBeltModel, &HrBeltModel::HeartBeltFound);
    // In the automatic mode the activity-monitoring kits of the open measurement are stopped
    // when their stop time has passed, uploaded once stopped and processed once uploaded.
    if (helper->getSetting(QStringLiteral("MEREL/AutomaticMode")).toBool()) {
        connect(kitInMeasurementModel, &KitModel::startProcessKit, processorController,
            &ProcessorController::processKit);
        if (auto* merelSetup = qobject_cast<SetupControllerMerel*>(setupController))
            connect(kitInMeasurementModel, &KitModel::stopKit, merelSetup,
                &SetupControllerMerel::stopMERELKit);
        connect(kitInMeasurementModel, &KitModel::startUploadKit, uploadController,
            &UploadController::uploadKit);
    }

    // The host software updater checks for a newer build once, when its thread starts; the
    // thread runs only when updates are switched on.
    hostSoftwareUpdater = new HostSoftwareUpdater(this, true);
    QThread* updaterThread = createThread(QStringLiteral("UpdaterThread"));
    applicationThreads.append(updaterThread);
    hostSoftwareUpdater->registerWorkerThread(updaterThread, QStringLiteral("UpdaterThread"));
    if (helper->getSetting(QStringLiteral("Updater/UpdaterActive")).toBool())
        updaterThread->start();

    firmwareUpdater = new FirmwareUpdater(nullptr, devManager, measurementController);

    // After every finished cloud run the host lists the session's measurements anew.
    cloudSync = new CloudSync(measurementController);
    connect(cloudSync, &CloudSync::syncComplete, measurementController,
        &MeasurementController::reloadStorables);

    // The chart feed reads tracks on its own thread, never on the GUI thread.
    QThread* plotterThread = createThread(QStringLiteral("plotterBackendThread"));
    applicationThreads.append(plotterThread);
    plotterBackend = new PlotterBackend(measurementController);
    plotterBackend->registerWorkerThread(plotterThread, QStringLiteral("plotterBackendThread"));
    plotterThread->start();

    QThread* beaconThread = createThread(QStringLiteral("beaconReceiverWorkerThread"), this);
    applicationThreads.append(beaconThread);
    beaconReceiver = new BeaconReceiver(nullptr);
    beaconReceiver->registerWorkerThread(
        beaconThread, QStringLiteral("beaconReceiverWorkerThread"));
    if (helper->getSetting(QStringLiteral("Proximity/BeaconReceiverEnabled")).toBool())
        beaconThread->start();

    wifiRssiReporter = new WiFiRssiReporter(QString());
    QThread* rssiThread = createThread(QStringLiteral("wifiRssiThread"));
    applicationThreads.append(rssiThread);
    wifiRssiReporter->registerWorkerThread(rssiThread, QStringLiteral("wifiRssiThread"));
    rssiThread->start();

    // The controllers and models the program does not build yet are handed over as null; the
    // screens see them as null.
    gui = new GuiManager(devManager, setupController, liveController, uploadController,
        measurementController, interfaceManager, processorController, testController,
        recordController, hrBeltModel, kitModel, kitInMeasurementModel, firmwareUpdater, plotterBackend,
        decaNetworkStatsModel);
    gui->registerHostsoftwareUpdater(hostSoftwareUpdater);

    // The name keeps its trailing blank: log readers and tools match on it.
    cloudThread = createThread(QStringLiteral("cloudSyncThread "));
    applicationThreads.append(cloudThread);
    cloudSync->registerWorkerThread(cloudThread, QStringLiteral("cloudSyncThread "));
    cloudThread->start(QThread::InheritPriority);
    gui->registerCloudSync(cloudSync);

    registryThread = createThread(QStringLiteral("TrackChunkRegistry"));
    applicationThreads.append(registryThread);
    qCDebug(ovApp).nospace().noquote() << " TCR WORKER IS: " << registryThread << " GUI THREAD IS: "
                                 << QThread::currentThread();
    TrackChunkRegistry::getInstance()->registerWorkerThread(
        registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread->start();

    orvaniHelper->initObjectCounters();
    if (helper->getSetting(QStringLiteral("Logging/LogRamUsage")).toBool())
        orvaniHelper->startRamLog();
    if (ovThreading().isDebugEnabled())
        qCDebug(ovApp).nospace().noquote() << "main Thread is: " << QThread::currentThread();
    OrvaniHelper::assureDirectoryExists(Helper::getAppLogPath());
    qCDebug(ovApp).noquote() << " Created directory: " + Helper::getAppLogPath();

    if (helper->getSetting(QStringLiteral("Network/HostAnnouncerActive")).toBool())
        hostAnnouncer = new HostAnnouncer(this);

    if (ovTiming().isDebugEnabled())
        qCDebug(ovApp).noquote() << QStringLiteral(" Time to init Gui:") + QString::number(startTime.elapsed());

    gui->InitGui();

    if (ovTiming().isDebugEnabled())
        qCDebug(ovApp).noquote() << QStringLiteral(" Time after init Gui:")
                + QString::number(startTime.elapsed());

    // Objects built above may have changed the rules; the stored ones apply.
    orvaniHelper->setLoggingFilter();
}

Orvani::~Orvani()
{
    qCDebug(ovApp) << "In Orvani destructor.";
    // The screens go first: they point into every object that is stopped below.
    delete gui;
    gui = nullptr;
    // Exports still running on the pool read the measurements, their kits and the devices model,
    // which all go below: they stop at their next line and are waited for (bounded). A
    // measurement whose work has not ended by then is left alive (see ~MeasurementController).
    MeasurementJobs::cancelAll();
    if (!MeasurementJobs::waitForAll(QDeadlineTimer(ExportStopTimeoutMs)))
        qCWarning(ovApp) << "Work on measurements did not end at exit; its measurements stay.";
    qCDebug(ovApp) << "Shutting down Threads.";
    // Processing jobs write into tracks that live on the other threads: stop them first. The
    // track and chunk threads run on until the measurements are gone: a measurement's lists
    // are saved and deleted on them.
    stopThread(processorThread);
    for (QThread* thread : qAsConst(applicationThreads)) {
        if (thread != trackThread && thread != registryThread)
            stopThread(thread);
    }
    qCDebug(ovApp) << "Threads shut down ok.";
    // Its timer and command went with its thread; a thread that did not stop keeps it.
    if (wifiRssiReporter && !wifiRssiReporter->thread()->isRunning())
        delete wifiRssiReporter;
    wifiRssiReporter = nullptr;
    delete hostAnnouncer;
    hostAnnouncer = nullptr;
    // Its worker's thread has ended (or never ended: then the worker is left alive on purpose).
    if (!cloudThreadRunning())
        delete cloudSync;
    cloudSync = nullptr;
    // Its thread has ended: nothing runs in it any more.
    if (plotterBackend && !plotterBackend->thread()->isRunning())
        delete plotterBackend;
    plotterBackend = nullptr;
    // Its socket went with its thread; a thread that did not stop keeps it.
    if (beaconReceiver && !beaconReceiver->thread()->isRunning())
        delete beaconReceiver;
    beaconReceiver = nullptr;
    // The device controllers send on a timer through the device manager: they go before it.
    delete firmwareUpdater;
    delete testController; // its tests drive the controllers below
    delete liveController;
    delete setupController;
    delete uploadController;
    delete recordController;
    delete interfaceManager;
    // The device manager goes with its links: a folder scan that finishes later must not reach
    // it pointing at a deleted interface manager.
    delete devManager;
    // The kit models and the devices model ask the measurement controller: it goes last.
    delete decaNetworkStatsModel;
    delete kitInMeasurementModel;
    delete kitModel;
    delete hrBeltModel;
    delete devModel;
    OrvaniHelper::getInstance()->setMeasurementController(nullptr);
    // Its thread has ended: nothing runs in it any more.
    if (!processorThread->isRunning()) {
        measurementController->setProcessorController(nullptr);
        delete processorController;
    }
    // Its measurements go with it; their track lists are deleted on "TrackThread", which
    // ends after them.
    delete measurementController;
    measurementController = nullptr;
    // The measurements hand their kits and video mappings to deleteLater (a screen may still
    // read them), and the main event loop has returned: nothing would carry those deletions
    // out. They run here, with every other deletion still posted to this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stopThread(trackThread);
    stopThread(registryThread);
    // The thread objects go once their threads have ended; one that did not stop is left alive
    // on purpose (deleting a running thread aborts the process).
    applicationThreads.append(processorThread);
    for (QThread* thread : qAsConst(applicationThreads)) {
        if (!thread->isRunning())
            delete thread;
    }
    applicationThreads.clear();
    Store::drop();
    qCDebug(ovApp) << "Orvani destructor done.";
}

void Orvani::stopThread(QThread* thread)
{
    // Never hangs the exit on a stuck job; such a thread object is left alive on purpose.
    WorkerThread::stop(thread, ThreadStopTimeoutMs);
}

QThread* Orvani::createThread(const QString& name, QObject* parent)
{
    auto* thread = new QThread(parent);
    thread->setObjectName(name);
    return thread;
}

void Orvani::setMaxThreadCount()
{
    const int ideal = QThread::idealThreadCount();
    const int limit = ideal >= 2 ? ideal - 1 : ideal;
    qCDebug(ovApp).noquote() << QStringLiteral(" ideal thread count for system: ") + QString::number(limit);
    QThreadPool::globalInstance()->setMaxThreadCount(limit);
}

void Orvani::RegisterCustomTypes()
{
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    qRegisterMetaType<Measurement*>("MeasurementPointer");
}

QList<quint64> Orvani::parseTestList(const QString& testsToRun)
{
    QList<quint64> numbers;
    if (testsToRun.isEmpty())
        return numbers;
    const QStringList items = testsToRun.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString& item : items)
        numbers.append(quint64(qint64(item.toInt()))); // sign-extended, as the test ids are
    return numbers;
}

void Orvani::scheduleTests(const QString& testsToRun, bool exitAfterTest)
{
    if (testsToRun.isEmpty())
        return;
    testList = testsToRun.split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
    testController->setExitAfterTest(exitAfterTest);
    const QList<quint64> ids = parseTestList(testsToRun);
    for (quint64 id : ids)
        testController->scheduleNewTestCase(id);
    if (!ids.isEmpty())
        QTimer::singleShot(testStartDelayMs, testController, &TestController::startTesting);
}

bool Orvani::selfTestRunFailed() const
{
    return testController && testController->runFailed();
}

bool Orvani::cloudThreadRunning() const
{
    return cloudThread && cloudThread->isRunning();
}
