/*
 * Builds one connected set of controllers and models for window tests and takes it down again. The
 * constructor creates each object after those its constructor arguments need, and closes the
 * cycles with setters afterwards. The objects receive plain pointers to one another while this
 * struct owns them, so the destructor's explicit order matters. The processor controller is served
 * by a thread of its own, which runs from construction until the destructor has joined it.
 */
#pragma once

#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Gui/GuiManager.h"
#include "OrvaniFactory.h"
#include "Update/Firmware/FirmwareUpdater.h"

#include <QThread>

#include <memory>

// The controllers and models the program builds, made and handed to each other as the
// application object does, so that the window meets the real objects. The interface manager
// stays out: window tests reach no sensor link.
struct ProgramObjects
{
    // A test may hand in its own measurement controller, which this struct then owns; null, the
    // default, makes a plain one.
    explicit ProgramObjects(std::unique_ptr<MeasurementController> controller = nullptr)
        : measurements(
            controller ? std::move(controller) : std::make_unique<MeasurementController>())
    {
        devices = std::make_unique<DevicesModel>();
        kits.reset(OrvaniFactory::getKitModel(false, devices.get(), measurements.get()));
        kitsInMeasurement.reset(
            OrvaniFactory::getKitModel(true, devices.get(), measurements.get()));
        manager = std::make_unique<DeviceManager>(
            measurements.get(), devices.get(), kits.get(), nullptr);
        // The manager's constructor takes this kit model, so the link back can only be set once
        // both exist.
        kits->registerDevManager(manager.get());
        processor = new ProcessorController(measurements.get());
        processor->registerWorkerThread(&processorThread, QStringLiteral("processorThread"));
        processorThread.start();
        measurements->setProcessorController(processor);
        devices->setMesurementController(measurements.get());
        record = std::make_unique<RecordController>(nullptr, manager.get(), measurements.get());
        upload = std::make_unique<UploadController>(
            nullptr, manager.get(), measurements.get(), record.get(), processor);
        setup.reset(OrvaniFactory::getSetupController(manager.get(), measurements.get()));
        setup->setUploadController(upload.get());
        setup->setProcessorController(processor);
        // Upload and setup need each other: setup is made with upload already there, and upload
        // learns of setup here.
        upload->setSetupController(setup.get());
        firmware = std::make_unique<FirmwareUpdater>(nullptr, manager.get(), measurements.get());
        live = std::make_unique<LiveController>(
            nullptr, manager.get(), measurements.get(), processor);
    }

    // In the application object's order: the device controllers first, the processor controller
    // once its thread has ended, the measurements last.
    ~ProgramObjects()
    {
        firmware.reset();
        live.reset();
        setup.reset();
        upload.reset();
        record.reset();
        manager.reset();
        kitsInMeasurement.reset();
        kits.reset();
        devices.reset();
        processorThread.quit();
        // Waits without a bound: a QThread destroyed while running aborts the program, and the
        // processor may be deleted from this thread only once its own has ended.
        processorThread.wait();
        // Cleared before the delete, so that the measurements, which outlive the processor, keep
        // no dangling pointer.
        measurements->setProcessorController(nullptr);
        delete processor;
        measurements.reset();
    }

    // The caller owns the result and should destroy it before this struct, whose objects it is
    // given as plain pointers. No chart backend is passed, unlike in ChartQuickSetup.
    std::unique_ptr<GuiManager> guiManager()
    {
        return std::make_unique<GuiManager>(manager.get(), setup.get(), live.get(), upload.get(),
            measurements.get(), nullptr, processor, nullptr, record.get(), nullptr, kits.get(),
            kitsInMeasurement.get(), firmware.get(), nullptr, nullptr);
    }

    std::unique_ptr<MeasurementController> measurements;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<KitModel> kits;
    std::unique_ptr<KitModel> kitsInMeasurement;
    std::unique_ptr<DeviceManager> manager;
    QThread processorThread;
    // Owned although a raw pointer: the destructor deletes it by hand, after the join.
    ProcessorController* processor = nullptr; // lives in processorThread
    std::unique_ptr<RecordController> record;
    std::unique_ptr<UploadController> upload;
    std::unique_ptr<SetupController> setup;
    std::unique_ptr<FirmwareUpdater> firmware;
    std::unique_ptr<LiveController> live;
};
