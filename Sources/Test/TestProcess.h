#pragma once

#include "Test/TestCase.h"

#include <QList>
#include <QPointer>
#include <QSet>

class Measurement;

// Loads the activity-monitoring processing: ten rounds, each processing every host measurement
// again (forced, processor 1536) and waiting until all of them have completed before the next
// round starts. Passes when every started processing completed with every activity-monitoring
// kit of its measurement processed.
//
// Rounds run one after another because a start is refused while another set-up holds the
// processor controller's lock: started all at once, most of them would never run. A refused
// start, a processing that leaves a kit unprocessed (aborted) and a host with nothing to process
// are failures.
class TestProcess : public TestCase
{
    Q_OBJECT
public:
    explicit TestProcess(QObject* parent = nullptr, TestController* controller = nullptr);

    bool checkPreconditions() override;
    void run() override;
    TestType Id() const override { return TcManyProcessings; }
    qint64 timeLimitMs() const override;

    static constexpr int kRounds = 10;
    void setRounds(int count) { rounds = count; }

    quint16 started() const { return measurementsProcessStarted; }
    quint16 succeeded() const { return measurementsProcessedSuccess; }
    quint16 failed() const { return measurementsProcessedFail; }

public slots:
    void checkSignalProcessingSuccess(Measurement* measurement);
    void checkResult();

private:
    void startRound();
    // Whether every activity-monitoring kit of the measurement is processed; counts the kits.
    bool kitsProcessed(Measurement* measurement);

    quint16 measurementsProcessStarted = 0;
    quint16 measurementsProcessedSuccess = 0;
    quint16 measurementsProcessedFail = 0;
    int rounds = kRounds;
    int roundsStarted = 0;
    quint32 kitsChecked = 0;
    QSet<Measurement*> pending;
    QList<QPointer<Measurement>> connected;
};
