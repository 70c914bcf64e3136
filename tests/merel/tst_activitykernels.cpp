// The activity-monitoring kernels against values worked independently with numpy from the
// formulas (fixtures/make_activity_fixtures.py), the worked numbers of the counts and the
// altitude, and the border cases of each kernel.
#include "DSP/Kernels/ActivityClasses/ActivityClass.h"
#include "DSP/Kernels/ActivityClasses/MinuteClassifier.h"
#include "DSP/Kernels/ActivityCounts/ActivityCounts.h"
#include "DSP/Kernels/ActivityCounts/ActivityFilters.h"
#include "DSP/Kernels/ActivityCounts/OverlappingChunks.h"
#include "DSP/Kernels/Altitude/Altitude.h"
#include "DSP/Kernels/DailyStatistics/DailyStatistics.h"
#include "DSP/Kernels/DailyStatistics/RecordingCalendar.h"
#include "DSP/Kernels/HeartRate/HeartRateMeasures.h"
#include "DSP/Kernels/HeartRate/HeartRateVariability.h"
#include "DSP/Kernels/HeartRate/TwoSecondHeartRate.h"
#include "DSP/Kernels/RestingEnergy/RestingEnergy.h"
#include "DSP/Kernels/StepDetection/StepDetection.h"
#include "DSP/Kernels/WalkingSpeed/WalkingSpeed.h"
#include "OrvaniTest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>
#include <functional>

using Dsp::ScalarSeries;

namespace {

// The file is read and parsed on the first call and kept in a function-local static, so later
// calls just return the shared object. A file that can't be opened, or whose text is no JSON
// object, gives an empty object rather than a crash, and initTestCase() turns that into a failure
// before any kernel is tested.
QJsonObject fixture()
{
    static const QJsonObject f = [] {
        QFile file(QStringLiteral(MEREL_FIXTURES_DIR "/activity_kernels.json"));
        if (!file.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    }();
    return f;
}

// A missing key reaches this as an undefined value, whose toArray() is empty, so the result is an
// empty vector and not an error.
QVector<double> doubles(const QJsonValue& v)
{
    QVector<double> out;
    for (const QJsonValue& e : v.toArray())
        out.append(e.toDouble());
    return out;
}

// Sample numbers are unsigned 32-bit and are read through double, which holds each of them
// exactly. QJsonValue::toInt() would fall back to 0 for numbers beyond the signed range.
QVector<quint32> numbers(const QJsonValue& v)
{
    QVector<quint32> out;
    for (const QJsonValue& e : v.toArray())
        out.append(quint32(e.toDouble()));
    return out;
}

// Joins two parallel arrays of one fixture object into a series; n and v are the keys of the
// sample numbers and of the values. The two arrays have to be of equal length, as entry i of one
// belongs to entry i of the other.
ScalarSeries series(const QJsonObject& o, const QString& n, const QString& v)
{
    ScalarSeries s;
    s.numbers = numbers(o.value(n));
    s.values = doubles(o.value(v));
    return s;
}

// Copies the half-open range from..to, so neighbouring ranges that share a cut neither repeat nor
// lose a sample, and equal ends give an empty series. The end must not lie before the start,
// because mid() reads a length of -1 as everything that is left.
ScalarSeries range(const ScalarSeries& s, int from, int to)
{
    ScalarSeries out;
    out.numbers = s.numbers.mid(from, to - from);
    out.values = s.values.mid(from, to - from);
    return out;
}

// Numbers equal, values within tolerance.
bool sameSeries(
    const ScalarSeries& got, const ScalarSeries& expected, double tolerance, QString* why)
{
    // Sample numbers are compared exactly and before any value, so a window placed wrongly or left
    // out is reported as that and not as a wrong value somewhere behind it.
    if (got.numbers != expected.numbers.mid(0, expected.size())) {
        *why = QStringLiteral("numbers differ: %1 against %2 values")
                   .arg(got.size())
                   .arg(expected.size());
        return false;
    }
    for (int i = 0; i < got.size(); ++i) {
        // The comparison is strict, so a tolerance of 0 accepts equal values and nothing else; the
        // step counts and the calendar rely on this.
        if (std::abs(got.values.at(i) - expected.values.at(i)) > tolerance) {
            *why = QStringLiteral("value %1 at %2: %3 against %4")
                       .arg(i)
                       .arg(got.numbers.at(i))
                       .arg(got.values.at(i), 0, 'g', 12)
                       .arg(expected.values.at(i), 0, 'g', 12);
            return false;
        }
    }
    return true;
}

// This is a macro because QVERIFY2 returns from the function it stands in: here that is the test
// itself, which stops at the failure and reports its own line. In a helper function only the
// helper would be left and the test would run on. The do-while makes the whole a single statement
// after an if.
#define COMPARE_SERIES(got, expected, tolerance)                                                   \
    do {                                                                                           \
        QString why;                                                                               \
        QVERIFY2(sameSeries(got, expected, tolerance, &why), qPrintable(why));                     \
    } while (false)

// Gives n samples with consecutive numbers from first on, all of the same value; n = 0 gives an
// empty series.
ScalarSeries constant(int n, double value, quint32 first = 0)
{
    ScalarSeries s;
    for (int i = 0; i < n; ++i)
        s.append(first + quint32(i), value);
    return s;
}

// Feeds a whole series to the runner piece by piece and joins what comes back. The cuts must
// ascend and exclude both ends, which are added here: {1000, 2000} on 3000 samples feeds 0..1000,
// 1000..2000 and 2000..3000. The runner carries its overlap from one feed to the next, so each
// series needs a fresh one.
ScalarSeries feedInChunks(
    Dsp::OverlappingChunks& runner, const ScalarSeries& all, QVector<int> cuts)
{
    ScalarSeries out;
    cuts.prepend(0);
    cuts.append(all.size());
    for (int i = 0; i + 1 < cuts.size(); ++i)
        out.append(runner.feed(range(all, cuts.at(i), cuts.at(i + 1))));
    return out;
}

} // namespace

// QTest finds the private slots through the meta-object. A slot with the suffix _data runs first
// and fills the table from which its partner fetches each row, so the column names and types in
// both must match exactly. Each test builds its own input and kernel objects; what they share is
// the fixture, which nobody changes.
class TestActivityKernels : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs this slot before the others and skips them all when it fails, so a missing
    // fixture shows up as one clear message instead of a failure in every test.
    void initTestCase() { QVERIFY2(!fixture().isEmpty(), "fixture file missing"); }

    void countsAgainstIndependentImplementation()
    {
        // The second argument of the kernel, 64, is the number of samples per second, so the 128
        // samples between two windows are two seconds.
        const QJsonObject f = fixture().value(QStringLiteral("counts")).toObject();
        const ScalarSeries in = series(f, QStringLiteral("numbers"), QStringLiteral("values"));
        COMPARE_SERIES(Dsp::activityCounts(in, 64),
            series(f, QStringLiteral("outNumbers"), QStringLiteral("outValues")), 1e-6);
    }

    // At rest (1 g) the count settles at 1 g x 0.0319 x 0.5634 per sample over 129 samples (from
    // the fifth window on);
    // the first two windows carry the filters' start from rest.
    void countsOfOneG()
    {
        const ScalarSeries counts = Dsp::activityCounts(constant(1000, 1.0), 64);
        // Windows of 129 samples start every 128 samples. With 1000 samples the last start is 768,
        // as its window ends at 896, while a start at 896 would need sample 1024; starts 0 to 768
        // make 7 windows.
        QCOMPARE(counts.size(), 7);
        // The filters begin as if the signal had been 0 before, so the constant 1 g arrives as a
        // jump. Its echo raises the first window to 83.0 and the second to 25.9, against 2.32 once
        // settled.
        QCOMPARE(qRound(counts.values.at(0) * 10), 830);
        QCOMPARE(qRound(counts.values.at(1) * 10), 259);
        for (int i = 4; i < counts.size(); ++i)
            QCOMPARE(qRound(counts.values.at(i) * 100), 232);
        // The rounded checks above say nothing about windows 2 and 3, where the count is still
        // falling to its settled value; the fixture covers all seven.
        const QVector<double> expected = doubles(fixture()
                                                     .value(QStringLiteral("countsAtRest"))
                                                     .toObject()
                                                     .value(QStringLiteral("outValues")));
        for (int i = 0; i < counts.size(); ++i)
            QVERIFY(std::abs(counts.values.at(i) - expected.at(i)) < 1e-6);
    }

    void countWindows_data()
    {
        // For n > 0 samples the number of windows is (n - 1) / 128 in whole numbers: 128 gives 0,
        // 129 gives 1, 256 still gives 1 and 257 gives 2. Neighbouring windows share their border
        // sample, which is why 256 samples are one short of two windows.
        QTest::addColumn<int>("samples");
        QTest::addColumn<int>("windows");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("128: one start, no window") << 128 << 0;
        QTest::newRow("129: one window over all") << 129 << 1;
        QTest::newRow("256") << 256 << 1;
        QTest::newRow("257: the border sample in both") << 257 << 2;
    }
    void countWindows()
    {
        QFETCH(int, samples);
        QFETCH(int, windows);
        // The samples start at number 7 and not at 0, so the test can tell a window labelled with
        // the number of its first sample (7, 135, ...) from one labelled with its index in the
        // buffer.
        const ScalarSeries counts = Dsp::activityCounts(constant(samples, 0.5, 7), 64);
        QCOMPARE(counts.size(), windows);
        for (int j = 0; j < counts.size(); ++j)
            QCOMPARE(counts.numbers.at(j), quint32(7 + 128 * j));
    }

    // The chunk-overlap rule: each buffer is the new chunk behind the last 640 samples, its
    // windows restart at the buffer's first sample and only outputs after the last kept one
    // stay.
    void chunkOverlapAgainstIndependentImplementation_data()
    {
        // The column holds the key of a fixture object, and the test also picks the kernel by it,
        // so a new row needs both a fixture entry and a branch in the test.
        QTest::addColumn<QString>("kernel");
        QTest::newRow("counts") << QStringLiteral("countsChunked");
        QTest::newRow("steps") << QStringLiteral("stepsChunked");
    }
    void chunkOverlapAgainstIndependentImplementation()
    {
        QFETCH(QString, kernel);
        const QJsonObject f = fixture().value(kernel).toObject();
        ScalarSeries all;
        // The counts case carries its own input. The steps case holds just cuts and outputs and
        // takes its input from the unchunked steps fixture, so changing that input changes both
        // step tests.
        if (kernel == QLatin1String("countsChunked")) {
            all.values = doubles(f.value(QStringLiteral("values")));
        } else {
            all.values = doubles(fixture()
                                     .value(QStringLiteral("steps"))
                                     .toObject()
                                     .value(QStringLiteral("values")));
        }
        // The fixture's outputs are numbered for a recording that starts at 0, so the input gets
        // consecutive numbers from 0.
        for (int i = 0; i < all.values.size(); ++i)
            all.numbers.append(quint32(i));
        QVector<int> cuts;
        for (double c : doubles(f.value(QStringLiteral("cuts"))))
            cuts.append(int(c));
        const bool counts = kernel == QLatin1String("countsChunked");
        // The runner doesn't know which kernel it drives: it calls this function once for each
        // buffer it puts together. One overlap rule can therefore be tested with counts and with
        // steps.
        Dsp::OverlappingChunks runner([counts](const ScalarSeries& b) {
            return counts ? Dsp::activityCounts(b, 64) : Dsp::stepsPerTwoSeconds(b, 64);
        });
        const ScalarSeries got = feedInChunks(runner, all, cuts);
        COMPARE_SERIES(
            got, series(f, QStringLiteral("outNumbers"), QStringLiteral("outValues")), 1e-6);
        // A recording starting at 0 never keeps its first window; the grid of a later buffer
        // does not continue the 128 grid of the one before.
        QCOMPARE(got.numbers.first(), 128u);
        // Guards the input as much as the runner. The overlap of 640 is 5 x 128, so a cut at a
        // multiple of 128 would leave the windows on the old grid and prove nothing. A cut at 1000
        // makes the next buffer start at 360, with windows at 360, 488 and so on, none of them a
        // multiple of 128.
        bool offGrid = false;
        for (quint32 n : got.numbers)
            offGrid = offGrid || n % 128 != 0;
        QVERIFY(offGrid);
    }

    // At rest the start-up windows of every later buffer lie in the overlap and are dropped.
    void restAcrossChunksDropsStartUpWindows()
    {
        Dsp::OverlappingChunks runner(
            [](const ScalarSeries& b) { return Dsp::activityCounts(b, 64); });
        // The first piece keeps its windows 128 to 768. The second buffer starts at 1000 - 640 =
        // 360, so its windows 360, 488, 616 and 744 are not after 768 and drop out together with
        // the filters' start; the first one kept is 872.
        const ScalarSeries got = feedInChunks(runner, constant(3000, 1.0), {1000, 2000});
        QVERIFY(got.size() > 10);
        // Index 3 is the window at 512, since the one at 0 is not kept. That is the fifth window
        // of the recording, the first in which the count has settled at 2.32.
        for (int i = 3; i < got.size(); ++i)
            QVERIFY2(std::abs(got.values.at(i) - 2.32) < 0.05,
                qPrintable(QString::number(got.values.at(i))));
        // Numbers that strictly increase show that no window comes out twice where two buffers
        // overlap.
        for (int i = 1; i < got.size(); ++i)
            QVERIFY(got.numbers.at(i) > got.numbers.at(i - 1));
    }

    // The filter computes several outputs at once, in vectors as wide as the processor has;
    // every path and every length, also those that leave a rest shorter than a block, must give
    // exactly the plain sum in the plain order (steps are peaks above a strict threshold, so a
    // last bit can count).
    void highPassIsThePlainSum_data()
    {
        // The path travels as an int and is cast back in the test, which spares the enum a
        // registration as a metatype.
        QTest::addColumn<int>("path");
        QTest::newRow("fastest") << int(Dsp::ActivityFilters::FirPath::Fastest);
        QTest::newRow("two lanes") << int(Dsp::ActivityFilters::FirPath::TwoLanes);
        QTest::newRow("eight sums") << int(Dsp::ActivityFilters::FirPath::EightSums);
    }
    void highPassIsThePlainSum()
    {
        QFETCH(int, path);
        const QVector<double>& h = Dsp::ActivityFilters::firCoefficients();
        // From 127 on the short lengths lie just below, on and just above multiples of eight,
        // where a block of outputs either ends evenly or leaves a rest for the slower code.
        // Lengths 0 and 1 cover an empty and a nearly empty input.
        for (int n :
            {0, 1, 127, 128, 129, 135, 136, 137, 143, 144, 145, 159, 160, 161, 1000, 3001}) {
            QVector<double> x(n);
            // A spike of 3e5 every 97 samples stands beside values around 1. Adding terms of such
            // different size rounds differently in a different order, so a kernel that reorders
            // the sum shows it in the last bits; a smooth input could hide that.
            for (int i = 0; i < n; ++i)
                x[i] = std::sin(i * 0.37) + (i % 11) * 0.01 + (i % 97 == 0 ? 3e5 : 0.0);
            const QVector<double> y
                = Dsp::ActivityFilters::highPass(x, Dsp::ActivityFilters::FirPath(path));
            QCOMPARE(y.size(), n);
            for (int i = 0; i < n; ++i) {
                // The reference is the definition of the filter: terms are added from the newest
                // sample to the oldest, and samples before the start count as 0. At output 0 the
                // upper bound leaves the single term h(0) x(0), and from kFirTaps - 1 on all taps
                // take part.
                double sum = 0.0;
                for (int k = 0; k <= qMin(i, Dsp::ActivityFilters::kFirTaps - 1); ++k)
                    sum += h.at(k) * x.at(i - k);
                // Plain equality is meant here. Build flags that let the compiler reorder or fuse
                // the arithmetic on just one of the two sides can break it.
                QVERIFY2(
                    y.at(i) == sum, qPrintable(QStringLiteral("n %1, output %2").arg(n).arg(i)));
            }
        }
    }

    // The band-pass keeps the plain recursion's order of terms, from rest and when settled.
    void bandPassIsThePlainRecursion()
    {
        const QVector<double>& b = Dsp::ActivityFilters::iirNumerator();
        // The denominator's first coefficient is not used below, since the recursion takes it as
        // 1. The coefficients must stay normalised to that.
        const QVector<double>& a = Dsp::ActivityFilters::iirDenominator();
        for (int n : {0, 1, 16, 17, 2000}) {
            QVector<double> x(n);
            for (int i = 0; i < n; ++i)
                x[i] = std::cos(i * 0.21) + (i % 7) * 0.03;
            const QVector<double> y = Dsp::ActivityFilters::bandPass(x);
            QCOMPARE(y.size(), n);
            QVector<double> plain(n, 0.0);
            for (int i = 0; i < n; ++i) {
                // The grouping matters as much as the order. Each step adds one difference, b(k)
                // x(i-k) - a(k) y(i-k), to the sum; adding the two products one after the other
                // would round differently and miss the exact comparison.
                double sum = b.at(0) * x.at(i);
                for (int k = 1; k <= qMin(i, Dsp::ActivityFilters::kIirOrder); ++k)
                    sum += b.at(k) * x.at(i - k) - a.at(k) * plain.at(i - k);
                // The recursion feeds on its own earlier outputs and not on those of the kernel,
                // so the reference stays independent and the first output reported is where the
                // two part.
                plain[i] = sum;
                QVERIFY2(
                    y.at(i) == sum, qPrintable(QStringLiteral("n %1, output %2").arg(n).arg(i)));
            }
        }
    }

    // Two buffers side by side give each buffer's own counts to the bit, whichever is longer
    // and however short.
    void countsOfTwoAreEachBuffersOwn_data()
    {
        // The pairs differ in length because a filter working on two buffers at once has to go on
        // with the longer one alone after the shorter one ends. In the last row 100640 is a chunk
        // of 100000 samples behind an overlap of 640.
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("first empty") << 0 << 300;
        QTest::newRow("second empty") << 300 << 0;
        QTest::newRow("both shorter than the recursion") << 10 << 15;
        QTest::newRow("one shorter than the recursion") << 5 << 700;
        QTest::newRow("first longer") << 1000 << 700;
        QTest::newRow("second longer") << 700 << 1000;
        QTest::newRow("a chunk behind its overlap, and the overlap") << 100640 << 640;
    }
    void countsOfTwoAreEachBuffersOwn()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        // Gives a swing of 0.7 around 1 with a bump of 0.4 at every 13th sample. The two buffers
        // get different phases and first numbers, so results that are swapped or mixed between
        // them can't pass unnoticed.
        auto walk = [](int n, quint32 from, double phase) {
            ScalarSeries s;
            for (int i = 0; i < n; ++i)
                s.append(from + quint32(i),
                    1.0 + 0.7 * std::sin(i * 0.19 + phase) + (i % 13 == 0 ? 0.4 : 0.0));
            return s;
        };
        const ScalarSeries a = walk(first, 5, 0.0);
        const ScalarSeries b = walk(second, 90000, 1.1);
        const QPair<ScalarSeries, ScalarSeries> both = Dsp::activityCountsOfTwo(a, b, 64);
        const ScalarSeries alone[] = {Dsp::activityCounts(a, 64), Dsp::activityCounts(b, 64)};
        QCOMPARE(both.first.numbers, alone[0].numbers);
        QCOMPARE(both.second.numbers, alone[1].numbers);
        // Compared with == inside QVERIFY, because QCOMPARE lets two doubles pass that differ by a
        // small relative amount, and the claim here is exact equality.
        QVERIFY(both.first.values == alone[0].values);
        QVERIFY(both.second.values == alone[1].values);
        // The band-pass is also checked by itself, so that a failure shows whether the shared
        // recursion or a later stage of the counts is to blame.
        const QPair<QVector<double>, QVector<double>> filtered
            = Dsp::ActivityFilters::bandPassTwo(a.values, b.values);
        QVERIFY(filtered.first == Dsp::ActivityFilters::bandPass(a.values));
        QVERIFY(filtered.second == Dsp::ActivityFilters::bandPass(b.values));
    }

    void stepsAgainstIndependentImplementation()
    {
        // Steps are whole numbers, so the tolerance is 0 and a single peak more or less fails the
        // test.
        const QJsonObject f = fixture().value(QStringLiteral("steps")).toObject();
        COMPARE_SERIES(Dsp::stepsPerTwoSeconds(
                           series(f, QStringLiteral("numbers"), QStringLiteral("values")), 64),
            series(f, QStringLiteral("outNumbers"), QStringLiteral("outValues")), 0);
    }

    // Peaks placed in the filter's output: a settled 1 g gives 0.032 g after the FIR, so an
    // impulse of height a at rest stands 0.9896 a above it.
    void stepPeaks_data()
    {
        QTest::addColumn<QVector<int>>("positions");
        QTest::addColumn<QVector<double>>("heights");
        QTest::addColumn<int>("steps");
        // Of two peaks 16 samples apart just the taller counts, while at 17 apart, about 0.27 s,
        // both do. As the second peak is 0.4 high and does count in the next row, its absence here
        // is due to the distance and not to the height.
        QTest::newRow("16 apart: only the taller")
            << QVector<int> {300, 316} << QVector<double> {0.5, 0.4} << 1;
        QTest::newRow("17 apart: both")
            << QVector<int> {300, 317} << QVector<double> {0.5, 0.4} << 2;
        // A peak of 0.2 above rest must not count, while the 0.4 of the row before must, so the
        // threshold lies between the two.
        QTest::newRow("too low") << QVector<int> {300} << QVector<double> {0.2} << 0;
        QTest::newRow("a still sensor") << QVector<int> {} << QVector<double> {} << 0;
    }
    void stepPeaks()
    {
        QFETCH(QVector<int>, positions);
        QFETCH(QVector<double>, heights);
        QFETCH(int, steps);
        // 129 x 4 = 516 samples give four windows, starting at 0, 128, 256 and 384. Only the last
        // two are summed, so the filter's answer to the jump from 0 to 1 g at the start can't add
        // a step.
        ScalarSeries mag = constant(129 * 4, 1.0);
        for (int i = 0; i < positions.size(); ++i)
            mag.values[positions.at(i)] += heights.at(i) / 0.9895927062069493;
        const ScalarSeries counted = Dsp::stepsPerTwoSeconds(mag, 64);
        // The sum runs over both windows because the table fixes how many steps there are and not
        // which window holds them.
        double total = 0;
        // Windows 2 and 3 cover the placed peaks, away from the start-up of the filter.
        for (int j = 2; j < counted.size(); ++j)
            total += counted.values.at(j);
        QCOMPARE(int(total), steps);
    }

    void heartRateTwoSecondsAgainstIndependentImplementation_data()
    {
        // The same expected output serves both rows, so seven pieces must give what one piece
        // gives, including the averages whose values lie on both sides of a cut.
        QTest::addColumn<int>("chunks");
        QTest::newRow("one piece") << 1;
        QTest::newRow("seven pieces") << 7;
    }
    void heartRateTwoSecondsAgainstIndependentImplementation()
    {
        QFETCH(int, chunks);
        const QJsonObject f = fixture().value(QStringLiteral("heartRate2s")).toObject();
        const ScalarSeries belt = series(f, QStringLiteral("numbers"), QStringLiteral("values"));
        // The averager is told the last sample number of the whole recording in advance, even when
        // the data comes in pieces.
        Dsp::TwoSecondHeartRate averager(belt.numbers.last());
        ScalarSeries got;
        // The division rounds up, so the belt is used up in at most the wanted number of pieces:
        // 100 values in 7 pieces give steps of 15 and a last piece of 10. The second argument of
        // feed() is true for that last piece alone, the one where from + step reaches the end.
        const int step = (belt.size() + chunks - 1) / chunks;
        for (int from = 0; from < belt.size(); from += step)
            got.append(averager.feed(
                range(belt, from, qMin(belt.size(), from + step)), from + step >= belt.size()));
        COMPARE_SERIES(
            got, series(f, QStringLiteral("outNumbers"), QStringLiteral("outValues")), 1e-9);
    }

    void heartRateValidRange()
    {
        // 25 and 260 lie outside the valid range, 30 and 250 exactly on its ends, which belong to
        // it. Each pair sits close together, so a wrongly accepted value would either add an
        // output or shift a mean.
        ScalarSeries belt;
        belt.append(10, 25);
        belt.append(20, 260);
        belt.append(300, 30);
        belt.append(310, 250);
        belt.append(900, 100);
        Dsp::TwoSecondHeartRate averager(900);
        // Outputs stand at multiples of 128, and one that finds no valid value is left out instead
        // of being given as 0. So 512 and 640 are missing, and 768 too, being 132 away from the
        // value at 900. The 140 is the mean of 30 and 250.
        const ScalarSeries got = averager.feed(belt, true);
        // 0 and 128 see only 25 and 260; 256 and 384 see 30 and 250; 896 sees 100.
        QCOMPARE(got.numbers, (QVector<quint32> {256, 384, 896}));
        QCOMPARE(got.values, (QVector<double> {140, 140, 100}));
    }

    void gapFillingAgainstIndependentImplementation()
    {
        const QJsonObject f = fixture().value(QStringLiteral("gapFilling")).toObject();
        const auto filled = Dsp::HeartRateMeasures::fillGaps(
            series(f, QStringLiteral("numbers"), QStringLiteral("values")));
        COMPARE_SERIES(
            filled.all, series(f, QStringLiteral("allNumbers"), QStringLiteral("allValues")), 1e-9);
        COMPARE_SERIES(filled.filled,
            series(f, QStringLiteral("filledNumbers"), QStringLiteral("filledValues")), 1e-9);
        // The gap of 384 sample numbers holds three steps of 128, so two values are put in. They
        // lie on the straight line from 60 to 90, which rises by 10 a step: 70 at 1128 and 80 at
        // 1256. The measured ends are not part of the filled ones.
        ScalarSeries worked;
        worked.append(1000, 60);
        worked.append(1384, 90);
        const auto w = Dsp::HeartRateMeasures::fillGaps(worked);
        QCOMPARE(w.filled.numbers, (QVector<quint32> {1128, 1256}));
        QCOMPARE(w.filled.values, (QVector<double> {70, 80}));
    }

    void restingHeartRateAgainstIndependentImplementation()
    {
        const QJsonObject f = fixture().value(QStringLiteral("restingHeartRate")).toObject();
        // The kernel gets the track together with the numbers of its filled values, because
        // interpolated values must not decide a resting heart rate.
        const double got = Dsp::HeartRateMeasures::restingHeartRate(
            series(f, QStringLiteral("numbers"), QStringLiteral("values")),
            numbers(f.value(QStringLiteral("filledNumbers"))));
        // The kernel answers 0 when no window qualifies, so a positive result is asked for
        // separately.
        QVERIFY(got > 0);
        QCOMPARE(qRound(got * 1e9), qRound(f.value(QStringLiteral("resting")).toDouble() * 1e9));
    }

    void restingHeartRateNeedsSixCleanMinutes()
    {
        // Five minutes of values: no window.
        ScalarSeries shortTrack;
        // 3840 sample numbers are one minute at 64 per second, and a value every 128 is one every
        // two seconds. The track reaches 19200, short of the 23040 that six minutes need.
        for (quint32 n = 0; n <= 5 * 3840; n += 128)
            shortTrack.append(n, 60);
        QCOMPARE(Dsp::HeartRateMeasures::restingHeartRate(shortTrack, {}), 0.0);
        // Seven minutes with a filled value in every window.
        ScalarSeries longTrack;
        // This track has the same steady 60 and is long enough. It is evaluated twice, so the
        // filled value is the only difference between the estimate of 60 and none.
        for (quint32 n = 0; n <= 7 * 3840; n += 128)
            longTrack.append(n, 60);
        QCOMPARE(Dsp::HeartRateMeasures::restingHeartRate(longTrack, {}), 60.0);
        // A six-minute window within these seven minutes starts between 0 and 3840 and ends
        // between 23040 and 26880. The number 23040 is therefore part of each, and marking this
        // one value as filled rules them all out.
        QCOMPARE(Dsp::HeartRateMeasures::restingHeartRate(longTrack, {23040}), 0.0);
    }

    // The older estimator worked by hand: pairs of 2 s values, the first value of a pair at the
    // sample number of the second.
    void restingHeartRateByCandidates_data()
    {
        QTest::addColumn<QVector<quint32>>("sampleNumbers");
        QTest::addColumn<QVector<double>>("values");
        QTest::addColumn<double>("resting");
        QTest::addColumn<double>("highest");
        // Thirteen numbers from 0 to 1536, an odd count on purpose: the last value has no partner
        // and must be left alone.
        QVector<quint32> everyTwoSeconds;
        for (quint32 n = 0; n < 13 * 128; n += 128)
            everyTwoSeconds.append(n);
        // Pairs (70 @128) (65 @384) (62 @640) (62 @896) (80 @1152) (61 @1408): 70 is held 256
        // when 65 comes, 65 when 62 comes; 62 restarts and is broken by 80, 61 is not held yet.
        // The second values of the pairs (200) and the odd last one (30) are never looked at.
        QTest::newRow("lowest value held 3 s")
            << everyTwoSeconds
            << QVector<double> {70, 200, 65, 200, 62, 200, 62, 200, 80, 200, 61, 200, 30} << 65.0
            << 80.0;
        // A steady value restarts its candidate at every pair and never qualifies: no estimate
        // (0, so the person's value or the default applies), not 255.
        QTest::newRow("steady, nothing held")
            << everyTwoSeconds.mid(0, 8) << QVector<double>(8, 60.0) << 0.0 << 60.0;
        // Held for 900 sample numbers by the time it is looked at again: too long, dropped.
        QTest::newRow("held too long") << QVector<quint32> {0, 100, 900, 1000}
                                       << QVector<double> {60, 60, 55, 55} << 0.0 << 60.0;
        // A single value makes no pair, so neither a resting nor a highest value is found and both
        // stay 0.
        QTest::newRow("one value") << QVector<quint32> {0} << QVector<double> {60} << 0.0 << 0.0;
    }

    void restingHeartRateByCandidates()
    {
        QFETCH(QVector<quint32>, sampleNumbers);
        QFETCH(QVector<double>, values);
        QFETCH(double, resting);
        QFETCH(double, highest);
        const auto got
            = Dsp::HeartRateMeasures::restingHeartRateByCandidates({sampleNumbers, values});
        QCOMPARE(got.resting, resting);
        QCOMPARE(got.highest, highest);
    }

    void zones_data()
    {
        // With 60 and 180 as the ends of the range, 120 is half way, (120 - 60) / 120, and opens
        // zone 1; each further zone begins a tenth, or 12 beats, higher. A border belongs to the
        // zone it opens. 200 lies above the upper end and still gives zone 5.
        QTest::addColumn<double>("heartRate");
        QTest::addColumn<int>("zone");
        QTest::newRow("119") << 119.0 << 0;
        QTest::newRow("120") << 120.0 << 1;
        QTest::newRow("132") << 132.0 << 2;
        QTest::newRow("144") << 144.0 << 3;
        QTest::newRow("156") << 156.0 << 4;
        QTest::newRow("168") << 168.0 << 5;
        QTest::newRow("200") << 200.0 << 5;
    }
    void zones()
    {
        QFETCH(double, heartRate);
        QFETCH(int, zone);
        QCOMPARE(Dsp::HeartRateMeasures::zone(heartRate, 60, 180), zone);
    }

    void variabilityAgainstIndependentImplementation()
    {
        const QJsonObject f = fixture().value(QStringLiteral("variability")).toObject();
        const ScalarSeries rr = series(f, QStringLiteral("numbers"), QStringLiteral("values"));
        const QVector<quint32> expectedNumbers = numbers(f.value(QStringLiteral("outNumbers")));
        const QJsonArray expectedRows = f.value(QStringLiteral("outRows")).toArray();
        Dsp::HeartRateVariability hrv;
        // Counts the rows that came out, separately from the intervals that went in, since an
        // interval may give no row. The fixture lists only the rows that exist, each with the
        // number of the interval that caused it.
        int row = 0;
        for (int i = 0; i < rr.size(); ++i) {
            const QList<double> out = hrv.add(rr.numbers.at(i), rr.values.at(i));
            if (out.isEmpty())
                continue;
            // Checked before the row is read, as a kernel that gives too many rows would otherwise
            // index past the end of the expected ones.
            QVERIFY(row < expectedNumbers.size());
            QCOMPARE(rr.numbers.at(i), expectedNumbers.at(row));
            const QVector<double> expected = doubles(expectedRows.at(row));
            for (int c = 0; c < 3; ++c)
                QVERIFY2(std::abs(out.at(c) - expected.at(c)) < 1e-6,
                    qPrintable(QStringLiteral("row %1 column %2").arg(row).arg(c)));
            ++row;
        }
        // Catches rows that are missing at the end, which the loop can't notice.
        QCOMPARE(row, expectedNumbers.size());
    }

    void variabilityWorkedNumbers()
    {
        Dsp::HeartRateVariability hrv;
        QVERIFY(hrv.add(10, 800).isEmpty());
        // The first interval has no predecessor and gives nothing. The second gives the difference
        // 810 - 800 = 10, a spread of 0, and 10 again as the root mean square of that one
        // difference.
        QCOMPARE(hrv.add(60, 810), (QList<double> {10, 0, 10}));
        const QList<double> third = hrv.add(110, 790);
        // The difference is 790 - 810 = -20. The spread is the sample deviation of 810 and 790
        // around 800, the root of (100 + 100) / 1; the first interval, 800, is not in it, or the
        // root would be of 100. The last column is the root of (10 x 10 + 20 x 20) / 2 = 250.
        QCOMPARE(third.at(0), -20.0);
        QVERIFY(std::abs(third.at(1) - std::sqrt(200.0)) < 1e-9);
        QVERIFY(std::abs(third.at(2) - std::sqrt(250.0)) < 1e-9);
        // An interval of 0: nothing for the one after it.
        QVERIFY(!hrv.add(160, 0).isEmpty());
        QVERIFY(hrv.add(210, 800).isEmpty());
    }

    void altitudeAgainstIndependentImplementation()
    {
        const QJsonObject f = fixture().value(QStringLiteral("altitude")).toObject();
        const QVector<double> p = doubles(f.value(QStringLiteral("pressures")));
        const QVector<double> a = doubles(f.value(QStringLiteral("altitudes")));
        for (int i = 0; i < p.size(); ++i)
            QVERIFY2(std::abs(Dsp::altitudeFromPressure(p.at(i)) - a.at(i)) < 1e-9,
                qPrintable(QString::number(p.at(i))));
        QCOMPARE(qRound(Dsp::altitudeFromPressure(900)), 1068);
        // 1015.7 is the pressure at which the altitude is 0. A higher pressure would come out
        // below that level, and the kernel holds it at 0 instead of giving a negative altitude.
        QCOMPARE(Dsp::altitudeFromPressure(1015.7), 0.0);
        QCOMPARE(Dsp::altitudeFromPressure(1030), 0.0);
    }

    void speedAgainstIndependentImplementation()
    {
        for (const QJsonValue& v : fixture().value(QStringLiteral("speed")).toArray()) {
            // Each fixture row holds the three arguments, the third as 0 or 1 for the flag,
            // followed by the expected speed, the value per two seconds and the value per step.
            const QVector<double> r = doubles(v);
            const Dsp::WalkingSpeed s
                = Dsp::WalkingSpeed::fromStepRate(r.at(0), r.at(1), r.at(2) != 0);
            QVERIFY(std::abs(s.speed - r.at(3)) < 1e-12);
            QVERIFY(std::abs(s.perTwoSeconds - r.at(4)) < 1e-12);
            QVERIFY(std::abs(s.perStep - r.at(5)) < 1e-12);
        }
        const Dsp::WalkingSpeed worked = Dsp::WalkingSpeed::fromStepRate(2.0, 172, false);
        QCOMPARE(qRound(worked.speed * 1e5), 174455);
        // The value per step is the speed divided by the step rate: 1.74455 / 2.0 = 0.872275.
        QCOMPARE(qRound(worked.perStep * 1e6), 872275);
        // A slightly lower step rate gives the higher speed here: 0.9145 at 1.42 against 0.99405
        // at 1.41. The formula changes between the two rates and its branches don't meet, so this
        // jump is expected and pins the side of the border on which each rate lies.
        QCOMPARE(qRound(Dsp::WalkingSpeed::fromStepRate(1.42, 185, false).speed * 1e4), 9145);
        QCOMPARE(qRound(Dsp::WalkingSpeed::fromStepRate(1.41, 185, false).speed * 1e5), 99405);
    }

    void restingEnergyAgainstIndependentImplementation()
    {
        for (const QJsonValue& v : fixture().value(QStringLiteral("restingEnergy")).toArray()) {
            // The first three columns are whole numbers and the fourth is a flag, stored like
            // everything else as doubles; the fifth is the expected energy per minute.
            const QVector<double> r = doubles(v);
            QVERIFY(std::abs(Dsp::restingEnergyKjPerMinute(
                                 int(r.at(0)), int(r.at(1)), int(r.at(2)), r.at(3) != 0)
                        - r.at(4))
                < 1e-12);
        }
        // Compared as text with six significant digits, the precision of the worked number. Over
        // the 1440 minutes of a day it comes to about 7454 kJ.
        QCOMPARE(QString::number(Dsp::restingEnergyKjPerMinute(80, 180, 30, true), 'g', 6),
            QStringLiteral("5.17654"));
    }

    void classOfTwoSecondsAgainstIndependentImplementation()
    {
        for (const QJsonValue& v : fixture().value(QStringLiteral("class2s")).toArray()) {
            // Four inputs in the order of the kernel's arguments, then the expected class.
            const QVector<double> r = doubles(v);
            QCOMPARE(
                Dsp::activityClassOfTwoSeconds(r.at(0), r.at(1), r.at(2), r.at(3)), int(r.at(4)));
        }
    }

    void classOfTwoSeconds_data()
    {
        QTest::addColumn<double>("counts");
        QTest::addColumn<double>("stepsPerSecond");
        QTest::addColumn<double>("backpack");
        QTest::addColumn<double>("relativeHr");
        QTest::addColumn<int>("activityClass");
        // The rows change one input at a time around a border. At 2.3 steps per second 220 counts
        // are running and 219 are walking, and the same 219 with a backpack value of 50 become
        // marching.
        QTest::newRow("running") << 220.0 << 2.3 << 0.0 << 0.0 << 6;
        QTest::newRow("walking below running counts") << 219.0 << 2.3 << 0.0 << 0.0 << 2;
        QTest::newRow("marching") << 219.0 << 2.3 << 50.0 << 0.0 << 3;
        // Handling needs a relative heart rate strictly between 50 and 140: 60 qualifies, while
        // both ends fall back to class 0 with the other inputs unchanged.
        QTest::newRow("handling") << 100.0 << 0.5 << 0.0 << 60.0 << 4;
        QTest::newRow("heart rate 50") << 100.0 << 0.5 << 0.0 << 50.0 << 0;
        QTest::newRow("heart rate 140") << 100.0 << 0.5 << 0.0 << 140.0 << 0;
    }
    void classOfTwoSeconds()
    {
        QFETCH(double, counts);
        QFETCH(double, stepsPerSecond);
        QFETCH(double, backpack);
        QFETCH(double, relativeHr);
        QFETCH(int, activityClass);
        QCOMPARE(Dsp::activityClassOfTwoSeconds(counts, stepsPerSecond, backpack, relativeHr),
            activityClass);
    }

    void minutesAgainstIndependentImplementation()
    {
        const QJsonObject f = fixture().value(QStringLiteral("minutes")).toObject();
        // Each period is a pair of sample numbers, first and last. The classifier takes the
        // periods when it is built, so they must be known before the first minute is closed.
        QVector<QPair<quint32, quint32>> sport;
        for (const QJsonValue& p : f.value(QStringLiteral("sport")).toArray())
            sport.append(
                {quint32(p.toArray().at(0).toDouble()), quint32(p.toArray().at(1).toDouble())});
        Dsp::MinuteClassifier classifier(f.value(QStringLiteral("ree")).toDouble(), sport);
        const QJsonArray inputs = f.value(QStringLiteral("inputs")).toArray();
        const QJsonArray outputs = f.value(QStringLiteral("outputs")).toArray();
        int minute = 0;
        for (int i = 0; i < inputs.size(); ++i) {
            const QVector<double> in = doubles(inputs.at(i));
            classifier.add(int(in.at(1)), in.at(2), in.at(3));
            // Thirty values of two seconds make a minute. The last input closes whatever is there,
            // so a recording that ends within a minute still gets an entry for the rest. Closing
            // has to start the count again, or the 30 would not be reached a second time.
            if (classifier.valuesInMinute() == 30 || i == inputs.size() - 1) {
                const auto got = classifier.close(quint32(in.at(0)));
                const QVector<double> expected = doubles(outputs.at(minute));
                // Checks that the test and the fixture close their minutes at the same sample
                // number, before the results are compared. If they drift apart, this fails first.
                QCOMPARE(in.at(0), expected.at(0));
                QCOMPARE(got.activityClass, int(expected.at(1)));
                QVERIFY(std::abs(got.activityEnergy - expected.at(2)) < 1e-9);
                QVERIFY(std::abs(got.totalEnergy - expected.at(3)) < 1e-9);
                ++minute;
            }
        }
        QCOMPARE(minute, outputs.size());
    }

    void minuteClass_data()
    {
        // A list may stop early: classes behind its end have no hits, so {30} means 30 inactive
        // values and nothing else.
        QTest::addColumn<QVector<int>>("hits"); // per class 0..8
        QTest::addColumn<double>("relativeHr");
        QTest::addColumn<int>("previous");
        QTest::addColumn<int>("activityClass");
        // 21 of 30 values, or 70 percent, make a walking minute. With 20, or about 67 percent, the
        // minute falls back to inactive.
        QTest::newRow("21 walking of 30") << QVector<int> {9, 0, 21} << 0.0 << 0 << 2;
        QTest::newRow("20 walking of 30") << QVector<int> {10, 0, 20} << 0.0 << 0 << 0;
        // Eleven handling values are well below the 21 that walking needs alone, yet with 8
        // walking values beside them the minute is handling. The next row has the same hits behind
        // a running minute and gives 0, so the outcome also depends on the minute closed before.
        QTest::newRow("handling with walking") << QVector<int> {11, 0, 8, 0, 11} << 0.0 << 0 << 4;
        QTest::newRow("handling after running") << QVector<int> {11, 0, 8, 0, 11} << 0.0 << 6 << 0;
        // Inactive: EE = 0.484 hr - 4.7964 (no counts).
        QTest::newRow("EE 2.5 stays inactive")
            << QVector<int> {30} << (2.5 + 4.7964) / 0.484 << 0 << 0;
        // The heart rate is found by solving the formula for hr, and the kernel then calculates EE
        // from it again. The added 1e-9 keeps rounding on that way from leaving EE a hair under
        // 2.6. The result is a relative heart rate of about 15.28.
        QTest::newRow("EE 2.6 is low")
            << QVector<int> {30} << (2.6 + 1e-9 + 4.7964) / 0.484 << 0 << 1;
        QTest::newRow("EE 10.6 is moderate")
            << QVector<int> {30} << (10.6 + 4.7964) / 0.484 << 0 << 5;
        QTest::newRow("EE 26.3 is intense")
            << QVector<int> {30} << (26.3 + 4.7964) / 0.484 << 0 << 8;
    }
    void minuteClass()
    {
        QFETCH(QVector<int>, hits);
        QFETCH(double, relativeHr);
        QFETCH(int, previous);
        QFETCH(int, activityClass);
        Dsp::MinuteClassifier classifier(1.2, {});
        // The class of the previous minute can't be set directly, so a full minute of that class
        // is run and closed first. A previous class of 0 means that the tested minute is the
        // classifier's first.
        if (previous != 0) {
            for (int i = 0; i < 30; ++i)
                classifier.add(previous, 300, 0);
            classifier.close(0);
        }
        // The position in the list is the class itself. Counts are 0, so in the inactive rows the
        // energy follows from the heart rate alone.
        for (int k = 0; k < hits.size(); ++k) {
            for (int i = 0; i < hits.at(k); ++i)
                classifier.add(k, 0, relativeHr);
        }
        const auto minute = classifier.close(3840);
        QCOMPARE(minute.activityClass, activityClass);
        // At a heart rate of 0 and without counts the formula would give EE = -4.7964. The
        // activity energy has to be 0 and not negative, and the total is then just the resting 1.2
        // given to the constructor.
        if (relativeHr == 0) {
            QCOMPARE(minute.activityEnergy, 0.0);
            QCOMPARE(minute.totalEnergy, 1.2);
        }
    }

    void sportPeriodsOfTheKit()
    {
        // The minutes consist of walking values alone, so the sport class can come only from the
        // period. The number given to close() decides: 5000, the end of the period, still belongs
        // to it and 5001 does not. The second minute also shows that sport doesn't carry over.
        Dsp::MinuteClassifier classifier(1.0, {{1000, 5000}});
        for (int i = 0; i < 30; ++i)
            classifier.add(2, 100, 0);
        QCOMPARE(classifier.close(5000).activityClass, int(Dsp::ClassSport));
        for (int i = 0; i < 30; ++i)
            classifier.add(2, 100, 0);
        QCOMPARE(classifier.close(5001).activityClass, int(Dsp::ClassWalking));
    }

    // The local-time calendar across the spring clock change: the day of the change has 23 hours.
    void calendarAgainstIndependentImplementation()
    {
        const QJsonObject f = fixture().value(QStringLiteral("calendar")).toObject();
        // qgetenv() gives a null array for a variable that is not set and an empty one for a
        // variable set to nothing. The difference is needed below, to remove TZ or to put its old
        // value back.
        const QByteArray oldTz = qgetenv("TZ");
        qputenv("TZ", f.value(QStringLiteral("zone")).toString().toUtf8());
        // The C library takes up a changed TZ with tzset(). Both have to come before the dates are
        // parsed, as these are local times and get their meaning from the zone in force.
        tzset();
        const QDateTime start
            = QDateTime::fromString(f.value(QStringLiteral("start")).toString(), Qt::ISODate);
        const QDateTime stop
            = QDateTime::fromString(f.value(QStringLiteral("stop")).toString(), Qt::ISODate);
        // A text with an offset or a Z would be parsed into a fixed time, and the test would no
        // longer go through the zone's clock change.
        QCOMPARE(start.timeSpec(), Qt::LocalTime);
        const ScalarSeries days = Dsp::RecordingCalendar::dayBoundaries(start, stop);
        const ScalarSeries hours = Dsp::RecordingCalendar::hourStarts(start, stop);
        // The zone is put back before the series are compared, since a failing comparison leaves
        // the function at once and the later tests would then run in the fixture's zone. The
        // boundaries are already plain sample numbers by now and no longer depend on it.
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
        ScalarSeries expectedDays, expectedHours;
        for (const QJsonValue& v : f.value(QStringLiteral("days")).toArray())
            expectedDays.append(
                quint32(v.toArray().at(0).toDouble()), v.toArray().at(1).toDouble());
        for (const QJsonValue& v : f.value(QStringLiteral("hours")).toArray())
            expectedHours.append(
                quint32(v.toArray().at(0).toDouble()), v.toArray().at(1).toDouble());
        COMPARE_SERIES(days, expectedDays, 0);
        COMPARE_SERIES(hours, expectedHours, 0);
        // 29 March has 23 hours.
        QCOMPARE(days.numbers.at(3) - days.numbers.at(2), quint32(23 * 3600 * 64));
    }

    void calendarOfOneDay_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QVector<quint32>>("boundaries");
        // Boundaries count samples from the start of the recording: the start itself, each
        // midnight in between and the stop. Ten to fifteen o'clock has no midnight and gives two,
        // 0 and 5 x 3600 x 64 = 1152000.
        QTest::newRow("10:00 to 15:00")
            << "2026-06-10T10:00:00"
            << "2026-06-10T15:00:00" << QVector<quint32> {0, 5 * 3600 * 64};
        // Only four hours long, but midnight falls after two of them, so the recording has two
        // calendar days and three boundaries.
        QTest::newRow("22:00 to 02:00")
            << "2026-06-10T22:00:00"
            << "2026-06-11T02:00:00" << QVector<quint32> {0, 2 * 3600 * 64, 4 * 3600 * 64};
    }
    void calendarOfOneDay()
    {
        QFETCH(QString, start);
        QFETCH(QString, stop);
        QFETCH(QVector<quint32>, boundaries);
        const QDateTime from = QDateTime::fromString(start, Qt::ISODate);
        const QDateTime to = QDateTime::fromString(stop, Qt::ISODate);
        const ScalarSeries days = Dsp::RecordingCalendar::dayBoundaries(from, to);
        QCOMPARE(days.numbers, boundaries);
        // The values number the boundaries from 1, in order.
        for (int i = 0; i < days.size(); ++i)
            QCOMPARE(days.values.at(i), double(i + 1));
        // For a single day the hour list covers the whole calendar day, 25 borders from hour 0 to
        // hour 24. Hours before the recording are held at sample 0, hour 10 is its true start, and
        // hour 11 comes 3600 x 64 = 230400 samples later.
        if (boundaries.size() == 2) {
            const ScalarSeries hours = Dsp::RecordingCalendar::hourStarts(from, to);
            QCOMPARE(hours.size(), 25);
            for (int h = 0; h <= 10; ++h)
                QCOMPARE(hours.values.at(h), 0.0);
            QCOMPARE(hours.values.at(11), double(3600 * 64));
        }
    }

    void validMinutesAndKitRatiosAgainstIndependentImplementation()
    {
        const QJsonObject f = fixture().value(QStringLiteral("validMinutes")).toObject();
        // The day boundaries come from the calendar fixture, so the two entries have to describe
        // the same recording.
        QVector<quint32> bounds;
        for (const QJsonValue& v : fixture()
                                       .value(QStringLiteral("calendar"))
                                       .toObject()
                                       .value(QStringLiteral("days"))
                                       .toArray())
            bounds.append(quint32(v.toArray().at(0).toDouble()));
        const QVector<double> minutes = Dsp::DailyStatistics::validMinutesPerDay(
            bounds, numbers(f.value(QStringLiteral("positiveNumbers"))));
        QCOMPARE(minutes, doubles(f.value(QStringLiteral("minutes"))));
        const auto ratios = Dsp::DailyStatistics::kitRatios(
            minutes, doubles(f.value(QStringLiteral("heartRateMinutes"))));
        const QVector<double> expected = doubles(f.value(QStringLiteral("ratios")));
        QVERIFY(std::abs(ratios.activity - expected.at(0)) < 1e-12);
        QVERIFY(std::abs(ratios.heartRate - expected.at(1)) < 1e-12);
        QVERIFY(std::abs(ratios.days - expected.at(2)) < 1e-12);
    }

    void validMinutesWorkedNumbers()
    {
        // Counts in 7 of a day's 10-minute blocks; a day shorter than a block still counts it.
        QVector<quint32> positive;
        // 38400 samples are ten minutes at 64 per second. Block b gets a single positive count at
        // 105 + b x 38400, which is enough for the block to count in full, so seven blocks make 70
        // minutes.
        for (quint32 b : {0u, 1u, 2u, 4u, 5u, 7u, 9u})
            positive.append(100 + b * 38400 + 5);
        const quint32 dayEnd = 10 * 38400;
        // There is one result for each boundary and it covers the day that ends there, so the
        // first is 0. The last day is just 100 samples long, and its one count at dayEnd + 50
        // still gives ten minutes.
        QCOMPARE(Dsp::DailyStatistics::validMinutesPerDay(
                     {0, dayEnd, dayEnd + 100}, positive + QVector<quint32> {dayEnd + 50}),
            (QVector<double> {0, 70, 10}));
        // Both entries go into the divisor, also the leading 0: 150 minutes are set against 2 x
        // 1440 = 2880, and one day out of two makes 0.5.
        const auto ratios = Dsp::DailyStatistics::kitRatios({0, 150}, {0, 0});
        QCOMPARE(ratios.days, 0.5);
        QCOMPARE(ratios.activity, 150.0 / 2880.0);
        QCOMPARE(ratios.heartRate, 0.0);
        // Without any day the divisor would be 0; the ratios must come out as 0 and not as NaN.
        const auto none = Dsp::DailyStatistics::kitRatios({}, {});
        QCOMPARE(none.activity, 0.0);
        QCOMPARE(none.days, 0.0);
    }
};

// The test class is defined in this source file, so its moc output has to be included behind the
// definition; without it the meta-object functions declared by Q_OBJECT would be missing when
// linking.
ORVANI_TEST_MAIN(TestActivityKernels)
#include "tst_activitykernels.moc"
