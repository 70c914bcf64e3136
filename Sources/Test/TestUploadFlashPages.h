#pragma once

#include "Test/TestCase.h"

// Switches the sensors' communication test mode on and off, then reads 100 windows of ten
// flash pages per sensor; passes when every message was answered.
class TestUploadFlashPages : public TestCase
{
    Q_OBJECT
public:
    explicit TestUploadFlashPages(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcUploadFlashPages; }
    qint64 timeLimitMs() const override;
    // Upload cycles (100).
    void setCycles(int count) { cycles = count; }

public slots:
    void Part2();
    void checkResultPart2();

private:
    int cycles = 100;
    quint64 messagesQueued = 0;
};
