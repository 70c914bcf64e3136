#pragma once

#include "Communication/InterfaceManagerPC.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupControllerVantu.h"
#include "Controller/UploadController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"

#include <QDateTime>
#include <QThread>

#include <memory>

// The host side of a recording session, built in the application object's order from the real
// pieces: measurement controller, devices model, device manager, interface manager, the record
// controller first among the device controllers, then the upload and the setup controller (the
// general-recording one unless a host names another); a new device gets the setup's first
// queries. Used by the workflow and window tests and the upload benchmark (it needs nothing of
// the test runner).
template <typename Setup>
struct BasicWorkflowHost
{
    // What a host has beside the recording session's pieces.
    struct Options
    {
        int scanIntervalMs = 100;
        // The kit models of the settings' edition (the listed kits, and those of the measurement
        // on screen), made before the device manager as the application object makes them, so
        // that the manager's kit filters follow the listed kits.
        bool withKits = false;
        // A processor controller on "processorThread", handed to the measurements, the upload
        // and the setup controller.
        bool withProcessor = false;
        // The heart-rate belt list: the device manager keeps it, the setup controller reports
        // the belts it finds to it.
        bool withBelts = false;
    };

    explicit BasicWorkflowHost(int scanIntervalMs = 100, bool withKits = false)
        : BasicWorkflowHost(Options {scanIntervalMs, withKits})
    {
    }

    explicit BasicWorkflowHost(const Options& options)
    {
        measurements = std::make_unique<MeasurementController>();
        if (options.withProcessor) {
            processor = new ProcessorController(measurements.get());
            processor->registerWorkerThread(&processorThread, QStringLiteral("processorThread"));
            processorThread.start();
            measurements->setProcessorController(processor);
        }
        devices = std::make_unique<DevicesModel>();
        if (options.withKits) {
            kits.reset(OrvaniFactory::getKitModel(false, devices.get(), measurements.get()));
            kitsInMeasurement.reset(OrvaniFactory::getKitModel(true, devices.get(), measurements.get()));
        }
        if (options.withBelts)
            belts = std::make_unique<HrBeltModel>(nullptr);
        manager = std::make_unique<DeviceManager>(
            measurements.get(), devices.get(), kits.get(), belts.get(), nullptr);
        if (kits)
            kits->registerDevManager(manager.get());
        links = std::make_unique<InterfaceManagerPC>();
        links->setScanIntervalMs(options.scanIntervalMs);
        manager->setInterfaceManager(links.get());
        devices->setMesurementController(measurements.get());
        links->setDeviceManager(manager.get());
        record = std::make_unique<RecordController>(nullptr, manager.get(), measurements.get());
        upload = std::make_unique<UploadController>(
            nullptr, manager.get(), measurements.get(), record.get(), processor);
        setup = std::make_unique<Setup>(nullptr, manager.get(), measurements.get());
        setup->setUploadController(upload.get());
        if (processor)
            setup->setProcessorController(processor);
        upload->setSetupController(setup.get());
        // The sample parsers read the device's firmware (packet layout) from the devices model.
        OrvaniHelper::getInstance()->setDevicesModel(devices.get());
        QObject::connect(manager.get(), &DeviceManager::deviceConnected, setup.get(),
            &SetupController::queryInitialState);
        if (belts)
            QObject::connect(setup.get(), &AppController::HeartBeltFound, belts.get(),
                &HrBeltModel::HeartBeltFound);
    }

    // In the application object's order: the device controllers first, the processor controller
    // once its thread has ended, the measurements last.
    ~BasicWorkflowHost()
    {
        setup.reset();
        upload.reset();
        record.reset();
        links.reset();
        manager->setInterfaceManager(nullptr);
        manager.reset();
        kitsInMeasurement.reset();
        kits.reset();
        belts.reset();
        OrvaniHelper::getInstance()->setDevicesModel(nullptr);
        devices.reset();
        if (processor) {
            processorThread.quit();
            processorThread.wait();
            measurements->setProcessorController(nullptr);
            delete processor;
        }
        for (Measurement* m : measurements->getMeasurementsOnHost())
            delete m;
        measurements.reset();
    }

    // A host measurement as the general-recording screen makes one: start and stop now
    // (an immediate recording), stored and listed.
    Measurement* newMeasurement()
    {
        Measurement* m = measurements->generateMeasurementOnHost();
        const QDateTime now = QDateTime::currentDateTime();
        m->setStartTime(now);
        m->setStopTime(now);
        m->saveToDisk();
        measurements->addMeasurementOnHostToList(m);
        return m;
    }

    std::unique_ptr<MeasurementController> measurements;
    QThread processorThread;
    ProcessorController* processor = nullptr; // null unless withProcessor; lives in processorThread
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<KitModel> kits; // null unless withKits
    std::unique_ptr<KitModel> kitsInMeasurement;
    std::unique_ptr<HrBeltModel> belts; // null unless withBelts
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<InterfaceManagerPC> links;
    std::unique_ptr<RecordController> record;
    std::unique_ptr<UploadController> upload;
    std::unique_ptr<Setup> setup;
};

using WorkflowHost = BasicWorkflowHost<SetupControllerVantu>;
