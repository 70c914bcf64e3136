// The radio speed and sprint kernels: the low-pass and its zero-phase form against an
// independent implementation (fixtures/make_radio_fixtures.py), speed and heading of tags moving
// at known speeds, sprints of hand-made speed series, and the short and empty inputs.
#include "DSP/Kernels/RadioSpeed/RadioSpeed.h"
#include "DSP/Kernels/Sprints/DetectSprints.h"
#include "DspFixtures.h"
#include "OrvaniTest.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

using Values = QVector<double>;

namespace {

// A value that is not an array gives an empty list, so a misspelt fixture key shows up later as a
// size mismatch in relativeError().
Values doubles(const QJsonValue& v)
{
    Values out;
    for (const QJsonValue& e : v.toArray())
        out.append(e.toDouble());
    return out;
}

// The largest difference, scaled by the largest expected magnitude (at least 1).
double relativeError(const Values& got, const Values& expected)
{
    // A differing length counts as infinitely wrong. It fails whatever the tolerance and keeps the
    // loop below from reading past the end of expected.
    if (got.size() != expected.size())
        return std::numeric_limits<double>::infinity();
    // Starting the scale at 1 makes the error absolute for small values and relative for large
    // ones: a difference of 5e-9 where the largest expected value is 50 gives 1e-10.
    double scale = 1.0, worst = 0.0;
    for (double e : expected)
        scale = qMax(scale, std::abs(e));
    for (int i = 0; i < got.size(); ++i)
        worst = qMax(worst, std::abs(got.at(i) - expected.at(i)));
    return worst / scale;
}

double angleDifference(double a, double b)
{
    // Measured around the circle: 359.9 and 0.1 differ by 359.8 along the number line, and the
    // smaller of 359.8 and 0.2 is returned.
    const double d = std::fmod(std::abs(a - b), 360.0);
    return qMin(d, 360.0 - d);
}

Values repeated(double value, int count)
{
    // The parentheses matter: they choose the constructor for count copies of value, where braces
    // would ask for a list of elements.
    return Values(count, value);
}

// Taking an initializer list lets a test row write a single sample as {10.0} between longer runs
// made by repeated().
Values joined(std::initializer_list<Values> parts)
{
    Values out;
    for (const Values& p : parts)
        out += p;
    return out;
}

} // namespace

// Two layers are tested. The Dsp:: functions on Values are held against fixtures and results
// worked out by hand; calculateSpeed() and DetectSprints() on the array records are then held
// against those Dsp:: functions. A slot ending in _data supplies the rows for the slot of the same
// name.
class TestRadioKernels : public QObject
{
    Q_OBJECT
private slots:
    void lowPassAgainstIndependentImplementation();
    void speedAgainstIndependentImplementation();
    void straightLineSpeedAndHeading_data();
    void straightLineSpeedAndHeading();
    void standingTagHasNoSpeed();
    void shortAndEmptyInputs();
    void speedArraysAreReusedAcrossChunks();
    void sprints_data();
    void sprints();
    void sprintTableOnTheArrayRecord();
};

void TestRadioKernels::lowPassAgainstIndependentImplementation()
{
    const QJsonObject f = dspFixture(QStringLiteral("radio_speed.json"));
    QVERIFY(!f.isEmpty());
    const Values zi = doubles(f.value(QStringLiteral("zi")));
    // Checked before the loop, which indexes five elements of a list read from the fixture.
    QCOMPARE(zi.size(), 5);
    for (int i = 0; i < 5; ++i)
        QVERIFY2(std::abs(zi.at(i) - Dsp::SpeedLowPass::zi[i]) < 1e-12, qPrintable(QString::number(i)));

    const QJsonObject one = f.value(QStringLiteral("filter")).toObject();
    // Kept in a named variable because filter() gets only a raw pointer into it, which has to stay
    // valid during the call.
    const Values state = doubles(one.value(QStringLiteral("state")));
    const Values y = Dsp::filter(doubles(one.value(QStringLiteral("x"))), state.constData());
    QVERIFY2(relativeError(y, doubles(one.value(QStringLiteral("y")))) < 1e-12, "filter");

    const QJsonObject both = f.value(QStringLiteral("filtfilt")).toObject();
    const Values zero = Dsp::filtfilt(doubles(both.value(QStringLiteral("x"))));
    // The bound is wider than for the single pass above, as filtering forwards and then backwards
    // gathers more rounding error.
    QVERIFY2(relativeError(zero, doubles(both.value(QStringLiteral("y")))) < 1e-10, "filtfilt");
}

void TestRadioKernels::speedAgainstIndependentImplementation()
{
    const QJsonArray cases = dspFixture(QStringLiteral("radio_speed.json")).value(QStringLiteral("speed")).toArray();
    // Without this count an empty array would let the loop run zero times and the test pass
    // without comparing anything.
    QCOMPARE(cases.size(), 3);
    for (const QJsonValue& c : cases) {
        const QJsonObject o = c.toObject();
        const Values x = doubles(o.value(QStringLiteral("x")));
        const Dsp::RadioSpeed r = Dsp::calculateSpeed(x, doubles(o.value(QStringLiteral("y"))), 20.0);
        const QString label = QStringLiteral("%1 positions").arg(x.size());
        QVERIFY2(relativeError(r.speed, doubles(o.value(QStringLiteral("speed")))) < 1e-9, qPrintable(label));
        const Values heading = doubles(o.value(QStringLiteral("heading")));
        QCOMPARE(r.heading.size(), heading.size());
        for (int i = 0; i < heading.size(); ++i) {
            // A plain difference would reject a heading just below 360 where the fixture has one
            // just above 0.
            QVERIFY2(angleDifference(r.heading.at(i), heading.at(i)) < 1e-7, qPrintable(label));
            // The range needs its own check, since angleDifference() takes -90 and 270 for the
            // same direction. 0 is allowed, 360 is not.
            QVERIFY(r.heading.at(i) >= 0.0 && r.heading.at(i) < 360.0);
        }
    }
}

// Headings are degrees counted from +x towards +y and brought into 0 to 360. For -3 and -4 the arc
// tangent gives about -126.87, and adding 360 gives 233.13.
void TestRadioKernels::straightLineSpeedAndHeading_data()
{
    QTest::addColumn<double>("dx"); // metres per second
    QTest::addColumn<double>("dy");
    QTest::addColumn<double>("heading");
    QTest::newRow("along +x") << 5.0 << 0.0 << 0.0;
    QTest::newRow("along +y") << 0.0 << 5.0 << 90.0;
    QTest::newRow("towards -x and +y") << -3.0 << 3.0 << 135.0;
    QTest::newRow("towards -x and -y") << -3.0 << -4.0 << 233.13010235415598;
    QTest::newRow("along -y") << 0.0 << -7.0 << 270.0;
    QTest::newRow("towards +x and -y") << 2.0 << -2.0 << 315.0;
    // Exactly along -x (dy is exactly 0): the direction of travel, not 0.
    QTest::newRow("along -x") << -6.0 << 0.0 << 180.0;
}

void TestRadioKernels::straightLineSpeedAndHeading()
{
    QFETCH(double, dx);
    QFETCH(double, dy);
    QFETCH(double, heading);
    Values x, y;
    const int n = 1000;
    for (int i = 0; i < n; ++i) {
        // Positions are 1/20 s apart, so a dx of 5 moves the tag 0.25 m per sample; the 1000
        // samples cover 50 s.
        x.append(12.0 + dx * i / 20.0);
        // A y of 0 throughout stays exactly 0 in a linear filter. A constant -4 could leave
        // rounding residue of either sign, which would turn the heading for travel along -x.
        y.append(dy == 0.0 ? 0.0 : -4.0 + dy * i / 20.0);
    }
    const Dsp::RadioSpeed r = Dsp::calculateSpeed(x, y, 20.0);
    // A speed belongs to a step between two neighbouring positions, hence one value fewer than
    // positions.
    QCOMPARE(r.speed.size(), n - 1);
    QCOMPARE(r.heading.size(), n - 1);
    // From metres per second to km/h: -3 and -4 give 5 m/s, which is 18 km/h.
    const double kmh = 3.6 * std::hypot(dx, dy);
    // Away from the ends of the series, where the filters have settled (the low-pass at 0.5 Hz
    // rings for more than ten seconds after the reflected ends).
    for (int i = 250; i < n - 250; ++i) {
        // The tolerance grows with the speed: at 18 km/h it is 0.0018 km/h. The 250 samples left
        // out at each end are 12.5 s.
        QVERIFY2(std::abs(r.speed.at(i) - kmh) < 1e-4 * kmh,
            qPrintable(QStringLiteral("speed %1 at %2").arg(r.speed.at(i)).arg(i)));
        QVERIFY2(angleDifference(r.heading.at(i), heading) < 1e-6,
            qPrintable(QStringLiteral("heading %1 at %2").arg(r.heading.at(i)).arg(i)));
    }
}

// Only the speed is compared, because a tag that stays in place has no direction of travel to
// expect.
void TestRadioKernels::standingTagHasNoSpeed()
{
    const Dsp::RadioSpeed r = Dsp::calculateSpeed(repeated(31.25, 50), repeated(-7.5, 50), 20.0);
    QCOMPARE(r.speed.size(), 49);
    for (double v : r.speed)
        QVERIFY2(std::abs(v) < 1e-6, qPrintable(QString::number(v)));
}

void TestRadioKernels::shortAndEmptyInputs()
{
    Values ramp;
    for (int i = 0; i < 40; ++i)
        ramp.append(i * 0.5);
    QVERIFY(Dsp::filtfilt({}).isEmpty());
    // The border of the zero-phase filter: 15 samples give an empty result, 16 give a result of
    // full length.
    QVERIFY(Dsp::filtfilt(ramp.mid(0, 15)).isEmpty());
    QCOMPARE(Dsp::filtfilt(ramp.mid(0, 16)).size(), 16);

    QVERIFY(Dsp::calculateSpeed({}, {}, 20.0).speed.isEmpty());
    // Speed needs one position more than filtfilt() needs samples: 16 positions make only 15 steps
    // and give nothing, 17 make 16 steps.
    const Dsp::RadioSpeed sixteen = Dsp::calculateSpeed(ramp.mid(0, 16), ramp.mid(0, 16), 20.0);
    QVERIFY(sixteen.speed.isEmpty());
    QVERIFY(sixteen.heading.isEmpty());
    QCOMPARE(Dsp::calculateSpeed(ramp.mid(0, 17), ramp.mid(0, 17), 20.0).speed.size(), 16);
    // The shorter coordinate counts.
    const Dsp::RadioSpeed uneven = Dsp::calculateSpeed(ramp, ramp.mid(0, 20), 20.0);
    // Of 40 x and 20 y values the first 20 pairs are used, which leaves 19 steps.
    QCOMPARE(uneven.speed.size(), 19);
    QCOMPARE(uneven.heading.size(), 19);
    // A sampling rate of zero or below gives empty arrays, however many positions there are.
    QVERIFY(Dsp::calculateSpeed(ramp, ramp, 0.0).speed.isEmpty());
    QVERIFY(Dsp::calculateSpeed(ramp, ramp, -20.0).speed.isEmpty());
}

// V and A are created once and passed to each call, so a call has to set their size anew and grow
// their storage where needed.
void TestRadioKernels::speedArraysAreReusedAcrossChunks()
{
    Array_real_TcalculateSpeedcalcu* V = nullptr;
    Array_real_TcalculateSpeedcalcu* A = nullptr;
    InitArray_real_TcalculateSpeed(&V, 1);
    InitArray_real_TcalculateSpeed(&A, 1);
    // The lengths shrink, grow and then fall below the minimum. After 100 positions the arrays
    // hold 99 values; the 10 that follow must bring the size to 0, not leave old speeds.
    for (int n : {40, 17, 100, 10, 0}) {
        Values x, y;
        for (int i = 0; i < n; ++i) {
            x.append(i * 0.25);
            y.append(i * 0.1);
        }
        int extent = n;
        emxArray_real_T* X = emxCreateArray_real_T(1, &extent);
        emxArray_real_T* Y = emxCreateArray_real_T(1, &extent);
        std::copy(x.cbegin(), x.cend(), X->data);
        std::copy(y.cbegin(), y.cend(), Y->data);
        calculateSpeed(X, Y, 20.0, V, A);
        const Dsp::RadioSpeed expected = Dsp::calculateSpeed(x, y, 20.0);
        QCOMPARE(V->size[0], expected.speed.size());
        QCOMPARE(A->size[0], expected.heading.size());
        // The storage may stay larger than the current size after a shorter chunk, but must not be
        // smaller.
        QVERIFY(V->allocatedSize >= V->size[0]);
        for (int i = 0; i < expected.speed.size(); ++i) {
            QCOMPARE(V->data[i], expected.speed.at(i));
            QCOMPARE(A->data[i], expected.heading.at(i));
        }
        // The inputs are created anew for each length and so are released in each round, while V
        // and A live until after the loop.
        emxDestroyArray_real_T(X);
        emxDestroyArray_real_T(Y);
    }
    DestroyArray_real_TcalculateSpeed(V);
    DestroyArray_real_TcalculateSpeed(A);
}

// The five columns are first sample, last sample (both counted from 1), highest speed, mean speed
// and duration in seconds at 20 samples per second.
void TestRadioKernels::sprints_data()
{
    QTest::addColumn<Values>("speeds");
    QTest::addColumn<Values>("table"); // column-major, rows x 5
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Samples 2 to 22 lie above 15, and (22 - 2) / 20 is 1.0 s, which just meets the minimum. The
    // next row has one sample fewer and gets 19 / 20 = 0.95 s.
    QTest::newRow("one second above 15") << joined({{10.0}, repeated(16.0, 21), {10.0}})
                                         << Values {2, 22, 16, 16, 1.0};
    QTest::newRow("0.95 s is too short") << joined({{10.0}, repeated(16.0, 20), {10.0}}) << Values {};
    // The threshold itself does not count as sprinting: a sample has to lie above it.
    QTest::newRow("exactly 15 is no sprint") << repeated(15.0, 40) << Values {};
    QTest::newRow("empty") << Values {} << Values {};
    QTest::newRow("nothing above") << repeated(3.0, 30) << Values {};
    // Highest and mean of an uneven run, touching both ends of the series.
    QTest::newRow("from the first to the last sample")
        << joined({repeated(20.0, 10), {30.0}, repeated(20.0, 14)}) << Values {1, 25, 30, 20.4, 1.2};
    // Sample 26 ends the first run and the second covers 27 to 48, lasting 21 / 20 = 1.05 s. Being
    // column-major, the table lists both starts, then both ends, and so on.
    QTest::newRow("split by one sample at 15")
        << joined({repeated(18.0, 25), {15.0}, repeated(17.0, 22), {0.0}})
        << Values {1, 27, 25, 48, 18, 17, 18, 17, 1.2, 1.05};
    // The NaN at sample 22 ends the run at 21. The five samples after it last only 4 / 20 = 0.2 s
    // and make no second row.
    QTest::newRow("split by NaN") << joined({repeated(18.0, 21), {nan}, repeated(18.0, 5)})
                                  << Values {1, 21, 18, 18, 1.0};
}

void TestRadioKernels::sprints()
{
    QFETCH(Values, speeds);
    QFETCH(Values, table);
    // Threshold 15, minimum duration 1 s, 20 samples per second: the figures the rows were worked
    // out for.
    const Values got = Dsp::sprintTable(Dsp::detectSprints(speeds, 15.0, 1.0, 20.0));
    QCOMPARE(got.size(), table.size());
    for (int i = 0; i < table.size(); ++i)
        QVERIFY2(std::abs(got.at(i) - table.at(i)) < 1e-12,
            qPrintable(QStringLiteral("element %1: %2 against %3").arg(i).arg(got.at(i)).arg(table.at(i))));
    // With a sampling rate of 0 no duration can be computed, so each row must give no sprints,
    // even those with long runs.
    QVERIFY(Dsp::detectSprints(speeds, 15.0, 1.0, 0.0).isEmpty());
}

void TestRadioKernels::sprintTableOnTheArrayRecord()
{
    Array_real_TDetectSprintsDetect* table = nullptr;
    InitArray_real_TDetectSprints(&table, 2);
    const Values twoSprints = joined({repeated(18.0, 25), {15.0}, repeated(17.0, 22)});
    // The same table goes from two rows to none and back to two, so that rows left from the call
    // before would be noticed.
    for (const Values& v : {twoSprints, repeated(1.0, 5), twoSprints}) {
        int extent = v.size();
        emxArray_real_T* V = emxCreateArray_real_T(1, &extent);
        std::copy(v.cbegin(), v.cend(), V->data);
        DetectSprints(V, 15.0, 1.0, 20.0, table);
        const QVector<Dsp::Sprint> expected = Dsp::detectSprints(v, 15.0, 1.0, 20.0);
        QCOMPARE(table->numDimensions, 2);
        QCOMPARE(table->size[0], expected.size());
        // The five columns remain even when there are no rows.
        QCOMPARE(table->size[1], 5);
        const Values flat = Dsp::sprintTable(expected);
        // Both sides are column-major, so they compare element by element: with two sprints,
        // elements 0 and 1 are the starts, 2 and 3 the ends.
        for (int i = 0; i < flat.size(); ++i)
            QCOMPARE(table->data[i], flat.at(i));
        emxDestroyArray_real_T(V);
    }
    DestroyArray_real_TDetectSprints(table);
}

ORVANI_TEST_MAIN(TestRadioKernels)
#include "tst_radiokernels.moc"
