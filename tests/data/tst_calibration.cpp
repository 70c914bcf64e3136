/*
 * Tests how a fitted ellipsoid is stored as a calibration file, read back, and looked up by device
 * serial. Files reach the calibration folder two ways: through saveToDisk, or as bytes built by
 * hand where a damaged or unusable record is wanted. The tests then load them by path, by a folder
 * scan or by latestForDevice, and compare values, signals, warnings and raw bytes. They share the
 * session setting, which is pointed at a new temporary folder before every test, so no test sees
 * another's files.
 */
#include "Datalayer/CalibrationDataMatrix.h"
#include "Helper.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "RecordBytes.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using Ellipsoid = CalibrationDataMatrix::calibrationMatrixElipsoid;

// 24 distinct values: centre 1..3, radii 11..13, eigenvectors 21..29, algebraic 31..39.
Ellipsoid sampleFit()
{
    // Since no two numbers are equal, a mixed-up group or index on the way to disk and back
    // changes a compared value or byte.
    Ellipsoid e {};
    for (int i = 0; i < 3; ++i) {
        e.e_center[i] = 1.0 + i;
        e.e_radii[i] = 11.0 + i;
    }
    for (int i = 0; i < 9; ++i) {
        e.e_eigenvecs[i] = 21.0 + i;
        e.e_algebraic[i] = 31.0 + i;
    }
    return e;
}

// A calibration file written by hand, for fits the program itself refuses to store.
QByteArray calibrationFile(quint64 measurement, quint64 serial, const Ellipsoid& e)
{
    // Three 8-byte integers and 24 doubles give 24 + 192 = 216 bytes, the size saveAndReadBack
    // expects of a stored record. The order of the groups has to stay that of the real format, or
    // the files built here stop being readable for reasons the tests do not mean.
    return recordBytes([&](QDataStream& s) {
        s << qint64(20180606) << qint64(measurement) << qint64(serial);
        for (double v : e.e_center)
            s << v;
        for (double v : e.e_radii)
            s << v;
        for (double v : e.e_eigenvecs)
            s << v;
        for (double v : e.e_algebraic)
            s << v;
    });
}

} // namespace

// Qt Test runs the private slots in the order declared, calling init before each test and before
// each data row; a slot ending in _data supplies the rows of its namesake.
class TestCalibration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void saveAndReadBack();
    void scanAnnouncesRecords();
    void damagedFileFails_data();
    void damagedFileFails();
    void unusableFitIsNotStored_data();
    void unusableFitIsNotStored();
    void latestMatchesSerialExactly();
    void latestWithoutCalibration();

private:
    QString calibrationFolder() const { return OrvaniHelper::getCalibrationPath(); }
    QString pathOf(const QString& name) const
    {
        // The name is measurement, underscore, serial, both in lower-case hex without leading
        // zeros, as generateFileName builds it.
        return calibrationFolder() + QLatin1Char('/') + name + QStringLiteral(".bxcdm");
    }
    // Owns the current test's folder; replacing or destroying it removes the folder with its
    // files.
    std::unique_ptr<QTemporaryDir> dir;
};

void TestCalibration::initTestCase()
{
    // Runs once, ahead of the first init, which already stores settings through the same Helper.
    Helper::getInstance()->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
}

void TestCalibration::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    Helper::getInstance()->setSetting(
        QStringLiteral("sessions"), QUrl::fromLocalFile(dir->path()).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
    // Stops the test here if the session setting did not take effect; otherwise the saves would
    // land outside the temporary folder.
    QVERIFY(calibrationFolder().startsWith(dir->path()));
}

void TestCalibration::saveAndReadBack()
{
    CalibrationDataMatrix fit(0x1a2b, 0x5a01, sampleFit());
    QVERIFY(fit.isValidFit());
    QCOMPARE(fit.displayName(), QString());
    QCOMPARE(fit.generateFileName(), QStringLiteral("1a2b_5a01"));
    QVERIFY(fit.saveToDisk());

    const QByteArray bytes = fileBytes(pathOf(QStringLiteral("1a2b_5a01")));
    QCOMPARE(bytes.size(), 216);
    // The integers are big-endian: 0x0133ee7e is 20180606, the version calibrationFile writes too.
    QCOMPARE(bytes.left(24).toHex(),
        QByteArray("000000000133ee7e" // version
                   "0000000000001a2b" // measurement
                   "0000000000005a01")); // device
    // The doubles begin right after the three integers, at offset 24.
    QCOMPARE(bytes.mid(24, 8).toHex(), QByteArray("3ff0000000000000")); // centre x = 1.0
    QCOMPARE(bytes.right(8).toHex(), QByteArray("4043800000000000")); // last coefficient 39.0

    CalibrationDataMatrix read;
    QSignalSpy loaded(&read, &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk);
    QVERIFY(read.loadManualFromDisk(pathOf(QStringLiteral("1a2b_5a01"))));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(read.getMeasurementId(), quint64(0x1a2b));
    QCOMPARE(read.getDeviceSerial(), quint64(0x5a01));
    QCOMPARE(read.displayName(), QString());
    double center[3];
    double radii[3];
    double eigen[9];
    read.getCenter(center);
    read.getRadii(radii);
    read.getEigenVecs(eigen);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(center[i], 1.0 + i);
        QCOMPARE(radii[i], 11.0 + i);
    }
    for (int i = 0; i < 9; ++i)
        QCOMPARE(eigen[i], 21.0 + i);

    // Saved again, the record is the same bytes: the algebraic coefficients came back too.
    QVERIFY(read.saveToDisk());
    QCOMPARE(fileBytes(pathOf(QStringLiteral("1a2b_5a01"))), bytes);
}

void TestCalibration::scanAnnouncesRecords()
{
    QVERIFY(CalibrationDataMatrix(1, 0x5a01, sampleFit()).saveToDisk());
    QVERIFY(CalibrationDataMatrix(2, 0x5a02, sampleFit()).saveToDisk());
    CalibrationDataMatrix scanner;
    QList<quint64> serials;
    // The scan hands out records that the receiver has to delete. The serials are sorted before
    // comparing, so the test does not depend on the order in which two files saved in quick
    // succession are found.
    connect(&scanner, &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk, this,
        [&](CalibrationDataMatrix* c) {
            serials.append(c->getDeviceSerial());
            delete c;
        });
    scanner.scanForFilesAndLoad();
    std::sort(serials.begin(), serials.end());
    QCOMPARE(serials, (QList<quint64> {0x5a01, 0x5a02}));
}

void TestCalibration::damagedFileFails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("warns");
    const QByteArray good = calibrationFile(0x1a2b, 0x5a01, sampleFit());
    // The cuts fall at an empty file, inside and right after the version, after the three
    // integers, inside the eigenvectors (bytes 72 to 143), one double short and one byte short.
    // None of them is expected to warn about the version.
    for (int length : {0, 7, 8, 24, 100, 208, 215})
        QTest::addRow("%d bytes", length) << good.left(length) << false;
    // Everything behind the first 8 bytes stays valid, so only the version can make this row and
    // the next one fail.
    QTest::newRow("version from the future")
        << recordBytes([](QDataStream& s) { s << qint64(20990101); }) + good.mid(8) << true;
    QTest::newRow("little-endian version")
        << QByteArray::fromHex("7eee330100000000") + good.mid(8) << true;
    QByteArray noise(216, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run.
    QRandomGenerator random(5);
    for (char& c : noise)
        c = char(random.bounded(256));
    noise[0] = '\x7f'; // a version no program wrote
    QTest::newRow("random bytes") << noise << true;
}

void TestCalibration::damagedFileFails()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, warns);
    QVERIFY(CalibrationDataMatrix(0x1a2b, 0x5a01, sampleFit()).saveToDisk());
    const QString path = pathOf(QStringLiteral("1a2b_5a01"));
    QVERIFY(writeFile(path, bytes));

    if (warns)
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Damaged record: version"));
    CalibrationDataMatrix read;
    QSignalSpy loaded(&read, &CalibrationDataMatrix::loadedCalibrationDataMatrixFromDisk);
    QVERIFY(!read.loadManualFromDisk(path));
    QCOMPARE(loaded.count(), 0);
    // A failed load leaves the object as constructed: serial 0, not loaded and no signal sent.
    QCOMPARE(read.getDeviceSerial(), quint64(0));
    QVERIFY(!read.isLoaded());
    OrvaniTest::verifyExpectations();
}

void TestCalibration::unusableFitIsNotStored_data()
{
    // The number picks an entry of the groups array in the test, so both must keep the same order.
    QTest::addColumn<int>("group"); // 0 centre, 1 radii, 2 eigenvectors, 3 algebraic
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("value");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("zero radius") << 1 << 2 << 0.0;
    QTest::newRow("negative radius") << 1 << 0 << -3.0;
    QTest::newRow("radius not a number") << 1 << 1 << nan;
    QTest::newRow("centre not a number") << 0 << 0 << nan;
    QTest::newRow("infinite eigenvector") << 2 << 8 << inf;
    QTest::newRow("coefficient not a number") << 3 << 4 << nan;
}

// A failed fit neither replaces the device's earlier calibration nor is taken as its newest.
void TestCalibration::unusableFitIsNotStored()
{
    QFETCH(int, group);
    QFETCH(int, index);
    QFETCH(double, value);

    QVERIFY(CalibrationDataMatrix(0x1a2b, 0x5a01, sampleFit()).saveToDisk());
    const QString path = pathOf(QStringLiteral("1a2b_5a01"));
    // Dates the good file in the past, so the unusable one written later is the newer of the two
    // and would win if time alone decided.
    setModified(path, 1600000000);
    const QByteArray before = fileBytes(path);

    Ellipsoid bad = sampleFit();
    // These pointers lead into bad itself, so the assignment below changes the fit: group 1, index
    // 2, value 0.0 turns the third radius from 13 into 0.
    double* groups[] = {bad.e_center, bad.e_radii, bad.e_eigenvecs, bad.e_algebraic};
    groups[group][index] = value;
    // Same measurement and serial as the good record, hence the same file name: a save that went
    // through would overwrite it.
    CalibrationDataMatrix failed(0x1a2b, 0x5a01, bad);
    QVERIFY(!failed.isValidFit());
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("not a usable fit; not stored$"));
    // A save that fails, which the record base tells of as of any other.
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("^Record not saved: CalibrationDataMatrix .*\\(%1\\): ")
                               .arg(QRegularExpression::escape(failed.recordFilePath()))));
    QVERIFY(!failed.saveToDisk());
    QCOMPARE(fileBytes(path), before);

    // The same fit arriving from elsewhere (another machine) is passed over.
    QVERIFY(writeFile(pathOf(QStringLiteral("1a2c_5a01")), calibrationFile(0x1a2c, 0x5a01, bad)));
    QDateTime date;
    // The caller owns the returned record; the date receives the modification time of the file it
    // came from.
    std::unique_ptr<CalibrationDataMatrix> latest(
        CalibrationDataMatrix::latestForDevice(0x5a01, &date));
    QCOMPARE(latest->getMeasurementId(), quint64(0x1a2b));
    QCOMPARE(date.toSecsSinceEpoch(), qint64(1600000000));
    OrvaniTest::verifyExpectations();
}

void TestCalibration::latestMatchesSerialExactly()
{
    const auto save = [&](quint64 measurement, quint64 serial, qint64 time) {
        QVERIFY(CalibrationDataMatrix(measurement, serial, sampleFit()).saveToDisk());
        setModified(pathOf(QString::number(measurement, 16) + QLatin1Char('_')
                        + QString::number(serial, 16)),
            time);
    };
    // Modification times rise with the measurement number, so every later file is a newer
    // candidate that must be turned down. Comparing only the end of the name would pick 3_15a01,
    // and searching for the digits anywhere would pick 4_5a011.
    save(0x1, 0x5a01, 1600000100);
    save(0x2, 0x5a01, 1600000200); // the newest of this device
    save(0x3, 0x15a01, 1600000300); // another device whose serial ends in the same digits
    save(0x4, 0x5a011, 1600000400); // another device that starts with the same digits
    // Newer files that are not usable records of this device.
    QVERIFY(writeFile(pathOf(QStringLiteral("5_5a01")), QByteArray(100, '\x01')));
    setModified(pathOf(QStringLiteral("5_5a01")), 1600000500);
    // Content and serial are valid here; only the upper-case digits in the name differ from what
    // generateFileName produces.
    QVERIFY(writeFile(pathOf(QStringLiteral("6_5A01")), calibrationFile(6, 0x5a01, sampleFit())));
    setModified(pathOf(QStringLiteral("6_5A01")), 1600000600);
    QVERIFY(writeFile(pathOf(QStringLiteral("7_5a01")) + QStringLiteral(".bak"),
        calibrationFile(7, 0x5a01, sampleFit())));

    // The one warning comes from 5_5a01, whose bytes of 0x01 do not form a known version; the
    // search then goes on to older files.
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression("^Damaged record: version"));
    QDateTime date;
    std::unique_ptr<CalibrationDataMatrix> latest(
        CalibrationDataMatrix::latestForDevice(0x5a01, &date));
    OrvaniTest::verifyExpectations();
    QCOMPARE(latest->getMeasurementId(), quint64(0x2));
    QCOMPARE(latest->getDeviceSerial(), quint64(0x5a01));
    QCOMPARE(date.toSecsSinceEpoch(), qint64(1600000200));

    // The date is optional; null is accepted when only the record is wanted.
    std::unique_ptr<CalibrationDataMatrix> other(
        CalibrationDataMatrix::latestForDevice(0x15a01, nullptr));
    QCOMPARE(other->getMeasurementId(), quint64(0x3));
}

void TestCalibration::latestWithoutCalibration()
{
    const QDateTime untouched(QDate(2000, 1, 1), QTime(0, 0));
    QDateTime date = untouched;
    std::unique_ptr<CalibrationDataMatrix> none(
        CalibrationDataMatrix::latestForDevice(0x5a01, &date));
    // Without a match the result is an empty, unloaded record rather than null, and the caller's
    // date keeps its value. Callers can therefore tell "none" by isLoaded or by serial 0.
    QVERIFY(none);
    QCOMPARE(none->getMeasurementId(), quint64(0));
    QCOMPARE(none->getDeviceSerial(), quint64(0));
    QVERIFY(!none->isLoaded());
    QCOMPARE(date, untouched);
}

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code is included after
// it.
ORVANI_TEST_MAIN(TestCalibration)
#include "tst_calibration.moc"
