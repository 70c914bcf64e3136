// The magnetometer steps over real tracks and calibration files: the calibration of a recording
// is stored only when its window determines an ellipsoid (the device's earlier calibration stays
// its newest otherwise, and the failure is reported), and the static and dynamic compensation
// write their tracks at the X track's own sample numbers.
#include "DSP/MatlabProcessor.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "DspTestSupport.h"
#include "Helper.h"
#include "MagnetometerPoints.h"
#include "NotificationHub.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace DspTest;
using namespace MagnetometerPoints;

namespace {

quint64 nextMeasurementId()
{
    static quint64 id = 0x2600;
    return ++id;
}

// Raw magnetometer tracks of the device: the points at the given sample numbers.
void addMagnetometer(Measurement& m, const Points& p, const QVector<quint32>& numbers,
    bool withZ = true)
{
    const Values* axes[3] = {&p.x, &p.y, &p.z};
    const Track::TrackIDs ids[3]
        = {Track::MPU9250_MAG_X_RAW, Track::MPU9250_MAG_Y_RAW, Track::MPU9250_MAG_Z_RAW};
    for (int axis = 0; axis < (withZ ? 3 : 2); ++axis) {
        Dsp::ScalarSeries s;
        for (int i = 0; i < p.size(); ++i)
            s.append(numbers.at(i), axes[axis]->at(i));
        addScalarTrack(m, kSerial, ids[axis], s);
    }
}

QVector<quint32> numbersFrom(quint32 first, quint32 step, int count)
{
    QVector<quint32> out;
    for (int i = 0; i < count; ++i)
        out.append(first + quint32(i) * step);
    return out;
}

using Ellipsoid = CalibrationDataMatrix::calibrationMatrixElipsoid;

// A calibration stored for the device (the newest, unless a later one is saved).
void storeCalibration(quint64 measurementId, std::array<double, 3> center,
    std::array<double, 3> radii, std::array<double, 9> axes)
{
    Ellipsoid e {};
    std::copy(center.begin(), center.end(), e.e_center);
    std::copy(radii.begin(), radii.end(), e.e_radii);
    std::copy(axes.begin(), axes.end(), e.e_eigenvecs);
    for (double& p : e.e_algebraic)
        p = 1.0;
    CalibrationDataMatrix record(measurementId, kSerial, e);
    QVERIFY(record.saveToDisk());
}

std::unique_ptr<CalibrationDataMatrix> newestCalibration(QDateTime* date = nullptr)
{
    QDateTime when;
    std::unique_ptr<CalibrationDataMatrix> record(
        OrvaniHelper::getLatestCalibration(kSerial, &when));
    if (date)
        *date = when;
    return record;
}

const std::array<double, 3> kCenter {52, -37, 18};
const std::array<double, 3> kRadii {345, 330, 318};

} // namespace

Q_DECLARE_METATYPE(MagnetometerPoints::Points)

class TestMagnetometerSteps : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void calibrationOfTheWindowIsStored();
    void failedCalibrationKeepsTheEarlierOne_data();
    void failedCalibrationKeepsTheEarlierOne();
    void staticCompensationUsesTheNewestCalibration();
    void staticCompensationWithoutCalibrationWritesNothing();
    void dynamicCompensationPerChunk();
    void dynamicCompensationWithoutInputsWritesNothing();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestMagnetometerSteps::initTestCase()
{
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
}

// Every case starts with an empty session: no calibration files.
void TestMagnetometerSteps::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    Helper::getInstance()->setSetting(
        QStringLiteral("sessions"), QUrl::fromLocalFile(dir->path()).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
    OrvaniHelper::assureAllDirectoriesExist();
}

// Samples before and after the window 20000 .. 43000 come from another ellipsoid: only the
// window's samples decide the stored record, made for this measurement and device.
void TestMagnetometerSteps::calibrationOfTheWindowIsStored()
{
    Measurement m(nullptr, nextMeasurementId());
    m.addDeviceToMeasurement(kSerial);
    Points p = ellipsoid(2000, {500, 500, 500}, {100, 200, 300}, 1.0); // numbers 18000 .. 19999
    p.append(ellipsoid(3000, kCenter, kRadii, 0.4)); // 20000 .. 42998, every 3rd number
    p.append(ellipsoid(2000, {-500, 0, 0}, {50, 60, 70}, 0.0)); // 43001 ..
    QVector<quint32> numbers = numbersFrom(18000, 1, 2000);
    numbers += numbersFrom(20000, 3, 3000);
    numbers += numbersFrom(43001, 1, 2000);
    addMagnetometer(m, p, numbers);

    MatlabProcessor processor;
    processor.setInputMeasurement(&m);
    QVERIFY(processor.magnetoMeterCalibration(kSerial));

    QDateTime date;
    const std::unique_ptr<CalibrationDataMatrix> stored = newestCalibration(&date);
    QVERIFY(date.isValid());
    QCOMPARE(stored->getMeasurementId(), m.getMeasurementID());
    QCOMPARE(stored->getDeviceSerial(), kSerial);
    double center[3], radii[3];
    stored->getCenter(center);
    stored->getRadii(radii);
    for (int k = 0; k < 3; ++k) {
        QVERIFY2(std::abs(center[k] - kCenter[k]) < 1e-6, qPrintable(QString::number(center[k])));
        QVERIFY2(std::abs(radii[k] - kRadii[k]) < 1e-6, qPrintable(QString::number(radii[k])));
    }
}

void TestMagnetometerSteps::failedCalibrationKeepsTheEarlierOne_data()
{
    QTest::addColumn<Points>("points");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<bool>("withZ");
    QTest::addColumn<QString>("critical"); // what the step logs as critical (empty: nothing)
    QTest::addColumn<bool>("reported"); // on the processing channel

    QTest::newRow("no Z track") << ellipsoid(5000, kCenter, kRadii, 0.0) << 20000u << false
                                << QString() << false;
    QTest::newRow("2999 samples") << ellipsoid(2999, kCenter, kRadii, 0.0) << 20000u << true
                                  << QStringLiteral(" we need at least 30 seconds of data at 100Hz for the magnetometer calibration")
                                  << false;
    // Enough samples, but none of them in the window: nothing to fit.
    QTest::newRow("samples before the window")
        << ellipsoid(5000, kCenter, kRadii, 0.0) << 10000u << true
        << QStringLiteral(" magnetometer calibration of device c0ffee failed: 0 samples in the window determine no ellipsoid")
        << true;
    Points flat;
    for (int i = 0; i < 5000; ++i)
        flat.append(std::cos(i * 0.1) * 300, std::sin(i * 0.1) * 200, 25.0);
    QTest::newRow("samples in a plane")
        << flat << 20000u << true
        << QStringLiteral(" magnetometer calibration of device c0ffee failed: 5000 samples in the window determine no ellipsoid")
        << true;
    // x^2 + y^2 - z^2 / 4 = 900: a hyperboloid, whose fit has a negative eigenvalue.
    Points hyperboloid;
    for (int i = 0; i < 5000; ++i) {
        const double z = -100 + 200.0 * (i % 97) / 96.0;
        const double r = std::sqrt(900 + z * z / 4);
        hyperboloid.append(r * std::cos(i * 0.37), r * std::sin(i * 0.37), z);
    }
    QTest::newRow("zero radius") << hyperboloid << 20000u << true
                                 << QStringLiteral(" calibration went wrong...") << true;
}

// The device's earlier calibration stays its newest, the step answers false, and a window that
// determines no usable ellipsoid is reported as a failed calibration.
void TestMagnetometerSteps::failedCalibrationKeepsTheEarlierOne()
{
    QFETCH(Points, points);
    QFETCH(quint32, first);
    QFETCH(bool, withZ);
    QFETCH(QString, critical);
    QFETCH(bool, reported);
    storeCalibration(0x77, kCenter, kRadii, {1, 0, 0, 0, 1, 0, 0, 0, 1});

    Measurement m(nullptr, nextMeasurementId());
    m.addDeviceToMeasurement(kSerial);
    addMagnetometer(m, points, numbersFrom(first, 1, points.size()), withZ);
    if (!critical.isEmpty())
        OrvaniTest::expectMessage(QtCriticalMsg, critical);
    QSignalSpy reports(NotificationHub::instance(), &NotificationHub::progressProcess);

    MatlabProcessor processor;
    processor.setInputMeasurement(&m);
    QVERIFY(!processor.magnetoMeterCalibration(kSerial));

    QCOMPARE(newestCalibration()->getMeasurementId(), quint64(0x77));
    QCOMPARE(reports.size(), reported ? 1 : 0);
    if (reported) {
        QCOMPARE(reports.first().at(0).toString(), QStringLiteral("Magnetometer calibration failed"));
        QCOMPARE(reports.first().at(1).toDouble(), -1.0);
    }
}

// The newest of two stored calibrations is applied; outputs sit at the X track's numbers
// (every third from 500, across two chunks) and lie on the sphere of the smallest radius.
void TestMagnetometerSteps::staticCompensationUsesTheNewestCalibration()
{
    storeCalibration(0x1, {0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    QTest::qWait(20); // a later modification time
    const double c = std::cos(0.4), s = std::sin(0.4);
    storeCalibration(0x2, kCenter, kRadii, {c, s, 0, -s, c, 0, 0, 0, 1});

    Measurement m(nullptr, nextMeasurementId());
    m.addDeviceToMeasurement(kSerial);
    const Points p = ellipsoid(kTwoChunks, kCenter, kRadii, 0.4);
    const QVector<quint32> numbers = numbersFrom(500, 3, p.size());
    addMagnetometer(m, p, numbers);

    MatlabProcessor processor;
    processor.setInputMeasurement(&m);
    QVERIFY(processor.magnetoMeterCompensation(kSerial));
    const Dsp::ScalarSeries x = samplesOf(m, kSerial, Track::MAG_X_COMP);
    const Dsp::ScalarSeries y = samplesOf(m, kSerial, Track::MAG_Y_COMP);
    const Dsp::ScalarSeries z = samplesOf(m, kSerial, Track::MAG_Z_COMP);
    QCOMPARE(x.numbers, numbers);
    QCOMPARE(y.numbers, numbers);
    QCOMPARE(z.numbers, numbers);
    for (int i = 0; i < p.size(); i += 97) {
        const double r = std::sqrt(x.values[i] * x.values[i] + y.values[i] * y.values[i]
            + z.values[i] * z.values[i]);
        QVERIFY2(std::abs(r - 318) < 1e-9, qPrintable(QStringLiteral("sample %1: %2").arg(i).arg(r)));
    }
}

void TestMagnetometerSteps::staticCompensationWithoutCalibrationWritesNothing()
{
    Measurement m(nullptr, nextMeasurementId());
    m.addDeviceToMeasurement(kSerial);
    addMagnetometer(m, ellipsoid(100, kCenter, kRadii, 0.0), numbersFrom(0, 1, 100));
    MatlabProcessor processor;
    processor.setInputMeasurement(&m);
    QVERIFY(!processor.magnetoMeterCompensation(kSerial));
    QVERIFY(!trackOf(m, kSerial, Track::MAG_X_COMP));
}

// Each chunk is compensated on its own: the field's centre is removed in both chunks, and the
// last sample of each chunk (a segment whose fit fails) becomes 0.
void TestMagnetometerSteps::dynamicCompensationPerChunk()
{
    Measurement m(nullptr, nextMeasurementId());
    m.addDeviceToMeasurement(kSerial);
    const std::array<double, 3> center {12, -9, 5};
    const Points p = ellipsoid(kTwoChunks, center, {35, 35, 35}, 0.0);
    const QVector<quint32> numbers = numbersFrom(1000, 2, p.size());
    addMagnetometer(m, p, numbers);

    MatlabProcessor processor;
    processor.setInputMeasurement(&m);
    QTest::ignoreMessage(QtDebugMsg,
        qPrintable(
            QStringLiteral(" Done magnetoMeterCompensation for device: %1").arg(kSerial, 0, 16)));
    QVERIFY(processor.magnetoMeterCompensationDynamic(kSerial));
    const Dsp::ScalarSeries x = samplesOf(m, kSerial, Track::MAG_X_COMP);
    const Dsp::ScalarSeries z = samplesOf(m, kSerial, Track::MAG_Z_COMP);
    QCOMPARE(x.numbers, numbers);
    const QVector<TrackRangeReader::Range> chunks
        = TrackRangeReader::chunkRanges(trackOf(m, kSerial, Track::MPU9250_MAG_X_RAW));
    QCOMPARE(chunks.size(), 2);
    int zeros = 0;
    for (int i = 0; i < p.size(); ++i) {
        if (x.values[i] == 0.0 && z.values[i] == 0.0) {
            ++zeros;
            const quint32 n = x.numbers[i];
            QVERIFY2(n == chunks[0].second || n == chunks[1].second, qPrintable(QString::number(n)));
            continue;
        }
        QVERIFY2(std::abs(x.values[i] - (p.x[i] - center[0])) < 1e-6
                && std::abs(z.values[i] - (p.z[i] - center[2])) < 1e-6,
            qPrintable(QStringLiteral("sample %1").arg(i)));
    }
    QCOMPARE(zeros, 2);
}

void TestMagnetometerSteps::dynamicCompensationWithoutInputsWritesNothing()
{
    Measurement m(nullptr, nextMeasurementId());
    m.addDeviceToMeasurement(kSerial);
    addMagnetometer(m, ellipsoid(300, kCenter, kRadii, 0.0), numbersFrom(0, 1, 300), false);
    MatlabProcessor processor;
    processor.setInputMeasurement(&m);
    QTest::ignoreMessage(QtDebugMsg,
        qPrintable(
            QStringLiteral(" aborted Football processing for device %1").arg(kSerial, 0, 16)));
    QVERIFY(!processor.magnetoMeterCompensationDynamic(kSerial));
    const Track* out = trackOf(m, kSerial, Track::MAG_X_COMP);
    QVERIFY(!out || samplesOf(m, kSerial, Track::MAG_X_COMP).isEmpty());
}

ORVANI_TEST_MAIN(TestMagnetometerSteps)
#include "tst_magnetometersteps.moc"
