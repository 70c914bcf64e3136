#pragma once

#include "Test/TestCase.h"

// Measures how fast the host writes and reads ten million samples in three forms (a streamed
// map, two streamed lists, plain 12-byte records) through one scratch file in the session's data
// folder, and passes when every form was written and read back whole.
class TestLoadingTimes : public TestCase
{
    Q_OBJECT
public:
    explicit TestLoadingTimes(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcLoadingTimes; }
    qint64 timeLimitMs() const override;

    static QString testFilePath();
    // Samples per form (10,000,000).
    void setSampleCount(quint32 count) { sampleCount = count; }

public slots:
    void checkResult();

private:
    quint32 sampleCount = 10000000;
    bool roundTripsWhole = false;
};
