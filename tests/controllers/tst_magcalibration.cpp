// The magnetometer calibration sequence of the set-up controller, step by step on device records
// without links: what step 0 asks of the sensor, which signal moves each step on, and that only
// the calibration's own device, upload and processing run move it (another run ending never
// deletes the calibration measurement under a processor still reading it); a cancel, an aborted
// upload or a refused processing run in any step ends it so that a new one starts at once; the
// cancel's stop is sent again each time the device is back until the device has answered it.
#include "ControllerRig.h"

#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "DSP/Processor.h"

#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>

#include <atomic>
#include <functional>

using namespace MeasurementTest;
using QueueProbe::feature;
using QueueProbe::requests;

namespace {

const quint64 kDevice = 0xCA1000000001ULL;
const quint64 kOther = 0xCA1000000002ULL;

// The calibration run for processor 2305: it waits at the gate before it reads its
// measurement, so a test can hold it "still reading".
class GatedCalibrationRun : public Processor
{
public:
    static QSemaphore gate;
    static std::atomic<int> devicesRead;
    void startProcessing() override
    {
        gate.acquire();
        Measurement* m = getInputMeasurement();
        devicesRead = m ? m->getDeviceSerialsInMeasurement().size() : -1;
        emit AllProcessingsDone(this);
    }
};
QSemaphore GatedCalibrationRun::gate;
std::atomic<int> GatedCalibrationRun::devicesRead {0};

// The measurement id that step 0 sent with "<SetMeasID>".
quint64 sentMeasurementId(const QStringList& sent)
{
    for (const QString& request : sent) {
        if (request.startsWith(QLatin1String("<SetMeasID>")))
            return request.section(QLatin1Char(' '), 1).toULongLong(nullptr, 16);
    }
    return 0;
}

// The first `count` messages queued for the device answered by it: each reports itself done, as
// an answer makes it, and leaves the queue.
void answerQueuedRequests(quint64 serial, int count)
{
    QList<Message*>* list = MessageLists::instance()->getScheduledMessageList()->value(serial);
    for (int i = 0; list && i < count && !list->isEmpty(); ++i) {
        Message* message = list->takeFirst();
        message->setDone();
        emit message->messageDone(serial);
        message->disposalHook();
    }
}

// The cancel's stop: recording off, light off, the state asked for.
QStringList stopRequests()
{
    return QStringList {feature(6, false), feature(15, false)} + QueueProbe::stateQueries();
}

QList<int> steps(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

// The set-up controller with the upload and processor controllers its sequence uses.
struct CalibrationControllers
{
    explicit CalibrationControllers(const QList<quint64>& online)
        : rig(online)
        , setup(nullptr, rig.manager.get(), rig.measurements.get())
        , upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr)
        , processors(rig.measurements.get())
    {
        setup.setUploadController(&upload);
        setup.setProcessorController(&processors);
    }
    ControllerRig rig;
    SetupController setup;
    UploadController upload;
    ProcessorController processors;
};

} // namespace

class TestMagCalibration : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void stepZeroRecordsTheRawMagnetometer();
    void advancesOnlyOnItsOwnEvents();
    void startsNothingForAnUnknownDeviceOrWhileOneRuns();
    void cancelInEveryStep_data();
    void cancelInEveryStep();
    void abortedUploadOrRefusedProcessingEndsIt();
    void onlyTheLatestStopsAnswerSettlesIt();
};

void TestMagCalibration::initTestCase()
{
    startControllerSession();
    Helper::getInstance()->setSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"), 0);
    ProcessorController::setProcessorMaker(ProcessorController::KMagnetoCalibrationProcessor,
        [] { return new GatedCalibrationRun; });
}

void TestMagCalibration::cleanup()
{
    clearControllerSession();
}

// The device is told to record its three raw magnetometer axes at 100 Hz into the calibration
// measurement, lit in the calibration colour, and asked for its state.
void TestMagCalibration::stepZeroRecordsTheRawMagnetometer()
{
    ControllerRig rig({kDevice});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    QSignalSpy stepSpy(&setup, &SetupController::calibrationStep);
    setup.startMagCalibration(QString::number(kDevice, 16));
    QCOMPARE(steps(stepSpy), QList<int> {SetupController::MagCalIdle});
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalWaitUnplug);

    const QStringList sent = requests(kDevice);
    const quint64 id = sentMeasurementId(sent);
    QVERIFY(id != 0);
    auto addTrack = [](int track) {
        return QStringLiteral("<AddTrack> %1%2%3")
            .arg(kDevice, 16, 16, QLatin1Char('0'))
            .arg(track, 4, 16, QLatin1Char('0'))
            .arg(QStringLiteral("00000101")); // every sample, visible, configuration 1
    };
    const QStringList expected = QStringList {sent.at(0), feature(15, true), "<ResetTracks>",
        "<SetBaseFreq> 0064", addTrack(304), addTrack(305), addTrack(306), sent.at(7),
        feature(6, true), "<StoreSettings>"} + QueueProbe::stateQueries();
    QCOMPARE(sent, expected);
    QVERIFY2(sent.at(0).startsWith(QLatin1String("<SetDeviceColor>"))
            && sent.at(0).endsWith(QLatin1String("1f8fff")),
        qPrintable(sent.at(0)));
    // Not listed on the host before the upload.
    QVERIFY(!rig.measurements->getMeasurementOnHostById(id));
}

// Each step waits for its own trigger; the same signals of another device, an upload of another
// device or measurement, and the end of another processing run leave it waiting.
void TestMagCalibration::advancesOnlyOnItsOwnEvents()
{
    ControllerRig rig({kDevice, kOther});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    UploadController upload(nullptr, rig.manager.get(), rig.measurements.get(), nullptr, nullptr);
    ProcessorController processors(rig.measurements.get());
    setup.setUploadController(&upload);
    setup.setProcessorController(&processors);
    OrvaniteDevice* device = rig.device(kDevice);
    OrvaniteDevice* other = rig.device(kOther);
    QSignalSpy stepSpy(&setup, &SetupController::calibrationStep);
    setup.startMagCalibration(QString::number(kDevice, 16));
    const quint64 id = sentMeasurementId(requests(kDevice));
    QVERIFY(id != 0);

    emit other->deviceRunning();
    QCOMPARE(steps(stepSpy), QList<int> {0});
    emit device->deviceRunning();
    emit other->disconnected(other);
    QCOMPARE(steps(stepSpy), (QList<int> {0, 1}));
    emit device->disconnected(device);
    emit other->connected(other);
    QCOMPARE(steps(stepSpy), (QList<int> {0, 1, 2}));
    emit device->connected(device);
    QCOMPARE(steps(stepSpy), (QList<int> {0, 1, 2, 3}));
    QVERIFY(requests(kDevice).contains(feature(6, false)));
    emit other->deviceIdle();
    emit device->deviceIdle(); // the upload is asked for
    QCOMPARE(steps(stepSpy), (QList<int> {0, 1, 2, 3, 4}));

    // The upload puts the recording on the host under the calibration measurement's id.
    rig.measurements->addMeasurementOnHost(id);
    rig.measurements->getMeasurementOnHostById(id)->addDeviceToMeasurement(kDevice);
    emit upload.uploadDone(kOther, id);
    emit upload.uploadDone(kDevice, id + 1);
    QCOMPARE(steps(stepSpy), (QList<int> {0, 1, 2, 3, 4}));
    emit upload.uploadDone(kDevice, id); // the processing starts and waits at the gate
    QCOMPARE(steps(stepSpy), (QList<int> {0, 1, 2, 3, 4, 5}));

    // Another run ends while the calibration run still has to read the measurement.
    emit processors.allProcessingsFinished();
    emit processors.measurementProcessed(id + 1, ProcessorController::KMagnetoCalibrationProcessor);
    emit processors.measurementProcessed(id, ProcessorController::KCommonProcessor);
    QTest::qWait(50);
    QCOMPARE(steps(stepSpy), (QList<int> {0, 1, 2, 3, 4, 5}));
    QVERIFY(rig.measurements->getMeasurementOnHostById(id));

    GatedCalibrationRun::gate.release();
    QTRY_COMPARE_WITH_TIMEOUT(steps(stepSpy), (QList<int> {0, 1, 2, 3, 4, 5, 6}), 20000);
    QCOMPARE(GatedCalibrationRun::devicesRead.load(), 1);
    QVERIFY(!rig.measurements->getMeasurementOnHostById(id));
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalIdle);
    QCOMPARE(requests(kDevice).last(), feature(15, false));

    // Finished: its triggers are gone, and a new calibration can start.
    emit device->deviceRunning();
    emit upload.uploadDone(kDevice, id);
    QCOMPARE(stepSpy.size(), 7);
    setup.startMagCalibration(QString::number(kDevice, 16));
    QCOMPARE(stepSpy.size(), 8);
}

void TestMagCalibration::startsNothingForAnUnknownDeviceOrWhileOneRuns()
{
    ControllerRig rig({kDevice, kOther});
    SetupController setup(nullptr, rig.manager.get(), rig.measurements.get());
    QSignalSpy stepSpy(&setup, &SetupController::calibrationStep);
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("No device 123456 to calibrate"));
    setup.startMagCalibration(QStringLiteral("123456"));
    QVERIFY(stepSpy.isEmpty());
    QVERIFY(requests(kDevice).isEmpty());

    // Known but not connected: its set-up would go nowhere.
    rig.manager->setDeviceOnline(kOther, false);
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Device ca1000000002 is not connected; it is not calibrated now"));
    setup.startMagCalibration(QString::number(kOther, 16));
    QVERIFY(stepSpy.isEmpty());
    rig.manager->setDeviceOnline(kOther, true);

    setup.startMagCalibration(QString::number(kDevice, 16));
    QCOMPARE(stepSpy.size(), 1);
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("A magnetometer calibration is running; ca1000000002 is not calibrated now"));
    setup.startMagCalibration(QString::number(kOther, 16));
    QCOMPARE(stepSpy.size(), 1);
    QVERIFY(requests(kOther).isEmpty());
    // The running one still follows its own device.
    emit rig.device(kDevice)->deviceRunning();
    QCOMPARE(stepSpy.size(), 2);
}

// The events that bring a calibration to each step, in order; a cancel after the first `reached`
// of them. What the device is sent on the cancel, and that the recording goes from the host (at
// once, or once a processing run that reads it has ended); a new calibration starts at once.
void TestMagCalibration::cancelInEveryStep_data()
{
    QTest::addColumn<int>("reached"); // events carried out before the cancel
    QTest::addColumn<QStringList>("sentOnCancel"); // to the device, at once
    QTest::addColumn<bool>("stopOnReplug"); // the recording's stop waits for the device

    const QString lightOff = feature(15, false);
    // The stop asks for the device's state at once: a new calibration waits for the change to
    // recording, which the host sees only if it saw the device idle first.
    const QStringList stop = stopRequests();
    QTest::newRow("waiting for the recording") << 0 << stop << false;
    QTest::newRow("waiting for the unplug") << 1 << stop << false;
    QTest::newRow("unplugged, turning") << 2 << QStringList() << true;
    // Its own stop is not answered yet: it may still record.
    QTest::newRow("plugged in, stopping") << 3 << stop << false;
    QTest::newRow("uploading") << 4 << QStringList {lightOff} << false;
    QTest::newRow("processing") << 5 << QStringList {lightOff} << false;
}

void TestMagCalibration::cancelInEveryStep()
{
    QFETCH(int, reached);
    QFETCH(QStringList, sentOnCancel);
    QFETCH(bool, stopOnReplug);
    CalibrationControllers controllers({kDevice});
    ControllerRig& rig = controllers.rig;
    SetupController& setup = controllers.setup;
    UploadController& upload = controllers.upload;
    OrvaniteDevice* device = rig.device(kDevice);
    QSignalSpy stepSpy(&setup, &SetupController::calibrationStep);
    setup.startMagCalibration(QString::number(kDevice, 16));
    const quint64 id = sentMeasurementId(requests(kDevice));
    QVERIFY(id != 0);
    // The recording's record is on disk from its start on (a program started later lists it).
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recordFile(id)), 5000);

    const QList<std::function<void()>> events {
        [device] { emit device->deviceRunning(); },
        [&rig] { rig.manager->setDeviceOnline(kDevice, false); }, // unplugged
        [&rig] { rig.manager->setDeviceOnline(kDevice, true); }, // plugged in
        [device] { emit device->deviceIdle(); }, // the upload is asked for
        [&rig, &upload, id] {
            rig.measurements->addMeasurementOnHost(id);
            rig.measurements->getMeasurementOnHostById(id)->addDeviceToMeasurement(kDevice);
            emit upload.uploadDone(kDevice, id); // the processing starts and waits at the gate
        },
    };
    for (int i = 0; i < reached; ++i)
        events.at(i)();
    QCOMPARE(stepSpy.size(), reached + 1);
    const int sentBefore = requests(kDevice).size();

    setup.cancelMagCalibration(QString::number(kOther, 16)); // another device's: nothing
    QCOMPARE(requests(kDevice).size(), sentBefore);
    setup.cancelMagCalibration(QString::number(kDevice, 16));
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalIdle);
    QCOMPARE(requests(kDevice).mid(sentBefore), sentOnCancel);
    if (reached == 4)
        QCOMPARE(upload.pendingUploadCount(), 0); // its request is taken back

    // Nothing of it moves on any more.
    const QList<QVariant> last = stepSpy.last();
    emit device->deviceRunning();
    emit device->deviceIdle();
    emit upload.uploadDone(kDevice, id);
    QCOMPARE(stepSpy.last(), last);

    // What came before the cancel is answered.
    answerQueuedRequests(kDevice, sentBefore);
    const QStringList owed = stopOnReplug ? stopRequests() : sentOnCancel;
    if (stopOnReplug) {
        rig.manager->setDeviceOnline(kDevice, true);
        QCOMPARE(requests(kDevice), owed);
    }
    // Dropped with the link before the device answered: sent again each time it is back, until
    // it answers.
    for (int back = 0; back < 2; ++back) {
        rig.manager->setDeviceOnline(kDevice, false);
        rig.manager->setDeviceOnline(kDevice, true);
        QCOMPARE(requests(kDevice), owed);
    }
    answerQueuedRequests(kDevice, owed.size());
    rig.manager->setDeviceOnline(kDevice, false);
    rig.manager->setDeviceOnline(kDevice, true);
    QVERIFY(requests(kDevice).isEmpty());

    // A new calibration starts at once, with a measurement of its own.
    const int stepsBefore = stepSpy.size();
    setup.startMagCalibration(QString::number(kDevice, 16));
    QCOMPARE(stepSpy.size(), stepsBefore + 1);
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalWaitUnplug);
    const QStringList sent = requests(kDevice);
    QVERIFY(sentMeasurementId(sent.mid(sent.lastIndexOf(QStringLiteral("<ResetTracks>")))) != id);

    if (reached == 5) {
        // The run still reads the recording: it stays until the run has ended.
        QVERIFY(rig.measurements->getMeasurementOnHostById(id));
        GatedCalibrationRun::gate.release();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!rig.measurements->getMeasurementOnHostById(id), 20000);
    if (reached == 5)
        QCOMPARE(GatedCalibrationRun::devicesRead.load(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(recordFile(id)), 5000);
    QVERIFY(!QDir(measurementFolder(id)).exists());
}

// An upload of the recording that aborts, or a processing run that cannot start, ends the
// calibration; an abort of another device's or measurement's upload does not.
void TestMagCalibration::abortedUploadOrRefusedProcessingEndsIt()
{
    CalibrationControllers controllers({kDevice, kOther});
    ControllerRig& rig = controllers.rig;
    SetupController& setup = controllers.setup;
    UploadController& upload = controllers.upload;
    OrvaniteDevice* device = rig.device(kDevice);
    const auto toUpload = [&] {
        setup.startMagCalibration(QString::number(kDevice, 16));
        emit device->deviceRunning();
        emit device->disconnected(device);
        emit device->connected(device);
        emit device->deviceIdle();
        const QStringList sent = requests(kDevice);
        return sentMeasurementId(sent.mid(sent.lastIndexOf(QStringLiteral("<ResetTracks>"))));
    };
    const auto expectEnd = [](const char* because) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QStringLiteral("The calibration recording of device ca1000000001 could not be %1; the "
                           "magnetometer calibration ends")
                .arg(QLatin1String(because)));
    };
    const quint64 id = toUpload();
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalProcess);
    emit upload.uploadAborted(kOther, id);
    emit upload.uploadAborted(kDevice, id + 1);
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalProcess);
    expectEnd("uploaded");
    emit upload.uploadAborted(kDevice, id);
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalIdle);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(recordFile(id)), 5000);

    // Uploaded, but the host does not hold the recording: the run cannot start.
    const quint64 second = toUpload();
    QVERIFY(second != id);
    expectEnd("processed");
    emit upload.uploadDone(kDevice, second);
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalIdle);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(recordFile(second)), 5000);
    setup.startMagCalibration(QString::number(kDevice, 16));
    QCOMPARE(setup.getMagCalibrationStep(), SetupController::MagCalWaitUnplug);
}

// Cancelled again while the first cancel's stop is still queued: the answer to that first stop
// settles nothing of the second, which waits behind the new calibration's set-up.
void TestMagCalibration::onlyTheLatestStopsAnswerSettlesIt()
{
    CalibrationControllers controllers({kDevice});
    ControllerRig& rig = controllers.rig;
    SetupController& setup = controllers.setup;
    const QString serialText = QString::number(kDevice, 16);
    setup.startMagCalibration(serialText);
    answerQueuedRequests(kDevice, requests(kDevice).size());
    setup.cancelMagCalibration(serialText);
    const int firstStop = requests(kDevice).size();
    QCOMPARE(firstStop, stopRequests().size());
    setup.startMagCalibration(serialText);
    setup.cancelMagCalibration(serialText);
    QCOMPARE(requests(kDevice).mid(requests(kDevice).size() - firstStop), stopRequests());

    answerQueuedRequests(kDevice, firstStop);
    rig.manager->setDeviceOnline(kDevice, false);
    rig.manager->setDeviceOnline(kDevice, true);
    QCOMPARE(requests(kDevice), stopRequests());
}

ORVANI_TEST_MAIN(TestMagCalibration)
#include "tst_magcalibration.moc"
