#pragma once

#include "Test/TestCase.h"

// Sets the sensors up for sampling, switches sampling on, asks for the current values 1000
// times per sensor and switches sampling off; passes when every message was answered.
class TestGetCurrentValues : public TestCase
{
    Q_OBJECT
public:
    explicit TestGetCurrentValues(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcCurrentValues; }
    qint64 timeLimitMs() const override;
    // Request cycles (1000).
    void setCycles(int count) { cycles = count; }

public slots:
    void Part2();
    void checkResult();

private:
    void queueLinked(Message* message);

    int cycles = 1000;
    quint64 messagesQueued = 0;
};
