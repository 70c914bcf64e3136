// The magnetometer calibration from the user's one action to the stored calibration, with a
// stand-in sensor behind a pseudo-terminal whose magnetometer has known offsets and scales: the
// set-up controller records, the sensor is unplugged and turned (its clock stepped), plugged in
// again, stopped, uploaded and processed, and the stored calibration recovers the distortion.
#include "WorkflowRig.h"

#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/Store.h"

#include <QDir>
#include <QSignalSpy>

#include <algorithm>
#include <cmath>

using namespace MeasurementTest;
using namespace Workflow;

namespace {

bool hasStep(const QSignalSpy& spy, int step)
{
    for (const QList<QVariant>& args : spy) {
        if (args.at(0).toInt() == step)
            return true;
    }
    return false;
}

} // namespace

class TestCalibrationWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void calibrationRecoversTheMagnetometersDistortion();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

void TestCalibrationWorkflow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
    // The sequence learns that the stopped sensor is idle from the periodic state query.
    Helper::getInstance()->setSetting(QStringLiteral("Interfaces/DeviceStateRefreshInterval"), 200);
    // The general processor serves the calibration id, as the application object registers it.
    ProcessorController::setProcessorMaker(
        ProcessorController::KMagnetoCalibrationProcessor, [] { return new CommonProcessor; });
}

void TestCalibrationWorkflow::cleanup()
{
    environment->ports.clear();
    trackThread->drain();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestCalibrationWorkflow::calibrationRecoversTheMagnetometersDistortion()
{
    const quint64 serial = 0xE2E00000000000C1ULL;
    PtySensor pty(serial);
    Standin::MagnetometerDistortion distortion;
    distortion.offsetUt = {30, -25, 12};
    distortion.scale = {1.04, 0.97, 1.0};
    pty.sensor.setMagnetometerDistortion(distortion);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    Host host;
    ProcessorController processors(host.measurements.get());
    host.setup->setProcessorController(&processors);
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, 20000);
    OrvaniteDevice* device = host.manager->getDeviceBySerial(serial);
    QVERIFY(!device->getLastCalibration().isValid());

    QSignalSpy steps(host.setup.get(), &SetupController::calibrationStep);
    host.setup->startMagCalibration(QString::number(serial, 16));
    QTRY_VERIFY_WITH_TIMEOUT(pty.sensor.isRecording(), 20000);
    const quint64 calibrationId = pty.sensor.measurementId();
    // Running seen: the dialog asks to unplug.
    QTRY_VERIFY_WITH_TIMEOUT(hasStep(steps, SetupController::MagCalWaitUnplug), 20000);
    pty.unplug();
    environment->ports.clear();
    QTRY_VERIFY_WITH_TIMEOUT(hasStep(steps, SetupController::MagCalSample), 20000);
    // Turned in every direction for 440 s: samples 0 .. 44000 at 100 Hz.
    pty.sensor.advanceTime(440000);
    pty.replug();
    environment->ports = {LinkTest::sensorPort(pty.path)};
    QTRY_VERIFY_WITH_TIMEOUT(hasStep(steps, SetupController::MagCalStop), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(hasStep(steps, SetupController::MagCalFinished), 120000);
    QVERIFY(!pty.sensor.isRecording());

    QList<int> order;
    for (const QList<QVariant>& args : steps)
        order << args.at(0).toInt();
    QCOMPARE(order, (QList<int> {0, 1, 2, 3, 4, 5, 6}));
    QCOMPARE(host.setup->getMagCalibrationStep(), SetupController::MagCalIdle);

    // The stored calibration: centre = the offsets, radii = the field strength times the scales
    // (largest first), axes along the sensor's axes.
    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> stored(CalibrationDataMatrix::latestForDevice(serial, &date));
    QVERIFY(date.isValid());
    QCOMPARE(stored->getMeasurementId(), calibrationId);
    double center[3], radii[3], axes[9];
    stored->getCenter(center);
    stored->getRadii(radii);
    stored->getEigenVecs(axes);
    const double field = std::sqrt(20.0 * 20.0 + 45.0 * 45.0);
    const double expectedRadii[3] = {field * 1.04, field * 1.0, field * 0.97};
    const double expectedCenter[3] = {30, -25, 12};
    const int axisOf[3] = {0, 2, 1};
    const QString got = QStringLiteral("centre %1 %2 %3, radii %4 %5 %6")
                            .arg(center[0]).arg(center[1]).arg(center[2])
                            .arg(radii[0]).arg(radii[1]).arg(radii[2]);
    qInfo().noquote() << "stored calibration:" << got;
    for (int k = 0; k < 3; ++k) {
        QVERIFY2(std::abs(center[k] - expectedCenter[k]) < 0.3, qPrintable(got));
        QVERIFY2(std::abs(radii[k] - expectedRadii[k]) < 0.3, qPrintable(got));
        QVERIFY2(std::abs(axes[axisOf[k] + 3 * k]) > 0.99, qPrintable(got));
    }
    // The device shows the date; the calibration recording is gone from the host.
    QTRY_VERIFY_WITH_TIMEOUT(device->getLastCalibration().isValid(), 5000);
    QCOMPARE(device->getLastCalibration(), date);
    QVERIFY(!host.measurements->getMeasurementOnHostById(calibrationId));
    QVERIFY(!QDir(OrvaniHelper::getDataPath() + QLatin1Char('/') + QString::number(calibrationId, 16)).exists());
}

ORVANI_TEST_MAIN(TestCalibrationWorkflow)
#include "tst_calibrationworkflow.moc"
