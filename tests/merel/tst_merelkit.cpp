// The activity-monitoring kit: its record, its copies, its serials, the order of its states and
// the person values with their sources.
#include "../devices/DeviceTestSupport.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/VantuKit.h"

#include <QJsonObject>
#include <QSignalSpy>

using DeviceTest::Session;

namespace {

// Knows a single processor, 1536, with version 1.5, so a version read back in a test can only have
// come through this lookup.
double processorVersion(int processorID)
{
    return processorID == 1536 ? 1.5 : 0.0;
}

using Values = QMap<int, QVariant>;

// The caller owns the returned kit; the tests put it into a unique_ptr at once. An attribute left
// out of the values is never set, which is not the same as setting it to an empty string.
MerelKit* kitWith(quint64 id, const Values& values)
{
    auto* kit = new MerelKit(id);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        kit->setKitAttribute(it.key(), it.value());
    return kit;
}

} // namespace

// The tests share one session for the run. Its files and its edition are set back before each
// test, so records saved by one test are not found by the next.
class TestMerelKit : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void recordRoundTrip();
    void damagedRecordLoadsNothing();
    void cloneKeepsIdAndValuesOnly();
    void folderScanOfTheEdition();
    void runningKitsScanned();
    void deviceSerials_data();
    void deviceSerials();
    void minimumState_data();
    void minimumState();
    void personValues_data();
    void personValues();

private:
    std::unique_ptr<Session> session;
};

void TestMerelKit::initTestCase()
{
    session = std::make_unique<Session>();
    // The lookup belongs to the class Kit, not to one kit, so it serves each kit made in this run
    // until cleanupTestCase takes it out.
    Kit::setProcessorVersionLookup(&processorVersion);
}

void TestMerelKit::init()
{
    // Also runs before each data row and undoes the change of edition made by runningKitsScanned.
    session->clear();
    Session::setEdition(OrvaniHelper::MEREL);
}

void TestMerelKit::cleanupTestCase()
{
    // Leaves Kit without a pointer to a function of this test.
    Kit::setProcessorVersionLookup(nullptr);
}

// Writes a kit with all its attributes and reads the record into a second kit, which must end up
// with the same id, values, types and processings.
void TestMerelKit::recordRoundTrip()
{
    // Every attribute the edition writes, of the types the screens and processing write.
    const Values values {{MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_PROCESSED)},
        {MerelKit::ATTR_KIT_NAME, QStringLiteral("Ana Ölz")},
        {MerelKit::ATTR_HIP_SERIAL, QStringLiteral("1a2b3c")},
        {MerelKit::ATTR_BACKPACK_SERIAL, QStringLiteral("4d5e6f")},
        {MerelKit::ATTR_HR_ADDRESS, QStringLiteral("C0FFEE123456")},
        {MerelKit::ATTR_HR_NAME, QStringLiteral("Belt 7")},
        {MerelKit::ATTR_HR_TYPE, QStringLiteral("t3")}, {MerelKit::ATTR_RESTING_HR_SYSTEM, 52},
        {MerelKit::ATTR_RESTING_HR_USER, QStringLiteral("55")},
        {MerelKit::ATTR_AGE, QStringLiteral("31")},
        {MerelKit::ATTR_GENDER, QStringLiteral("female")},
        {MerelKit::ATTR_WEIGHT, QStringLiteral("61")},
        {MerelKit::ATTR_HEIGHT, QStringLiteral("168")}, {MerelKit::ATTR_REE, 4.8125},
        {MerelKit::ATTR_MAX_HEART_RATE_SYSTEM, 193},
        {MerelKit::ATTR_MAX_HEART_RATE_USER, QString()}};
    // The values mix text, integers, a fraction, non-ASCII letters and an empty string. 4.8125 has
    // an exact binary form, so it must come back unchanged.
    std::unique_ptr<MerelKit> kit(kitWith(0x5eed, values));
    // Stores the processor id together with the version the lookup gives for it, which is the 1.5
    // expected after reading.
    kit->setIsProcessed(1536);
    QVERIFY(kit->saveToDiskImmediate());
    // The file is named after the id in lower-case hexadecimal.
    QCOMPARE(QFileInfo(kit->recordFilePath()).fileName(), QStringLiteral("5eed.bxk"));
    QCOMPARE(session->files(QStringLiteral("Kits")), QStringList {QStringLiteral("5eed.bxk")});

    // Starts with id 0, so the id checked below must come from the record.
    MerelKit reread(0);
    // The spy has to be attached before loading, or it would miss the signal.
    QSignalSpy loaded(&reread, &Kit::loadedKitFromDisk);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(reread.getID(), quint64(0x5eed));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        QCOMPARE(reread.getKitAttribute(it.key()), it.value());
    QCOMPARE(reread.getProcessingsDone(), (QMap<quint16, double> {{1536, 1.5}}));
    QCOMPARE(reread.getName(), QStringLiteral("Ana Ölz"));
    // The serial texts are read as hexadecimal, the hip device first and the backpack second.
    QCOMPARE(reread.getKitDeviceSerials(), (QList<quint64> {0x1a2b3c, 0x4d5e6f}));
}

// A record that cannot be read to its end must change nothing: neither the id nor any value read
// before the damage may reach the kit.
void TestMerelKit::damagedRecordLoadsNothing()
{
    std::unique_ptr<MerelKit> kit(kitWith(0xbad, {{MerelKit::ATTR_KIT_NAME, QStringLiteral("x")}}));
    QVERIFY(kit->saveToDiskImmediate());
    QFile file(kit->recordFilePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray bytes = file.readAll();
    // Cuts off the last six bytes of a good record, so its beginning, with the id and name, may
    // still be readable.
    QVERIFY(file.resize(bytes.size() - 6));
    file.close();

    // An id and a name of its own make a partial load visible, as either would be overwritten.
    MerelKit reread(0x77);
    reread.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("kept"));
    QVERIFY(!reread.loadManualFromDisk(kit->recordFilePath()));
    QCOMPARE(reread.getID(), quint64(0x77));
    QCOMPARE(reread.getName(), QStringLiteral("kept"));
}

// A clone is the same kit by id and attributes, but it starts without processings and without the
// selection.
void TestMerelKit::cloneKeepsIdAndValuesOnly()
{
    std::unique_ptr<MerelKit> kit(kitWith(0xc10e,
        {{MerelKit::ATTR_KIT_NAME, QStringLiteral("Bo")},
            {MerelKit::ATTR_HIP_SERIAL, QStringLiteral("a1")}}));
    // Set, like the selection below, so that the empty values of the copy prove something; a new
    // kit might have neither anyway.
    kit->setIsProcessed(1536);
    kit->setSelected(true);
    std::unique_ptr<MerelKit> copy(kit->clone());
    QCOMPARE(copy->getID(), kit->getID());
    QCOMPARE(copy->getName(), QStringLiteral("Bo"));
    QCOMPARE(copy->getHipSerial(), quint64(0xa1));
    QVERIFY(copy->getProcessingsDone().isEmpty());
    QVERIFY(!copy->isSelected());
    // A change of the copy leaves the original alone.
    copy->setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Copy"));
    QCOMPARE(kit->getName(), QStringLiteral("Bo"));
}

// Saves two kits of this edition and one of another, then lets a KitModel read the folder.
void TestMerelKit::folderScanOfTheEdition()
{
    // The session's kit list of this edition reads its own kit files, none of another edition.
    std::unique_ptr<MerelKit> first(kitWith(0xa, {{MerelKit::ATTR_KIT_NAME, QStringLiteral("A")}}));
    std::unique_ptr<MerelKit> second(
        kitWith(0xb, {{MerelKit::ATTR_KIT_NAME, QStringLiteral("B")}}));
    VantuKit other(0xc);
    // The casts give the list one element type; without them the braces would mix MerelKit and Kit
    // pointers of different classes.
    for (Kit* kit : {static_cast<Kit*>(first.get()), static_cast<Kit*>(second.get()),
             static_cast<Kit*>(&other)})
        QVERIFY(kit->saveToDiskImmediate());

    // Declared ahead of the model, which gets its address, and therefore destroyed after it.
    DevicesModel devices;
    KitModel model(&devices, nullptr, false);
    QSignalSpy count(&model, &KitModel::modelCountChanged);
    model.reloadStorables();
    // The kits need not be there when reloadStorables returns, so the row count is polled for up
    // to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 2, 10000);
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) {
        auto* kit = qobject_cast<MerelKit*>(model.getKitByIndex(row));
        // The cast fails for a kit of another class, so this also shows that the VantuKit was left
        // out.
        QVERIFY(kit);
        // A QObject must be used in the thread it belongs to, so kits read elsewhere have to be
        // handed over before they appear in the model.
        QCOMPARE(kit->thread(), QThread::currentThread());
        names.append(kit->getName());
    }
    // The order of reading is not part of the promise, so the names are sorted before comparing.
    names.sort();
    QCOMPARE(names, (QStringList {QStringLiteral("A"), QStringLiteral("B")}));
}

// Repeats the scan under another edition, where the model must build kits of that edition's class.
void TestMerelKit::runningKitsScanned()
{
    // The session's list of the running edition reads that edition's kit files as well.
    Session::setEdition(OrvaniHelper::RILKO);
    RilkoKit running(0xd);
    running.setKitAttribute(RilkoKit::ATTR_KIT_NAME, QStringLiteral("Runner"));
    std::unique_ptr<MerelKit> other(kitWith(0xe, {{MerelKit::ATTR_KIT_NAME, QStringLiteral("P")}}));
    DevicesModel devices;
    KitModel model(&devices, nullptr, false);
    model.reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), 1, 10000);
    Kit* loaded = model.getKitByIndex(0);
    // Class and id together tell the expected kit, 0xd, from the MerelKit 0xe.
    QVERIFY(qobject_cast<RilkoKit*>(loaded));
    QCOMPARE(loaded->getID(), quint64(0xd));
}

// The columns are QVariant so that a row can hold an invalid value, meaning that the attribute is
// not set at all.
void TestMerelKit::deviceSerials_data()
{
    QTest::addColumn<QVariant>("hip");
    QTest::addColumn<QVariant>("backpack");
    QTest::addColumn<QList<quint64>>("serials");
    QTest::addColumn<quint64>("hipSerial");

    // Upper and lower case are both read: "A1" gives 0xa1.
    QTest::newRow("both") << QVariant("A1") << QVariant("b2") << QList<quint64> {0xa1, 0xb2}
                          << quint64(0xa1);
    QTest::newRow("backpack only")
        << QVariant("") << QVariant("b2") << QList<quint64> {0xb2} << quint64(0);
    QTest::newRow("neither") << QVariant() << QVariant("") << QList<quint64> {} << quint64(0);
    // Text that is no hexadecimal number counts as no device. It is left out of the list and does
    // not appear there as 0.
    QTest::newRow("not hexadecimal")
        << QVariant("zz") << QVariant("b2") << QList<quint64> {0xb2} << quint64(0);
}

void TestMerelKit::deviceSerials()
{
    QFETCH(QVariant, hip);
    QFETCH(QVariant, backpack);
    MerelKit kit(1);
    // Keeps the case of an attribute never set apart from that of an empty one.
    if (hip.isValid())
        kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, hip);
    kit.setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, backpack);
    QTEST(kit.getKitDeviceSerials(), "serials");
    QTEST(kit.getHipSerial(), "hipSerial");
}

// Each row asks whether the first state has got at least as far as the second. Together they fix
// the order stopped, uploading, uploaded, processing, processed.
void TestMerelKit::minimumState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("than");
    QTest::addColumn<bool>("reached");

    QTest::newRow("uploading < uploaded")
        << int(MerelKit::STATE_UPLOADING) << int(MerelKit::STATE_UPLOADED) << false;
    QTest::newRow("processing >= uploaded")
        << int(MerelKit::STATE_PROCESSING) << int(MerelKit::STATE_UPLOADED) << true;
    QTest::newRow("uploaded < processing")
        << int(MerelKit::STATE_UPLOADED) << int(MerelKit::STATE_PROCESSING) << false;
    QTest::newRow("processing < processed")
        << int(MerelKit::STATE_PROCESSING) << int(MerelKit::STATE_PROCESSED) << false;
    QTest::newRow("stopped < uploading")
        << int(MerelKit::STATE_STOPPED) << int(MerelKit::STATE_UPLOADING) << false;
    // The minimum is inclusive: a state reaches itself.
    QTest::newRow("equal") << int(MerelKit::STATE_RUNNING) << int(MerelKit::STATE_RUNNING) << true;
    // 42 is not a state of the kit and ranks below the real ones, so as a minimum it is met and as
    // a state it falls short.
    QTest::newRow("any state >= undefined") << int(MerelKit::STATE_CONFIGURED) << 42 << true;
    QTest::newRow("undefined < configured") << 42 << int(MerelKit::STATE_CONFIGURED) << false;
}

void TestMerelKit::minimumState()
{
    QFETCH(int, state);
    QFETCH(int, than);
    MerelKit kit(1);
    // Both states are passed in; the kit's own state is never set here and has no part in the
    // answer.
    QTEST(kit.isMinimumKitState(state, than), "reached");
}

// The keys are attribute numbers: 7 and 8 are the resting heart rate of system and user, 9 the
// age, 11 the weight, 12 the height, 14 and 15 the maximum heart rate of system and user.
void TestMerelKit::personValues_data()
{
    QTest::addColumn<Values>("attributes");
    QTest::addColumn<QString>("value"); // which getter
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("expected");

    const int user = MerelKit::VALUE_USER;
    const int system = MerelKit::VALUE_SYSTEM;
    const int deflt = MerelKit::VALUE_DEFAULT;
    const QString rest = QStringLiteral("rest");
    const QString max = QStringLiteral("max");
    QTest::newRow("rest default") << Values {} << rest << deflt << 57;
    QTest::newRow("weight default") << Values {} << QStringLiteral("weight") << deflt << 75;
    QTest::newRow("height default") << Values {} << QStringLiteral("height") << deflt << 170;
    QTest::newRow("age default") << Values {} << QStringLiteral("age") << deflt << 20;
    // The maximum is predicted as 220 minus the age, so the default age of 20 gives 200.
    QTest::newRow("max default") << Values {} << max << deflt << 200;
    // The user's value wins over the system's. An empty text counts as not entered, and the choice
    // then falls to the system value and last to the default.
    QTest::newRow("rest user") << Values {{8, "61"}, {7, 50}} << rest << user << 61;
    QTest::newRow("rest empty user -> system") << Values {{8, ""}, {7, 50}} << rest << system << 50;
    QTest::newRow("rest empty user, no system") << Values {{8, ""}} << rest << deflt << 57;
    // A weight of 0 counts as not entered and gives the default, whereas an age of 0 further down
    // is accepted as the user's.
    QTest::newRow("weight 0") << Values {{11, "0"}} << QStringLiteral("weight") << deflt << 75;
    QTest::newRow("height 181") << Values {{12, "181"}} << QStringLiteral("height") << user << 181;
    QTest::newRow("age 0") << Values {{9, "0"}} << QStringLiteral("age") << user << 0;
    QTest::newRow("age 0 predicts 220") << Values {{9, "0"}} << max << deflt << 220;
    QTest::newRow("age 30") << Values {{9, "30"}} << max << deflt << 190;
    // The system's maximum counts only if it exceeds the prediction: 185 is below 220 - 30 = 190
    // and is ignored, while 195 in the next row is taken.
    QTest::newRow("age 30, system below") << Values {{9, "30"}, {14, 185}} << max << deflt << 190;
    QTest::newRow("age 30, system above") << Values {{9, "30"}, {14, 195}} << max << system << 195;
    // The user's maximum is taken even though 180 is lower than both the prediction and the system
    // value.
    QTest::newRow("age 30, user") << Values {{9, "30"}, {14, 195}, {15, "180"}} << max << user
                                  << 180;
    QTest::newRow("empty user max") << Values {{9, "30"}, {15, ""}} << max << deflt << 190;
    // 220 - 230 = -10, so even a system value of 5 is the larger one.
    QTest::newRow("age 230: prediction negative")
        << Values {{9, "230"}, {14, 5}} << max << system << 5;
}

void TestMerelKit::personValues()
{
    QFETCH(Values, attributes);
    QFETCH(QString, value);
    std::unique_ptr<MerelKit> kit(kitWith(1, attributes));
    // All five getters run for each row, and the row's name then picks the result to compare.
    const QHash<QString, QJsonObject> results {{QStringLiteral("rest"), kit->getRestingHR()},
        {QStringLiteral("weight"), kit->getWeight()}, {QStringLiteral("height"), kit->getHeight()},
        {QStringLiteral("age"), kit->getAge()}, {QStringLiteral("max"), kit->getMaxHR()}};
    const QJsonObject result = results.value(value);
    // Checked before the figures, because toInt turns a missing key into 0. A name that matches no
    // getter yields an empty object and fails here too.
    QCOMPARE(result.keys(), (QStringList {QStringLiteral("source"), QStringLiteral("value")}));
    QTEST(result.value(QStringLiteral("source")).toInt(), "source");
    QTEST(result.value(QStringLiteral("value")).toInt(), "expected");
}

ORVANI_GUI_TEST_MAIN(TestMerelKit)
#include "tst_merelkit.moc"
