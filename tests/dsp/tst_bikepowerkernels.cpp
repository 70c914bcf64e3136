// The peak search and the bike-power kernels on hand-worked series: peaks by height, distance,
// flat tops and special values; half rotations and their mean power; the cadence correction by
// the magnets, its interpolation and limits, and the short, empty and out-of-range inputs.
#include "DSP/Kernels/BikePower/CorrectCadence.h"
#include "DSP/Kernels/BikePower/ExtractBmxStart.h"
#include "DSP/Kernels/PeakSearch/PeakSearch.h"
#include "OrvaniTest.h"

#include <cmath>
#include <limits>

using Values = QVector<double>;
using Positions = QVector<int>;

namespace {

// Stands in the peak rows for a reading above any finite height; the expected positions there are
// integers, so no infinity has to pass through near().
const double kInf = std::numeric_limits<double>::infinity();
// Appears only in inputs (series values and pass times); none of the expected lists holds it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A series of n values at the base height in which every listed position is overwritten. The
// heights replace the base and are not added to it, positions count from 0 and must lie below n,
// and a position listed twice keeps its last height.
Values withPeaks(int n, double base, QVector<QPair<int, double>> peaks)
{
    Values y(n, base);
    for (const auto& p : peaks)
        y[p.first] = p.second;
    return y;
}

// Times 1 .. n (step 1) and a constant gyroscope cadence.
Values timesUpTo(int n)
{
    Values t;
    // Starting at 1 makes a time equal to its sample's position counted from 1, which is how the
    // expected times in the tables are written. With n = 0 the list stays empty.
    for (int i = 1; i <= n; ++i)
        t.append(double(i));
    return t;
}

// Equal length first, then value by value: two NaN at the same place count as equal, other pairs
// must lie within the tolerance. The size test has to come first because the loop indexes both
// lists by the size of got.
bool near(const Values& got, const Values& expected, double tolerance = 1e-9)
{
    if (got.size() != expected.size())
        return false;
    for (int i = 0; i < got.size(); ++i) {
        const bool bothNaN = std::isnan(got.at(i)) && std::isnan(expected.at(i));
        // Written as a negated "within" rather than as "greater than": with a NaN on one side the
        // comparison is false, the negation makes it true, and the mismatch is reported instead of
        // slipping through.
        if (!bothNaN && !(std::abs(got.at(i) - expected.at(i)) <= tolerance))
            return false;
    }
    return true;
}

// The text shown when a near() check fails. Twelve significant digits leave nine decimals for a
// value such as 100.000000001, so a deviation close to the default tolerance can still be seen for
// values in the hundreds.
QString show(const Values& v)
{
    QStringList parts;
    for (double d : v)
        parts << QString::number(d, 'g', 12);
    return parts.join(QLatin1Char(' '));
}

// The gyroscope cadence that gives exactly 100 W at this torque.
double cadenceFor100W(double torque)
{
    // Power is torque times angular speed, 2 pi * rpm / 60, solved here for the rpm. 80 Nm needs
    // about 11.94 rpm and 160 Nm half of that. The torque must not be 0.
    return 100.0 * 60.0 / (2.0 * M_PI * torque);
}

} // namespace

// Qt Test calls a _data slot to build the table and then the slot of the same name once per row.
// The two slots without a table go through the array-record functions instead and check what a
// table of plain lists cannot show: the shape of the outputs and the changes made to the input
// records.
class TestBikePowerKernels : public QObject
{
    Q_OBJECT
private slots:
    void peaks_data();
    void peaks();
    void halfRotations_data();
    void halfRotations();
    void halfRotationsOnTheArrayRecord();
    void cadenceCorrection_data();
    void cadenceCorrection();
    void magnetInterpolation_data();
    void magnetInterpolation();
    void correctionChangesItsInputsOnTheArrayRecord();
};

// The distance rows pin the limit down from both sides: at minDistance 10, peaks 9 and 10
// positions apart still compete and the higher survives, while 11 apart is far enough for both.
void TestBikePowerKernels::peaks_data()
{
    QTest::addColumn<Values>("y");
    QTest::addColumn<double>("minHeight");
    QTest::addColumn<int>("minDistance");
    QTest::addColumn<Positions>("expected");
    QTest::newRow("9 apart: the higher") << withPeaks(40, 0, {{10, 80}, {19, 90}}) << 50.0 << 10 << Positions {19};
    QTest::newRow("10 apart: the higher") << withPeaks(40, 0, {{10, 90}, {20, 80}}) << 50.0 << 10 << Positions {10};
    QTest::newRow("11 apart: both") << withPeaks(40, 0, {{10, 80}, {21, 90}}) << 50.0 << 10 << Positions {10, 21};
    // Position 10 wins over 15 because it comes first among equals. 30 is 20 away from the
    // surviving 10, and its closer neighbour 15 is already gone or too far to matter, so it stays.
    QTest::newRow("equal heights: the first by position")
        << withPeaks(40, 0, {{10, 70}, {15, 70}, {30, 70}}) << 50.0 << 10 << Positions {10, 30};
    // The height limit is strict: 50 against a minimum of 50 is dropped, 50.5 stays.
    QTest::newRow("exactly the minimum height is none")
        << withPeaks(20, 0, {{5, 50}, {12, 50.5}}) << 50.0 << 2 << Positions {12};
    // The top covers positions 2 to 4. The answer is 2, where it is first reached, and not the
    // middle.
    QTest::newRow("flat top: its first value")
        << Values {0, 1, 3, 3, 3, 1, 0} << 0.25 << 1 << Positions {2};
    // The same rise without the fall after it: a run that reaches the end of the series has not
    // been shown to be a top.
    QTest::newRow("rising flat end is none") << Values {0, 1, 3, 3, 3} << 0.25 << 1 << Positions {};
    // Both 9s are higher than the 2 but have a neighbour on one side only, so the small inner peak
    // is the single result.
    QTest::newRow("first and last never") << Values {9, 1, 2, 1, 9} << 0.0 << 0 << Positions {2};
    // Both 5s and the pair of 7s touch a NaN on one side, so for none of them are both the rise
    // and the fall visible.
    QTest::newRow("NaN breaks a run")
        << Values {0, 5, kNaN, 5, 0, 7, 7, kNaN, 0} << 1.0 << 0 << Positions {};
    // Infinity is exempt from the rule about the ends: positions 0 and 5 count although they are
    // first and last. With minDistance 0 the ordinary peak of 60 between them survives as well.
    QTest::newRow("+infinity is a peak, also at an end")
        << Values {kInf, 0, 60, 0, 0, kInf} << 50.0 << 0 << Positions {0, 2, 5};
    // The 90 at position 1 would be a peak by itself, but it lies 2 positions from the infinity at
    // 3, well within 10, and loses as the lower one.
    QTest::newRow("+infinity removes its neighbours first")
        << Values {0, 90, 0, kInf, 0, 0} << 50.0 << 10 << Positions {3};
    QTest::newRow("empty") << Values {} << 0.0 << 10 << Positions {};
    QTest::newRow("one value") << Values {100} << 0.0 << 10 << Positions {};
}

void TestBikePowerKernels::peaks()
{
    QFETCH(Values, y);
    QFETCH(double, minHeight);
    QFETCH(int, minDistance);
    QFETCH(Positions, expected);
    // Positions count from 0 and come back in ascending order, not by height: in the row "11
    // apart" the higher peak is the second one and 10 is still expected before 21.
    QCOMPARE(Dsp::findPeaks(y, minHeight, minDistance), expected);
}

// A half rotation runs from one torque peak to the next with both peaks included. It is reported
// by the time of its first peak, its running number and its mean power; those below 100 W are
// taken out.
void TestBikePowerKernels::halfRotations_data()
{
    QTest::addColumn<Values>("cad");
    QTest::addColumn<Values>("torque");
    QTest::addColumn<Values>("times");
    QTest::addColumn<Values>("numbers");
    QTest::addColumn<Values>("meanPower");

    // Peaks of 160 Nm at positions 3 and 18 (0-based), a cadence that makes exactly 100 W at every
    // sample: the one half rotation has a mean of exactly 100 and stays.
    Values torque = withPeaks(23, 80, {{3, 160}, {18, 160}});
    // These samples lie before the first and after the last peak, so they belong to no half
    // rotation. Their lower torque is matched by a higher cadence below, which keeps them at 100 W
    // too.
    for (int i : {0, 1, 2, 19, 20, 21, 22})
        torque[i] = 64;
    // One cadence per torque value, so that the product is 100 W everywhere: about 5.97 rpm at 160
    // Nm, 11.94 at 80 and 14.92 at 64. The mean is then 100 whatever the number of samples.
    Values cad;
    for (double t : torque)
        cad.append(cadenceFor100W(t));
    QTest::newRow("mean exactly 100 W stays") << cad << torque << Values {4} << Values {1} << Values {100};
    Values weaker = cad;
    // Scaling every cadence by 0.999 scales the mean alike, from 100 to 99.9 W, just under the
    // limit.
    for (double& c : weaker)
        c *= 0.999;
    QTest::newRow("99.9 W is removed") << weaker << torque << Values {} << Values {} << Values {};

    // 60 rpm and 100 Nm give 628.3185... W; three peaks, the middle half rotation weak.
    Values strong = withPeaks(60, 100, {{5, 200}, {20, 200}, {40, 200}, {55, 200}});
    Values cad60(60, 60.0);
    // The range includes both peaks, 20 and 40, so the two outer half rotations each end or begin
    // with one weak sample: 200 Nm at 0.5 rpm is p200 / 120, about 10.5 W.
    for (int i = 20; i <= 40; ++i)
        cad60[i] = 0.5;
    const double p100 = 60.0 / 60.0 * 2.0 * M_PI * 100.0;
    const double p200 = 2.0 * p100;
    // The weak half rotation shares its peaks with the strong ones: 0.5 rpm at 200 Nm there.
    const double outer = (p200 + 14 * p100 + p200 / 120) / 16;
    // Peaks at 5, 20, 40 and 55 bound three half rotations. The outer ones have 16 samples with a
    // mean of about 629 W, while the middle one stays near 5 W and is removed. The numbers 1 and 3
    // show that numbering happens before the removal, so a gap marks what was taken out.
    QTest::newRow("strong, weak, strong") << cad60 << strong << Values {6, 41} << Values {1, 3}
                                          << Values {outer, outer};
    // Ties the formula used for the expected values to a fixed number, so that a slip in it cannot
    // pass unnoticed. A failure here leaves the function before the remaining rows are added.
    QCOMPARE(p100, 628.3185307179587);
    QTest::newRow("constant torque has no peak") << Values(30, 90.0) << Values(30, 300.0) << Values {}
                                                 << Values {} << Values {};
    // A single peak bounds nothing: two are needed for one half rotation.
    QTest::newRow("one peak") << Values(30, 90.0) << withPeaks(30, 10, {{12, 300}}) << Values {}
                              << Values {} << Values {};
    QTest::newRow("empty") << Values {} << Values {} << Values {} << Values {} << Values {};
    // A torque longer than the cadence: only the common length counts (the last peak is cut).
    QTest::newRow("shorter cadence") << Values(30, 60.0) << withPeaks(60, 100, {{5, 200}, {20, 200}, {40, 200}})
                                     << Values {6} << Values {1} << Values {(2 * p200 + 14 * p100) / 16};
}

// The times follow the length of the torque, not of the cadence, so the row "shorter cadence"
// hands over 60 times and torques with 30 cadences, and the kernel has to find the common length
// itself.
void TestBikePowerKernels::halfRotations()
{
    QFETCH(Values, cad);
    QFETCH(Values, torque);
    QFETCH(Values, times);
    QFETCH(Values, numbers);
    QFETCH(Values, meanPower);
    // Times 1 .. N, so a time is its position counting from 1.
    const Dsp::HalfRotations r = Dsp::extractBmxStart(timesUpTo(torque.size()), cad, torque);
    QVERIFY2(near(r.times, times), qPrintable(show(r.times)));
    QVERIFY2(near(r.numbers, numbers), qPrintable(show(r.numbers)));
    QVERIFY2(near(r.meanPower, meanPower), qPrintable(show(r.meanPower)));
}

// The list function gives the reference, and the array-record function must reproduce it for row
// and for column inputs. The outputs take over the orientation of the inputs.
void TestBikePowerKernels::halfRotationsOnTheArrayRecord()
{
    const Values torque = withPeaks(60, 100, {{5, 200}, {20, 200}, {40, 200}});
    const Values cad(60, 60.0);
    const Values t = timesUpTo(60);
    const Dsp::HalfRotations expected = Dsp::extractBmxStart(t, cad, torque);
    // Two results are needed further down: with a single one a row and a column would both be 1 by
    // 1, and data[1] would not exist.
    QCOMPARE(expected.times.size(), 2);
    // A row of torque values gives rows, a column gives columns.
    for (bool row : {true, false}) {
        // Rows first, then columns: 1 by 60 for a row, 60 by 1 for a column. The data is one flat
        // block in both cases, so the same copies below fit either shape.
        int extents[2] = {row ? 1 : 60, row ? 60 : 1};
        emxArray_real_T* T = emxCreateArray_real_T(2, extents);
        emxArray_real_T* C = emxCreateArray_real_T(2, extents);
        emxArray_real_T* Q = emxCreateArray_real_T(2, extents);
        std::copy(t.cbegin(), t.cend(), T->data);
        std::copy(cad.cbegin(), cad.cend(), C->data);
        std::copy(torque.cbegin(), torque.cend(), Q->data);
        emxArray_real_T* outs[3] = {};
        // The outputs need to exist as records with two dimensions before the call, which then
        // fills them and sets their sizes.
        for (auto& o : outs)
            emxInit_real_T(&o, 2);
        ExtractBMXstart_initialize();
        ExtractBMXstart(T, C, Q, outs[0], outs[1], outs[2]);
        ExtractBMXstart_terminate();
        // In the order of the three outputs of the call, so that index k picks matching pairs.
        const Values* lists[3] = {&expected.times, &expected.numbers, &expected.meanPower};
        for (int k = 0; k < 3; ++k) {
            QCOMPARE(outs[k]->size[0], row ? 1 : 2);
            QCOMPARE(outs[k]->size[1], row ? 2 : 1);
            QCOMPARE(outs[k]->data[0], lists[k]->at(0));
            QCOMPARE(outs[k]->data[1], lists[k]->at(1));
            emxDestroyArray_real_T(outs[k]);
        }
        emxDestroyArray_real_T(T);
        emxDestroyArray_real_T(C);
        emxDestroyArray_real_T(Q);
    }
}

// The interval between two passes of a magnet is compared with the cadence that the period gives,
// 60000 / ms in rpm. Where the correction applies, the samples of the interval are scaled towards
// the magnet's value and those outside keep theirs.
void TestBikePowerKernels::cadenceCorrection_data()
{
    QTest::addColumn<Values>("cad");
    QTest::addColumn<Values>("magnet1Times");
    QTest::addColumn<Values>("magnet1Periods");
    QTest::addColumn<Values>("magnet2Times");
    QTest::addColumn<Values>("magnet2Periods");
    QTest::addColumn<Values>("corrected");

    // 600 ms is 100 rpm. Magnet times 10 and 20 with a step of 1 make the interval 10 .. 20
    // (positions counting from 1, indices 9 .. 19).
    const Values none;
    // Expected series for one corrected interval. Both bounds count from 1 and are included: 10
    // and 20 fill the indices 9 to 19, eleven values. A lower bound under 1 would index before the
    // start.
    auto interval = [](double inside, double outside, int from, int to, int n) {
        Values v(n, outside);
        for (int i = from - 1; i < to; ++i)
            v[i] = inside;
        return v;
    };
    QTest::newRow("95 against 100: scaled by 100/95")
        << Values(30, 95.0) << Values {10, 20} << Values {600, 600} << none << none
        << interval(100.0, 95.0, 10, 20, 30);
    QTest::newRow("75 is not above 80: left alone")
        << Values(30, 75.0) << Values {10, 20} << Values {600, 600} << none << none << Values(30, 75.0);
    // Gaps of 5 and 10 rpm are corrected in the other rows; at 25 rpm the magnet is not followed
    // and the gyroscope keeps its value.
    QTest::newRow("125 against 100 differs by 25 %: left alone")
        << Values(30, 125.0) << Values {10, 20} << Values {600, 600} << none << none << Values(30, 125.0);
    // If the pass at 15 stayed, it would split the interval into 10 .. 15 and 15 .. 20 and bring
    // in a division by 0. Removed together with its time, it leaves the one interval 10 .. 20 of
    // the first row.
    QTest::newRow("period 0 is removed before the intervals")
        << Values(30, 95.0) << Values {10, 15, 20} << Values {600, 0, 600} << none << none
        << interval(100.0, 95.0, 10, 20, 30);
    // Magnet 2 reads what magnet 1 produced: 90 -> 100 by magnet 1 (100 rpm), then by magnet 2
    // (600 / 1.05 ms, 105 rpm) 100 -> 105.
    QTest::newRow("both magnets: corrected twice")
        << Values(30, 90.0) << Values {10, 20} << Values {600, 600} << Values {10, 20}
        << Values {600 / 1.05, 600 / 1.05} << interval(105.0, 90.0, 10, 20, 30);
    // Interval ends outside the series are cut to it: times 0 and 100 cover every position.
    QTest::newRow("interval beyond both ends") << Values(30, 95.0) << Values {0, 100}
                                               << Values {600, 600} << none << none << Values(30, 100.0);
    // Both ends lie beyond position 30, so cutting the interval to the series leaves nothing to
    // correct.
    QTest::newRow("interval wholly after the series") << Values(30, 95.0) << Values {40, 50}
                                                      << Values {600, 600} << none << none << Values(30, 95.0);
    // A NaN cannot bound an interval, and the valid pass at 20 alone does not make one.
    QTest::newRow("NaN pass time") << Values(30, 95.0) << Values {kNaN, 20} << Values {600, 600}
                                   << none << none << Values(30, 95.0);
    QTest::newRow("one pass: no interval") << Values(30, 95.0) << Values {10} << Values {600} << none
                                           << none << Values(30, 95.0);
    QTest::newRow("empty") << Values {} << none << none << none << none << Values {};
}

void TestBikePowerKernels::cadenceCorrection()
{
    QFETCH(Values, cad);
    QFETCH(Values, magnet1Times);
    QFETCH(Values, magnet1Periods);
    QFETCH(Values, magnet2Times);
    QFETCH(Values, magnet2Periods);
    QFETCH(Values, corrected);
    // The call may change the cadence and the passes it is given, so it works on copies and the
    // fetched row stays as it was.
    Values cadence = cad;
    Dsp::MagnetPasses m1 {magnet1Times, magnet1Periods};
    Dsp::MagnetPasses m2 {magnet2Times, magnet2Periods};
    const Dsp::CorrectedCadence r = Dsp::correctCadence(timesUpTo(cad.size()), cadence, m1, m2);
    QVERIFY2(near(r.cadence, corrected), qPrintable(show(r.cadence)));
    QCOMPARE(r.times, timesUpTo(cad.size()));
    // In the row with a period of 0 the lists go in with three passes. The call has to remove the
    // zero from m1 itself, and the time with it, or times and periods would no longer belong
    // together by index.
    QVERIFY(!m1.periods.contains(0.0));
    QCOMPARE(m1.times.size(), m1.periods.size());
}

// The passes of both magnets are merged by time and turned into rpm, then interpolated at every
// sample time. In the row of equal times, time 2 lies halfway from 100 to 120 and gives 110, while
// time 4 lies a third of the way from 150 down to 100 and gives 133.33.
void TestBikePowerKernels::magnetInterpolation_data()
{
    QTest::addColumn<Values>("magnet1Times");
    QTest::addColumn<Values>("magnet1Periods");
    QTest::addColumn<Values>("magnet2Times");
    QTest::addColumn<Values>("magnet2Periods");
    QTest::addColumn<Values>("magInterpol"); // at times 1 .. 6, gyroscope cadence 70

    // 750 ms is exactly 80 rpm: not above 80, the gyroscope value stays.
    QTest::newRow("80 exactly does not replace")
        << Values {1, 6} << Values {750, 750} << Values {3} << Values {750} << Values(6, 70.0);
    // 60000 / 350 ms is 350 rpm: it replaces the gyroscope value and then becomes 0.
    QTest::newRow("350 replaces and becomes 0")
        << Values {1, 6} << Values {60000.0 / 350, 60000.0 / 350} << Values {3} << Values {60000.0 / 350}
        << Values(6, 0.0);
    // 100 rpm at time 2, 150 rpm at time 4 (magnet 2), 100 at time 6: linear between, NaN (so the
    // gyroscope value) before time 2.
    QTest::newRow("linear between the merged passes")
        << Values {2, 6} << Values {600, 600} << Values {4} << Values {400}
        << Values {70, 100, 125, 150, 125, 100};
    // Rows (1, 100), (3, 120), (3, 150), (6, 100): a time of two rows takes the first, later
    // times lie on the line from the last of them.
    QTest::newRow("equal times sorted by cadence")
        << Values {1, 3, 6} << Values {600, 400, 600} << Values {3} << Values {500}
        << Values {100, 110, 120, 133.3333333333333, 116.6666666666667, 100};
    // The passes stand for 100 rpm, which would replace 70; that 70 remains everywhere shows that
    // one NaN time spoils the whole interpolation, not just its neighbourhood.
    QTest::newRow("a NaN time makes every value NaN: nothing replaced")
        << Values {1, kNaN} << Values {600, 600} << Values {3} << Values {600} << Values(6, 70.0);
    // Magnet 1 alone would give 100 rpm from time 1 to 6. Both magnets need passes before anything
    // is interpolated.
    QTest::newRow("one magnet without passes: no interpolation and no limit")
        << Values {1, 6} << Values {600, 600} << Values {} << Values {} << Values(6, 70.0);
}

void TestBikePowerKernels::magnetInterpolation()
{
    QFETCH(Values, magnet1Times);
    QFETCH(Values, magnet1Periods);
    QFETCH(Values, magnet2Times);
    QFETCH(Values, magnet2Periods);
    QFETCH(Values, magInterpol);
    // No interpolated value in the table is 70, so a 70 in the result shows that the gyroscope's
    // value was kept there.
    Values cad(6, 70.0);
    Dsp::MagnetPasses m1 {magnet1Times, magnet1Periods};
    Dsp::MagnetPasses m2 {magnet2Times, magnet2Periods};
    const Dsp::CorrectedCadence r = Dsp::correctCadence(timesUpTo(6), cad, m1, m2);
    QVERIFY2(near(r.magInterpol, magInterpol, 1e-9), qPrintable(show(r.magInterpol)));
    // The rows are built on this conversion from a period in ms to rpm. The one at the limit needs
    // 750 ms to come out as 80 and not a little above, where the value would be replaced.
    QCOMPARE(1000.0 / 750.0 * 60.0, 80.0);
    QCOMPARE(1000.0 / 600.0 * 60.0, 100.0);
}

void TestBikePowerKernels::correctionChangesItsInputsOnTheArrayRecord()
{
    // Makes a record with one dimension holding a copy of the list. The caller owns it and
    // destroys it at the end of the test.
    auto vector = [](const Values& v) {
        int n = v.size();
        emxArray_real_T* a = emxCreateArray_real_T(1, &n);
        std::copy(v.cbegin(), v.cend(), a->data);
        return a;
    };
    // Reads as many values as size[0] says now, so a record that the kernel has shortened comes
    // back shorter.
    auto values = [](const emxArray_real_T* a) { return Values(a->data, a->data + a->size[0]); };
    emxArray_real_T* tCad = vector(timesUpTo(30));
    emxArray_real_T* cad = vector(Values(30, 90.0));
    emxArray_real_T* t1 = vector({10, 15, 20});
    emxArray_real_T* p1 = vector({600, 0, 600});
    emxArray_real_T* t2 = vector({10, 20});
    emxArray_real_T* p2 = vector({600 / 1.05, 600 / 1.05});
    emxArray_real_T* outs[3] = {};
    for (auto& o : outs)
        emxInit_real_T(&o, 1);
    KVR_CorrectCadence_initialize();
    KVR_CorrectCadence(tCad, cad, t1, p1, t2, p2, outs[0], outs[1], outs[2]);
    KVR_CorrectCadence_terminate();
    // The pass at 15 with period 0 is gone from the caller's own records, time and period alike:
    // three entries went in, two are left.
    QCOMPARE(values(t1), Values({10, 20}));
    QCOMPARE(values(p1), Values({600, 600}));
    // cad holds the cadence after magnet 1; the output after both.
    Values afterFirst(30, 90.0), afterBoth(30, 90.0);
    // Indices 9 to 19 are the positions 10 to 20. Magnet 1 lifts 90 to 100 there, and magnet 2
    // takes that 100 on to 105.
    for (int i = 9; i < 20; ++i) {
        afterFirst[i] = 100.0;
        afterBoth[i] = 105.0;
    }
    QVERIFY2(near(values(cad), afterFirst), qPrintable(show(values(cad))));
    QVERIFY2(near(values(outs[1]), afterBoth), qPrintable(show(values(outs[1]))));
    QCOMPARE(values(outs[0]), timesUpTo(30));
    QCOMPARE(outs[2]->size[0], 30);
    // All nine records, six inputs and three outputs, belong to the test.
    for (emxArray_real_T* a : {tCad, cad, t1, p1, t2, p2, outs[0], outs[1], outs[2]})
        emxDestroyArray_real_T(a);
}

// The include below brings in the meta-object code of the class, which is needed here because a
// class with Q_OBJECT is declared in a source file and not in a header.
ORVANI_TEST_MAIN(TestBikePowerKernels)
#include "tst_bikepowerkernels.moc"
