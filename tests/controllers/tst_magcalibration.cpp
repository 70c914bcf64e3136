// The magnetometer calibration sequence of the set-up controller, step by step on device records
// without links: what step 0 asks of the sensor, which signal moves each step on, and that only
// the calibration's own device, upload and processing run move it (another run ending never
// deletes the calibration measurement under a processor still reading it).
#include "ControllerRig.h"

#include "Controller/ProcessorController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "DSP/Processor.h"

#include <QSemaphore>
#include <QSignalSpy>

#include <atomic>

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

QList<int> steps(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toInt();
    return out;
}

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

ORVANI_TEST_MAIN(TestMagCalibration)
#include "tst_magcalibration.moc"
