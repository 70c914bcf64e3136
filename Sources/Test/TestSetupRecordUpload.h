#pragma once

#include "Test/TestCase.h"

#include <QSet>

#include <functional>

// Sets the connected sensors up, records for a set time (counted once every sensor reports that
// it records), stops, uploads the recording of the first sensor that stops and checks that every
// uploaded track holds the samples the recording time promises. The test measurement is erased
// at the end.
class TestSetupRecordUpload : public TestCase
{
    Q_OBJECT
public:
    explicit TestSetupRecordUpload(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcSetupRecordUpload; }
    qint64 timeLimitMs() const override;

    quint16 completeTracks() const { return nrOfCompleteTracks; }
    quint16 incompleteTracks() const { return nrOfIncompleteTracks; }
    quint16 recordTime() const { return sRecordTime; }
    quint16 secondsTolerance() const { return sSecondsTolerance; }
    quint16 samplingFrequency() const { return sSamplingFreq; }
    quint16 downSampleMagneto() const { return sDownSampleMagneto; }
    quint16 downSamplePressure() const { return sDownSamplePressure; }
    // Whether a track of that id with that many samples is complete under the settings.
    bool isComplete(quint16 trackId, quint64 samples, quint32* expected = nullptr,
        quint32* tolerance = nullptr) const;

    // The clock the recording time is measured on (milliseconds, never going back); a monotonic
    // clock of the host unless a test gives its own.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { now = std::move(clock); }

public slots:
    void Part2();
    void recordingConfirmed(qulonglong deviceSerial);
    void Part3();
    void Part4(qulonglong devSer);
    void Part5(qulonglong DeviceSerial, qulonglong MeasurementId);
    void checkResult(qulonglong DeviceSerial);
    void rememberLastMeasurement(qulonglong measurementId);

private slots:
    void recordTimeCheck();

private:
    void eraseTestMeasurement();
    void startNotConfirmed();

    // How long Part 2 waits for every sensor to report that it records: the start and the state
    // query after it, each answered or failed within a message's life.
    static constexpr qint64 kStartConfirmMs = 2 * kMessageLifeMs;

    quint64 lastMeasurementId = 0;
    quint16 nrOfCompleteTracks = 0;
    quint16 nrOfIncompleteTracks = 0;
    quint16 sRecordTime = 120;
    quint16 sSecondsTolerance = 6;
    quint16 sSamplingFreq = 1000;
    quint16 sDownSampleMagneto = 5;
    quint16 sDownSamplePressure = 100;
    bool settingsMalformed = false;
    quint32 tracksChecked = 0;
    QSet<quint64> startsAwaited; // sensors not yet reported recording
    QTimer startBound;
    // Wakes Part 2 to check the recording time. The stop follows only once the clock shows the
    // whole time since every sensor reported recording, however early a timer fires.
    QTimer recordTimer;
    qint64 recordStartMs = 0;
    Clock now;
    QMetaObject::Connection startedLink;
    QMetaObject::Connection stoppedLink;
    QMetaObject::Connection doneLink;
};
