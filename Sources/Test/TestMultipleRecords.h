#pragma once

#include "Test/TestCase.h"

// Sets one sensor up, starts a recording, checks that the sensor still answers a state
// request, that a second start is refused and that a firmware request is answered after it.
class TestMultipleRecords : public TestCase
{
    Q_OBJECT
public:
    explicit TestMultipleRecords(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcTestMultipleRecords; }
    qint64 timeLimitMs() const override;

public slots:
    void Part2();
    void Part3();
    void Part4(qulonglong deviceSerial);
    void CheckPart4();
    void Part5();
    void Part6();
    void FinalPart();

private:
    void cutLinks();

    quint64 serial = 0;
    quint64 abortedBeforePart4 = 0;
    quint64 failedBeforePart4 = 0;
    QList<QMetaObject::Connection> links;
};
