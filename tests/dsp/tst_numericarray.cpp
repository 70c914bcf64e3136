// The numeric kernels' array record and the processor operations that fill it: extents,
// column-major storage, the growth rule of kernel outputs, views that are never freed, and
// samples marshalled exactly, empty lists included.
#include "DSP/Kernels/NumericArray/NumericArray.h"
#include "DSP/MatlabProcessor.h"
#include "OrvaniTest.h"

#include <climits>
#include <vector>

namespace {

// The protected operations of the processor, for the test.
class Marshaller : public MatlabProcessor
{
public:
    using MatlabProcessor::argInit_3x1_real_T;
    using MatlabProcessor::argInit_3x3_real_T;
    using MatlabProcessor::createMatlabDoubleArray;
    using MatlabProcessor::emxInit_real_T;
    using MatlabProcessor::fillMatlabArrayWithSamples;
    using MatlabProcessor::fillMatlabArrayWithSamplesNew;
};

// Copies the elements out so that a whole record can be compared in one step. The length comes
// from emxNumel_real_T, not from allocatedSize, so spare capacity stays out of the comparison.
std::vector<double> elements(const emxArray_real_T* array)
{
    const int count = emxNumel_real_T(array);
    return std::vector<double>(array->data, array->data + count);
}

} // namespace

// Each case builds its own records and destroys them at its end, so no case depends on another.
// The slots ending in _data supply the rows with which Qt Test runs the slot of the same name.
class TestNumericArray : public QObject
{
    Q_OBJECT
private slots:
    void emptyRecord();
    void createWithExtents_data();
    void createWithExtents();
    void columnMajorLayout();
    void growthRule_data();
    void growthRule();
    void viewBecomesOwnedWhenItGrows();
    void destroyLeavesViewedStorage();
    void fillFromSamples();
    void emptyAndLargestValues();
};

void TestNumericArray::emptyRecord()
{
    // The init call gets the address of the pointer and sets it to a new record that has two
    // dimensions but no storage yet. canFreeData is already true while data is still null.
    emxArray_real_T* array = nullptr;
    emxInit_real_T(&array, 2);
    QVERIFY(array);
    QCOMPARE(array->numDimensions, 2);
    QCOMPARE(array->size[0], 0);
    QCOMPARE(array->size[1], 0);
    QCOMPARE(array->allocatedSize, 0);
    QVERIFY(!array->data);
    QVERIFY(array->canFreeData);
    QCOMPARE(emxNumel_real_T(array), 0);
    emxDestroyArray_real_T(array);
    // Destroying a null record must be accepted and do nothing.
    emxDestroyArray_real_T(nullptr);
}

void TestNumericArray::createWithExtents_data()
{
    QTest::addColumn<QVector<int>>("extents");
    QTest::addColumn<int>("numel");
    QTest::addColumn<int>("allocated");
    QTest::newRow("3 x 4") << QVector<int> {3, 4} << 12 << 12;
    QTest::newRow("vector of 5") << QVector<int> {5} << 5 << 5;
    // With no extents the product is the empty product, 1, so one element is allocated although
    // emxNumel_real_T reports 0.
    QTest::newRow("no dimension holds one element") << QVector<int> {} << 0 << 1;
    QTest::newRow("negative extent") << QVector<int> {-2, 3} << 0 << 0;
    // INT_MAX times 3 does not fit into an int; the record is expected to come back without
    // storage instead of with a wrapped count.
    QTest::newRow("too many elements") << QVector<int> {INT_MAX, 3} << 0 << 0;
}

void TestNumericArray::createWithExtents()
{
    QFETCH(QVector<int>, extents);
    QFETCH(int, numel);
    QFETCH(int, allocated);
    emxArray_real_T* array = emxCreateArray_real_T(extents.size(), extents.data());
    QCOMPARE(emxNumel_real_T(array), numel);
    QCOMPARE(array->allocatedSize, allocated);
    QCOMPARE(array->data != nullptr, allocated > 0);
    // Runs over the allocated elements, not the counted ones, so the single element of the row
    // without dimensions is checked too.
    for (int i = 0; i < allocated; ++i)
        QCOMPARE(array->data[i], 0.0);
    emxDestroyArray_real_T(array);
}

void TestNumericArray::columnMajorLayout()
{
    // Element (r, c) of a 3 x 2 array is data[r + 3 c]: the first column, then the second.
    int extents[] = {3, 2};
    emxArray_real_T* array = emxCreateArray_real_T(2, extents);
    // The value 10 * r + c names its own position: element (2, 1) is 21 and sits at index 2 + 1 *
    // 3 = 5, the last one.
    for (int c = 0; c < 2; ++c)
        for (int r = 0; r < 3; ++r)
            array->data[r + c * 3] = 10 * r + c;
    QCOMPARE(elements(array), (std::vector<double> {0, 10, 20, 1, 11, 21}));
    emxDestroyArray_real_T(array);
}

void TestNumericArray::growthRule_data()
{
    QTest::addColumn<int>("allocated");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("capacity");
    // The rows fit a capacity that starts at 16, or at the old capacity if that is larger, and
    // doubles until the count fits: 40 elements take 16, 32, 64, and going from 20 to 21 gives 40.
    QTest::newRow("empty to 5") << 0 << 5 << 16;
    QTest::newRow("empty to 40") << 0 << 40 << 64;
    QTest::newRow("12 to 13") << 12 << 13 << 16;
    QTest::newRow("20 to 21") << 20 << 21 << 40;
    QTest::newRow("within capacity") << 12 << 12 << 12;
}

void TestNumericArray::growthRule()
{
    QFETCH(int, allocated);
    QFETCH(int, count);
    QFETCH(int, capacity);
    int start = allocated;
    emxArray_real_T* array = emxCreateArray_real_T(1, &start);
    for (int i = 0; i < allocated; ++i)
        array->data[i] = i + 1;
    // The new extent is set before the call, so the record no longer tells how many elements it
    // had; the old count is passed as the second argument.
    array->size[0] = count;
    QVERIFY(emxEnsureCapacity_real_T(array, allocated));
    QCOMPARE(array->allocatedSize, capacity);
    // The old elements stay, the new ones are 0.
    for (int i = 0; i < count; ++i)
        QCOMPARE(array->data[i], i < allocated ? double(i + 1) : 0.0);
    // Capacity never shrinks.
    array->size[0] = 1;
    QVERIFY(emxEnsureCapacity_real_T(array, count));
    QCOMPARE(array->allocatedSize, capacity);
    emxDestroyArray_real_T(array);
}

void TestNumericArray::viewBecomesOwnedWhenItGrows()
{
    double callers[3] = {7, 8, 9};
    emxArray_real_T* view = nullptr;
    emxInit_real_T(&view, 1);
    view->data = callers;
    view->size[0] = 3;
    view->allocatedSize = 3;
    view->canFreeData = false;
    // Four elements no longer fit the three borrowed ones, so growing has to move the values to
    // storage of the record's own.
    view->size[0] = 4;
    QVERIFY(emxEnsureCapacity_real_T(view, 3));
    QVERIFY(view->canFreeData);
    QVERIFY(view->data != callers);
    QCOMPARE(elements(view), (std::vector<double> {7, 8, 9, 0}));
    // The caller's array keeps its value after the move. It lives on the stack, so it must never
    // be freed by the record.
    QCOMPARE(callers[2], 9.0);
    emxDestroyArray_real_T(view);
}

void TestNumericArray::destroyLeavesViewedStorage()
{
    std::vector<double> callers {1, 2, 3};
    emxArray_real_T* view = nullptr;
    emxInit_real_T(&view, 1);
    view->data = callers.data();
    view->size[0] = 3;
    view->allocatedSize = 3;
    view->canFreeData = false;
    // The vector still owns this storage and frees it itself; if the record freed it as well, it
    // would be released twice.
    emxDestroyArray_real_T(view);
    QCOMPARE(callers, (std::vector<double> {1, 2, 3}));
}

void TestNumericArray::fillFromSamples()
{
    Marshaller marshaller;
    emxArray_real_T* doubles = marshaller.fillMatlabArrayWithSamplesNew(QList<double> {1.5, -2, 3});
    QCOMPARE(doubles->numDimensions, 1);
    QCOMPARE(elements(doubles), (std::vector<double> {1.5, -2, 3}));
    emxDestroyArray_real_T(doubles);
    QList<double> values {4, 5};
    emxArray_real_T* pointed = marshaller.fillMatlabArrayWithSamples(&values);
    QCOMPARE(elements(pointed), (std::vector<double> {4, 5}));
    emxDestroyArray_real_T(pointed);
    QList<unsigned int> numbers {7, 8};
    emxArray_real_T* unsignedPointed = marshaller.fillMatlabArrayWithSamples(&numbers);
    QCOMPARE(elements(unsignedPointed), (std::vector<double> {7, 8}));
    emxDestroyArray_real_T(unsignedPointed);
    emxArray_real_T* zeros = marshaller.InitMatlabDoubleArray(4);
    QCOMPARE(elements(zeros), (std::vector<double> {0, 0, 0, 0}));
    emxDestroyArray_real_T(zeros);
    // Starting from ones shows that the init operations really write every element.
    double column[3] = {1, 1, 1};
    double matrix[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    marshaller.argInit_3x1_real_T(column);
    marshaller.argInit_3x3_real_T(matrix);
    for (double v : column)
        QCOMPARE(v, 0.0);
    for (double v : matrix)
        QCOMPARE(v, 0.0);
    int extents[] = {3, 4};
    emxArray_real_T* twelve = marshaller.createMatlabDoubleArray(2, extents);
    QCOMPARE(emxNumel_real_T(twelve), 12);
    emxDestroyArray_real_T(twelve);
}

void TestNumericArray::emptyAndLargestValues()
{
    Marshaller marshaller;
    emxArray_real_T* empty = marshaller.fillMatlabArrayWithSamplesNew(QList<double> {});
    QCOMPARE(empty->numDimensions, 1);
    QCOMPARE(empty->size[0], 0);
    QCOMPARE(emxNumel_real_T(empty), 0);
    emxDestroyArray_real_T(empty);
    // The cast selects the overload for doubles, since a bare nullptr would fit both pointer
    // overloads. A null list gives an empty record.
    emxArray_real_T* nothing = marshaller.fillMatlabArrayWithSamples(static_cast<QList<double>*>(nullptr));
    QCOMPARE(emxNumel_real_T(nothing), 0);
    emxDestroyArray_real_T(nothing);
    // The largest sample number becomes the same value as a double.
    emxArray_real_T* largest = marshaller.fillMatlabArrayWithSamplesNew(QList<unsigned int> {0xFFFFFFFFu, 0});
    // A double holds every 32-bit integer exactly; a detour through a signed int would turn this
    // number into -1.
    QCOMPARE(largest->data[0], 4294967295.0);
    QCOMPARE(largest->data[1], 0.0);
    emxDestroyArray_real_T(largest);
}

// The class with Q_OBJECT is declared in this source file, so the moc output has to be included
// here for its meta-object to be defined.
ORVANI_TEST_MAIN(TestNumericArray)
#include "tst_numericarray.moc"
