/*
 * Checks the measurement list model and its filtering proxy through the roles, signals and
 * properties that a view reads. A test builds its measurements, hands plain pointers to a
 * MeasurementsModel, changes the measurements and then compares what the model or a proxy on top
 * of it shows. Locals are declared in the order measurements, model, proxies, testers, because C++
 * destroys them in reverse and the lists must go before what they list. One session and one track
 * thread serve the whole run; the session is cleared before a test and the thread drained after
 * it.
 */
#include "Datalayer/FilteredMeasurementsModel.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "MeasurementTestSupport.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>
#include <vector>

using namespace MeasurementTest;

namespace {

// Base moment for the start times; the tests place other measurements by an offset from it, so the
// expected order can be read from the offsets.
const QDateTime kTen(QDate(2021, 5, 4), QTime(10, 0));

// The measurements of a test, deleted after the models that list them.
class Measurements
{
public:
    // Returns a borrowed pointer that stays valid while more measurements are made: when the
    // vector grows it moves the unique_ptrs, not the measurements they own. An empty label is not
    // set at all, which leaves the measurement with its default one; runningEditionRoles() expects
    // that to read "-".
    Measurement* make(quint64 id, const QDateTime& start, const QString& label = QString())
    {
        m_items.push_back(std::make_unique<Measurement>(nullptr, id));
        Measurement* measurement = m_items.back().get();
        measurement->setStartTime(start);
        if (!label.isEmpty())
            measurement->setLabel(label);
        return measurement;
    }

private:
    std::vector<std::unique_ptr<Measurement>> m_items;
};

// Brings the measurement to the status through the kit state of a kit copy (general-recording
// kits: 2 stopped, 3 uploaded).
void raiseStatus(Measurement* measurement, int kitState)
{
    // The serial is derived from the measurement id, so two measurements never share a kit: id
    // 0x11 gets kit 0x111 and id 0x12 gets 0x112. The kit lives only for this call. The new status
    // shows after a later status update, made directly in rowValues() and through the model in
    // statusFilters().
    VantuKit kit(measurement->getMeasurementID() + 0x100);
    kit.setKitAttribute(VantuKit::ATTR_KIT_STATE, kitState);
    measurement->copyKitToMeasurement(&kit);
}

// Reads one role of every row in the order the model shows them, so a single comparison checks
// both which rows are present and how they are sorted. Values are turned into strings, and an
// invalid one becomes an empty string.
QStringList column(const QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

} // namespace

class TestMeasurementsModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void newestFirst();
    void rowValues();
    void duration_data();
    void duration();
    void runningEditionRoles();
    void statusFilters();
    void dateAndNameFilters();
    void namesAndLookups();

private:
    // Declared before the thread, so the session outlives it even when cleanupTestCase() has not
    // released the thread first.
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

// Runs once before the first test. The session is set up first, then the thread, and the registry
// is asked for when both exist.
void TestMeasurementsModel::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
}

void TestMeasurementsModel::init()
{
    session->clear();
}

// Qt Test calls this after each test function and each data row, when the locals of the test are
// already destroyed. Work they left for the track thread is therefore drained before the next
// init() clears the session.
void TestMeasurementsModel::cleanup()
{
    trackThread->drain();
}

void TestMeasurementsModel::cleanupTestCase()
{
    // The thread ends here, while the session still exists.
    trackThread.reset();
}

void TestMeasurementsModel::newestFirst()
{
    Measurements measurements;
    MeasurementsModel model(nullptr);
    // The tester listens to the model's signals and fails the test when rows are inserted, moved
    // or removed inconsistently. It is declared after the model so that it is destroyed first.
    QAbstractItemModelTester tester(&model);
    QSignalSpy count(&model, &MeasurementsModel::modelCountChanged);

    model.addMeasurement(measurements.make(0xa, kTen, "ten"));
    model.addMeasurement(measurements.make(0xb, kTen.addSecs(3600), "eleven"));
    // One signal for each added measurement, not one per batch.
    QCOMPARE(count.count(), 2);
    QCOMPARE(model.property("Count").toInt(), 2);
    // The extra parentheses are needed because the preprocessor does not treat braces as grouping:
    // the comma in the list would otherwise split the macro argument.
    QCOMPARE(column(model, MeasurementsModel::LabelRole), (QStringList {"eleven", "ten"}));

    // Added later with an older start: on top until a row changes.
    Measurement* early = measurements.make(0xc, kTen.addSecs(-3600), "nine");
    model.addMeasurement(early);
    QCOMPARE(column(model, MeasurementsModel::LabelRole), (QStringList {"nine", "eleven", "ten"}));
    // A label change does not touch the sort key, yet it makes the model sort again: the row that
    // starts at 9:00 drops from the top to below 10:00.
    early->setLabel(QStringLiteral("early"));
    QCOMPARE(column(model, MeasurementsModel::LabelRole), (QStringList {"eleven", "ten", "early"}));

    // A new start time moves the row at once.
    early->setStartTime(kTen.addDays(1));
    QCOMPARE(column(model, MeasurementsModel::LabelRole), (QStringList {"early", "eleven", "ten"}));
}

// Fills one measurement and reads it back role by role. The setters run before addMeasurement(),
// so this covers the values of a row as it is added, not updates to it.
void TestMeasurementsModel::rowValues()
{
    Measurements measurements;
    MeasurementsModel model(nullptr);
    QAbstractItemModelTester tester(&model);
    Measurement* measurement = measurements.make(0x1f, kTen, "run");
    measurement->setStopTime(kTen.addSecs(90));
    measurement->setUserName(QStringLiteral("ana"));
    measurement->setAppName(QStringLiteral("Orvani"));
    measurement->setSetupName(QStringLiteral("two feet"));
    measurement->addBtIdentificationToMeasurement(QStringLiteral("left"));
    measurement->addBtIdentificationToMeasurement(QStringLiteral("right"));
    measurement->setMeasurementType(OrvaniHelper::VANTU);
    measurement->addDeviceToMeasurement(kSerial);
    measurement->addDeviceToMeasurement(kOtherSerial);
    measurement->AddTrackFromID(kSerial, Track::MPU9250_ACC_X_RAW, 0);
    // This is also where the single kit counted by NumberKitsRole comes from; the two devices
    // added above count separately.
    raiseStatus(measurement, VantuKit::STATE_RUNNING);
    // The copied kit state takes effect in this call, which returns true because the status rises
    // to active.
    QVERIFY(measurement->updateMeasurementStatus());
    model.addMeasurement(measurement);

    const QModelIndex row = model.index(0, 0);
    // The id is shown as lower-case hexadecimal without a prefix, the form that
    // deleteMeasurement() compares with.
    QCOMPARE(model.data(row, MeasurementsModel::MeasurementIDRole).toString(), QStringLiteral("1f"));
    QCOMPARE(model.data(row, MeasurementsModel::UserNameRole).toString(), QStringLiteral("ana"));
    QCOMPARE(model.data(row, MeasurementsModel::LabelRole).toString(), QStringLiteral("run"));
    QCOMPARE(model.data(row, MeasurementsModel::AppNameRole).toString(), QStringLiteral("Orvani"));
    QCOMPARE(model.data(row, MeasurementsModel::SetupNameRole).toString(), QStringLiteral("two feet"));
    QCOMPARE(model.data(row, MeasurementsModel::StartTimeRole).toDateTime(), kTen);
    QCOMPARE(model.data(row, MeasurementsModel::StopTimeRole).toDateTime(), kTen.addSecs(90));
    // The identifications are joined with a semicolon in the order they were added.
    QCOMPARE(model.data(row, MeasurementsModel::BtIdentificationsRole).toString(),
        QStringLiteral("left;right"));
    QCOMPARE(model.data(row, MeasurementsModel::MeasurementTypeRole).toInt(), 0);
    QCOMPARE(model.data(row, MeasurementsModel::NumberKitsRole).toInt(), 1);
    QCOMPARE(model.data(row, MeasurementsModel::NumberDevsRole).toInt(), 2);
    QCOMPARE(model.data(row, MeasurementsModel::MeasurementDurationRole).toDouble(), 90.0);
    // Track ids are listed as decimal strings, one for the single track added above.
    QCOMPARE(model.data(row, MeasurementsModel::TrackIDsRole).toStringList(),
        QStringList {QString::number(Track::MPU9250_ACC_X_RAW)});
    QCOMPARE(model.data(row, MeasurementsModel::MeasurementStatusRole).toInt(),
        int(Measurement::MEASUREMENT_ACTIVE));
    // A role of the running edition gives an invalid value under this edition, not an empty one.
    QVERIFY(!model.data(row, MeasurementsModel::RILKO_RunDescriptionRole).isValid());
    // There is one row only, so index(1, 0) is an invalid index, and reading it must give no
    // value.
    QVERIFY(!model.data(model.index(1, 0), MeasurementsModel::LabelRole).isValid());

    const QHash<int, QByteArray> names = model.roleNames();
    // Equal to the number of roles read with a value above.
    QCOMPARE(names.size(), 14);
    QCOMPARE(names.value(MeasurementsModel::LabelRole), QByteArray("LabelText"));
    QCOMPARE(names.value(MeasurementsModel::MeasurementStatusRole), QByteArray("MeasurementStatus"));
}

// The duration is the stop time minus the start time, rounded to whole seconds: 1499 ms gives 1
// and 1500 ms gives 2. A stop at or before the start gives an int 0, while a positive duration is
// a double. The 30 days come to 2592000000 ms, more than a 32-bit int can hold, so the product
// starts from a qint64.
void TestMeasurementsModel::duration_data()
{
    QTest::addColumn<qint64>("milliseconds");
    QTest::addColumn<QVariant>("duration");
    QTest::newRow("stop before start") << qint64(-5000) << QVariant(0);
    QTest::newRow("stop at start") << qint64(0) << QVariant(0);
    QTest::newRow("1499 ms") << qint64(1499) << QVariant(1.0);
    QTest::newRow("1500 ms") << qint64(1500) << QVariant(2.0);
    QTest::newRow("30 days") << qint64(30) * 24 * 3600 * 1000 << QVariant(30.0 * 24 * 3600);
}

void TestMeasurementsModel::duration()
{
    QFETCH(qint64, milliseconds);
    QFETCH(QVariant, duration);
    Measurements measurements;
    MeasurementsModel model(nullptr);
    Measurement* measurement = measurements.make(0x2, kTen);
    measurement->setStopTime(kTen.addMSecs(milliseconds));
    model.addMeasurement(measurement);
    const QVariant value = model.data(model.index(0, 0), MeasurementsModel::MeasurementDurationRole);
    // QVariant treats an int 0 and a double 0.0 as equal, so the type needs a check of its own.
    QCOMPARE(value.type(), duration.type());
    QCOMPARE(value, duration);
}

void TestMeasurementsModel::runningEditionRoles()
{
    // Set before the model is made and before its role names are read, since both the names and
    // the run roles depend on the edition.
    Session::setEdition(OrvaniHelper::RILKO);
    Measurements measurements;
    MeasurementsModel model(nullptr);
    QAbstractItemModelTester tester(&model);
    Measurement* bare = measurements.make(0x3, kTen);
    Measurement* run = measurements.make(0x4, kTen.addSecs(60));
    // The run values are plain attributes under numbered keys: "0" holds the run number, "1" the
    // description and "2" the run's start time.
    run->setAttribute(QStringLiteral("0"), 7);
    run->setAttribute(QStringLiteral("1"), QStringLiteral("hill"));
    // Five seconds later than the measurement's own start, so a role that returned the
    // measurement's start time by mistake would not match.
    run->setAttribute(QStringLiteral("2"), kTen.addSecs(65));
    model.addMeasurement(bare);
    model.addMeasurement(run);

    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.value(MeasurementsModel::RILKO_RunNumberRole), QByteArray("RunNumber"));
    QCOMPARE(names.value(MeasurementsModel::RILKO_RunStopTime), QByteArray("RunStopTime"));
    QVERIFY(!names.values().contains("MeasurementStatus"));

    // The run starts 60 seconds after the bare measurement and so comes first.
    const QModelIndex runRow = model.index(0, 0);
    const QModelIndex bareRow = model.index(1, 0);
    QCOMPARE(model.data(runRow, MeasurementsModel::RILKO_RunNumberRole).toInt(), 7);
    QCOMPARE(model.data(runRow, MeasurementsModel::RILKO_RunDescriptionRole).toString(),
        QStringLiteral("hill"));
    QCOMPARE(model.data(runRow, MeasurementsModel::RILKO_RunStartTime).toDateTime(),
        kTen.addSecs(65));
    // Without attributes the number and the description still have their types, as int 0 and an
    // empty string, while the two run times stay invalid.
    const QVariant number = model.data(bareRow, MeasurementsModel::RILKO_RunNumberRole);
    QCOMPARE(number.type(), QVariant::Int);
    QCOMPARE(number.toInt(), 0);
    const QVariant description = model.data(bareRow, MeasurementsModel::RILKO_RunDescriptionRole);
    QCOMPARE(description.type(), QVariant::String);
    QVERIFY(description.toString().isEmpty());
    QVERIFY(!model.data(bareRow, MeasurementsModel::RILKO_RunStartTime).isValid());
    QVERIFY(!model.data(bareRow, MeasurementsModel::RILKO_RunStopTime).isValid());
    QCOMPARE(model.data(bareRow, MeasurementsModel::LabelRole).toString(), QStringLiteral("-"));
}

void TestMeasurementsModel::statusFilters()
{
    Measurements measurements;
    MeasurementsModel model(nullptr);
    // Four proxies share one source model, so a status change has to take a row out of one list
    // and put it into another at the same time.
    FilteredMeasurementsModel any(&model, FilteredMeasurementsModel::FILTER_ANYSTATE, nullptr);
    FilteredMeasurementsModel pending(&model, FilteredMeasurementsModel::FILTER_PENDING, nullptr);
    FilteredMeasurementsModel active(&model, FilteredMeasurementsModel::FILTER_ACTIVE, nullptr);
    FilteredMeasurementsModel finished(&model, FilteredMeasurementsModel::FILTER_FINISHED, nullptr);
    QAbstractItemModelTester modelTester(&model);
    QAbstractItemModelTester anyTester(&any);
    QAbstractItemModelTester pendingTester(&pending);
    QAbstractItemModelTester activeTester(&active);
    QAbstractItemModelTester finishedTester(&finished);

    Measurement* waiting = measurements.make(0x10, kTen, "waiting");
    Measurement* done = measurements.make(0x11, kTen.addSecs(60), "done");
    Measurement* running = measurements.make(0x12, kTen.addSecs(120), "running");
    model.addMeasurement(waiting);
    model.addMeasurement(done);
    model.addMeasurement(running);
    // The states are raised after the rows were added, so the proxies first sort them by the old
    // status.
    raiseStatus(done, VantuKit::STATE_UPLOADED);
    raiseStatus(running, VantuKit::STATE_RUNNING);

    // The status rises only when the screens ask; each rise announces a count change.
    QSignalSpy pendingCount(&pending, &FilteredMeasurementsModel::modelCountChanged);
    // All three still count as pending, although two kits have already moved on.
    QCOMPARE(pending.property("Count").toInt(), 3);
    model.updateMeasurementsStatus();
    // Two measurements rise, "done" and "running", which makes two signals. The second call below
    // finds nothing new and must stay silent.
    QCOMPARE(pendingCount.count(), 2);
    model.updateMeasurementsStatus();
    QCOMPARE(pendingCount.count(), 2);

    QCOMPARE(any.property("Count").toInt(), 3);
    QCOMPARE(column(pending, MeasurementsModel::LabelRole), QStringList {"waiting"});
    QCOMPARE(column(active, MeasurementsModel::LabelRole), QStringList {"running"});
    QCOMPARE(column(finished, MeasurementsModel::LabelRole), QStringList {"done"});
    // The proxies keep the source's order.
    QCOMPARE(column(any, MeasurementsModel::LabelRole),
        (QStringList {"running", "done", "waiting"}));
}

void TestMeasurementsModel::dateAndNameFilters()
{
    Measurements measurements;
    MeasurementsModel model(nullptr);
    FilteredMeasurementsModel any(&model, FilteredMeasurementsModel::FILTER_ANYSTATE, nullptr);
    QAbstractItemModelTester tester(&any);
    const QDateTime midnight(QDate(2021, 5, 4), QTime(0, 0));
    // The three start at midnight, one millisecond later and one minute earlier, to probe the edge
    // of the date filter. The last one is added with the oldest start and, as no row changes
    // afterwards, it stays on top of the list.
    model.addMeasurement(measurements.make(0x20, midnight, "Team A"));
    model.addMeasurement(measurements.make(0x21, midnight.addMSecs(1), "team a"));
    model.addMeasurement(measurements.make(0x22, midnight.addSecs(-60), "Team A"));
    QSignalSpy count(&any, &FilteredMeasurementsModel::modelCountChanged);

    // Strictly after the moment.
    any.showFromDate(midnight);
    QCOMPARE(column(any, MeasurementsModel::MeasurementIDRole), QStringList {"21"});
    // Two rows disappear, but one change of the filter gives one signal.
    QCOMPARE(count.count(), 1);
    // An invalid date switches the date condition off.
    any.showFromDate(QDateTime());
    QCOMPARE(any.rowCount(), 3);

    // The label matches exactly, letter case included; both conditions combine.
    any.showFromMeasurementName(QStringLiteral("Team A"));
    // Id 22 comes before 20 despite its older start, because it was added last and nothing has
    // sorted the rows since.
    QCOMPARE(column(any, MeasurementsModel::MeasurementIDRole), (QStringList {"22", "20"}));
    // From 23:59:59 on, id 20 at midnight passes and id 22 at 23:59 does not; id 21 is late enough
    // but fails on its name.
    any.showFromDate(midnight.addSecs(-1));
    QCOMPARE(column(any, MeasurementsModel::MeasurementIDRole), QStringList {"20"});
    any.showFromDate(QDateTime());
    any.showFromMeasurementName(QString());
    QCOMPARE(any.rowCount(), 3);
}

void TestMeasurementsModel::namesAndLookups()
{
    Measurements measurements;
    MeasurementsModel model(nullptr);
    QAbstractItemModelTester tester(&model);
    Measurement* a = measurements.make(0x1f, kTen, "A");
    model.addMeasurement(a);
    model.addMeasurement(measurements.make(0x2f, kTen.addSecs(1), "B"));
    model.addMeasurement(measurements.make(0x3f, kTen.addSecs(2), "A"));
    // The label "A" is carried by two measurements and listed once.
    QCOMPARE(model.getMeasurementNames(), (QStringList {"A", "B"}));

    // The lookup reads the text as a hexadecimal number, so upper case finds the measurement too.
    // An unknown id and text that is no number both give null.
    QCOMPARE(model.getByIdString(QStringLiteral("1F")), a);
    // QML may take over and collect an object without a parent that an invokable method returns.
    // The explicit C++ ownership prevents that, as the measurement belongs to its C++ owner.
    QCOMPARE(QQmlEngine::objectOwnership(a), QQmlEngine::CppOwnership);
    QCOMPARE(model.getByIdString(QStringLiteral("99")), nullptr);
    QCOMPARE(model.getByIdString(QStringLiteral("no id")), nullptr);

    // The stored id text is lower case: "1F" names no row to delete.
    QVERIFY(a->saveToDisk());
    // The record file and the folder must exist beforehand, or the checks at the end would pass
    // without anything having been removed.
    QDir().mkpath(measurementFolder(0x1f));
    QSignalSpy deleted(&model, &MeasurementsModel::measurementDeleted);
    model.deleteMeasurement(QStringLiteral("1F"));
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(model.rowCount(), 3);
    model.deleteMeasurement(QStringLiteral("1f"));
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(column(model, MeasurementsModel::MeasurementIDRole), (QStringList {"3f", "2f"}));
    QVERIFY(!QFileInfo::exists(recordFile(0x1f)));
    QVERIFY(!QFileInfo::exists(measurementFolder(0x1f)));
}

ORVANI_TEST_MAIN(TestMeasurementsModel)
#include "tst_measurementsmodel.moc"
