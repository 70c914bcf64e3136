// The magnetometer calibration fit: known spheres and ellipsoids recovered, results against an
// independent implementation (fixtures/make_orientation_fixtures.py: numpy's least squares and
// eigh), the samples each pass leaves out, and the inputs that determine no ellipsoid.
#include "DSP/Kernels/MagnetometerCalibration/EllipsoidFit.h"
#include "DSP/Kernels/MagnetometerCalibration/MagnetometerCalibration.h"
#include "DspFixtures.h"
#include "MagnetometerPoints.h"
#include "OrvaniTest.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

using Dsp::EllipsoidFit;
using MagnetometerPoints::Values;

namespace {

using MagnetometerPoints::Points;
using MagnetometerPoints::ellipsoid;

// A missing or non-array JSON value yields an empty vector, so a wrong fixture key shows up later
// as a size mismatch and not as a crash. An entry that is no number becomes 0.0.
Values values(const QJsonValue& v)
{
    Values out;
    for (const QJsonValue& one : v.toArray())
        out.append(one.toDouble());
    return out;
}

// The tolerance is relative to the expected value: 345 with 1e-9 allows an error of 3.45e-7. A NaN
// in the result fails, since both comparisons are then false. A failed check leaves only this
// helper; the caller carries on with its next statement, though the test is already marked as
// failed.
template <std::size_t N>
void compareRelative(const std::array<double, N>& got, const Values& want, double tolerance,
    const char* what)
{
    QCOMPARE(int(N), want.size());
    for (std::size_t k = 0; k < N; ++k) {
        // The floor keeps the scale above zero when the expected value is 0.
        const double scale = std::max(1e-12, std::abs(want.at(int(k))));
        // The second condition is an absolute limit for expected values at or near 0, where the
        // relative one would demand almost exact equality. With a tolerance of 1e-9 it is the
        // wider of the two for expected values below 1e-3 in size.
        QVERIFY2(std::abs(got[k] - want.at(int(k))) <= tolerance * scale
                || std::abs(got[k] - want.at(int(k))) <= 1e-12,
            qPrintable(QStringLiteral("%1[%2]: %3, expected %4")
                           .arg(QLatin1String(what))
                           .arg(k)
                           .arg(got[k], 0, 'g', 17)
                           .arg(want.at(int(k)), 0, 'g', 17)));
    }
}

// QCOMPARE on doubles allows a relative difference of about 1e-12, so this suits fits that saw the
// same samples, not fits that merely agree well. The directions are not compared.
void compareFits(const EllipsoidFit& a, const EllipsoidFit& b)
{
    QCOMPARE(a.ok, b.ok);
    for (int k = 0; k < 3; ++k) {
        QCOMPARE(a.center[k], b.center[k]);
        QCOMPARE(a.radii[k], b.radii[k]);
    }
    for (int k = 0; k < 9; ++k)
        QCOMPARE(a.algebraic[k], b.algebraic[k]);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. The class is defined in a .cpp file, so the .moc include at the end is needed for Q_OBJECT.
class TestEllipsoidFit : public QObject
{
    Q_OBJECT
private slots:
    void sphereIsFitted();
    void knownEllipsoidIsRecovered_data();
    void knownEllipsoidIsRecovered();
    void againstIndependentImplementation();
    void zeroSamplesAndOutliersAreLeftOut();
    void negativeEigenvalueGivesRadiusZero();
    void undeterminedEllipsoidIsAFailure_data();
    void undeterminedEllipsoidIsAFailure();
    void calibrationOnArrayRecords_data();
    void calibrationOnArrayRecords();
    void fitOnArrayRecords_data();
    void fitOnArrayRecords();
};

void TestEllipsoidFit::sphereIsFitted()
{
    const Points p = ellipsoid(200, {10, -5, 3}, {40, 40, 40}, 0.0);
    const EllipsoidFit fit = Dsp::ellipsoidFit(p.x, p.y, p.z);
    QVERIFY(fit.ok);
    // All three radii are equal here, so their order does not matter in this check.
    for (int k = 0; k < 3; ++k)
        QVERIFY(std::abs(fit.radii[k] - 40.0) < 1e-9);
    QVERIFY(std::abs(fit.center[0] - 10.0) < 1e-9);
    QVERIFY(std::abs(fit.center[1] + 5.0) < 1e-9);
    QVERIFY(std::abs(fit.center[2] - 3.0) < 1e-9);
    // No cross terms: p4 = p5 = p6 = 0; p1 = p2 = p3.
    for (int k = 3; k < 6; ++k)
        QVERIFY(std::abs(fit.algebraic[k]) < 1e-15);
    QVERIFY(std::abs(fit.algebraic[0] - fit.algebraic[2]) < 1e-15);
    // The directions form an orthonormal basis.
    for (int a = 0; a < 3; ++a) {
        // Direction a occupies elements 3a to 3a + 2. On a sphere every direction is a principal
        // axis, so no particular vectors can be expected; only unit length (a == b, dot 1) and
        // right angles (a != b, dot 0) are checked.
        for (int b = 0; b < 3; ++b) {
            double dot = 0.0;
            for (int i = 0; i < 3; ++i)
                dot += fit.eigenvectors[a * 3 + i] * fit.eigenvectors[b * 3 + i];
            QVERIFY(std::abs(dot - (a == b ? 1.0 : 0.0)) < 1e-12);
        }
    }
}

void TestEllipsoidFit::knownEllipsoidIsRecovered_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<bool>("calibration"); // else a single fit
    // A magnetometer with offsets (52, -37, 18) and scales of its own per axis, in raw counts.
    QTest::newRow("axes along x, y, z, one fit") << 0.0 << false;
    QTest::newRow("axes turned by 0.4 rad, one fit") << 0.4 << false;
    QTest::newRow("axes along x, y, z, calibration") << 0.0 << true;
    QTest::newRow("axes turned by 0.4 rad, calibration") << 0.4 << true;
}

void TestEllipsoidFit::knownEllipsoidIsRecovered()
{
    QFETCH(double, angle);
    QFETCH(bool, calibration);
    // The radii are distinct and listed from largest to smallest, the order in which the fit
    // reports them, so radii and directions can be compared index by index.
    const std::array<double, 3> radii {345.0, 330.0, 318.0};
    const Points p = ellipsoid(3000, {52, -37, 18}, radii, angle);
    // The points lie on the surface itself, so the samples that the calibration leaves out do not
    // change the ellipsoid it should find, and both paths share the expected values.
    const EllipsoidFit fit = calibration ? Dsp::magnetometerCalibration(p.x, p.y, p.z)
                                         : Dsp::ellipsoidFit(p.x, p.y, p.z);
    QVERIFY(fit.ok);
    QVERIFY(std::abs(fit.center[0] - 52.0) < 1e-6);
    QVERIFY(std::abs(fit.center[1] + 37.0) < 1e-6);
    QVERIFY(std::abs(fit.center[2] - 18.0) < 1e-6);
    // Descending radii; radius k belongs to direction k.
    const double c = std::cos(angle), s = std::sin(angle);
    // Row k is the axis of radius k after a turn about z. At 0.4 rad the longest axis is about
    // (0.921, 0.389, 0), while the z axis stays as it was.
    const double directions[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        QVERIFY2(std::abs(fit.radii[k] - radii[k]) < 1e-6, qPrintable(QString::number(fit.radii[k])));
        double dot = 0.0;
        for (int i = 0; i < 3; ++i)
            dot += fit.eigenvectors[k * 3 + i] * directions[k][i];
        // An axis has no preferred sign: v and -v are equally right, so a dot product of -1 passes
        // like +1.
        QVERIFY2(std::abs(std::abs(dot) - 1.0) < 1e-9, qPrintable(QString::number(dot)));
    }
}

void TestEllipsoidFit::againstIndependentImplementation()
{
    const QJsonObject f = dspFixture(QStringLiteral("magnetometer_calibration.json"));
    const Values x = values(f.value(QStringLiteral("x")));
    const Values y = values(f.value(QStringLiteral("y")));
    const Values z = values(f.value(QStringLiteral("z")));
    // Also catches a fixture that could not be read, which would give empty vectors.
    QVERIFY(x.size() >= 3000);

    // The key names the expected result in the fixture and serves as the failure message, so it
    // must match the JSON object's name.
    const struct {
        const char* key;
        EllipsoidFit fit;
    } cases[] = {{"fit", [&] {
                      // The single fit over the samples that are not (0, 0, 0).
                      Points kept;
                      // The calibration drops the zero readings itself, but here they have to be
                      // removed before the single fit. A reading goes only if all three components
                      // are 0; (0, 5, 0) stays.
                      for (int i = 0; i < x.size(); ++i)
                          if (x.at(i) != 0.0 || y.at(i) != 0.0 || z.at(i) != 0.0)
                              kept.append(x.at(i), y.at(i), z.at(i));
                      return Dsp::ellipsoidFit(kept.x, kept.y, kept.z);
                  }()},
        {"calibration", Dsp::magnetometerCalibration(x, y, z)}};
    for (const auto& one : cases) {
        const QJsonObject want = f.value(QLatin1String(one.key)).toObject();
        QVERIFY2(one.fit.ok, one.key);
        compareRelative(one.fit.center, values(want.value(QStringLiteral("center"))), 1e-9, "center");
        compareRelative(one.fit.radii, values(want.value(QStringLiteral("radii"))), 1e-9, "radii");
        compareRelative(one.fit.algebraic, values(want.value(QStringLiteral("algebraic"))), 1e-8,
            "algebraic");
        // The radii are close to each other, so their directions are less well determined.
        compareRelative(one.fit.eigenvectors, values(want.value(QStringLiteral("eigenvectors"))),
            1e-6, "eigenvectors");
    }
}

void TestEllipsoidFit::zeroSamplesAndOutliersAreLeftOut()
{
    const Points clean = ellipsoid(2000, {52, -37, 18}, {333, 330, 327}, 0.2);
    // Every 50th reading a noisy one, within 4.0 of the mean distance: it takes part in both fits.
    Points noisy = clean;
    // This shifts 40 of the 2000 readings. On a perfect surface any sufficient subset gives the
    // same ellipsoid; with these shifts the result depends on which samples take part, so a
    // wrongly kept or dropped reading becomes visible.
    for (int i = 0; i < noisy.x.size(); i += 50)
        noisy.x[i] += 1.5;
    const EllipsoidFit reference = Dsp::magnetometerCalibration(noisy.x, noisy.y, noisy.z);
    QVERIFY(reference.ok);

    // Readings of exactly (0, 0, 0) are dropped before the first fit.
    Points withZeros = noisy;
    // The origin is about 66 from the centre (52, -37, 18), far inside a surface at about 330, so
    // these readings would distort the fit if they were kept.
    for (int i = 0; i < 30; ++i)
        withZeros.append(0.0, 0.0, 0.0);
    compareFits(Dsp::magnetometerCalibration(withZeros.x, withZeros.y, withZeros.z), reference);

    // Readings far off the surface move the first centre only a little and take no part in the
    // second fit, whose result is then the same as without them.
    Points withOutliers = noisy;
    // The three readings are 420, 360 and 100 from the true centre, against a typical distance of
    // about 330. Both sides are covered: two lie outside the surface and one well inside.
    withOutliers.append(52.0 + 420.0, -37.0, 18.0);
    withOutliers.append(52.0, -37.0 - 360.0, 18.0);
    withOutliers.append(52.0, -37.0, 18.0 + 100.0);
    const EllipsoidFit first = Dsp::ellipsoidFit(withOutliers.x, withOutliers.y, withOutliers.z);
    QVERIFY(first.ok);
    // Shows that the outliers really do disturb a single fit; otherwise the agreement checked
    // below would prove nothing about leaving them out.
    QVERIFY(std::abs(first.center[0] - reference.center[0]) > 1e-6); // the first fit sees them
    const EllipsoidFit second
        = Dsp::magnetometerCalibration(withOutliers.x, withOutliers.y, withOutliers.z);
    QVERIFY(second.ok);
    for (int k = 0; k < 3; ++k) {
        QVERIFY(std::abs(second.center[k] - reference.center[k]) < 1e-9);
        QVERIFY(std::abs(second.radii[k] - reference.radii[k]) < 1e-9);
    }
}

void TestEllipsoidFit::negativeEigenvalueGivesRadiusZero()
{
    // Points on the hyperboloid x^2 + y^2 - z^2 = 100: a real surface, but no ellipsoid along z.
    Points p;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 9; ++j) {
            // t runs from -2.0 to 1.9, on both sides of the waist. Each t gives a ring of nine
            // points, and the 0.1 * i in phi turns every ring against the one before. As cosh^2 -
            // sinh^2 = 1, each point satisfies the equation, with z measured from 5.
            const double t = -2.0 + 0.1 * i;
            const double phi = 2.0 * M_PI * j / 9.0 + 0.1 * i;
            p.append(10.0 * std::cosh(t) * std::cos(phi), 10.0 * std::cosh(t) * std::sin(phi),
                10.0 * std::sinh(t) + 5.0);
        }
    }
    const EllipsoidFit fit = Dsp::ellipsoidFit(p.x, p.y, p.z);
    QVERIFY(fit.ok);
    // The eigenvalues come in ascending order: -1/100, 1/100, 1/100. A radius is the square root
    // of 1 / eigenvalue, which gives 10 for the last two and has no real value for the first. The
    // fit still counts as ok, so callers have to look for a radius of 0 themselves.
    QCOMPARE(fit.radii[0], 0.0); // the negative eigenvalue comes first
    QVERIFY(std::abs(fit.radii[1] - 10.0) < 1e-6);
    QVERIFY(std::abs(fit.radii[2] - 10.0) < 1e-6);
    QVERIFY(std::abs(fit.center[2] - 5.0) < 1e-6);
}

void TestEllipsoidFit::undeterminedEllipsoidIsAFailure_data()
{
    QTest::addColumn<Values>("x");
    QTest::addColumn<Values>("y");
    QTest::addColumn<Values>("z");

    QTest::newRow("no samples") << Values {} << Values {} << Values {};
    QTest::newRow("only samples of (0, 0, 0)") << Values(50, 0.0) << Values(50, 0.0)
                                               << Values(50, 0.0);
    // The surface has nine algebraic coefficients, so eight points cannot determine it even though
    // they all lie on a sphere.
    const Points sphere = ellipsoid(8, {10, -5, 3}, {40, 40, 40}, 0.0);
    QTest::newRow("eight samples") << sphere.x << sphere.y << sphere.z;

    Points flat;
    Points tilted;
    Points line;
    for (int i = 0; i < 300; ++i) {
        // The small drift terms keep the points off a single closed curve, so it is the plane
        // alone that leaves the ellipsoid undetermined.
        const double a = 40.0 * std::cos(0.37 * i) + 0.01 * i;
        const double b = 30.0 * std::sin(0.37 * i) - 0.02 * i;
        flat.append(a, b, 25.0);
        tilted.append(a, b, 0.3 * a - 0.7 * b + 12.0);
        // Every point is (0, 1, 0) + i * (1, 2, -1).
        line.append(i, 2.0 * i + 1.0, -i);
    }
    QTest::newRow("samples in a plane z = 25") << flat.x << flat.y << flat.z;
    QTest::newRow("samples in a tilted plane") << tilted.x << tilted.y << tilted.z;
    QTest::newRow("samples on a line") << line.x << line.y << line.z;

    Points same;
    for (int i = 0; i < 100; ++i)
        same.append(3.0, -4.0, 5.0);
    QTest::newRow("one point repeated") << same.x << same.y << same.z;

    Points withNaN = ellipsoid(200, {10, -5, 3}, {40, 40, 40}, 0.0);
    // A single bad component among 200 otherwise good samples has to make the whole fit fail.
    withNaN.y[17] = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("a NaN sample") << withNaN.x << withNaN.y << withNaN.z;
}

void TestEllipsoidFit::undeterminedEllipsoidIsAFailure()
{
    QFETCH(Values, x);
    QFETCH(Values, y);
    QFETCH(Values, z);
    QVERIFY(!Dsp::ellipsoidFit(x, y, z).ok);
    QVERIFY(!Dsp::magnetometerCalibration(x, y, z).ok);
}

void TestEllipsoidFit::calibrationOnArrayRecords_data()
{
    QTest::addColumn<Values>("x");
    QTest::addColumn<Values>("y");
    QTest::addColumn<Values>("z");
    QTest::addColumn<int>("kept");
    Points p = ellipsoid(200, {10, -5, 3}, {42, 40, 38}, 0.3);
    // Of these 202 samples, the zero reading goes before the first fit and the next one, 90 from
    // the centre where the radii are 38 to 42, before the second. That leaves 200.
    p.append(0.0, 0.0, 0.0);
    p.append(10.0 + 90.0, -5.0, 3.0);
    QTest::newRow("a zero and an outlier") << p.x << p.y << p.z << 200;
    const Points few = ellipsoid(8, {10, -5, 3}, {40, 40, 40}, 0.0);
    // The first fit already fails, so no sample is dropped for its distance and all eight remain.
    QTest::newRow("too few samples") << few.x << few.y << few.z << 8;
}

// The kernel's entry point on the numeric array record gives what the kernel gives, NaN where
// the kernel finds no ellipsoid, and leaves the records holding the samples of the last fit.
void TestEllipsoidFit::calibrationOnArrayRecords()
{
    QFETCH(Values, x);
    QFETCH(Values, y);
    QFETCH(Values, z);
    QFETCH(int, kept);
    const EllipsoidFit expected = Dsp::magnetometerCalibration(x, y, z);
    c_Array_real_TmagnetometerCalib* records[3] = {};
    const Values* values[3] = {&x, &y, &z};
    for (int k = 0; k < 3; ++k) {
        int extent = values[k]->size();
        records[k] = emxCreateArray_real_T(1, &extent);
        std::copy(values[k]->cbegin(), values[k]->cend(), records[k]->data);
    }
    double center[3], radii[3], eigenvecs[9], algebraic[9];
    magnetometerCalibration_initialize();
    magnetometerCalibration(
        records[0], records[1], records[2], center, radii, eigenvecs, algebraic);
    magnetometerCalibration_terminate();
    for (int k = 0; k < 3; ++k) {
        // The kernel shortens its input records in place, so the extent has to be read after the
        // call and before the record is destroyed.
        QCOMPARE(records[k]->size[0], kept);
        DestroyArray_real_TmagnetometerCalibration(records[k]);
    }
    // Equality is exact, with no tolerance: both entry points must compute the same numbers. NaN
    // equals nothing, itself included, so the failure case needs isnan.
    auto same
        = [&](double got, double want) { return expected.ok ? got == want : std::isnan(got); };
    for (int k = 0; k < 3; ++k) {
        QVERIFY(same(center[k], expected.center[k]));
        QVERIFY(same(radii[k], expected.radii[k]));
    }
    for (int k = 0; k < 9; ++k) {
        QVERIFY(same(eigenvecs[k], expected.eigenvectors[k]));
        QVERIFY(same(algebraic[k], expected.algebraic[k]));
    }
}

void TestEllipsoidFit::fitOnArrayRecords_data()
{
    QTest::addColumn<Values>("x");
    QTest::addColumn<Values>("y");
    QTest::addColumn<Values>("z");
    QTest::addColumn<int>("columns");
    QTest::addColumn<double>("imaginaryRadius"); // of the first radius; 0: all radii real
    QTest::addColumn<bool>("fits");
    const Points sphere = ellipsoid(200, {10, -5, 3}, {40, 40, 40}, 0.0);
    QTest::newRow("sphere") << sphere.x << sphere.y << sphere.z << 3 << 0.0 << true;
    const Points turned = ellipsoid(3000, {52, -37, 18}, {345, 330, 318}, 0.4);
    QTest::newRow("turned ellipsoid") << turned.x << turned.y << turned.z << 3 << 0.0 << true;
    // x^2 + y^2 - z^2 = 100 around z = 5: 1 / eigenvalue -1/100 has the square root 10 i.
    Points hyperboloid;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 9; ++j) {
            const double t = -2.0 + 0.1 * i;
            const double phi = 2.0 * M_PI * j / 9.0 + 0.1 * i;
            hyperboloid.append(10.0 * std::cosh(t) * std::cos(phi),
                10.0 * std::cosh(t) * std::sin(phi), 10.0 * std::sinh(t) + 5.0);
        }
    }
    // The expected imaginary part is 10; the real part of the same radius is compared with the 0
    // that the vector fit reports.
    QTest::newRow("negative eigenvalue")
        << hyperboloid.x << hyperboloid.y << hyperboloid.z << 3 << 10.0 << true;
    Points flat;
    for (int i = 0; i < 300; ++i)
        flat.append(40.0 * std::cos(0.37 * i), 30.0 * std::sin(0.37 * i), 25.0);
    QTest::newRow("samples in a plane") << flat.x << flat.y << flat.z << 3 << 0.0 << false;
    // z is empty to match the two columns, so the copying in the test writes nothing for it.
    QTest::newRow("two columns only") << sphere.x << sphere.y << Values {} << 2 << 0.0 << false;
}

// The fit on the numeric array record, n x 3, gives what the fit on the vectors gives: NaN where
// that finds no ellipsoid, and the radii as complex numbers.
void TestEllipsoidFit::fitOnArrayRecords()
{
    QFETCH(Values, x);
    QFETCH(Values, y);
    QFETCH(Values, z);
    QFETCH(int, columns);
    QFETCH(double, imaginaryRadius);
    QFETCH(bool, fits);
    // The vector fit always takes three components, so for two columns a default result stands in
    // for a failed fit.
    const EllipsoidFit expected = columns == 3 ? Dsp::ellipsoidFit(x, y, z) : EllipsoidFit();
    // Ties the row's expectation to the vector fit. Without it, a fit that began to fail would
    // quietly turn the checks below into checks for NaN.
    QCOMPARE(expected.ok, fits);
    int extents[2] = {x.size(), columns};
    emxArray_real_T* points = emxCreateArray_real_T(2, extents);
    // The record is stored column by column: with 200 samples, x fills elements 0 to 199, y starts
    // at 200 and z at 400.
    std::copy(x.cbegin(), x.cend(), points->data);
    std::copy(y.cbegin(), y.cend(), points->data + x.size());
    std::copy(z.cbegin(), z.cend(), points->data + 2 * x.size());
    double center[3], algebraic[9];
    creal_T radii[3], eigenvecs[9];
    ellipsoid_fit(points, center, radii, eigenvecs, algebraic);
    DestroyArray_real_TmagnetometerCalibration(points);

    auto same
        = [&](double got, double want) { return expected.ok ? got == want : std::isnan(got); };
    for (int k = 0; k < 3; ++k) {
        QVERIFY(same(center[k], expected.center[k]));
        QVERIFY(same(radii[k].re, expected.radii[k]));
        // Only the first radius can be imaginary in these rows, because the negative eigenvalue
        // sorts to the front.
        const double im = k == 0 ? imaginaryRadius : 0.0;
        QVERIFY2(expected.ok ? std::abs(radii[k].im - im) < 1e-6 : std::isnan(radii[k].im),
            qPrintable(QString::number(radii[k].im)));
    }
    for (int k = 0; k < 9; ++k) {
        QVERIFY(same(eigenvecs[k].re, expected.eigenvectors[k]));
        // The directions are real vectors in a complex type, so their imaginary parts must be
        // exactly 0, or NaN like the real parts when there is no fit.
        QVERIFY(expected.ok ? eigenvecs[k].im == 0.0 : std::isnan(eigenvecs[k].im));
        QVERIFY(same(algebraic[k], expected.algebraic[k]));
    }
}

ORVANI_TEST_MAIN(TestEllipsoidFit)
#include "tst_ellipsoidfit.moc"
