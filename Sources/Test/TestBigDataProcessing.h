#pragma once

#include "Test/TestCase.h"

class Measurement;

// Builds the data for a processing load: one activity-monitoring measurement of a week at 64 Hz
// for the hip and backpack sensors of the first kit of the kit model (a 5 Hz sine on every
// acceleration axis, a heart rate every 2 s on the hip), with the kit marked uploaded so that a
// processing run takes it. Passes when every track holds all its samples on disk.
//
// Its settings file may shorten the week ("Samples", samples per acceleration track; default a
// week's 38,707,200), so that a scripted run of the program needs no gigabytes of disk.
class TestBigDataProcessing : public TestCase
{
    Q_OBJECT
public:
    explicit TestBigDataProcessing(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcBigDataMEREL; }
    qint64 timeLimitMs() const override;

    static constexpr quint32 kWeekOfSamples = 7u * 86400u * 64u;
    quint32 sampleCount() const { return samples; }
    void setSampleCount(quint32 count) { samples = count; }
    Measurement* measurement() const { return activeMeasurement; }
    // The acceleration value of sample n: a 5 Hz sine of amplitude 16 at 64 Hz.
    static double sampleValue(quint32 n);

private:
    Measurement* activeMeasurement = nullptr;
    quint32 samples = kWeekOfSamples;
    bool settingsMalformed = false;
};
