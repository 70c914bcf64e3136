#pragma once

#include "../measurement/MeasurementTestSupport.h"
#include "LinkTestSupport.h"
#include "StandinBluetooth.h"

#include "WorkflowHost.h"

#include "Communication/USBinterface.h"
#include "Datalayer/Track.h"
#include "NotificationHub.h"

#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <QSignalSpy>

#include <memory>

// A recording session's host side (WorkflowHost) with stand-in sensors behind pseudo-terminals
// that the USB scan finds in the test's port list.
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
        // What the host sends is in the outgoing communication logs.
        Helper::getInstance()->setSetting(QStringLiteral("Logging/WriteCommLog"), false);
        Helper::getInstance()->setSetting(QStringLiteral("Logging/WriteOutCommLog"), true);
    }

    QList<SerialPortEntry> ports;
    StandinBluetoothStack bluetooth;
};

using Host = WorkflowHost;

// What the upload channel reported, in order.
struct UploadReports
{
    UploadReports()
        : spy(NotificationHub::instance(), &NotificationHub::progressUpload)
    {
    }
    QString lastText() const { return spy.isEmpty() ? QString() : spy.last().at(0).toString(); }
    double lastProgress() const { return spy.isEmpty() ? 0 : spy.last().at(1).toDouble(); }
    static bool isSummary(const QString& text)
    {
        return text == QLatin1String("all uploads done") || text == QLatin1String("Upload incomplete");
    }
    // The summary that ends a round of uploads (a device's own incomplete report comes before).
    bool finished() const { return isSummary(lastText()); }
    // The last summary so far; empty before the first.
    QString summary() const
    {
        for (int i = spy.size() - 1; i >= 0; --i) {
            if (isSummary(spy.at(i).at(0).toString()))
                return spy.at(i).at(0).toString();
        }
        return QString();
    }
    int count(const QString& text) const
    {
        int n = 0;
        for (const QList<QVariant>& report : spy)
            n += report.at(0).toString() == text ? 1 : 0;
        return n;
    }
    QSignalSpy spy;
};

// The sensors found and set up for accelerometer, gyroscope, magnetometer, pressure and
// temperature at 100 Hz, `ms` of motion recorded (their clocks stepped) and stopped. Null when a
// step did not happen.
inline Measurement* recordFor(Host& host, Environment& environment,
    const QList<PtySensor*>& sensors, qint64 ms = 60000)
{
    for (PtySensor* pty : sensors)
        environment.ports.append(LinkTest::sensorPort(pty->path));
    const auto allRecording = [&sensors](bool recording) {
        for (PtySensor* pty : sensors) {
            if (pty->sensor.isRecording() != recording)
                return false;
        }
        return true;
    };
    if (!QTest::qWaitFor(
            [&] { return host.manager->getConnectedOrvanitesForApp().size() == sensors.size(); }, 20000))
        return nullptr;
    Measurement* measurement = host.newMeasurement();
    host.setup->setupVantu(measurement, true, true, true, false, false, true, true, false, true,
        false, false, 100);
    if (!QTest::qWaitFor([&] { return allRecording(true); }, 20000))
        return nullptr;
    for (PtySensor* pty : sensors)
        pty->sensor.advanceTime(ms);
    host.setup->stopRecording(measurement);
    if (!QTest::qWaitFor([&] { return allRecording(false); }, 20000))
        return nullptr;
    return measurement;
}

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
