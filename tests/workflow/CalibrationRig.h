#pragma once

// A magnetometer calibration on a host with stand-in sensors behind pseudo-terminals: the steps
// it reported, the sensor unplugged and plugged in again (other sensors stay plugged in), and a
// bench of one sensor whose calibration records.
#include "WorkflowRig.h"

#include "Controller/ProcessorController.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <algorithm>
#include <memory>

namespace Workflow {

inline bool hasStep(const QSignalSpy& spy, int step)
{
    for (const QList<QVariant>& args : spy) {
        if (args.at(0).toInt() == step)
            return true;
    }
    return false;
}

// The host's periodic state query: the sequence learns from it that the stopped sensor is idle.
constexpr int kStateQueryMs = 200;

// The periodic state query at another interval (0: none) for the hosts made while it lives.
struct StateQueryInterval
{
    explicit StateQueryInterval(int ms) { set(ms); }
    ~StateQueryInterval() { set(kStateQueryMs); }
    StateQueryInterval(const StateQueryInterval&) = delete;
    StateQueryInterval& operator=(const StateQueryInterval&) = delete;
    static void set(int ms)
    {
        Helper::getInstance()->setSetting(
            QStringLiteral("Interfaces/DeviceStateRefreshInterval"), ms);
    }
};

// The sensor's port leaves the host's port list with it; the other sensors stay.
inline void unplug(PtySensor& pty, Environment& environment)
{
    const QString path = pty.path;
    environment.ports.erase(
        std::remove_if(environment.ports.begin(), environment.ports.end(),
            [&path](const SerialPortEntry& port) { return port.portName == path; }),
        environment.ports.end());
    pty.unplug();
}

inline void replug(PtySensor& pty, Environment& environment)
{
    pty.replug();
    environment.ports.append(LinkTest::sensorPort(pty.path));
}

// Unplugged and turned for 440 s (samples 0 .. 44000 at 100 Hz, what the fit reads), plugged in
// again: the calibration stops, uploads and processes the recording.
inline void turnAndReplug(PtySensor& pty, Environment& environment, const QSignalSpy& steps)
{
    unplug(pty, environment);
    QTRY_VERIFY_WITH_TIMEOUT(hasStep(steps, SetupController::MagCalSample), 20000);
    pty.sensor.advanceTime(440000);
    replug(pty, environment);
    QTRY_VERIFY_WITH_TIMEOUT(hasStep(steps, SetupController::MagCalStop), 20000);
}

// A stand-in sensor plugged into a host whose set-up controller calibrates with the processor
// controller of the bench.
struct CalibrationBench
{
    CalibrationBench(quint64 serial, Environment& environment)
        : pty(serial)
        , serialText(QString::number(serial, 16))
    {
        environment.ports = {LinkTest::sensorPort(pty.path)};
        host = std::make_unique<Host>();
        processors = std::make_unique<ProcessorController>(host->measurements.get());
        host->setup->setProcessorController(processors.get());
        steps = std::make_unique<QSignalSpy>(host->setup.get(), &SetupController::calibrationStep);
    }

    // A calibration started (the steps seen so far forgotten) once `connected` sensors are: the id
    // of the measurement the sensor records into, once it records and the sequence waits for the
    // unplug; 0 when that did not come.
    quint64 startRecording(quint64 notId = 0, int connected = 1)
    {
        steps->clear();
        if (!QTest::qWaitFor(
                [this, connected] {
                    return host->manager->getConnectedOrvanitesForApp().size() == connected;
                },
                20000))
            return 0;
        host->setup->startMagCalibration(serialText);
        if (!QTest::qWaitFor(
                [this, notId] {
                    return pty.sensor.isRecording() && pty.sensor.measurementId() != notId;
                },
                20000)
            || !QTest::qWaitFor(
                [this] { return hasStep(*steps, SetupController::MagCalWaitUnplug); }, 20000))
            return 0;
        return pty.sensor.measurementId();
    }

    PtySensor pty;
    const QString serialText;
    std::unique_ptr<Host> host;
    std::unique_ptr<ProcessorController> processors;
    std::unique_ptr<QSignalSpy> steps; // the calibration steps reported
};

// Nothing of a calibration's recording is left on the host, also for a program started anew.
inline void verifyRecordingGone(Host& host, quint64 id)
{
    QVERIFY(!host.measurements->getMeasurementOnHostById(id));
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(MeasurementTest::recordFile(id)), 5000);
    QVERIFY(!QDir(MeasurementTest::measurementFolder(id)).exists());
    // What a program started now would list.
    MeasurementController restarted;
    QSignalSpy listed(&restarted, &MeasurementController::measurementsChanged);
    restarted.reloadStorables();
    QTRY_VERIFY_WITH_TIMEOUT(!listed.isEmpty(), 20000);
    QCOMPARE(restarted.getMeasurementsOnHost().size(), 0);
}

} // namespace Workflow
