// A magnetometer calibration cancelled at awkward moments, with stand-in sensors behind
// pseudo-terminals: the sensor unplugged before the cancel's stop reached it still ends stopped
// with its light off once it is back, and a cancel during the calibration's upload leaves the
// uploads of another measurement in the same round as they are.
#include "CalibrationRig.h"

#include "Communication/Messages/UploadDataPages.h"
#include "Controller/DeviceGateway.h"
#include "Controller/MessageLists.h"
#include "Datalayer/Store.h"

#include "StandinProtocol.h"

#include <QSignalSpy>

using namespace MeasurementTest;
using namespace Workflow;

namespace {

bool lightOn(const PtySensor& pty)
{
    return pty.sensor.features() & Standin::featureMask(Standin::FeatureLedIdentify);
}

// Whether the device's page upload of that recording is being sent: its replies flow.
bool pagesInFlight(quint64 serial, quint64 measurementId)
{
    const QList<Message*>* active = MessageLists::instance()->getActiveMessageList()->value(serial);
    for (Message* message : active ? *active : QList<Message*>()) {
        const auto* pages = qobject_cast<UploadDataPages*>(message);
        if (pages && pages->getMeasurementId() == measurementId)
            return true;
    }
    return false;
}

// Where the link goes while the cancel's stop is on its way.
enum class Cut {
    AtOnce, // unplugged right after the cancel: the stop still waits in the queue
    StopUnanswered, // the stop sent, never carried out nor answered
    AnswerLost, // the stop carried out, its answer lost (the light-off never sent)
    BackAndGoneAtOnce, // cancelled while unplugged, gone again as soon as it is back
    CancelledWhenBack, // cancelled as soon as it is back (its stop step queued), gone at once
};

} // namespace

class TestCalibrationCancel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void stopLostWithTheLinkIsSentWhenTheSensorIsBack_data();
    void stopLostWithTheLinkIsSentWhenTheSensorIsBack();
    void cancelledUploadLeavesTheRoundsOtherUploadsWhole_data();
    void cancelledUploadLeavesTheRoundsOtherUploadsWhole();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

void TestCalibrationCancel::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
    StateQueryInterval::set(kStateQueryMs);
}

void TestCalibrationCancel::cleanup()
{
    environment->ports.clear();
    trackThread->drain();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestCalibrationCancel::stopLostWithTheLinkIsSentWhenTheSensorIsBack_data()
{
    QTest::addColumn<int>("cut");
    QTest::newRow("unplugged at once") << int(Cut::AtOnce);
    QTest::newRow("unplugged, the stop unanswered") << int(Cut::StopUnanswered);
    QTest::newRow("unplugged, the stop's answer lost") << int(Cut::AnswerLost);
    QTest::newRow("cancelled unplugged, back and gone at once") << int(Cut::BackAndGoneAtOnce);
    QTest::newRow("cancelled when back, gone at once") << int(Cut::CancelledWhenBack);
}

// The cancel's stop and light-off are lost with the link before the sensor confirmed them: they
// are sent again when it is back, until it confirms them; once it has, they are not sent again.
void TestCalibrationCancel::stopLostWithTheLinkIsSentWhenTheSensorIsBack()
{
    QFETCH(int, cut);
    const quint64 serial = 0xE2E00000000000D0ULL + quint64(cut);
    CalibrationBench bench(serial, *environment);
    PtySensor& pty = bench.pty;
    Host& host = *bench.host;
    const QSignalSpy& steps = *bench.steps;
    const quint64 id = bench.startRecording();
    QVERIFY(id != 0);
    QVERIFY(lightOn(pty));

    auto hooks = std::make_unique<QObject>();
    bool gone = false; // the link went with the stop on its way
    const auto goneAtOnce = [&] {
        if (gone)
            return;
        gone = true;
        unplug(pty, *environment);
    };
    switch (Cut(cut)) {
    case Cut::AtOnce:
        host.setup->cancelMagCalibration(bench.serialText);
        goneAtOnce();
        break;
    case Cut::StopUnanswered:
    case Cut::AnswerLost: {
        Standin::StandinFaults faults;
        (Cut(cut) == Cut::StopUnanswered ? faults.silent : faults.answerLost)
            .insert("<SetFeature>", 1);
        pty.sensor.setFaults(faults);
        // While the host waits for the answer, the sensor hears no further command and goes.
        connect(&pty.sensor, &Standin::StandinSensor::requestUnanswered, hooks.get(), [&] {
            Standin::StandinFaults deaf;
            deaf.silent.insert("<SetFeature>", -1);
            pty.sensor.setFaults(deaf);
            QMetaObject::invokeMethod(hooks.get(), goneAtOnce, Qt::QueuedConnection);
        });
        host.setup->cancelMagCalibration(bench.serialText);
        break;
    }
    case Cut::BackAndGoneAtOnce:
    case Cut::CancelledWhenBack:
        unplug(pty, *environment);
        QTRY_VERIFY_WITH_TIMEOUT(hasStep(steps, SetupController::MagCalSample), 20000);
        if (Cut(cut) == Cut::BackAndGoneAtOnce)
            host.setup->cancelMagCalibration(bench.serialText);
        // After everything the host does when the device is back (the calibration's stop step,
        // the stop of the cancel, the first queries).
        connect(
            host.manager.get(), &DeviceManager::deviceConnected, hooks.get(), [&](quint64 device) {
                if (device != serial)
                    return;
                if (Cut(cut) == Cut::CancelledWhenBack)
                    host.setup->cancelMagCalibration(bench.serialText);
                goneAtOnce();
            });
        pty.sensor.advanceTime(5000);
        replug(pty, *environment);
        break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(gone && !host.manager->getDeviceOnline(serial), 20000);
    QCOMPARE(host.setup->getMagCalibrationStep(), SetupController::MagCalIdle);
    // Nothing of the stop reached the sensor but, with a lost answer, the recording's end.
    QVERIFY(lightOn(pty));
    QCOMPARE(pty.sensor.isRecording(), Cut(cut) != Cut::AnswerLost);
    hooks.reset();

    pty.sensor.setFaults(Standin::StandinFaults());
    replug(pty, *environment);
    const bool stopped
        = QTest::qWaitFor([&pty] { return !pty.sensor.isRecording() && !lightOn(pty); }, 20000);
    QVERIFY2(stopped,
        qPrintable(QStringLiteral("back for 20 s, the sensor %1, its light %2")
                       .arg(pty.sensor.isRecording() ? QStringLiteral("records")
                                                     : QStringLiteral("does not record"),
                           lightOn(pty) ? QStringLiteral("on") : QStringLiteral("off"))));
    verifyRecordingGone(host, id);
    if (QTest::currentTestFailed())
        return;

    // Confirmed: back once more, the sensor is sent nothing of it. The stop goes before the state
    // queries (its own and the first ones of a device that is back): once the host has the state,
    // it has the stop's answer. Unplugged before that, the stop would rightly be sent again.
    OrvaniteDevice* device = host.manager->getDeviceBySerial(serial);
    QTRY_VERIFY_WITH_TIMEOUT(device->getState() == OrvaniteDevice::STATE_IDLE, 20000);
    unplug(pty, *environment);
    QTRY_VERIFY_WITH_TIMEOUT(!host.manager->getDeviceOnline(serial), 20000);
    replug(pty, *environment);
    QTRY_VERIFY_WITH_TIMEOUT(
        host.manager->getDeviceOnline(serial) && device->getState() == OrvaniteDevice::STATE_IDLE,
        20000);
    QCOMPARE(LinkTest::writesTo(pty.path, "<SetFeature>"), 0);
}

void TestCalibrationCancel::cancelledUploadLeavesTheRoundsOtherUploadsWhole_data()
{
    QTest::addColumn<bool>("sameSensor"); // the other measurement's recording is on it too
    QTest::newRow("another sensor's") << false;
    QTest::newRow("the same sensor's") << true;
}

// Another measurement's upload is asked for together with the calibration's; the calibration is
// cancelled while its recording's pages flow. The other upload arrives whole: its round ends with
// all uploads done, and only the calibration's own upload is reported as aborted.
void TestCalibrationCancel::cancelledUploadLeavesTheRoundsOtherUploadsWhole()
{
    QFETCH(bool, sameSensor);
    const quint64 serial = sameSensor ? 0xE2E00000000000E1ULL : 0xE2E00000000000E2ULL;
    PtySensor calibrated(serial);
    PtySensor other(0xE2E00000000000E3ULL);
    PtySensor& recorded = sameSensor ? calibrated : other;
    Host host;
    Measurement* measurement = recordFor(host, *environment, {&recorded});
    QVERIFY(measurement);
    if (!sameSensor) {
        environment->ports.append(LinkTest::sensorPort(calibrated.path));
        QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, 20000);
    }

    QSignalSpy steps(host.setup.get(), &SetupController::calibrationStep);
    const QString serialText = QString::number(serial, 16);
    host.setup->startMagCalibration(serialText);
    QTRY_VERIFY_WITH_TIMEOUT(calibrated.sensor.isRecording()
            && calibrated.sensor.measurementId() != measurement->getMeasurementID()
            && hasStep(steps, SetupController::MagCalWaitUnplug),
        20000);
    const quint64 calibrationId = calibrated.sensor.measurementId();

    UploadReports reports;
    QObject hooks;
    // Asked for just before the calibration asks for its own: one round.
    connect(host.setup.get(), &SetupController::calibrationStep, &hooks,
        [&](SetupController::MagnetoCalibration step) {
            if (step == SetupController::MagCalUpload)
                host.upload->uploadMeasurement(measurement);
        });
    // The calibration's recording is the newest of its sensor, so uploaded first.
    bool cancelled = false;
    connect(host.manager.get(), &DeviceGateway::receivedMessageFromDevice, &hooks,
        [&](quint64 device, const QByteArray& frame) {
            if (cancelled || device != serial || !frame.contains("<SndFlashPage>")
                || !pagesInFlight(serial, calibrationId))
                return;
            cancelled = true;
            host.setup->cancelMagCalibration(serialText);
        });
    turnAndReplug(calibrated, *environment, steps);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!reports.summary().isEmpty(), 120000);
    QVERIFY(cancelled);
    QVERIFY(!hasStep(steps, SetupController::MagCalProcess)); // its upload never ended
    QCOMPARE(reports.count(QStringLiteral("Upload Started")), 2); // the two uploads began
    QCOMPARE(host.setup->getMagCalibrationStep(), SetupController::MagCalIdle);

    QCOMPARE(reports.summary(), QStringLiteral("all uploads done"));
    // The calibration's sensor is told once that its upload was aborted; nothing else on the
    // upload channel speaks of a failure.
    QStringList failures;
    for (const QList<QVariant>& report : qAsConst(reports.spy)) {
        if (report.at(1).toDouble() < 0)
            failures << report.at(0).toString();
    }
    QCOMPARE(failures, QStringList {QStringLiteral("Upload aborted for device ") + serialText});
    QVERIFY(measurement->isDeviceUploaded(recorded.sensor.serial()));
    Standin::StandinTruth truth;
    for (const Standin::StandinTruth& recording : recorded.sensor.recordings()) {
        if (recording.measurementId == measurement->getMeasurementID())
            truth = recording;
    }
    QCOMPARE(truth.serial, recorded.sensor.serial());
    QCOMPARE(differenceFromTruth(measurement, truth), QString());

    // The calibration is gone, its light off.
    QTRY_VERIFY_WITH_TIMEOUT(!host.measurements->getMeasurementOnHostById(calibrationId), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!lightOn(calibrated), 20000);
    QVERIFY(!calibrated.sensor.isRecording());
}

ORVANI_TEST_MAIN(TestCalibrationCancel)
#include "tst_calibrationcancel.moc"
