#pragma once

#include "../measurement/MeasurementTestSupport.h"
#include "LinkTestSupport.h"
#include "StandinBluetooth.h"

#include "Communication/InterfaceManagerPC.h"
#include "Communication/USBinterface.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupControllerVantu.h"
#include "Controller/UploadController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Track.h"
#include "OrvaniHelper.h"

#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <memory>

// The host side of a recording session, built in the application object's order from the real
// pieces: measurement controller, devices model, device manager, interface manager (USB scan
// of the test's port list), the record controller first among the device controllers, then the
// upload and the general-recording setup controller; a new device gets the setup's first
// queries. Sensors are stand-ins behind pseudo-terminals.
namespace Workflow {

// A stand-in sensor whose clock moves only when the test says so.
struct PtySensor
{
    explicit PtySensor(quint64 serial)
        : sensor(serial)
        , link(std::make_unique<Standin::StandinPtyLink>(&sensor))
    {
        sensor.setTimeFactor(0);
        QString error;
        if (!link->open(&error))
            qFatal("pseudo-terminal: %s", qPrintable(error));
        path = link->path();
    }
    void unplug() { link.reset(); }
    // Plugged in again: a new pseudo-terminal (a new port name).
    void replug()
    {
        link = std::make_unique<Standin::StandinPtyLink>(&sensor);
        QString error;
        if (!link->open(&error))
            qFatal("pseudo-terminal: %s", qPrintable(error));
        path = link->path();
    }

    Standin::StandinSensor sensor;
    std::unique_ptr<Standin::StandinPtyLink> link;
    QString path;
};

// Process-wide seams, set once per test executable.
struct Environment
{
    Environment()
    {
        SerialPortList::setSource([this] { return ports; });
        USBinterface::setCheckPortIntervalMs(50);
        bluetooth.install(); // no adapter on this machine
        Helper::getInstance()->setSetting(QStringLiteral("Interfaces/AutoConnectUsb"), true);
    }

    QList<SerialPortEntry> ports;
    StandinBluetoothStack bluetooth;
};

struct Host
{
    Host()
    {
        measurements = std::make_unique<MeasurementController>();
        devices = std::make_unique<DevicesModel>();
        manager = std::make_unique<DeviceManager>(measurements.get(), devices.get(), nullptr, nullptr);
        links = std::make_unique<InterfaceManagerPC>();
        links->setScanIntervalMs(100);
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

    ~Host()
    {
        setup.reset();
        upload.reset();
        record.reset();
        links.reset();
        manager->setInterfaceManager(nullptr);
        manager.reset();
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
    std::unique_ptr<DeviceManager> manager;
    std::unique_ptr<InterfaceManagerPC> links;
    std::unique_ptr<RecordController> record;
    std::unique_ptr<UploadController> upload;
    std::unique_ptr<SetupControllerVantu> setup;
};

// Every transmitted track of the recording against the measurement's track of that device:
// the same sample numbers with the same values. An empty text when they agree, else what
// differs first.
inline QString differenceFromTruth(Measurement* measurement, const Standin::StandinTruth& truth)
{
    for (const Standin::TruthTrack& expected : truth.tracks) {
        if (expected.dataWidth == 0)
            continue;
        const QString name = QStringLiteral("device %1 track %2: ")
                                 .arg(truth.serial, 0, 16)
                                 .arg(expected.trackId);
        Track* track = measurement->getDeviceTrack(truth.serial, Track::TrackIDs(expected.trackId));
        if (!track)
            return name + QStringLiteral("missing");
        const ScalarSamplePairs samples = track->getScalarSamplePairs();
        if (samples.first.size() != expected.sampleCount()) {
            return name + QStringLiteral("%1 samples, %2 recorded")
                              .arg(samples.first.size())
                              .arg(expected.sampleCount());
        }
        for (int i = 0; i < expected.sampleCount(); ++i) {
            const double value = expected.physicalAt(i, 0);
            if (samples.first.at(i) != expected.sampleNumbers.at(i)
                || qAbs(samples.second.at(i) - value) > 1e-9 * qMax(1.0, qAbs(value))) {
                return name + QStringLiteral("sample %1: %2 = %3, recorded %4 = %5")
                                  .arg(i)
                                  .arg(samples.first.at(i))
                                  .arg(samples.second.at(i))
                                  .arg(expected.sampleNumbers.at(i))
                                  .arg(value);
            }
        }
    }
    return QString();
}

} // namespace Workflow
