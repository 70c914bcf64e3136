// The magnetometer compensation kernels: the stored calibration's centre, axes and radii turned
// into a sphere about zero, and the dynamic compensation's segments, fits and failed fits.
#include "DSP/Kernels/MagnetometerCompensation/DynamicMagCompensation.h"
#include "DSP/Kernels/MagnetometerCompensation/MagnetometerCompensation.h"
#include "MagnetometerPoints.h"
#include "OrvaniTest.h"

#include <cmath>
#include <limits>

using namespace MagnetometerPoints;

namespace {

const std::array<double, 9> kIdentity {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Column-major directions of an ellipsoid turned by `angle` about z (as ellipsoid() turns it).
std::array<double, 9> turnedAxes(double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    return {c, s, 0, -s, c, 0, 0, 0, 1};
}

} // namespace

using Triple = std::array<double, 3>;
Q_DECLARE_METATYPE(Triple)

class TestMagCompensation : public QObject
{
    Q_OBJECT
private slots:
    void staticCompensationOfSingleReadings_data();
    void staticCompensationOfSingleReadings();
    void staticCompensationTurnsAnEllipsoidIntoASphere();
    void dynamicCompensationOfOneSteadyField_data();
    void dynamicCompensationOfOneSteadyField();
    void dynamicCompensationFollowsAChangedField();
    void dynamicCompensationZeroesASegmentWithoutAFit();
    void dynamicCompensationZeroesOnlyTheSegmentOfANaN();
    void kernelsOnArrayRecords();
};

void TestMagCompensation::staticCompensationOfSingleReadings_data()
{
    QTest::addColumn<Triple>("radii");
    QTest::addColumn<Triple>("reading");
    QTest::addColumn<Triple>("expected");
    QTest::newRow("x axis") << std::array<double, 3> {2, 4, 8} << std::array<double, 3> {3, 2, 3}
                            << std::array<double, 3> {2, 0, 0};
    QTest::newRow("y axis") << std::array<double, 3> {2, 4, 8} << std::array<double, 3> {1, 6, 3}
                            << std::array<double, 3> {0, 2, 0};
    QTest::newRow("z axis") << std::array<double, 3> {2, 4, 8} << std::array<double, 3> {1, 2, 11}
                            << std::array<double, 3> {0, 0, 2};
}

// Centre (1, 2, 3), axes along x, y and z: every axis is shrunk to the smallest radius.
void TestMagCompensation::staticCompensationOfSingleReadings()
{
    QFETCH(Triple, radii);
    QFETCH(Triple, reading);
    QFETCH(Triple, expected);
    const Dsp::CompensatedField out = Dsp::compensateMagnetoMeter(
        {reading[0]}, {reading[1]}, {reading[2]}, {1, 2, 3}, radii, kIdentity);
    QCOMPARE(out.x.size(), 1);
    const double got[3] = {out.x.at(0), out.y.at(0), out.z.at(0)};
    for (int k = 0; k < 3; ++k)
        QVERIFY2(std::abs(got[k] - expected[k]) < 1e-12, qPrintable(QString::number(got[k])));
}

// A turned ellipsoid with its true calibration: every reading ends on the sphere of the smallest
// radius about zero, in its own direction from the centre (turned back, not left in the axes).
void TestMagCompensation::staticCompensationTurnsAnEllipsoidIntoASphere()
{
    const std::array<double, 3> center {52, -37, 18};
    const std::array<double, 3> radii {345, 330, 318};
    const double angle = 0.4;
    const Points p = ellipsoid(500, center, radii, angle);
    const Dsp::CompensatedField out
        = Dsp::compensateMagnetoMeter(p.x, p.y, p.z, center, radii, turnedAxes(angle));
    QCOMPARE(out.x.size(), p.size());
    const QVector<std::array<double, 3>> unit = unitSphere(500);
    for (int i = 0; i < p.size(); ++i) {
        const double c = std::cos(angle), s = std::sin(angle);
        // The unit direction scaled by 318, turned like the ellipsoid.
        const double ex = 318 * (c * unit[i][0] - s * unit[i][1]);
        const double ey = 318 * (s * unit[i][0] + c * unit[i][1]);
        const double ez = 318 * unit[i][2];
        QVERIFY2(std::abs(out.x[i] - ex) < 1e-9 && std::abs(out.y[i] - ey) < 1e-9
                && std::abs(out.z[i] - ez) < 1e-9,
            qPrintable(QStringLiteral("sample %1").arg(i)));
    }
}

void TestMagCompensation::dynamicCompensationOfOneSteadyField_data()
{
    QTest::addColumn<Triple>("center");
    QTest::addColumn<double>("radius");
    QTest::newRow("about zero") << std::array<double, 3> {0, 0, 0} << 40.0;
    QTest::newRow("offset") << std::array<double, 3> {12, -9, 5} << 35.0;
}

// A chunk whose smoothed strength never changes by more than 15 over 25 samples is one segment
// with one centre; the last sample is a segment of its own whose fit fails, so it becomes 0.
void TestMagCompensation::dynamicCompensationOfOneSteadyField()
{
    QFETCH(Triple, center);
    QFETCH(double, radius);
    const Points p = ellipsoid(400, center, {radius, radius, radius}, 0.0);
    const Dsp::CompensatedField out = Dsp::dynamicMagCompensation(p.x, p.y, p.z);
    QCOMPARE(out.x.size(), 400);
    for (int i = 0; i < 399; ++i) {
        QVERIFY2(std::abs(out.x[i] - (p.x[i] - center[0])) < 1e-6
                && std::abs(out.y[i] - (p.y[i] - center[1])) < 1e-6
                && std::abs(out.z[i] - (p.z[i] - center[2])) < 1e-6,
            qPrintable(QStringLiteral("sample %1: %2 %3 %4").arg(i).arg(out.x[i]).arg(out.y[i]).arg(out.z[i])));
    }
    QCOMPARE(out.x[399], 0.0);
    QCOMPARE(out.y[399], 0.0);
    QCOMPARE(out.z[399], 0.0);
}

// The field's centre moves far (a magnet came close): the strength jumps, a new segment starts
// and the later samples are compensated with their own centre. Samples of the new field that
// the first segment still holds lie more than 100 from its means and do not spoil its fit.
void TestMagCompensation::dynamicCompensationFollowsAChangedField()
{
    const std::array<double, 3> first {0, 0, 0};
    const std::array<double, 3> second {150, 0, 0};
    Points p = ellipsoid(600, first, {40, 40, 40}, 0.0);
    p.append(ellipsoid(600, second, {40, 40, 40}, 0.0));
    const Dsp::CompensatedField out = Dsp::dynamicMagCompensation(p.x, p.y, p.z);
    QCOMPARE(out.x.size(), 1200);
    for (int i = 0; i < 600; ++i)
        QVERIFY2(std::abs(out.x[i] - p.x[i]) < 1e-6, qPrintable(QString::number(i)));
    // Well after the change (smoothing lags by up to 100 samples) until before the last sample.
    for (int i = 800; i < 1199; ++i)
        QVERIFY2(std::abs(out.x[i] - (p.x[i] - 150)) < 1e-6 && std::abs(out.y[i] - p.y[i]) < 1e-6,
            qPrintable(QString::number(i)));
}

// A NaN reading makes its segment's means NaN: no sample takes part in the fit and the whole
// segment becomes 0, never NaN.
void TestMagCompensation::dynamicCompensationZeroesASegmentWithoutAFit()
{
    Points p = ellipsoid(300, {5, 5, 5}, {40, 40, 40}, 0.0);
    p.y[120] = std::numeric_limits<double>::quiet_NaN();
    const Dsp::CompensatedField out = Dsp::dynamicMagCompensation(p.x, p.y, p.z);
    QCOMPARE(out.x.size(), 300);
    for (int i = 0; i < 300; ++i) {
        QVERIFY2(out.x[i] == 0.0 && out.y[i] == 0.0 && out.z[i] == 0.0,
            qPrintable(QStringLiteral("sample %1: %2 %3 %4").arg(i).arg(out.x[i]).arg(out.y[i]).arg(out.z[i])));
    }
    QVERIFY(Dsp::dynamicMagCompensation({}, {}, {}).x.isEmpty());
}

// 300 readings of strength 20, then 300 of strength 100, each on a sphere about zero; one NaN x
// at sample 10. The smoothed strength (100 samples) rises by 0.8 a sample from sample 300 on and
// changes by more than 15 over 25 samples from sample 318 (0-based) to 405, and falls to the
// padding at the end: the segments are 0 .. 317, 317 .. 599 and 599 alone. The NaN spoils the
// smoothed strength only while it is inside the 100-sample window, so the segments stay as they
// are without it: the first segment has no fit and becomes 0 (samples 0 .. 316, the boundary
// sample goes to the next segment), the second keeps its centre, zero, and the last sample is a
// one-sample segment without a fit.
void TestMagCompensation::dynamicCompensationZeroesOnlyTheSegmentOfANaN()
{
    Points p = ellipsoid(300, {0, 0, 0}, {20, 20, 20}, 0.0);
    p.append(ellipsoid(300, {0, 0, 0}, {100, 100, 100}, 0.0));
    p.x[10] = std::numeric_limits<double>::quiet_NaN();
    const Dsp::CompensatedField out = Dsp::dynamicMagCompensation(p.x, p.y, p.z);
    QCOMPARE(out.x.size(), 600);
    int zeroRows = 0;
    for (int i = 0; i < 600; ++i) {
        const bool zero = out.x[i] == 0.0 && out.y[i] == 0.0 && out.z[i] == 0.0;
        zeroRows += zero ? 1 : 0;
        const bool compensated = i >= 317 && i < 599;
        const QString row = QStringLiteral("sample %1: %2 %3 %4")
                                .arg(i)
                                .arg(out.x[i])
                                .arg(out.y[i])
                                .arg(out.z[i]);
        if (compensated) {
            QVERIFY2(std::abs(out.x[i] - p.x[i]) < 1e-9 && std::abs(out.y[i] - p.y[i]) < 1e-9
                    && std::abs(out.z[i] - p.z[i]) < 1e-9,
                qPrintable(row));
        } else {
            QVERIFY2(zero, qPrintable(row));
        }
    }
    QCOMPARE(zeroRows, 318);
}

namespace {

emxArray_real_T* recordOf(const Values& values)
{
    int extent = values.size();
    emxArray_real_T* record = emxCreateArray_real_T(1, &extent);
    std::copy(values.cbegin(), values.cend(), record->data);
    return record;
}

Values valuesOf(const emxArray_real_T* record)
{
    return Values(record->data, record->data + emxNumel_real_T(record));
}

} // namespace

// The two kernels' entry points on the numeric array record give what the kernels give: the
// static one row vectors (1 x n), the dynamic one vectors, into records made empty by their
// create operations and reused for a second, shorter call.
void TestMagCompensation::kernelsOnArrayRecords()
{
    const std::array<double, 3> center {52, -37, 18};
    const std::array<double, 3> radii {345, 330, 318};
    const std::array<double, 9> axes = turnedAxes(0.4);
    Points p = ellipsoid(300, {5, 5, 5}, {40, 40, 40}, 0.0);
    p.append(ellipsoid(300, {90, 5, 5}, {40, 40, 40}, 0.0));
    const Points shorter = ellipsoid(150, {5, 5, 5}, {40, 40, 40}, 0.0);

    c_Array_real_TcompensateMagneto* staticOut[3] = {};
    c_Array_real_TdynamicMagCompens* dynamicOut[3] = {};
    for (int k = 0; k < 3; ++k) {
        InitArray_real_TcompensateMagnetoMeter(&staticOut[k], 2);
        InitArray_real_TdynamicMagCompensation(&dynamicOut[k], 1);
    }
    for (const Points* in : {static_cast<const Points*>(&p), &shorter}) {
        emxArray_real_T* x = recordOf(in->x);
        emxArray_real_T* y = recordOf(in->y);
        emxArray_real_T* z = recordOf(in->z);
        compensateMagnetoMeter_initialize();
        compensateMagnetoMeter(x, y, z, center.data(), radii.data(), axes.data(), staticOut[0],
            staticOut[1], staticOut[2]);
        compensateMagnetoMeter_terminate();
        dynamicMagCompensation(x, y, z, dynamicOut[0], dynamicOut[1], dynamicOut[2]);
        emxDestroyArray_real_T(x);
        emxDestroyArray_real_T(y);
        emxDestroyArray_real_T(z);

        const Dsp::CompensatedField stat
            = Dsp::compensateMagnetoMeter(in->x, in->y, in->z, center, radii, axes);
        const Dsp::CompensatedField dynamic = Dsp::dynamicMagCompensation(in->x, in->y, in->z);
        const Values* staticWant[3] = {&stat.x, &stat.y, &stat.z};
        const Values* dynamicWant[3] = {&dynamic.x, &dynamic.y, &dynamic.z};
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(staticOut[k]->size[0], 1);
            QCOMPARE(staticOut[k]->size[1], in->size());
            QCOMPARE(valuesOf(staticOut[k]), *staticWant[k]);
            QCOMPARE(dynamicOut[k]->size[0], in->size());
            QCOMPARE(valuesOf(dynamicOut[k]), *dynamicWant[k]);
        }
    }
    for (int k = 0; k < 3; ++k) {
        DestroyArray_real_TcompensateMagnetoMeter(staticOut[k]);
        DestroyArray_real_TdynamicMagCompensation(dynamicOut[k]);
    }
}

ORVANI_TEST_MAIN(TestMagCompensation)
#include "tst_magcompensation.moc"
