// The numeric kernels of the processor toolbox against values worked by hand (the small tables)
// or computed once with numpy from the formulas (fixtures/make_kernel_fixtures.py), and every
// stateful kernel fed in pieces against the same samples fed at once: a track read over two
// chunks gives what one chunk gives.
#include "DSP/Kernels/Average/MovingAverage.h"
#include "DSP/Kernels/Average/RunningAverage.h"
#include "DSP/Kernels/Combine/CombineSeries.h"
#include "DSP/Kernels/EarthReference/EarthReference.h"
#include "DSP/Kernels/EarthReference/Rotation.h"
#include "DSP/Kernels/Median/ListMedian.h"
#include "DSP/Kernels/Median/WindowMedian.h"
#include "DSP/Kernels/Resampling/DownSampler.h"
#include "DSP/Kernels/RunningSpeed/RunningSpeedEstimator.h"
#include "DSP/Kernels/VectorMagnitude/VectorMagnitude.h"
#include "DspFixtures.h"
#include "OrvaniTest.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

using Dsp::ScalarSeries;
using Dsp::VectorSeries;
using Numbers = QVector<quint32>;
using Values = QVector<double>;

// QTest::addColumn and QFETCH carry values through QVariant, so each of these types has to be
// known to Qt's meta-type system. The macro has to stand outside any namespace, hence its place
// above the anonymous one. Numbers and Values need no line here, as Qt knows a QVector of a known
// element type.
Q_DECLARE_METATYPE(Dsp::ScalarSeries)
Q_DECLARE_METATYPE(Dsp::RunningAverage::OutputPosition)
Q_DECLARE_METATYPE(Dsp::DownSampler::Mode)
Q_DECLARE_METATYPE(Dsp::DownSampler::Validation)

namespace {

// Used in inputs but in no expected list: NaN is unequal even to itself, so a comparison of lists
// holding it would fail.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The two lists may differ in length. Several rows use that on purpose to hand a kernel a series
// with fewer values than numbers.
ScalarSeries series(const Numbers& numbers, const Values& values)
{
    return ScalarSeries {numbers, values};
}

// The samples [from, to) of a series.
ScalarSeries part(const ScalarSeries& whole, int from, int to)
{
    // `to` is exclusive while mid() wants a length, hence the subtraction: part(s, 5, 16) takes
    // the 11 samples at indices 5 to 15.
    return ScalarSeries {whole.numbers.mid(from, to - from), whole.values.mid(from, to - from)};
}

// Pseudo-random samples with gaps, the same in every run.
ScalarSeries noisySeries(int count, quint32 seed)
{
    ScalarSeries out;
    quint32 state = seed;
    quint32 number = 3;
    for (int i = 0; i < count; ++i) {
        // A linear congruential step in 32-bit unsigned arithmetic. Overflow wraps by definition
        // of the language, so the sequence is the same on every platform.
        state = state * 1664525u + 1013904223u;
        // The top four bits are 0 for one state value in sixteen, and the step is then 201 instead
        // of 1. Numbers rise strictly and begin at 4 at the earliest.
        number += 1 + ((state >> 28) == 0 ? 200 : 0); // now and then a gap of 200
        // The upper half of the state is used because the low bits of such a generator repeat in
        // short cycles. The remainder 0 to 999 becomes a value from -50.0 to 49.9, so both signs
        // occur, which tests that filter on values above 0 depend on.
        out.append(number, double(int(state >> 16) % 1000) / 10.0 - 50.0);
    }
    return out;
}

QList<double> row(const QJsonValue& value)
{
    // A value that is no array yields an empty list and an entry that is no number yields 0. A
    // missing fixture key therefore shows up as a wrong length, not as an error here.
    QList<double> out;
    for (const QJsonValue& v : value.toArray())
        out.append(v.toDouble());
    return out;
}

// Relative to the size of the expected value, with a floor for values near 0: the kernels
// compute in single precision.
bool closeTo(double actual, double expected, double tolerance)
{
    // With a tolerance of 1e-5 an expected 1000 may be off by 0.01, an expected 0.001 by 1e-5. A
    // NaN result makes the comparison false and so fails the test.
    return std::abs(actual - expected) <= tolerance * std::max(1.0, std::abs(expected));
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name, which then runs once per
// row. The class is defined in a .cpp file, so its moc output has to be included below the
// definition, as the last line does.
class TestDspKernels : public QObject
{
    Q_OBJECT
private slots:
    void listFilters_data();
    void listFilters();
    void windowMedian_data();
    void windowMedian();
    void windowMedianChunkBorder();
    void runningAverage_data();
    void runningAverage();
    void runningAverageChunkBorder_data();
    void runningAverageChunkBorder();
    void downSample_data();
    void downSample();
    void downSampleChunkBorder();
    void sumByNumber();
    void uniteSampleNumbers();
    void mergeDataAndTime_data();
    void mergeDataAndTime();
    void vectorMagnitude_data();
    void vectorMagnitude();
    void identityQuaternionTurnsAxesOnly();
    void earthReferenceAgainstNumpy();
    void earthReferenceLookups();
    void earthReferenceChunkBorder();
    void heading();
    void runningSpeedAgainstNumpy();
    void runningSpeedConstantQuaternion();
    void runningSpeedChunkBorder_data();
    void runningSpeedChunkBorder();
    void runningSpeedShortRows();
};

void TestDspKernels::listFilters_data()
{
    // Both list filters take the same arguments, so they share one table and this flag picks the
    // kernel for a row. Columns are matched to QFETCH by name and type, while the << values of a
    // row have to follow the order of the addColumn calls.
    QTest::addColumn<bool>("median"); // else the moving average
    QTest::addColumn<Values>("values");
    QTest::addColumn<Numbers>("numbers");
    QTest::addColumn<int>("window");
    QTest::addColumn<Numbers>("expectedNumbers");
    QTest::addColumn<Values>("expectedValues");

    const Values five {5, 1, 4, 2, 3};
    const Numbers tens {10, 20, 30, 40, 50};
    // [5 1 4] -> 4 at position 1, [1 4 2] -> 2 at position 2; the window [4 2 3] is left out.
    QTest::newRow("median, window 3") << true << five << tens << 3 << Numbers {20, 30} << Values {4, 2};
    // The median gives size minus window outputs, here 5 - 5 = 0, because the last full window is
    // left out.
    QTest::newRow("median, window as long as the list") << true << five << tens << 5 << Numbers {}
                                                        << Values {};
    QTest::newRow("median, window longer than the list") << true << five << tens << 6 << Numbers {}
                                                         << Values {};
    QTest::newRow("median, window 0") << true << five << tens << 0 << Numbers {} << Values {};
    // 5 - 1 = 4 outputs. A window of one value is its own median, and its middle lies 1 / 2 = 0
    // places after its start, so number and value stay together.
    QTest::newRow("median, window 1 keeps all but the last")
        << true << five << tens << 1 << Numbers {10, 20, 30, 40} << Values {5, 1, 4, 2};
    // Even windows take the upper middle value: [5 1 4 2] sorted is [1 2 4 5] -> 4, at 10 + 2 * 10.
    QTest::newRow("median, even window") << true << five << tens << 4 << Numbers {30} << Values {4};
    // The shorter list sets the length: 4 usable samples and window 3 leave 4 - 3 = 1 output, the
    // median of [5 1 4] at position 1.
    QTest::newRow("median, fewer numbers than values")
        << true << five << Numbers {10, 20, 30, 40} << 3 << Numbers {20} << Values {4};
    QTest::newRow("median, empty") << true << Values {} << Numbers {} << 3 << Numbers {} << Values {};
    // A NaN sorts last and never upsets the sort: [1 NaN 3] -> 3, [NaN 3 2] -> 3.
    QTest::newRow("median, NaN") << true << Values {1, kNaN, 3, 2, 0} << tens << 3
                                 << Numbers {20, 30} << Values {3, 3};

    // Unlike the median, the average gives output from the first sample on, over as many values as
    // it has so far: 1, then (1 + 2) / 2 = 1.5. The number comes from window / 2 places back and
    // is held at position 0, so 10 appears twice.
    QTest::newRow("average, window 2") << false << Values {1, 2, 3, 4} << Numbers {10, 20, 30, 40}
                                       << 2 << Numbers {10, 10, 20, 30} << Values {1, 1.5, 2.5, 3.5};
    // Means 3, 4.5, 6, 9 at positions 0, 1-1, 2-1, 3-1.
    QTest::newRow("average, window 3") << false << Values {3, 6, 9, 12} << Numbers {1, 2, 3, 4} << 3
                                       << Numbers {1, 1, 2, 3} << Values {3, 4.5, 6, 9};
    // Here the average differs from the median: a window equal to the length still gives its
    // outputs, and only a longer one, as in the next row, gives none.
    QTest::newRow("average, window as long as the list")
        << false << Values {2, 4} << Numbers {7, 8} << 2 << Numbers {7, 7} << Values {2, 3};
    QTest::newRow("average, window longer than the list")
        << false << Values {2, 4} << Numbers {7, 8} << 3 << Numbers {} << Values {};
    QTest::newRow("average, window 0") << false << Values {2, 4} << Numbers {7, 8} << 0 << Numbers {}
                                       << Values {};
    QTest::newRow("average, empty") << false << Values {} << Numbers {} << 1 << Numbers {} << Values {};
    // The third value has no number and is ignored, which leaves the means 1 and (1 + 2) / 2 =
    // 1.5, both at position 0.
    QTest::newRow("average, fewer numbers than values")
        << false << Values {1, 2, 3} << Numbers {5, 6} << 2 << Numbers {5, 5} << Values {1, 1.5};
}

void TestDspKernels::listFilters()
{
    QFETCH(bool, median);
    QFETCH(Values, values);
    QFETCH(Numbers, numbers);
    QFETCH(int, window);
    QFETCH(Numbers, expectedNumbers);
    QFETCH(Values, expectedValues);
    const ScalarSeries out = median ? Dsp::listMedian(values, numbers, window)
                                    : Dsp::movingAverage(values, numbers, window);
    QCOMPARE(out.numbers, expectedNumbers);
    // Lists of doubles are compared element by element with ==, without the fuzzy match QCOMPARE
    // applies to two single doubles. Expected values in these tables must therefore be exactly
    // what the kernel computes, such as 1.5 or 3.5.
    QCOMPARE(out.values, expectedValues);
}

void TestDspKernels::windowMedian_data()
{
    QTest::addColumn<ScalarSeries>("input");
    QTest::addColumn<quint32>("halfWidth");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("last");
    QTest::addColumn<Numbers>("expectedNumbers");
    QTest::addColumn<Values>("expectedValues");

    // Windows here are measured in sample numbers, not in list positions, so the jump from 2 to 10
    // matters: with half width 2 the sample at 10 has no neighbour.
    const ScalarSeries gappy = series({0, 1, 2, 10}, {5, 1, 3, 7});
    // Window 4 (half 2): at 0 the window [0, 2] holds 5 1 3 -> 3; at 1 [0, 3] and at 2 [0, 4] the
    // same three; at 10 [8, 12] only the sample itself. The first samples are not lost where
    // s - 2 would go below 0.
    QTest::newRow("start of the track") << gappy << 2u << 0u << 0xFFFFFFFFu
                                        << Numbers {0, 1, 2, 10} << Values {3, 3, 3, 7};
    // `first` and `last` are both inclusive and choose which samples give an output, here those at
    // 1 and 2.
    QTest::newRow("output range") << gappy << 2u << 1u << 2u << Numbers {1, 2} << Values {3, 3};
    QTest::newRow("half width 0") << gappy << 0u << 0u << 0xFFFFFFFFu << Numbers {0, 1, 2, 10}
                                  << Values {5, 1, 3, 7};
    // Even count: [1 5] -> 5 (index 1 of 2).
    QTest::newRow("even count") << series({4, 5}, {5, 1}) << 1u << 0u << 0xFFFFFFFFu
                                << Numbers {4, 5} << Values {5, 5};
    // The upper window edge has to stop at the largest number: 0xFFFFFFFD + 5 would wrap round to
    // 2 in 32 bits and the window would come out empty. Held at the end, both windows contain 2
    // and 4, and the upper of the two is 4.
    QTest::newRow("end of the sample numbers")
        << series({0xFFFFFFFDu, 0xFFFFFFFFu}, {2, 4}) << 5u << 0u << 0xFFFFFFFFu
        << Numbers {0xFFFFFFFDu, 0xFFFFFFFFu} << Values {4, 4};
    QTest::newRow("empty") << ScalarSeries() << 3u << 0u << 0xFFFFFFFFu << Numbers {} << Values {};
    // Number 3 has no value, so it gives no output and adds nothing to the window of 2. Both
    // outputs are the upper value of [8 9].
    QTest::newRow("fewer values than numbers") << series({1, 2, 3}, {9, 8}) << 1u << 0u
                                               << 0xFFFFFFFFu << Numbers {1, 2} << Values {9, 9};
}

void TestDspKernels::windowMedian()
{
    QFETCH(ScalarSeries, input);
    QFETCH(quint32, halfWidth);
    QFETCH(quint32, first);
    QFETCH(quint32, last);
    QFETCH(Numbers, expectedNumbers);
    QFETCH(Values, expectedValues);
    const ScalarSeries out = Dsp::windowMedian(input, halfWidth, first, last);
    QCOMPARE(out.numbers, expectedNumbers);
    QCOMPARE(out.values, expectedValues);
}

void TestDspKernels::windowMedianChunkBorder()
{
    // A chunk's outputs from its samples widened by the half width equal the whole track's.
    const ScalarSeries whole = noisySeries(500, 7);
    // Each output reads samples up to 6 numbers before and after it, so that is how far a chunk
    // must be widened on both sides.
    const quint32 half = 6;
    const ScalarSeries expected = Dsp::windowMedian(whole, half, 0, 0xFFFFFFFFu);
    ScalarSeries pieces;
    for (int from : {0, 137, 301}) {
        // Maps each start to its exclusive end, giving the pieces 0 to 137, 137 to 301 and 301 to
        // 500. The starts in the loop and the ends here have to be changed together, or samples
        // are skipped or repeated.
        const int to = from == 0 ? 137 : from == 137 ? 301 : whole.size();
        const quint32 first = whole.numbers.at(from);
        const quint32 last = whole.numbers.at(to - 1);
        ScalarSeries widened;
        for (int i = 0; i < whole.size(); ++i) {
            const quint32 s = whole.numbers.at(i);
            // Written as s + half >= first rather than s >= first - half, because the numbers are
            // unsigned: with a first number of 4, subtracting 6 would wrap to a huge value and
            // drop the start of the chunk.
            if (s + half >= first && s <= last + half)
                widened.append(s, whole.values.at(i));
        }
        // The range keeps the samples added by the widening from giving outputs of their own.
        // Without it the border samples would appear in two pieces.
        pieces.append(Dsp::windowMedian(widened, half, first, last));
    }
    QCOMPARE(pieces.numbers, expected.numbers);
    QCOMPARE(pieces.values, expected.values);
}

void TestDspKernels::runningAverage_data()
{
    QTest::addColumn<ScalarSeries>("input");
    QTest::addColumn<int>("window");
    QTest::addColumn<Dsp::RunningAverage::OutputPosition>("position");
    QTest::addColumn<quint32>("maxGap");
    QTest::addColumn<Numbers>("expectedNumbers");
    QTest::addColumn<Values>("expectedValues");

    // With window 2 the three position rows have the same values. The position only decides which
    // sample number a mean is filed under.
    const ScalarSeries ramp = series({0, 1, 2, 3}, {1, 3, 5, 7});
    // Means 1, 2, (3 + 5) / 2 = 4, (5 + 7) / 2 = 6.
    QTest::newRow("at back") << ramp << 2 << Dsp::RunningAverage::AtBack << 100u
                             << Numbers {0, 1, 2, 3} << Values {1, 2, 4, 6};
    // Two places back: indices 0, 0, 0, 1.
    QTest::newRow("at front") << ramp << 2 << Dsp::RunningAverage::AtFront << 100u
                              << Numbers {0, 0, 0, 1} << Values {1, 2, 4, 6};
    // One place back: indices 0, 0, 1, 2.
    QTest::newRow("at center") << ramp << 2 << Dsp::RunningAverage::AtCenter << 100u
                               << Numbers {0, 0, 1, 2} << Values {1, 2, 4, 6};
    // 10 lies 9 after the number two places back (1), more than 2 steps: the window holds a
    // gap, the output goes to the sample itself.
    QTest::newRow("gap inside the window")
        << series({0, 1, 2, 10}, {1, 3, 5, 7}) << 2 << Dsp::RunningAverage::AtFront << 100u
        << Numbers {0, 0, 0, 10} << Values {1, 2, 4, 6};
    // 128 after 0 keeps the window, 129 after 128 starts a fresh one.
    QTest::newRow("gap beyond the limit")
        << series({0, 128, 257, 258}, {10, 20, 30, 40}) << 4 << Dsp::RunningAverage::AtBack
        << 128u << Numbers {0, 128, 257, 258} << Values {10, 15, 30, 35};
    // A window that can hold nothing gives no output at all, rather than a mean over zero values.
    QTest::newRow("window 0") << ramp << 0 << Dsp::RunningAverage::AtBack << 100u << Numbers {}
                              << Values {};
    QTest::newRow("empty") << ScalarSeries() << 3 << Dsp::RunningAverage::AtFront << 100u
                           << Numbers {} << Values {};
}

void TestDspKernels::runningAverage()
{
    QFETCH(ScalarSeries, input);
    QFETCH(int, window);
    QFETCH(Dsp::RunningAverage::OutputPosition, position);
    QFETCH(quint32, maxGap);
    QFETCH(Numbers, expectedNumbers);
    QFETCH(Values, expectedValues);
    // The averager keeps its window between calls of feed(), so each row builds a new one.
    Dsp::RunningAverage averager(maxGap, window, position, 1);
    const ScalarSeries out = averager.feed(input);
    QCOMPARE(out.numbers, expectedNumbers);
    QCOMPARE(out.values, expectedValues);
}

void TestDspKernels::runningAverageChunkBorder_data()
{
    QTest::addColumn<Dsp::RunningAverage::OutputPosition>("position");
    QTest::newRow("front") << Dsp::RunningAverage::AtFront;
    QTest::newRow("center") << Dsp::RunningAverage::AtCenter;
    QTest::newRow("back") << Dsp::RunningAverage::AtBack;
}

void TestDspKernels::runningAverageChunkBorder()
{
    QFETCH(Dsp::RunningAverage::OutputPosition, position);
    const ScalarSeries whole = noisySeries(400, 11);
    // Where the series steps by 201 numbers, more than the limit of 50, the window starts afresh.
    // Steps of 1 keep it, so 16 samples can gather between two gaps.
    Dsp::RunningAverage once(50, 16, position, 1);
    const ScalarSeries expected = once.feed(whole);
    // The cuts fall after a single sample, before the window of 16 is full, exactly when it may
    // be, one later, in the middle, and with just one sample left for the second call.
    for (int cut : {1, 5, 16, 17, 200, 399}) {
        Dsp::RunningAverage twice(50, 16, position, 1);
        ScalarSeries out = twice.feed(part(whole, 0, cut));
        out.append(twice.feed(part(whole, cut, whole.size())));
        // The numbers are compared as well as the values: for the front and center positions an
        // output just after the cut is filed under a sample that arrived in the earlier call.
        QCOMPARE(out.numbers, expected.numbers);
        QCOMPARE(out.values, expected.values);
    }
}

void TestDspKernels::downSample_data()
{
    QTest::addColumn<ScalarSeries>("input");
    QTest::addColumn<Numbers>("destination");
    QTest::addColumn<Dsp::DownSampler::Mode>("mode");
    QTest::addColumn<Dsp::DownSampler::Validation>("validation");
    QTest::addColumn<double>("divisor");
    QTest::addColumn<Numbers>("expectedNumbers");
    QTest::addColumn<Values>("expectedValues");

    const Numbers d {10, 20, 30};
    // 5 and 8 sum to 3 at 10; 25, the last sample, closes the window of 10 and fills 20 with 0;
    // 30 receives nothing.
    QTest::newRow("sum") << series({5, 8, 25}, {1, 2, 4}) << d << Dsp::DownSampler::Sum
                         << Dsp::DownSampler::AllValid << 0.0 << Numbers {10, 20}
                         << Values {3, 0};
    // 0 at 5 and -1 at 12 do not count, not even the -1 that opens the window of 20.
    QTest::newRow("average of values above 0")
        << series({5, 8, 12, 15, 25}, {0, 2, -1, 3, 1}) << d << Dsp::DownSampler::Average
        << Dsp::DownSampler::BiggerZero << 0.0 << Numbers {10, 20} << Values {2, 3};
    // The only value in the window of 10 is -1, which does not count. The mean over nothing is
    // given as 0, so the destination number still gets its entry. In the window of 20 the last
    // sample, 16, is not counted, which leaves 2.
    QTest::newRow("empty average window")
        << series({5, 15, 16}, {-1, 2, 9}) << Numbers {10, 20} << Dsp::DownSampler::Average
        << Dsp::DownSampler::BiggerZero << 0.0 << Numbers {10, 20} << Values {0, 2};
    // The window sum is divided by the given divisor, not by the number of samples: (1 + 2) / 2.0
    // = 1.5 at 10, and the empty window of 20 gives 0.
    QTest::newRow("fixed division") << series({5, 8, 25}, {1, 2, 4}) << d
                                    << Dsp::DownSampler::FixedDivision
                                    << Dsp::DownSampler::AllValid << 2.0 << Numbers {10, 20}
                                    << Values {1.5, 0};
    // A divisor of 0 gives 0 in each window instead of infinity or NaN.
    QTest::newRow("fixed division by 0") << series({5, 8, 25}, {1, 2, 4}) << d
                                         << Dsp::DownSampler::FixedDivision
                                         << Dsp::DownSampler::AllValid << 0.0
                                         << Numbers {10, 20} << Values {0, 0};
    // The last sample closes the window it lies in without being counted in it.
    QTest::newRow("last sample inside a window")
        << series({5, 8}, {1, 2}) << Numbers {10} << Dsp::DownSampler::Sum
        << Dsp::DownSampler::AllValid << 0.0 << Numbers {10} << Values {1};
    // 25 closes the window of 10, and after that no destination is left, so the samples at 25, 26
    // and 40 end up nowhere.
    QTest::newRow("source beyond the destination")
        << series({5, 25, 26, 40}, {1, 2, 3, 4}) << Numbers {10} << Dsp::DownSampler::Sum
        << Dsp::DownSampler::AllValid << 0.0 << Numbers {10} << Values {1};
    QTest::newRow("empty destination") << series({5, 8}, {1, 2}) << Numbers {}
                                       << Dsp::DownSampler::Sum << Dsp::DownSampler::AllValid
                                       << 0.0 << Numbers {} << Values {};
    QTest::newRow("empty source") << ScalarSeries() << d << Dsp::DownSampler::Sum
                                  << Dsp::DownSampler::AllValid << 0.0 << Numbers {}
                                  << Values {};
}

void TestDspKernels::downSample()
{
    QFETCH(ScalarSeries, input);
    QFETCH(Numbers, destination);
    QFETCH(Dsp::DownSampler::Mode, mode);
    QFETCH(Dsp::DownSampler::Validation, validation);
    QFETCH(double, divisor);
    QFETCH(Numbers, expectedNumbers);
    QFETCH(Values, expectedValues);
    Dsp::DownSampler sampler(destination, mode, validation, divisor);
    // The second argument says that no more samples follow. With the whole input in one call it
    // has to be true, since the last sample is treated differently: it closes windows without
    // being counted.
    const ScalarSeries out = sampler.feed(input, true);
    QCOMPARE(out.numbers, expectedNumbers);
    QCOMPARE(out.values, expectedValues);
}

void TestDspKernels::downSampleChunkBorder()
{
    const ScalarSeries whole = noisySeries(600, 5);
    Numbers destination;
    // The destinations run up to 100 past the last source number, so the end of the output is set
    // by the source and not by the destination list.
    for (quint32 n = 10; n < whole.numbers.last() + 100; n += 16)
        destination.append(n);
    Dsp::DownSampler once(destination, Dsp::DownSampler::Average, Dsp::DownSampler::BiggerZero, 0);
    const ScalarSeries expected = once.feed(whole, true);
    // Guards against two nearly empty results agreeing. The 600 samples reach at least number 603,
    // so at least 38 destinations lie within their range.
    QVERIFY(expected.size() > 30);
    for (int cut : {1, 99, 300, 599}) {
        Dsp::DownSampler twice(
            destination, Dsp::DownSampler::Average, Dsp::DownSampler::BiggerZero, 0);
        // false keeps the window open at the cut. With true here the last sample of the first
        // piece would be taken for the end of the track and left out of its window.
        ScalarSeries out = twice.feed(part(whole, 0, cut), false);
        out.append(twice.feed(part(whole, cut, whole.size()), true));
        QCOMPARE(out.numbers, expected.numbers);
        QCOMPARE(out.values, expected.values);
    }
}

void TestDspKernels::sumByNumber()
{
    // The first track's chunk [1, 3] with 1 at 1, 2 and 3; the second track's samples in that
    // range, 5 at 2 and 3.
    const ScalarSeries out = Dsp::sumByNumber(
        {series({1, 2, 3}, {1, 1, 1}), series({2, 3}, {5, 5}), series({3, 9}, {0.5})});
    // 3 gets 1 + 5 + 0.5 = 6.5. Number 9 has no value in its series and does not appear. The
    // parentheses round the expected list are needed because the preprocessor would otherwise read
    // its commas as separators between macro arguments.
    QCOMPARE(out.numbers, (Numbers {1, 2, 3}));
    QCOMPARE(out.values, (Values {1, 6, 6.5}));
    QVERIFY(Dsp::sumByNumber({}).isEmpty());
}

void TestDspKernels::uniteSampleNumbers()
{
    // The inputs need be neither sorted nor free of duplicates: 3 occurs in both lists and comes
    // out once, in ascending order.
    QCOMPARE(Dsp::uniteSampleNumbers({{3, 1}, {2, 3}}), (Numbers {1, 2, 3}));
    QCOMPARE(Dsp::uniteSampleNumbers({{}, {7}}), (Numbers {7}));
    QVERIFY(Dsp::uniteSampleNumbers({}).isEmpty());
}

void TestDspKernels::mergeDataAndTime_data()
{
    QTest::addColumn<Values>("times");
    QTest::addColumn<Values>("data");
    QTest::addColumn<Numbers>("expectedNumbers");
    QTest::addColumn<Values>("expectedValues");

    QTest::newRow("truncated times") << Values {1.9, 2.2, 7.0} << Values {10, 20, 30}
                                     << Numbers {1, 2, 7} << Values {10, 20, 30};
    QTest::newRow("fewer data than times") << Values {1, 2, 3} << Values {10, 20}
                                           << Numbers {1, 2} << Values {10, 20};
    QTest::newRow("fewer times than data") << Values {4} << Values {10, 20} << Numbers {4}
                                           << Values {10};
    // None of the first four times fits an unsigned 32-bit number, and converting such a double
    // would be undefined behaviour in C++, so they have to be dropped before the cast.
    // 4294967295.5 just fits once truncated. Its value 5 shows that data stays paired with its own
    // time when earlier pairs are dropped.
    QTest::newRow("times that name no sample number")
        << Values {-1, kNaN, 5e9, std::numeric_limits<double>::infinity(), 4294967295.5}
        << Values {1, 2, 3, 4, 5} << Numbers {4294967295u} << Values {5};
    QTest::newRow("empty") << Values {} << Values {} << Numbers {} << Values {};
}

void TestDspKernels::mergeDataAndTime()
{
    QFETCH(Values, times);
    QFETCH(Values, data);
    QFETCH(Numbers, expectedNumbers);
    QFETCH(Values, expectedValues);
    const ScalarSeries out = Dsp::mergeDataAndTime(times, data);
    QCOMPARE(out.numbers, expectedNumbers);
    QCOMPARE(out.values, expectedValues);
}

void TestDspKernels::vectorMagnitude_data()
{
    QTest::addColumn<ScalarSeries>("x");
    QTest::addColumn<ScalarSeries>("y");
    QTest::addColumn<ScalarSeries>("z");
    QTest::addColumn<Numbers>("expectedNumbers");
    QTest::addColumn<Values>("expectedValues");

    QTest::newRow("3 4 0") << series({1}, {3}) << series({1}, {4}) << series({1}, {0})
                           << Numbers {1} << Values {5};
    // sqrt(1 + 4 + 4) = 3 and sqrt(4 + 9 + 36) = 7; the signs vanish in the squares.
    QTest::newRow("1 2 2 and -2 -3 -6") << series({1, 2}, {1, -2}) << series({1, 2}, {2, -3})
                                        << series({1, 2}, {2, -6}) << Numbers {1, 2}
                                        << Values {3, 7};
    // z has no sample at exactly 2 (its nearest is 1): 2 gives nothing.
    QTest::newRow("axis without the number") << series({1, 2, 3}, {0, 3, 0})
                                             << series({1, 2, 3}, {0, 4, 0})
                                             << series({1, 3}, {2, 4}) << Numbers {1, 3}
                                             << Values {2, 4};
    // The 7s lie on numbers x does not have. If one were paired with the sample at 5, the result
    // would no longer be sqrt(0 + 0 + 1) = 1.
    QTest::newRow("extra numbers on the other axes")
        << series({5}, {0}) << series({1, 5, 9}, {7, 0, 7}) << series({4, 5, 6}, {7, 1, 7})
        << Numbers {5} << Values {1};
    QTest::newRow("empty axis") << series({1}, {3}) << ScalarSeries() << series({1}, {0})
                                << Numbers {} << Values {};
    // As many samples on every axis, but one number differs: pairing by position would be wrong.
    QTest::newRow("same counts, one number apart")
        << series({1, 2, 3}, {3, 1, 2}) << series({1, 2, 4}, {4, 2, 9})
        << series({1, 2, 3}, {0, 2, 6}) << Numbers {1, 2} << Values {5, 3};
    QTest::newRow("same counts, z one number apart")
        << series({1, 2, 3}, {3, 1, 2}) << series({1, 2, 3}, {4, 2, 3})
        << series({0, 2, 3}, {9, 2, 6}) << Numbers {2, 3} << Values {3, 7};
}

void TestDspKernels::vectorMagnitude()
{
    QFETCH(ScalarSeries, x);
    QFETCH(ScalarSeries, y);
    QFETCH(ScalarSeries, z);
    QFETCH(Numbers, expectedNumbers);
    QFETCH(Values, expectedValues);
    const ScalarSeries out = Dsp::vectorMagnitude(x, y, z);
    QCOMPARE(out.numbers, expectedNumbers);
    QCOMPARE(out.values, expectedValues);
}

void TestDspKernels::identityQuaternionTurnsAxesOnly()
{
    // A quaternion row has its scalar part first, so {1, 0, 0, 0} is no rotation. What remains in
    // the results is the fixed exchange of axes and signs.
    const VectorSeries identity {{1}, {{1, 0, 0, 0}}};
    const ScalarSeries x = series({1}, {2}), y = series({1}, {3}), z = series({1}, {5});
    const Dsp::EarthVectors acc
        = Dsp::earthReferenced(Dsp::EarthFrameInput::Acceleration, x, y, z, identity);
    // For acceleration (x, y, z) becomes (-x, -z, y): (2, 3, 5) gives (-2, -5, 3).
    QCOMPARE(acc.x, (Values {-2}));
    QCOMPARE(acc.y, (Values {-5}));
    QCOMPARE(acc.z, (Values {3}));
    const Dsp::EarthVectors mag
        = Dsp::earthReferenced(Dsp::EarthFrameInput::Magnetometer, x, y, z, identity);
    // The magnetometer uses the same exchange with every sign reversed, (x, z, -y), so mixing up
    // the two input kinds fails on all three axes.
    QCOMPARE(mag.x, (Values {2}));
    QCOMPARE(mag.y, (Values {5}));
    QCOMPARE(mag.z, (Values {-3}));
}

void TestDspKernels::earthReferenceAgainstNumpy()
{
    const QJsonObject expected = dspFixture(QStringLiteral("earth_reference.json"));
    const QJsonArray quaternions = expected.value(QStringLiteral("quaternions")).toArray();
    const QJsonArray axes = expected.value(QStringLiteral("axes")).toArray();
    // Stops the test when the fixture is missing or cut short; with an empty one the loops below
    // would compare nothing and pass.
    QVERIFY(quaternions.size() >= 40);
    ScalarSeries x, y, z;
    VectorSeries q;
    for (int i = 0; i < quaternions.size(); ++i) {
        const QList<double> a = row(axes.at(i));
        x.append(quint32(i), a.at(0));
        y.append(quint32(i), a.at(1));
        z.append(quint32(i), a.at(2));
        // Each quaternion gets the same number as its axis sample, so this test checks the
        // arithmetic alone. The search for neighbouring numbers has its own test below.
        q.numbers.append(quint32(i));
        q.rows.append(row(quaternions.at(i)));
    }
    const struct {
        Dsp::EarthFrameInput input;
        const char* key;
    } cases[] = {{Dsp::EarthFrameInput::Acceleration, "accelerationEarth"},
        {Dsp::EarthFrameInput::Magnetometer, "magnetometerEarth"}};
    for (const auto& one : cases) {
        const Dsp::EarthVectors out = Dsp::earthReferenced(one.input, x, y, z, q);
        const QJsonArray want = expected.value(QLatin1String(one.key)).toArray();
        // Also protects the loop: a failed QCOMPARE leaves the function, so the indices below stay
        // inside both lists.
        QCOMPARE(out.numbers.size(), want.size());
        for (int i = 0; i < want.size(); ++i) {
            const QList<double> w = row(want.at(i));
            QVERIFY2(closeTo(out.x.at(i), w.at(0), 1e-5) && closeTo(out.y.at(i), w.at(1), 1e-5)
                    && closeTo(out.z.at(i), w.at(2), 1e-5),
                qPrintable(QStringLiteral("%1 sample %2").arg(QLatin1String(one.key)).arg(i)));
        }
    }
}

void TestDspKernels::earthReferenceLookups()
{
    // y and z are taken at the sample or the nearest earlier one (0 before their first); the
    // quaternion at or before, else the first later one; a short row gives nothing.
    const ScalarSeries x = series({1, 4, 6, 8}, {1, 1, 1, 1});
    const ScalarSeries y = series({2, 6}, {2, 3});
    const ScalarSeries z = series({0, 5}, {4, 5});
    // The samples at 1, 4 and 6 all use the quaternion at 3: for 1 it is the first later one, for
    // the others the nearest earlier one. The sample at 8 finds the row with two columns and is
    // dropped, without falling back to the good row at 7.
    const VectorSeries q {{3, 7, 8}, {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0}}};
    const Dsp::EarthVectors out
        = Dsp::earthReferenced(Dsp::EarthFrameInput::Magnetometer, x, y, z, q);
    QCOMPARE(out.numbers, (Numbers {1, 4, 6}));
    QCOMPARE(out.y, (Values {4, 4, 5})); // z at 0, 0 and 5
    // -0.0 and 0.0 compare equal, so the sign of the zero is not checked.
    QCOMPARE(out.z, (Values {-0.0, -2, -3})); // -y: none before 1, then 2 and 3
    const Dsp::EarthVectors none = Dsp::earthReferenced(
        Dsp::EarthFrameInput::Acceleration, x, y, z, VectorSeries());
    QVERIFY(none.numbers.isEmpty());
}

void TestDspKernels::earthReferenceChunkBorder()
{
    // Each chunk of x with the other series up to its last number, starting with the last sample
    // before it: the same as the whole tracks.
    const ScalarSeries x = noisySeries(300, 1);
    const ScalarSeries y = noisySeries(280, 2);
    const ScalarSeries z = noisySeries(310, 3);
    const QJsonArray quaternions
        = dspFixture(QStringLiteral("earth_reference.json")).value(QStringLiteral("quaternions")).toArray();
    VectorSeries q;
    for (int i = 0; i < quaternions.size(); ++i) {
        // Numbers 50, 90, 130 and so on are much sparser than the samples, so many samples share a
        // quaternion, and x samples numbered below 50 have to use the first later one.
        q.numbers.append(quint32(50 + 40 * i));
        q.rows.append(row(quaternions.at(i)));
    }
    const Dsp::EarthVectors expected
        = Dsp::earthReferenced(Dsp::EarthFrameInput::Acceleration, x, y, z, q);
    // Copies the samples of `s` up to `last`, starting with the nearest one before `after`. That
    // extra sample is what the kernel looks back to when the chunk's first x number is missing
    // from `s`.
    const auto upTo = [](const ScalarSeries& s, quint32 after, quint32 last) {
        ScalarSeries out;
        int first = 0;
        // Moves on while the next sample still lies before the chunk, so it stops at the last one
        // that does. If there is none, `first` stays at 0 and the copy begins with the first
        // sample.
        while (first + 1 < s.size() && s.numbers.at(first + 1) < after)
            ++first;
        for (int i = first; i < s.size() && s.numbers.at(i) <= last; ++i)
            out.append(s.numbers.at(i), s.values.at(i));
        return out;
    };
    Dsp::EarthVectors pieces;
    // The middle chunk holds one sample only, so its first and last numbers are the same.
    for (const auto& cut : {qMakePair(0, 120), qMakePair(120, 121), qMakePair(121, 300)}) {
        const ScalarSeries xs = part(x, cut.first, cut.second);
        const quint32 first = xs.numbers.first();
        const quint32 last = xs.numbers.last();
        VectorSeries qs;
        int from = 0;
        while (from + 1 < q.size() && q.numbers.at(from + 1) < first)
            ++from;
        // The isEmpty() part lets one quaternion through even if it lies after the chunk, because
        // samples before the first quaternion use the first later one. Without it a chunk ending
        // before number 50 would get no quaternion and give no output.
        for (int i = from; i < q.size() && (q.numbers.at(i) <= last || qs.isEmpty()); ++i) {
            qs.numbers.append(q.numbers.at(i));
            qs.rows.append(q.rows.at(i));
        }
        const Dsp::EarthVectors out = Dsp::earthReferenced(Dsp::EarthFrameInput::Acceleration,
            xs, upTo(y, first, last), upTo(z, first, last), qs);
        pieces.numbers += out.numbers;
        pieces.x += out.x;
        pieces.y += out.y;
        pieces.z += out.z;
    }
    QCOMPARE(pieces.numbers, expected.numbers);
    QCOMPARE(pieces.x, expected.x);
    QCOMPARE(pieces.y, expected.y);
    QCOMPARE(pieces.z, expected.z);
}

void TestDspKernels::heading()
{
    // The heading depends on x alone, with its sign turned; 3 and -4 leave no trace in the result.
    QCOMPARE(Dsp::magneticHeadingValue(12.5, 3, -4), -12.5);
    // The value passes through single precision. 0.1f widened to double differs from 0.1 by about
    // 1.5e-9, which is more than the fuzzy match of QCOMPARE lets pass, so the expected value has
    // to be widened the same way.
    QCOMPARE(Dsp::magneticHeadingValue(-0.1, 0, 0), double(0.1f));
    // y lacks number 2 and z lacks number 1, yet both x samples give an output: unlike the vector
    // magnitude, no matching number is needed on the other axes.
    const ScalarSeries out
        = Dsp::magneticHeading(series({1, 2}, {3, -4}), series({1}, {5}), series({2}, {6}));
    QCOMPARE(out.numbers, (Numbers {1, 2}));
    QCOMPARE(out.values, (Values {-3, 4}));
}

void TestDspKernels::runningSpeedAgainstNumpy()
{
    const QJsonObject expected = dspFixture(QStringLiteral("running_speed.json"));
    VectorSeries q;
    const QJsonArray numbers = expected.value(QStringLiteral("numbers")).toArray();
    const QJsonArray rows = expected.value(QStringLiteral("quaternions")).toArray();
    QVERIFY(rows.size() >= 100);
    for (int i = 0; i < rows.size(); ++i) {
        q.numbers.append(quint32(numbers.at(i).toInt()));
        q.rows.append(row(rows.at(i)));
    }
    Dsp::RunningSpeedEstimator estimator;
    ScalarSeries raw, filtered;
    estimator.feed(q, &raw, &filtered);
    const QList<double> wantRaw = row(expected.value(QStringLiteral("raw")));
    // There is one raw estimate per quaternion, from the first row on.
    QCOMPARE(raw.numbers, q.numbers);
    QCOMPARE(raw.values.size(), wantRaw.size());
    for (int i = 0; i < wantRaw.size(); ++i)
        QVERIFY2(closeTo(raw.values.at(i), wantRaw.at(i), 1e-3), qPrintable(QString::number(i)));
    const QJsonArray wantNumbers = expected.value(QStringLiteral("filteredNumbers")).toArray();
    const QList<double> wantFiltered = row(expected.value(QStringLiteral("filteredValues")));
    // The filtered series is shorter than the raw one, so it has its own list of expected numbers.
    QCOMPARE(filtered.size(), wantNumbers.size());
    for (int i = 0; i < wantNumbers.size(); ++i) {
        QCOMPARE(filtered.numbers.at(i), quint32(wantNumbers.at(i).toInt()));
        QVERIFY2(closeTo(filtered.values.at(i), wantFiltered.at(i), 1e-3),
            qPrintable(QString::number(i)));
    }
}

void TestDspKernels::runningSpeedConstantQuaternion()
{
    // A quarter turn about x, held: only the first sample moves (from (0, 0, 1000) to
    // (0, -1000, 0), sqrt(2) * 1000); every later estimate is 0, and so are the filtered ones.
    const double half = std::sqrt(0.5);
    VectorSeries q;
    for (quint32 i = 0; i < 40; ++i) {
        q.numbers.append(i);
        // cos 45° and sin 45°: a quaternion holds half the angle, so this is a turn of 90°.
        q.rows.append({half, half, 0, 0});
    }
    Dsp::RunningSpeedEstimator estimator;
    ScalarSeries raw, filtered;
    estimator.feed(q, &raw, &filtered);
    QCOMPARE(raw.size(), 40);
    // The expected length is about 1414.2, so the relative tolerance allows roughly 0.014.
    QVERIFY(closeTo(raw.values.first(), std::sqrt(2.0) * 1000, 1e-5));
    for (int i = 1; i < raw.size(); ++i)
        QCOMPARE(raw.values.at(i), 0.0);
    // 40 estimates: 29 median outputs (the first windows hold the large first estimate only as
    // one value of eleven), each 0, and as many averages.
    QCOMPARE(filtered.size(), 29);
    for (double v : qAsConst(filtered.values))
        QCOMPARE(v, 0.0);
}

void TestDspKernels::runningSpeedChunkBorder_data()
{
    QTest::addColumn<QList<int>>("cuts");
    QTest::newRow("one cut") << QList<int> {80};
    QTest::newRow("cut before the first output") << QList<int> {5};
    // Single-row pieces at the start and cuts on both sides of 11 and 22, the first full median
    // window and twice its length. Cuts have to rise and stay below the number of rows, since each
    // piece runs from the cut before it to the next.
    QTest::newRow("many cuts") << QList<int> {1, 2, 11, 12, 22, 23, 100, 159};
}

void TestDspKernels::runningSpeedChunkBorder()
{
    QFETCH(QList<int>, cuts);
    const QJsonObject expected = dspFixture(QStringLiteral("running_speed.json"));
    const QJsonArray rows = expected.value(QStringLiteral("quaternions")).toArray();
    VectorSeries q;
    for (int i = 0; i < rows.size(); ++i) {
        // The rows are numbered from 0 here instead of with the fixture's own numbers; the results
        // are compared with a run over the same series, not with the fixture.
        q.numbers.append(quint32(i));
        q.rows.append(row(rows.at(i)));
    }
    Dsp::RunningSpeedEstimator once;
    ScalarSeries rawOnce, filteredOnce;
    once.feed(q, &rawOnce, &filteredOnce);

    Dsp::RunningSpeedEstimator pieces;
    ScalarSeries raw, filtered;
    int from = 0;
    // The row count is added as the last end, so that the rows after the final cut are fed too.
    for (int to : cuts + QList<int> {q.size()}) {
        // feed() appends to the two output series, so they gather the results of all pieces. The
        // estimator must be the same object throughout, as it carries the previous tip and the
        // partly filled windows across the calls.
        pieces.feed({q.numbers.mid(from, to - from), q.rows.mid(from, to - from)}, &raw, &filtered);
        from = to;
    }
    QCOMPARE(raw.numbers, rawOnce.numbers);
    // Exact equality is wanted, with no tolerance: both runs do the same arithmetic on the same
    // values, so a difference would mean that state was lost at a cut.
    QCOMPARE(raw.values, rawOnce.values);
    QCOMPARE(filtered.numbers, filteredOnce.numbers);
    QCOMPARE(filtered.values, filteredOnce.values);
}

void TestDspKernels::runningSpeedShortRows()
{
    // Rows with fewer than four columns give no estimate and do not move the previous tip; fewer
    // median outputs than the average's window give no filtered output.
    VectorSeries q {{1, 2, 3}, {{1, 0, 0, 0}, {1, 0}, {}}};
    Dsp::RunningSpeedEstimator estimator;
    ScalarSeries raw, filtered;
    estimator.feed(q, &raw, &filtered);
    QCOMPARE(raw.numbers, (Numbers {1}));
    // The first estimate is measured from the resting tip (0, 0, 1000). The identity leaves it
    // there, so the distance is 0.
    QCOMPARE(raw.values, (Values {0}));
    QVERIFY(filtered.isEmpty());
}

ORVANI_TEST_MAIN(TestDspKernels)
#include "tst_dspkernels.moc"
