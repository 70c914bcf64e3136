#pragma once

#include "Datalayer/Track.h"
#include "Test/TestCase.h"

#include <QElapsedTimer>
#include <QSet>

class Measurement;

// The activity-monitoring workflow over and over: each iteration makes a measurement with every
// online kit, programs the kits' sensors for a short recording on their own clocks, checks after
// the recording that every sensor is idle again, uploads and checks that each sensor delivered
// its three raw acceleration tracks. A failure anywhere, or a sensor going offline, ends the test
// as failed.
//
// Settings (TestMEREL.json): "RecordTime" (s), "StopWhileRecording" (a number, not 0: stop the
// kits halfway), "Iterations" (iterations after the first). Every recording's upload is checked,
// the last one's too: a test that passed before its last upload came would pass on nothing.
class TestMEREL : public TestCase
{
    Q_OBJECT
public:
    explicit TestMEREL(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcMEREL; }
    qint64 timeLimitMs() const override;

    quint16 recordTime() const { return sRecordTime; }
    bool stopWhileRecording() const { return sStopWhileRecording; }
    qint32 iterations() const { return sIterations; }
    int recordingsChecked() const { return uploadsChecked; }
    // The waits around each recording, in seconds: before its start, after its end until the
    // states are asked for, and until they are checked (10 each).
    void setDelays(quint16 startDelay, quint16 checkStateDelay, quint16 stateUpdateDelay);

public slots:
    void Part1();
    void StopRecording();
    void Part2();
    void checkResult(qulonglong DeviceSerial, qulonglong MeasurementId);
    bool checkTrack(quint64 DeviceSerial, Track::TrackIDs TrackId, quint32 minSamples);
    void disconnectFail(qulonglong DeviceSerial);

private slots:
    void checkAllDevicesAreIdle();

private:
    void nexIteration();
    void logRule();

    QElapsedTimer measureUploadTime;
    quint16 nrOfTracks = 0;
    quint16 sRecordTime = 30;
    quint16 sStartDelay = 10;
    quint16 sUploadDelay = 10;
    quint16 sCheckStateDelay = 10;
    quint16 sStateUpdateDelay = 10;
    bool sStopWhileRecording = false;
    qint32 sIterations = 300;
    bool settingsMalformed = false;
    int uploadsChecked = 0;
    QSet<quint64> ExpectedUploadSerials;
    QSet<quint64> ExpectedIdleDevices;
    Measurement* activeMeasurement = nullptr;
    quint64 activeMeasurementId = 0;
    // Bumped by each iteration: a timer of an earlier iteration that fires late does nothing.
    quint32 iterationStamp = 0;
};
