#pragma once

#include "../measurement/MeasurementTestSupport.h"
#include "QueueProbe.h"

#include "Controller/AppController.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/DevicesModel.h"

#include <QLoggingCategory>

#include <memory>

// The registry side of the controllers without links: a devices model, a device manager without
// interface manager (what is written goes nowhere) and a measurement controller, with sensors
// online. Nothing is sent while a test does not return to the event loop, so the queues hold
// exactly what the commands scheduled (QueueProbe reads them).
struct ControllerRig
{
    explicit ControllerRig(const QList<quint64>& online)
    {
        model = std::make_unique<DevicesModel>();
        measurements = std::make_unique<MeasurementController>();
        manager = std::make_unique<DeviceManager>(measurements.get(), model.get(), nullptr, nullptr);
        model->setMesurementController(measurements.get());
        // Added in reverse, so the device order (newest first) is the order given.
        for (auto it = online.crbegin(); it != online.crend(); ++it) {
            manager->addDeviceBySerial(*it, QString());
            manager->updateDeviceFirmware(*it, QStringLiteral("190513120000V4KQ"));
            manager->setDeviceOnline(*it, true);
        }
    }

    ~ControllerRig()
    {
        AppController::setRetryLimits(0, 0);
        AppController(nullptr, manager.get(), nullptr).FlushAllMessages(); // the next test starts empty
        for (Measurement* m : measurements->getMeasurementsOnHost())
            delete m;
    }

    OrvaniteDevice* device(quint64 serial) { return manager->getDeviceBySerial(serial); }

    std::unique_ptr<DevicesModel> model;
    std::unique_ptr<MeasurementController> measurements;
    std::unique_ptr<DeviceManager> manager;
};

// What the controller tests stand on: an empty session folder, "TrackThread", and no debug lines.
// A test class derives from it (after QObject), calls startControllerSession() first in
// initTestCase and clearControllerSession() in cleanup, and adds its own settings.
class ControllerSession
{
protected:
    void startControllerSession()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        session = std::make_unique<MeasurementTest::Session>();
        trackThread = std::make_unique<MeasurementTest::TrackThread>();
    }

    // Between test functions: an empty session, and no message left unexplained.
    void clearControllerSession()
    {
        trackThread->drain();
        session->clear();
        OrvaniTest::verifyExpectations();
    }

    std::unique_ptr<MeasurementTest::Session> session;
    std::unique_ptr<MeasurementTest::TrackThread> trackThread;
};
