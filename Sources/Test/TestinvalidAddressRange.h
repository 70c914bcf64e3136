#pragma once

#include "Test/TestCase.h"

// Sends five kinds of malformed flash page requests, 50 of each per connected sensor, and
// passes when the sensors refused every one of them (none answered with a page, none lost).
class TestinvalidAddressRange : public TestCase
{
    Q_OBJECT
public:
    explicit TestinvalidAddressRange(
        QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcInvalidAddressRange; }
    qint64 timeLimitMs() const override;

    quint16 accepted() const { return nrOfAcceptedAdresses; }
    quint16 rejected() const { return nrOfRejectedAdresses; }
    quint32 sent() const { return requestsSent; }
    // Requests of each kind per sensor (50).
    void setCycles(int cycles) { cyclesPerPart = cycles; }

public slots:
    void Part2();
    void Part3();
    void Part4();
    void Part5();
    void checkResult();
    void CountAccepted();
    void CountRejected();

private:
    void batch(int part);
    void nextPart(int part);

    quint16 nrOfAcceptedAdresses = 0;
    quint16 nrOfRejectedAdresses = 0;
    quint32 requestsSent = 0;
    int cyclesPerPart = 50;
};
