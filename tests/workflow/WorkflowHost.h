#pragma once

#include "Communication/InterfaceManagerPC.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupControllerVantu.h"
#include "Controller/UploadController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Measurement.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"

#include <QDateTime>

#include <memory>

// The host side of a recording session, built in the application object's order from the real
// pieces: measurement controller, devices model, device manager, interface manager, the record
// controller first among the device controllers, then the upload and the general-recording setup
// controller; a new device gets the setup's first queries. Used by the workflow tests and the
// upload benchmark (it needs nothing of the test runner).
struct WorkflowHost
{
    // withKits: the kit models of the settings' edition (the listed kits, and those of the
    // measurement on screen), made before the device manager as the application object makes
    // them, so that the manager's kit filters follow the listed kits.
    explicit WorkflowHost(int scanIntervalMs = 100, bool withKits = false)
    {
        measurements = std::make_unique<MeasurementController>();
        devices = std::make_unique<DevicesModel>();
        if (withKits) {
            kits.reset(OrvaniFactory::getKitModel(false, devices.get(), measurements.get()));
            kitsInMeasurement.reset(OrvaniFactory::getKitModel(true, devices.get(), measurements.get()));
        }
        manager = std::make_unique<DeviceManager>(measurements.get(), devices.get(), kits.get(), nullptr);
        if (kits)
            kits->registerDevManager(manager.get());
        links = std::make_unique<InterfaceManagerPC>();
        links->setScanIntervalMs(scanIntervalMs);
        manager->setInterfaceManager(links.get());
        devices->setMesurementController(measurements.get());
        links->setDeviceManager(manager.get());
        record = std::make_unique<RecordController>(nullptr, manager.get(), measurements.get());
        upload = std::make_unique<UploadController>(
            nullptr, manager.get(), measurements.get(), record.get(), nullptr);
        setup = std::make_unique<SetupControllerVantu>(nullptr, manager.get(), measurements.get());
        setup->setUploadController(upload.get());
        upload->setSetupController(setup.get());
        // The sample parsers read the device's firmware (packet layout) from the devices model.
        OrvaniHelper::getInstance()->setDevicesModel(devices.get());
        QObject::connect(manager.get(), &DeviceManager::deviceConnected, setup.get(),
            &SetupController::queryInitialState);
    }

    ~WorkflowHost()
    {
        setup.reset();
        upload.reset();
        record.reset();
        links.reset();
        manager->setInterfaceManager(nullptr);
        manager.reset();
        kitsInMeasurement.reset();
        kits.reset();
        OrvaniHelper::getInstance()->setDevicesModel(nullptr);
        devices.reset();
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
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<KitModel> kits; // null unless withKits
    std::unique_ptr<KitModel> kitsInMeasurement;
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<InterfaceManagerPC> links;
    std::unique_ptr<RecordController> record;
    std::unique_ptr<UploadController> upload;
    std::unique_ptr<SetupControllerVantu> setup;
};
