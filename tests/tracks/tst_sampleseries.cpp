/*
 * Fills the scalar and the vector sample series by single inserts, by whole-file assigns and by
 * ascending runs, and compares the numbers and values they then hold with hand-written tables. The
 * tests for sorting, file orders, vector columns and copies run once per row of such a table; the
 * one for bounds and removals is a single fixed sequence. Values mostly encode the position at
 * which a sample was given, so a wrong order or a wrong winner among repeated numbers shows up as
 * a wrong value. The last test checks instead that a copy of a series keeps its contents while the
 * original grows.
 */
#include "Datalayer/SampleSeries.h"
#include "Datalayer/VectorSampleSeries.h"
#include "OrvaniTest.h"

// Qt Test runs the private slots as tests and calls the slot with the same name plus _data first,
// to fill its rows. The two names must match exactly, and each QFETCH needs a column of the same
// name and type.
class TestSampleSeries : public QObject
{
    Q_OBJECT

private slots:
    void keepsNumbersSortedAndUnique_data();
    void keepsNumbersSortedAndUnique();
    void boundsAndRemoval();
    void takesFileOrders_data();
    void takesFileOrders();
    void vectorSeriesKeepsEachSamplesColumns_data();
    void vectorSeriesKeepsEachSamplesColumns();
    void vectorSeriesTakesFileOrders_data();
    void vectorSeriesTakesFileOrders();
    void appendsLeaveCopiesAsTheyWere_data();
    void appendsLeaveCopiesAsTheyWere();
};

namespace {

using Columns = QList<QList<double>>;
// A removed range [first, last]; first above last removes nothing.
using NumberRange = QPair<quint32, quint32>;

// Sample k of an edit script: number, then its columns.
struct VectorEdit
{
    quint32 number;
    // May be empty: a sample without columns still counts as a sample and keeps its number.
    QList<double> columns;
};

// Reads the series back one sample at a time and cross-checks each width against columnsAt. A
// disagreement returns an empty list, so the caller's comparison fails wherever samples are
// expected.
Columns columnsOf(const VectorSampleSeries& series)
{
    Columns all;
    for (int i = 0; i < series.size(); ++i) {
        all.append(series.valueAt(i));
        if (series.columnsAt(i) != all.last().size())
            return {};
    }
    return all;
}

} // namespace

// Lets the test table hold the edit lists in a QVariant. The macro has to stand at global scope,
// hence after the unnamed namespace, and before the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(QList<VectorEdit>)

void TestSampleSeries::keepsNumbersSortedAndUnique_data()
{
    QTest::addColumn<QVector<quint32>>("added");
    QTest::addColumn<QVector<quint32>>("numbers");
    QTest::addColumn<QVector<double>>("values");
    // The value of each added number is its position in the add order.
    QTest::newRow("in order") << QVector<quint32> {1, 2, 5} << QVector<quint32> {1, 2, 5}
                              << QVector<double> {0, 1, 2};
    // 5, 9, 3 get the values 0, 1, 2; sorted by number, 3 comes first and brings its value 2
    // along, giving 2, 0, 1.
    QTest::newRow("before the first") << QVector<quint32> {5, 9, 3} << QVector<quint32> {3, 5, 9}
                                      << QVector<double> {2, 0, 1};
    QTest::newRow("between") << QVector<quint32> {1, 9, 4} << QVector<quint32> {1, 4, 9}
                             << QVector<double> {0, 2, 1};
    // The second 1 and the second 4, at positions 2 and 3, overwrite the values 0 and 1 without
    // adding entries.
    QTest::newRow("replaced") << QVector<quint32> {1, 4, 1, 4} << QVector<quint32> {1, 4}
                              << QVector<double> {2, 3};
    // Numbers compare as unsigned: taken as signed, 0xFFFFFFFF would be -1 and sort before 0.
    QTest::newRow("extremes") << QVector<quint32> {0xFFFFFFFF, 0} << QVector<quint32> {0, 0xFFFFFFFF}
                              << QVector<double> {1, 0};
}

void TestSampleSeries::keepsNumbersSortedAndUnique()
{
    QFETCH(QVector<quint32>, added);
    QFETCH(QVector<quint32>, numbers);
    QFETCH(QVector<double>, values);
    SampleSeries<double> series;
    for (int i = 0; i < added.size(); ++i)
        series.insert(added.at(i), double(i));
    QCOMPARE(series.numbers(), numbers);
    QCOMPARE(series.values(), values);
}

void TestSampleSeries::boundsAndRemoval()
{
    SampleSeries<double> series;
    for (quint32 n : {10u, 20u, 30u, 40u})
        series.insert(n, n);
    // lowerBound gives the first index whose number is not below the argument, upperBound the
    // first whose number is above it. They differ only for a number that is present: 20 gives 1
    // and 2. Past the last number the result is the size, 4.
    QCOMPARE(series.lowerBound(20), 1);
    QCOMPARE(series.lowerBound(21), 2);
    QCOMPARE(series.upperBound(20), 2);
    QCOMPARE(series.lowerBound(41), 4);
    QCOMPARE(series.indexOf(30), 2);
    QCOMPARE(series.indexOf(31), -1);
    // Both ends are inclusive and need not be present: 15 to 30 takes out 20 and 30.
    QCOMPARE(series.removeRange(15, 30), 2);
    QCOMPARE(series.numbers(), (QVector<quint32> {10, 40}));
    // A reversed range removes nothing, even though both of its ends are in the series; the next
    // range falls wholly between 10 and 40.
    QCOMPARE(series.removeRange(40, 10), 0);
    QCOMPARE(series.removeRange(11, 39), 0);
    series.removeAt(0);
    QCOMPARE(series.firstNumber(), 40u);
}

void TestSampleSeries::takesFileOrders_data()
{
    QTest::addColumn<QVector<quint32>>("read");
    QTest::addColumn<QVector<quint32>>("numbers");
    QTest::addColumn<QVector<double>>("values");
    // The value of each read number is its position in the file.
    QTest::newRow("highest first") << QVector<quint32> {9, 5, 1} << QVector<quint32> {1, 5, 9}
                                   << QVector<double> {2, 1, 0};
    QTest::newRow("ascending") << QVector<quint32> {1, 5, 9} << QVector<quint32> {1, 5, 9}
                               << QVector<double> {0, 1, 2};
    QTest::newRow("mixed") << QVector<quint32> {5, 9, 1} << QVector<quint32> {1, 5, 9}
                           << QVector<double> {2, 0, 1};
    // 9 is read at positions 0 and 2 and keeps the value 2, so 1, 5, 9 end with 3, 1, 2.
    QTest::newRow("repeated number: last read wins")
        << QVector<quint32> {9, 5, 9, 1} << QVector<quint32> {1, 5, 9} << QVector<double> {3, 1, 2};
    QTest::newRow("empty") << QVector<quint32> {} << QVector<quint32> {} << QVector<double> {};
}

void TestSampleSeries::takesFileOrders()
{
    QFETCH(QVector<quint32>, read);
    QFETCH(QVector<quint32>, numbers);
    QFETCH(QVector<double>, values);
    QVector<double> readValues;
    for (int i = 0; i < read.size(); ++i)
        readValues.append(double(i));
    SampleSeries<double> series;
    series.assign(read, readValues);
    QCOMPARE(series.numbers(), numbers);
    QCOMPARE(series.values(), values);
}

// Samples live in one flat array: inserts, replacements of another width and removals in the
// middle must move every later sample's columns with them.
void TestSampleSeries::vectorSeriesKeepsEachSamplesColumns_data()
{
    QTest::addColumn<QList<VectorEdit>>("edits");
    QTest::addColumn<NumberRange>("removed");
    QTest::addColumn<QVector<quint32>>("numbers");
    QTest::addColumn<Columns>("columns");
    const NumberRange none {1, 0};
    QTest::newRow("in order") << QList<VectorEdit> {{1, {1, 2, 3}}, {2, {4, 5, 6}}} << none
                              << QVector<quint32> {1, 2} << Columns {{1, 2, 3}, {4, 5, 6}};
    QTest::newRow("inserted before and between")
        << QList<VectorEdit> {{5, {5, 5}}, {9, {9, 9}}, {1, {1, 1}}, {7, {7, 7}}} << none
        << QVector<quint32> {1, 5, 7, 9} << Columns {{1, 1}, {5, 5}, {7, 7}, {9, 9}};
    // Sample 1 grows from one column to three, then sample 2 shrinks from two to none. In the flat
    // array sample 3 therefore starts at 3, then at 5, then at 3 again.
    QTest::newRow("replaced by more and by fewer columns")
        << QList<VectorEdit> {{1, {1}}, {2, {2, 2}}, {3, {3, 3, 3}}, {1, {10, 11, 12}}, {2, {}}}
        << none << QVector<quint32> {1, 2, 3} << Columns {{10, 11, 12}, {}, {3, 3, 3}};
    // Samples 2 and 3 take five values with them, so sample 4 moves from offset 6 to offset 1.
    QTest::newRow("columns of different widths, a middle range removed")
        << QList<VectorEdit> {{1, {1}}, {2, {2, 2}}, {3, {3, 3, 3}}, {4, {4}}, {5, {5, 5}}}
        << NumberRange {2, 3} << QVector<quint32> {1, 4, 5} << Columns {{1}, {4}, {5, 5}};
    QTest::newRow("everything removed, then added again")
        << QList<VectorEdit> {{1, {1, 1}}, {2, {2, 2}}} << NumberRange {0, 0xFFFFFFFF}
        << QVector<quint32> {} << Columns {};
}

void TestSampleSeries::vectorSeriesKeepsEachSamplesColumns()
{
    QFETCH(QList<VectorEdit>, edits);
    QFETCH(NumberRange, removed);
    QFETCH(QVector<quint32>, numbers);
    QFETCH(Columns, columns);
    VectorSampleSeries series;
    for (const VectorEdit& edit : qAsConst(edits))
        series.insert(edit.number, edit.columns);
    // The count of removed samples is edits minus numbers left, such as 5 - 3 = 2. That holds only
    // while a row with a removal repeats no number; the row with replacements removes nothing and
    // skips this check.
    if (removed.first <= removed.second)
        QCOMPARE(series.removeRange(removed.first, removed.second), edits.size() - numbers.size());
    QCOMPARE(series.numbers(), numbers);
    QCOMPARE(columnsOf(series), columns);
    QCOMPARE(series.values().toList(), columns);
    // The series stays usable: an append lands after whatever is left.
    series.insert(100, QList<double> {8, 9});
    QCOMPARE(series.valueAt(series.size() - 1), (QList<double> {8, 9}));
    // With nothing left from the row, the appended sample is the only one and there is no earlier
    // sample to remove. Otherwise dropping the first one must shift all the others, the new one
    // included.
    if (!numbers.isEmpty()) {
        series.removeAt(0);
        QCOMPARE(columnsOf(series), columns.mid(1) + Columns({{8, 9}}));
    }
}

void TestSampleSeries::vectorSeriesTakesFileOrders_data()
{
    QTest::addColumn<QVector<quint32>>("read");
    QTest::addColumn<QVector<quint32>>("numbers");
    QTest::addColumn<Columns>("columns");
    // Sample i of the file has i + 1 columns, each of value i.
    QTest::newRow("highest first") << QVector<quint32> {9, 5, 1} << QVector<quint32> {1, 5, 9}
                                   << Columns {{2, 2, 2}, {1, 1}, {0}};
    QTest::newRow("ascending") << QVector<quint32> {1, 5, 9} << QVector<quint32> {1, 5, 9}
                               << Columns {{0}, {1, 1}, {2, 2, 2}};
    QTest::newRow("mixed") << QVector<quint32> {5, 9, 1} << QVector<quint32> {1, 5, 9}
                           << Columns {{2, 2, 2}, {0}, {1, 1}};
    // The first 9, one column wide, is dropped; the later one, three columns wide, stays. Its
    // values must be found behind those of samples that are skipped or reordered.
    QTest::newRow("repeated number: last read wins") << QVector<quint32> {
        9, 5, 9, 1} << QVector<quint32> {1, 5, 9} << Columns {{3, 3, 3, 3}, {1, 1}, {2, 2, 2}};
    QTest::newRow("empty") << QVector<quint32> {} << QVector<quint32> {} << Columns {};
}

void TestSampleSeries::vectorSeriesTakesFileOrders()
{
    QFETCH(QVector<quint32>, read);
    QFETCH(QVector<quint32>, numbers);
    QFETCH(Columns, columns);
    // A file's samples arrive as widths plus one flat run of values: three samples give counts 1,
    // 2, 3 and values 0, 1, 1, 2, 2, 2. The counts must add up to the length of the values.
    QVector<quint32> counts;
    QVector<double> flat;
    for (int i = 0; i < read.size(); ++i) {
        counts.append(quint32(i + 1));
        for (int c = 0; c <= i; ++c)
            flat.append(double(i));
    }
    VectorSampleSeries series;
    series.assign(read, counts, flat);
    QCOMPARE(series.numbers(), numbers);
    QCOMPARE(columnsOf(series), columns);
}

void TestSampleSeries::appendsLeaveCopiesAsTheyWere_data()
{
    QTest::addColumn<int>("columns"); // 1: a scalar series
    QTest::addColumn<bool>("runs");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("copyAfter"); // samples added when a reader copies the series; -1: never
    for (int columns : {1, 3}) {
        for (bool runs : {false, true}) {
            // No room reserved, room that runs out on the way, room for everything.
            for (int room : {0, 5, 16}) {
                // Multiples of the run length 3, since the copy is taken only between runs. With
                // 4, say, a row with runs would never copy and would compare two empty results.
                for (int copyAfter : {-1, 3, 6}) {
                    QTest::addRow("%d column(s), %s, room for %d, copied after %d", columns,
                        runs ? "runs" : "single appends", room, copyAfter)
                        << columns << runs << room << copyAfter;
                }
            }
        }
    }
}

// Appends write into the room of the series' arrays: an array that a reader holds a copy of
// (a range handed out, a save's image) must be left as the reader saw it, the series going on
// in an array of its own, whether the room runs out on the way or not.
void TestSampleSeries::appendsLeaveCopiesAsTheyWere()
{
    QFETCH(int, columns);
    QFETCH(bool, runs);
    QFETCH(int, room);
    QFETCH(int, copyAfter);
    constexpr int kSamples = 12;
    constexpr int kRun = 3;
    // Multiples of 0.25 are exact in a double, so the values can be compared for equality.
    const auto column = [](quint32 number, int c) { return number + 0.25 * c; };
    SampleSeries<double> scalars;
    VectorSampleSeries vectors;
    if (columns == 1)
        scalars.reserve(room);
    else
        vectors.reserve(room, columns);
    // What the series holds as numbers and columns, one list per sample.
    const auto contents = [](const auto& series) {
        QPair<QVector<quint32>, Columns> seen;
        seen.first = series.numbers();
        for (int i = 0; i < series.size(); ++i) {
            // valueAt gives a list for one series and a plain number for the other; the branch has
            // to be chosen at compile time for both to build.
            if constexpr (std::is_same<std::decay_t<decltype(series)>, VectorSampleSeries>::value)
                seen.second.append(series.valueAt(i));
            else
                seen.second.append(QList<double> {series.valueAt(i)});
        }
        return seen;
    };
    SampleSeries<double> scalarCopy;
    VectorSampleSeries vectorCopy;
    QPair<QVector<quint32>, Columns> copied;
    QPair<QVector<quint32>, Columns> expected;
    // The inner loop advances n; 12 is a multiple of the run length, so runs end exactly there.
    for (quint32 n = 0; n < kSamples;) {
        // Taken before sample n is added, so the copy holds exactly copyAfter samples. What it
        // shows now is kept to compare with what it shows after the remaining appends.
        if (int(n) == copyAfter) {
            scalarCopy = scalars;
            vectorCopy = vectors;
            copied = columns == 1 ? contents(scalarCopy) : contents(vectorCopy);
        }
        // Numbers with gaps, so that a number is never its index.
        const int count = runs ? kRun : 1;
        QVector<quint32> numbers;
        QVector<double> values;
        for (int i = 0; i < count; ++i, ++n) {
            numbers.append(10 * n + 1);
            QList<double> sample;
            for (int c = 0; c < columns; ++c)
                sample.append(column(10 * n + 1, c));
            values.append(sample.toVector());
            expected.first.append(numbers.constLast());
            expected.second.append(sample);
        }
        // Runs go through appendAscending, single samples through insert with a number above the
        // last, so both ways of appending are tried against a shared array. For vectors the values
        // are flat, 3 samples of 3 columns making 9.
        if (columns == 1 && runs)
            scalars.appendAscending(numbers.constData(), values.constData(), count);
        else if (columns == 1)
            scalars.insert(numbers.constFirst(), values.constFirst());
        else if (runs)
            vectors.appendAscending(numbers.constData(), values.constData(), count, columns);
        else
            vectors.insert(numbers.constFirst(), values.constData(), columns);
    }
    QCOMPARE(columns == 1 ? contents(scalars) : contents(vectors), expected);
    if (copyAfter >= 0)
        QCOMPARE(columns == 1 ? contents(scalarCopy) : contents(vectorCopy), copied);
}

ORVANI_TEST_MAIN(TestSampleSeries)
#include "tst_sampleseries.moc"
