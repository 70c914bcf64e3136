/*
 * Checks StandardModel, through NameListModel, as a flat list of record pointers whose rows follow
 * the records' change signals and whose removals can erase their files. Each test saves real
 * records into a temporary folder, puts them into a model and compares the rows, the signals
 * counted by spies and the files left on disk. The fixture owns the records and the model only
 * points at them, so teardown runs from the observer of the model down to the records. One test
 * swaps in a list owned by the caller, and the last checks the sort operator directly.
 */
#include "../data/TestRecord.h"
#include "DeviceTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <algorithm>

using DeviceTest::NameListModel;

namespace {

// A saved record with a display name, in the test's folder.
TestRecord* savedRecord(const QString& folder, quint64 id, const QString& name)
{
    // The caller owns the returned record; saving it here gives the tests a file whose survival or
    // removal they can check.
    auto* record = new TestRecord(folder, id);
    record->Name = name;
    record->saveToDiskImmediate();
    return record;
}

QStringList names(const StandardModel& model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.data(model.index(row, 0), NameListModel::NameRole).toString();
    return list;
}

} // namespace

class TestStandardModel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void newRecordsComeFirst();
    void changeSignalsRefreshTheRow();
    void removingErasesFiles();
    void clearKeepsFiles();
    void adoptedListStaysTheGivers();
    void indexOfValue_data();
    void indexOfValue();
    void ordering();

private:
    std::unique_ptr<QTemporaryDir> folder;
    // Owns each record made by add(), listed or not. Tests go on using records after removing them
    // from the model, so these pointers have to stay valid until cleanup().
    QList<TestRecord*> records;
    std::unique_ptr<NameListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    TestRecord* add(const QString& name)
    {
        // Ids count up from 1 and the list shrinks only in cleanup(), so no two records of one
        // test share an id in the folder.
        TestRecord* record = savedRecord(folder->path(), quint64(records.size() + 1), name);
        records.append(record);
        return record;
    }
};

// Qt Test calls this before each test function and each data row, so no rows, records or files
// carry over. Assigning a new folder destroys the previous one along with its contents.
void TestStandardModel::init()
{
    folder = std::make_unique<QTemporaryDir>();
    model = std::make_unique<NameListModel>();
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestStandardModel::cleanup()
{
    // The tester watches the model and the model points at the records, so each goes before what
    // it refers to.
    tester.reset();
    model.reset();
    qDeleteAll(records);
    records.clear();
}

void TestStandardModel::newRecordsComeFirst()
{
    QSignalSpy count(model.get(), &StandardModel::modelCountChanged);
    model->prependItem(add(QStringLiteral("first")));
    // Exactly one count signal is expected per insertion; the total of 2 below would also expose a
    // doubled one.
    QCOMPARE(count.count(), 1);
    model->prependItem(add(QStringLiteral("second")));
    QCOMPARE(count.count(), 2);
    QCOMPARE(model->property("Count").toInt(), 2);
    QCOMPARE(names(*model), QStringList({"second", "first"}));
    QCOMPARE(model->columnCount(), 1);
    // A valid index used as parent has no children, which is what keeps the model a list and not a
    // tree.
    QCOMPARE(model->rowCount(model->index(0, 0)), 0);
}

void TestStandardModel::changeSignalsRefreshTheRow()
{
    TestRecord* listed = add(QStringLiteral("listed"));
    TestRecord* other = add(QStringLiteral("other"));
    model->prependItem(listed);
    model->prependItem(other);
    // With a doubled connection, the two emissions below would give more than the two row changes
    // expected.
    model->registerItem(listed); // a second registration adds no second call
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    emit listed->volatileChanged(listed);
    emit listed->persistentChanged(listed);
    QCOMPARE(changed.count(), 2);
    // "listed" went in first and "other" was put before it, so its row is 1. Both corners of the
    // range are the same index: one row is refreshed, not the whole list.
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.at(0).at(1).toModelIndex(), changed.at(0).at(0).toModelIndex());

    // A record taken out stays connected but refreshes no row; re-sorting still happens.
    model->setEraseFileOnRemove(false);
    // Only the row goes: the record object stays alive and can still emit below.
    model->removeItem(listed);
    changed.clear();
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    emit listed->volatileChanged(listed);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reset.count(), 0);
    model->setReorder();
    emit listed->volatileChanged(listed);
    QCOMPARE(changed.count(), 0);
    // The emission before setReorder() caused no reset; the same emission after it brings the
    // total to one.
    QCOMPARE(reset.count(), 1);
}

void TestStandardModel::removingErasesFiles()
{
    TestRecord* first = add(QStringLiteral("a"));
    TestRecord* second = add(QStringLiteral("b"));
    TestRecord* unlisted = add(QStringLiteral("c"));
    model->prependItem(first);
    model->prependItem(second);

    // The file of the row goes before the row does.
    bool fileGoneWhenRemoved = false;
    connect(model.get(), &QAbstractItemModel::rowsRemoved, this,
        [&] { fileGoneWhenRemoved = !QFile::exists(second->recordFilePath()); });
    // "b" was prepended last, so it sits in row 0. The slot runs during this call and records
    // whether the file was already gone.
    QVERIFY(model->removeRow(0));
    QVERIFY(fileGoneWhenRemoved);
    QCOMPARE(names(*model), QStringList {"a"});

    // One row is left, so 1 is just past the end and -1 just before the start; both are refused
    // and the remaining file stays.
    QVERIFY(!model->removeRow(1));
    QVERIFY(!model->removeRow(-1));
    QVERIFY(QFile::exists(first->recordFilePath()));

    // Erasing on removal does not depend on the record being listed.
    QSignalSpy count(model.get(), &StandardModel::modelCountChanged);
    model->removeItem(unlisted);
    QVERIFY(!QFile::exists(unlisted->recordFilePath()));
    // The count signal comes even though no row was removed and the row count is still 1.
    QCOMPARE(count.count(), 1);
    QCOMPARE(model->rowCount(), 1);

    model->setEraseFileOnRemove(false);
    QVERIFY(model->removeRow(0));
    QVERIFY(QFile::exists(first->recordFilePath()));
}

void TestStandardModel::clearKeepsFiles()
{
    TestRecord* record = add(QStringLiteral("kept"));
    model->prependItem(record);
    QSignalSpy count(model.get(), &StandardModel::modelCountChanged);
    model->clear();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(count.count(), 1);
    QVERIFY(QFile::exists(record->recordFilePath()));

    // Saving on request follows its switch.
    record->Name = QStringLiteral("renamed");
    // Only the difference from this baseline counts, so earlier saves of the record do not matter.
    const int saves = record->saves;
    model->updateOnDisk(record);
    QCOMPARE(record->saves, saves + 1);
    model->setUpdateFileOnChange(false);
    model->updateOnDisk(record);
    QCOMPARE(record->saves, saves + 1);
}

void TestStandardModel::adoptedListStaysTheGivers()
{
    QList<Storable*> owned {add(QStringLiteral("x")), add(QStringLiteral("y"))};
    NameListModel borrowing(false);
    QAbstractItemModelTester check(&borrowing);
    QSignalSpy count(&borrowing, &StandardModel::modelCountChanged);
    // The model works on this very list through its address; the list is declared before the model
    // and so outlives it.
    borrowing.setDataList(&owned);
    QCOMPARE(count.count(), 1);
    QCOMPARE(borrowing.getDataList(), &owned);
    QCOMPARE(names(borrowing), QStringList({"x", "y"}));

    // The giver's list and the model are one list.
    borrowing.prependItem(add(QStringLiteral("z")));
    QCOMPARE(owned.size(), 3);
    QSignalSpy changed(&borrowing, &QAbstractItemModel::dataChanged);
    emit records.at(1)->volatileChanged(records.at(1));
    QCOMPARE(changed.count(), 1);
    // The list is now z, x, y, while records holds x, y, z. records.at(1) is therefore "y" in row
    // 2, and it was connected by setDataList() alone, never by prependItem().
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
}

void TestStandardModel::indexOfValue_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("row");

    QTest::newRow("held twice") << "same"
                                << "Name" << 3;
    QTest::newRow("held once") << "other"
                               << "Name" << 2;
    QTest::newRow("held by none") << "none"
                                  << "Name" << -1;
    QTest::newRow("case matters") << "SAME"
                                  << "Name" << -1;
    // An unknown role searches role 0, which no row answers: only "" matches, last row wins.
    QTest::newRow("unknown role") << "same"
                                  << "Label" << -1;
    QTest::newRow("unknown role, empty") << ""
                                         << "Label" << 4;
}

void TestStandardModel::indexOfValue()
{
    // Each name goes to the front, so the rows read first, same, other, same, last. "same" is in
    // rows 1 and 3 and the expected answer is 3: the last match wins.
    for (const char* name : {"last", "same", "other", "same", "first"})
        model->prependItem(add(QString::fromLatin1(name)));
    QFETCH(QString, value);
    QFETCH(QString, role);
    QTEST(model->getIndexOfValue(value, role), "row");
}

void TestStandardModel::ordering()
{
    for (const char* name : {"B", "a", "C"})
        model->prependItem(add(QString::fromLatin1(name)));
    // Insertion left C, a, B. The code units are a = 97, C = 67 and B = 66, which gives a, C, B.
    model->reorder();
    // Descending by code unit: lower case sorts above upper case.
    QCOMPARE(names(*model), QStringList({"a", "C", "B"}));

    // Null entries go last instead of breaking the sort.
    QList<const Storable*> mixed {nullptr, records.at(0), nullptr, records.at(2), records.at(1)};
    // std::sort needs a strict weak ordering, so two nulls must compare as equivalent. Having two
    // of them here exercises that case as well as null against a record.
    std::sort(mixed.begin(), mixed.end(), orderStorableOperator);
    QCOMPARE(mixed,
        (QList<const Storable*> {records.at(1), records.at(2), records.at(0), nullptr, nullptr}));
}

ORVANI_TEST_MAIN(TestStandardModel)
#include "tst_standardmodel.moc"
