#pragma once

#include "../measurement/MeasurementTestSupport.h"
#include "LinkTestSupport.h"
#include "StandinBluetooth.h"

#include "WorkflowHost.h"

#include "Communication/USBinterface.h"
#include "Datalayer/Track.h"

#include "StandinPtyLink.h"
#include "StandinSensor.h"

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
