#pragma once

#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "DspTestSupport.h"

#include <QThread>
#include <QThreadPool>

#include <memory>

namespace DspTest {

// The processor controller as the program sets it up: on its worker thread "processorThread",
// over a measurement controller with one measurement on the host, in the test's session folder.
// open() once per test case, start() before each test, stop() after it (the runs on the pool and
// the worker end, the measurements and their track lists go), close() at the end.
struct ProcessorControllerRig
{
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<MeasurementController> measurements;
    std::unique_ptr<QThread> worker;
    ProcessorController* controller = nullptr;
    quint64 measurementId = 0;

    void open()
    {
        session = std::make_unique<Session>();
        trackThread = std::make_unique<TrackThread>();
    }
    // An empty session with the measurement of that id, its device kSerial and a new controller.
    void start(quint64 id)
    {
        session->clear();
        measurementId = id;
        measurements = std::make_unique<MeasurementController>();
        measurements->addMeasurementOnHost(id);
        measurement()->addDeviceToMeasurement(kSerial);
        newController();
    }
    void newController()
    {
        worker = std::make_unique<QThread>();
        controller = new ProcessorController(measurements.get());
        controller->registerWorkerThread(worker.get(), QStringLiteral("processorThread"));
        worker->start();
    }
    // False when the worker thread did not end.
    bool stop()
    {
        QThreadPool::globalInstance()->waitForDone(30000);
        worker->quit();
        if (!worker->wait(30000))
            return false;
        delete controller;
        controller = nullptr;
        for (Measurement* m : measurements->getMeasurementsOnHost()) {
            m->unloadAllData();
            delete m;
        }
        measurements.reset();
        // The track lists go on the track thread, which logs as it deletes them: done before the
        // next test starts.
        trackThread->drain();
        return true;
    }
    void close() { trackThread.reset(); }

    Measurement* measurement() const
    {
        return measurements->getMeasurementOnHostById(measurementId);
    }
};

} // namespace DspTest
