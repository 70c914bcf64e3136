// Ward records: constructor order, names of the properties as readers reach them by name, and
// the one debug line of each destructor.
#include "OrvaniTest.h"
#include "Sanvik/Datalayer/Department.h"
#include "Sanvik/Datalayer/Medication.h"
#include "Sanvik/Datalayer/Movement.h"
#include "Sanvik/Datalayer/Nurse.h"
#include "Sanvik/Datalayer/Patient.h"
#include "Sanvik/Datalayer/Room.h"
#include "Sanvik/Datalayer/RoomSection.h"

#include <QMetaProperty>

#include <functional>
#include <memory>

namespace {

// At file scope because a Qt message handler is a plain function and cannot carry state of its
// own.
QStringList captured;
QtMessageHandler previous = nullptr;

// Keeps the text of debug messages only, but passes messages of every type on, so that the handler
// installed before still sees them. The null test covers a message that arrives before previous
// has been assigned.
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg)
        captured.append(message);
    if (previous)
        previous(type, context, message);
}

using Maker = std::function<QObject*()>;

} // namespace

// A QVariant can carry a Maker as test data only once the type is declared. The macro has to stand
// at global scope, outside the unnamed namespace, and before the first addColumn<Maker>().
Q_DECLARE_METATYPE(Maker)

class TestWardRecords : public QObject
{
    Q_OBJECT
private slots:
    void propertiesByName_data();
    void propertiesByName();
    void patientTakesRoomBeforeBed();
    void nameCaseIsPartOfTheInterface();
    void destructorLogsOnce_data();
    void destructorLogsOnce();
    void movementRecord();
};

void TestWardRecords::propertiesByName_data()
{
    QTest::addColumn<Maker>("make");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("values");
    // The lambda is wrapped in Maker because the type streamed into a row must match its column
    // exactly. Names are listed in the order the class declares them, and values follow the names,
    // so two swapped constructor arguments show up as a wrong value.
    QTest::newRow("patient") << Maker([] {
        return new Patient("p7", "Ada", "Byron", "12", "3");
    }) << QStringList {"Id", "Firstname", "Lastname", "RoomNumber", "BedNumber"}
                             << QStringList {"p7", "Ada", "Byron", "12", "3"};
    QTest::newRow("room") << Maker([] { return new Room("r1", "TestRoom01", "AC:23"); })
                          << QStringList {"Id", "RoomNumber", "Tag"}
                          << QStringList {"r1", "TestRoom01", "AC:23"};
    QTest::newRow("nurse") << Maker([] { return new Nurse("n1", "Florence", "N.", ""); })
                           << QStringList {"Id", "FirstName", "LastName", "Tag"}
                           << QStringList {"n1", "Florence", "N.", ""};
    QTest::newRow("section") << Maker([] { return new RoomSection("s1", "Window"); })
                             << QStringList {"Id", "Name"} << QStringList {"s1", "Window"};
    QTest::newRow("department") << Maker([] { return new Department("d1", "Geriatrics"); })
                                << QStringList {"DepartmentID", "DepartmentName"}
                                << QStringList {"d1", "Geriatrics"};
    QTest::newRow("medication") << Maker([] { return new Medication("m1", "Paracetamol"); })
                                << QStringList {"MedicationID", "MedicationName"}
                                << QStringList {"m1", "Paracetamol"};
}

void TestWardRecords::propertiesByName()
{
    QFETCH(Maker, make);
    QFETCH(QStringList, names);
    QFETCH(QStringList, values);
    std::unique_ptr<QObject> record(make());
    // Without a parent, the unique_ptr is the only owner and the record is deleted once.
    QVERIFY(!record->parent());
    const QMetaObject* meta = record->metaObject();
    QStringList declared;
    // Starting at propertyOffset() skips what is inherited, such as objectName, and leaves the
    // properties the class declares itself. Each must be read-only and still have a notify signal.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        declared << QString::fromLatin1(property.name());
        QVERIFY2(!property.isWritable(), property.name());
        QVERIFY2(property.hasNotifySignal(), property.name());
    }
    // Compares number, order and spelling, and must come before the values: an unknown name reads
    // as an empty string, which would pass for the nurse's empty Tag.
    QCOMPARE(declared, names);
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(record->property(qPrintable(names.at(i))).toString(), values.at(i));
}

// Room and bed are both strings, so swapping them would still compile. Different values, 12 and 3,
// make a swap visible.
void TestWardRecords::patientTakesRoomBeforeBed()
{
    Patient patient("1", "A", "B", "12", "3");
    QCOMPARE(patient.getRoomNumber(), QStringLiteral("12"));
    QCOMPARE(patient.getBedNumber(), QStringLiteral("3"));
    Patient empty("", "", "", "", "");
    QVERIFY(empty.getId().isEmpty());
}

void TestWardRecords::nameCaseIsPartOfTheInterface()
{
    Patient patient("1", "Ada", "Byron", "12", "3");
    Nurse nurse("1", "Florence", "Nightingale", "");
    // Lookup by name is case-sensitive and gives an invalid QVariant for an unknown name. Patient
    // has Firstname but Nurse has FirstName, so making the two alike would break readers that use
    // the present spelling.
    QVERIFY(!patient.property("FirstName").isValid());
    QVERIFY(!nurse.property("Firstname").isValid());
    QVERIFY(!Department("d", "n").property("departmentID").isValid());
}

void TestWardRecords::destructorLogsOnce_data()
{
    QTest::addColumn<Maker>("make");
    QTest::addColumn<QString>("line");
    // The expected line is compared exactly, including the leading space and the lower-case
    // "patient", which differs from the capitals in the other rows.
    QTest::newRow("patient") << Maker([] { return new Patient("1", "a", "b", "c", "d"); })
                             << " destroying patient";
    QTest::newRow("room") << Maker([] { return new Room("1", "a", "b"); }) << " destroying Room";
    QTest::newRow("nurse") << Maker([] { return new Nurse("1", "a", "b", "c"); })
                           << " destroying Nurse";
    QTest::newRow("section") << Maker([] { return new RoomSection("1", "a"); })
                             << " destroying RoomSection";
    QTest::newRow("department") << Maker([] { return new Department("1", "a"); })
                                << " destroying Department";
    QTest::newRow("medication") << Maker([] { return new Medication("1", "a"); })
                                << " destroying Medication";
}

void TestWardRecords::destructorLogsOnce()
{
    QFETCH(Maker, make);
    QFETCH(QString, line);
    // A raw pointer, so that the test decides when the destructor runs. The record is made before
    // the handler is installed, which keeps anything logged by the constructor out of the list.
    QObject* record = make();
    captured.clear();
    previous = qInstallMessageHandler(capture);
    delete record;
    // Restored before the comparison, because a failing QCOMPARE returns at once. If capture()
    // stayed installed, the next row would get it back as previous and it would call itself
    // without end.
    qInstallMessageHandler(previous);
    // Comparing the whole list also fails on a second debug line, not only on a missing or
    // different one.
    QCOMPARE(captured, QStringList {line});
}

void TestWardRecords::movementRecord()
{
    Movement movement;
    QCOMPARE(movement.getDisplacement(), 0.0);
    QVERIFY(!movement.getIsRelevant());
    movement.setMovementStart(10.0);
    movement.setMovementEnd(-5.5);
    // Displacement is end minus start with its sign kept: -5.5 - 10.0 = -15.5.
    QCOMPARE(movement.getDisplacement(), -15.5);
    movement.setIsRelevant(true);
    QCOMPARE(movement.property("displacement").toDouble(), -15.5);
    QVERIFY(movement.property("isRelevant").toBool());

    Movement copy;
    // QObject cannot be copied, so assign() carries the values over. The checks after it cover
    // start, end, displacement and the relevance flag.
    copy.assign(movement);
    QCOMPARE(copy.getMovementStart(), 10.0);
    QCOMPARE(copy.getMovementEnd(), -5.5);
    QCOMPARE(copy.getDisplacement(), -15.5);
    QVERIFY(copy.getIsRelevant());
    // Clearing has to reset the flag along with the positions, or a reused record would still
    // count as relevant.
    copy.clear();
    QCOMPARE(copy.getMovementStart(), 0.0);
    QCOMPARE(copy.getDisplacement(), 0.0);
    QVERIFY(!copy.getIsRelevant());
}

ORVANI_TEST_MAIN(TestWardRecords)
#include "tst_wardrecords.moc"
