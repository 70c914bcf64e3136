// The orientation filters against an independent implementation of the published filters
// (fixtures/make_orientation_fixtures.py, numpy in matrix form) over the stand-in sensor's
// synthetic motion, the recovery of that motion's known orientation, and the steps where a
// correction has nothing to correct.
#include "DSP/Kernels/Orientation/OrientationFilters.h"
#include "DspFixtures.h"
#include "OrvaniTest.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

using Dsp::ImuSample;
using Dsp::OrientationAlgorithm;
using Dsp::OrientationGains;
using Dsp::OrientationState;

Q_DECLARE_METATYPE(Dsp::OrientationAlgorithm)
Q_DECLARE_METATYPE(Dsp::ImuSample)

namespace {

// The angle in degrees between two orientations (q and -q are the same orientation).
double angleBetween(const OrientationState& s, const QJsonArray& q)
{
    const double dot = s.q0 * q.at(0).toDouble() + s.q1 * q.at(1).toDouble()
        + s.q2 * q.at(2).toDouble() + s.q3 * q.at(3).toDouble();
    return 2.0 * std::acos(std::min(1.0, std::abs(dot))) * 180.0 / M_PI;
}

bool isIdentity(const OrientationState& s)
{
    return s.q0 == 1.0 && s.q1 == 0.0 && s.q2 == 0.0 && s.q3 == 0.0;
}

} // namespace

class TestOrientationFilters : public QObject
{
    Q_OBJECT
private slots:
    void filtersAgainstIndependentImplementation_data();
    void filtersAgainstIndependentImplementation();
    void knownMotionIsRecovered_data();
    void knownMotionIsRecovered();
    void nothingToCorrectKeepsTheState_data();
    void nothingToCorrectKeepsTheState();
    void zeroAccelerometerIntegratesTheGyroscopeOnly();
    void inverseSquareRootIsExact();
};

void TestOrientationFilters::filtersAgainstIndependentImplementation_data()
{
    QTest::addColumn<OrientationAlgorithm>("algorithm");
    QTest::addColumn<bool>("withMagnetometer");
    QTest::addColumn<QString>("key");
    QTest::newRow("Madgwick, nine axes") << OrientationAlgorithm::Madgwick << true << "madgwick";
    QTest::newRow("Madgwick, gravity only") << OrientationAlgorithm::Madgwick << false
                                            << "madgwickImu";
    QTest::newRow("Mahony, nine axes") << OrientationAlgorithm::Mahony << true << "mahony";
    QTest::newRow("Mahony, gravity only") << OrientationAlgorithm::Mahony << false << "mahonyImu";
}

void TestOrientationFilters::filtersAgainstIndependentImplementation()
{
    QFETCH(OrientationAlgorithm, algorithm);
    QFETCH(bool, withMagnetometer);
    QFETCH(QString, key);
    const QJsonObject f = dspFixture(QStringLiteral("orientation_filters.json"));
    const QVector<ImuSample> samples = orientationFixtureSamples(f, withMagnetometer);
    const QJsonArray expected = f.value(key).toArray();
    QVERIFY(samples.size() >= 300);
    QCOMPARE(expected.size(), samples.size());

    OrientationGains gains;
    gains.sampleFreq = f.value(QStringLiteral("sampleFreq")).toDouble();
    OrientationState state;
    const QVector<OrientationState> out = Dsp::orientationSeries(algorithm, gains, samples, state);
    QCOMPARE(out.size(), samples.size());
    for (int i = 0; i < out.size(); ++i) {
        const QJsonArray want = expected.at(i).toArray();
        const double got[4] = {out.at(i).q0, out.at(i).q1, out.at(i).q2, out.at(i).q3};
        for (int k = 0; k < 4; ++k) {
            QVERIFY2(std::abs(got[k] - want.at(k).toDouble()) <= 1e-9,
                qPrintable(QStringLiteral("sample %1 component %2: %3, expected %4")
                               .arg(i)
                               .arg(k)
                               .arg(got[k], 0, 'g', 17)
                               .arg(want.at(k).toDouble(), 0, 'g', 17)));
        }
    }
    // The state handed in is left at the last sample's.
    QCOMPARE(state.q0, out.last().q0);
    QCOMPARE(state.q3, out.last().q3);
}

void TestOrientationFilters::knownMotionIsRecovered_data()
{
    QTest::addColumn<OrientationAlgorithm>("algorithm");
    QTest::addColumn<bool>("withMagnetometer");
    QTest::addColumn<double>("toleranceDegrees");
    // The noisy samples of the fixture: at rest, then turning at 90 deg/s about x and at
    // 60 deg/s about y. The magnetometer holds the heading; without it, only the gyroscope does,
    // so its noise adds a drift about the vertical. Madgwick's high gain follows the noise of
    // each reading more closely than Mahony's does.
    QTest::newRow("Madgwick, nine axes") << OrientationAlgorithm::Madgwick << true << 3.0;
    QTest::newRow("Mahony, nine axes") << OrientationAlgorithm::Mahony << true << 1.5;
    QTest::newRow("Madgwick, gravity only") << OrientationAlgorithm::Madgwick << false << 3.0;
    QTest::newRow("Mahony, gravity only") << OrientationAlgorithm::Mahony << false << 1.5;
}

void TestOrientationFilters::knownMotionIsRecovered()
{
    QFETCH(OrientationAlgorithm, algorithm);
    QFETCH(bool, withMagnetometer);
    QFETCH(double, toleranceDegrees);
    const QJsonObject f = dspFixture(QStringLiteral("orientation_filters.json"));
    const QVector<ImuSample> samples = orientationFixtureSamples(f, withMagnetometer);
    const QJsonArray truth = f.value(QStringLiteral("truth")).toArray();
    QCOMPARE(truth.size(), samples.size());
    OrientationGains gains;
    gains.sampleFreq = f.value(QStringLiteral("sampleFreq")).toDouble();
    OrientationState state;
    const QVector<OrientationState> out = Dsp::orientationSeries(algorithm, gains, samples, state);
    double worst = 0.0;
    for (int i = 0; i < out.size(); ++i)
        worst = std::max(worst, angleBetween(out.at(i), truth.at(i).toArray()));
    qInfo("largest error %.3f degrees over %d samples", worst, int(out.size()));
    QVERIFY2(worst < toleranceDegrees, qPrintable(QString::number(worst)));
}

void TestOrientationFilters::nothingToCorrectKeepsTheState_data()
{
    QTest::addColumn<OrientationAlgorithm>("algorithm");
    QTest::addColumn<ImuSample>("sample");
    ImuSample gravityOnly;
    gravityOnly.az = 1.0;
    ImuSample withField = gravityOnly;
    withField.mx = 20.0;
    withField.mz = -45.0;
    // At rest in the earth frame the measured directions equal the estimated ones: the gradient
    // (Madgwick) and the error (Mahony) are exactly zero.
    QTest::newRow("Madgwick, gravity only") << OrientationAlgorithm::Madgwick << gravityOnly;
    QTest::newRow("Madgwick, nine axes") << OrientationAlgorithm::Madgwick << withField;
    QTest::newRow("Mahony, gravity only") << OrientationAlgorithm::Mahony << gravityOnly;
    QTest::newRow("Mahony, nine axes") << OrientationAlgorithm::Mahony << withField;
}

void TestOrientationFilters::nothingToCorrectKeepsTheState()
{
    QFETCH(OrientationAlgorithm, algorithm);
    QFETCH(ImuSample, sample);
    OrientationGains gains;
    OrientationState state;
    const QVector<OrientationState> out
        = Dsp::orientationSeries(algorithm, gains, QVector<ImuSample>(200, sample), state);
    QCOMPARE(out.size(), 200);
    for (const OrientationState& s : out)
        QVERIFY2(isIdentity(s),
            qPrintable(QStringLiteral("(%1 %2 %3 %4)").arg(s.q0).arg(s.q1).arg(s.q2).arg(s.q3)));

    // The recording goes on: a tilted sample afterwards is corrected as usual.
    ImuSample tilted = sample;
    tilted.ax = 0.5;
    Dsp::orientationSeries(algorithm, gains, {tilted}, state);
    QVERIFY(std::isfinite(state.q0) && std::isfinite(state.q1) && std::isfinite(state.q2)
        && std::isfinite(state.q3));
    QVERIFY(state.q2 != 0.0);
    QCOMPARE(state.q0 * state.q0 + state.q1 * state.q1 + state.q2 * state.q2 + state.q3 * state.q3,
        1.0);
}

void TestOrientationFilters::zeroAccelerometerIntegratesTheGyroscopeOnly()
{
    // Without an accelerometer reading there is nothing to correct with: both filters integrate
    // the rates alone, the same way, whatever the magnetometer says.
    QVector<ImuSample> samples;
    for (int i = 0; i < 100; ++i) {
        ImuSample s;
        s.gx = 0.3;
        s.gy = -0.2 + 0.004 * i;
        s.gz = 1.1;
        s.mx = (i % 2) ? 20.0 : 0.0;
        s.mz = -45.0;
        samples.append(s);
    }
    OrientationGains gains;
    OrientationState madgwick;
    OrientationState mahony;
    const auto a = Dsp::orientationSeries(OrientationAlgorithm::Madgwick, gains, samples, madgwick);
    const auto b = Dsp::orientationSeries(OrientationAlgorithm::Mahony, gains, samples, mahony);
    for (int i = 0; i < a.size(); ++i) {
        QVERIFY(std::abs(a.at(i).q0 - b.at(i).q0) < 1e-15);
        QVERIFY(std::abs(a.at(i).q1 - b.at(i).q1) < 1e-15);
        QVERIFY(std::abs(a.at(i).q2 - b.at(i).q2) < 1e-15);
        QVERIFY(std::abs(a.at(i).q3 - b.at(i).q3) < 1e-15);
    }
    // One second at about 1.16 rad/s turned the state by about 66 degrees.
    const double turned = 2.0 * std::acos(madgwick.q0) * 180.0 / M_PI;
    QVERIFY2(turned > 60.0 && turned < 72.0, qPrintable(QString::number(turned)));
}

void TestOrientationFilters::inverseSquareRootIsExact()
{
    for (double x : {1.0, 2.0, 1e-300, 4e10, 0.37})
        QCOMPARE(Dsp::invSqrt(x), 1.0 / std::sqrt(x));
}

ORVANI_TEST_MAIN(TestOrientationFilters)
#include "tst_orientationfilters.moc"
