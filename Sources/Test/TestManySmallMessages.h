#pragma once

#include "Test/TestCase.h"

// 10000 firmware requests per connected sensor; passes when every one was answered.
class TestManySmallMessages : public TestCase
{
    Q_OBJECT
public:
    explicit TestManySmallMessages(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcManySmallMessages; }
    qint64 timeLimitMs() const override;
    void Part1();
    // Requests per sensor (10000).
    void setRequestsPerSensor(int count) { requestsPerSensor = count; }

public slots:
    void checkResultPart1();

private:
    int requestsPerSensor = 10000;
    quint64 requestsQueued = 0;
};
