// Heart-rate belts: the record, the scan results, the order, deleting, the filter of belts no
// kit holds, and the check of a belt address a user assigns to a kit.
#include "../devices/DeviceTestSupport.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredHrBeltModel.h"
#include "Datalayer/HrBeltDevice.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QVector>

#include <algorithm>
#include <random>

using DeviceTest::Session;

// Drives HrBeltModel, HrBeltDevice, their sort relation and the unassigned filter against real
// record files in one shared session. Before each test the session is emptied and a new model is
// built with a model tester attached, so a test starts with no belts in memory or on disk. Belts
// reach the model by two routes: scan results, which the model turns into its own objects, and
// belts made by the test, which stay the test's property. Teardown depends on that split, so the
// model has to go before the belts it may still list.
class TestHrBelts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordRoundTrip();
    void beltType_data();
    void beltType();
    void scanResults();
    void invalidScanAddress();
    void orderOfBelts();
    void sortIsAStrictWeakOrdering();
    void deleteByAddress();
    void modelDeletesTheBeltsItOwns();
    void rolesAndLookups();
    void unassignedFilter();
    void userBeltAddress_data();
    void userBeltAddress();

private:
    // Makes a belt of type t3 and notes it for cleanup. Nothing is written to disk here; a test
    // that needs a record calls saveToDiskImmediate itself.
    HrBeltDevice* stored(quint64 address, const QString& name, const QDateTime& seen, qint8 rssi)
    {
        auto* belt = new HrBeltDevice(seen, address, rssi, QStringLiteral("t3"), name);
        belts.append(belt);
        return belt;
    }

    // Created once for the whole run and emptied by init(), unlike the model and tester, which are
    // rebuilt for each test.
    std::unique_ptr<Session> session;
    std::unique_ptr<HrBeltModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    // Belts owned by the test. They are freed in cleanup(), which Qt Test runs even when a failed
    // check has returned early from a test.
    QList<HrBeltDevice*> belts;
};

void TestHrBelts::initTestCase()
{
    // The refusals these tests provoke are the point; they are logged as they should be.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^HR Belt Device with Bluetooth Adress \\S+ not found")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^Invalid heartrate belt")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^Refused heart-rate belt address ")));
    session = std::make_unique<Session>();
}

void TestHrBelts::init()
{
    // Tests compare the complete list of record files, so a file left by an earlier test would
    // make them fail.
    session->clear();
    Session::setEdition(OrvaniHelper::MEREL);
    model = std::make_unique<HrBeltModel>();
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void TestHrBelts::cleanup()
{
    // The model deletes the belts it found or read; the test's own are the test's.
    tester.reset();
    // The model must be gone before the belts are deleted, since it may still hold pointers to
    // them.
    model.reset();
    qDeleteAll(belts);
    belts.clear();
}

void TestHrBelts::recordRoundTrip()
{
    // The 250 ms are deliberate: the time read back is compared exactly, so a record that kept
    // only whole seconds would fail.
    const QDateTime seen(QDate(2022, 7, 1), QTime(10, 0, 5, 250));
    // Covers two edge cases at once: the name has letters outside ASCII, and the address has
    // leading zeros, which are dropped. 0x00C0FFEE1234 becomes the ten digits C0FFEE1234, both as
    // text and as file name.
    HrBeltDevice* belt = stored(0x00C0FFEE1234, QStringLiteral("Polar H10 ÄÖ"), seen, -71);
    QVERIFY(belt->saveToDiskImmediate());
    QCOMPARE(session->files(QStringLiteral("HeartRateBelts")),
        QStringList {QStringLiteral("C0FFEE1234.hrb")});

    HrBeltDevice reread;
    QSignalSpy loaded(&reread, &HrBeltDevice::loadedHrBeltDeviceFromDisk);
    QVERIFY(reread.loadManualFromDisk(belt->recordFilePath()));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(reread.getBtAddress(), QStringLiteral("C0FFEE1234"));
    QCOMPARE(reread.getName(), QStringLiteral("Polar H10 ÄÖ"));
    QCOMPARE(reread.getType(), QStringLiteral("t3"));
    QCOMPARE(reread.getRssi(), qint8(-71));
    QCOMPARE(reread.getLastUpdate(), seen);
    // The device's display name is the address, not the advertised name; the model's DisplayRole
    // builds a longer text of its own.
    QCOMPARE(reread.displayName(), QStringLiteral("C0FFEE1234"));

    // A cut record loads nothing and keeps the values held.
    QFile file(belt->recordFilePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Removes the last five bytes, so the start of the record is still well formed and only its
    // end is missing.
    QVERIFY(file.resize(file.size() - 5));
    file.close();
    // Starts with values that differ from those in the file, so a partly applied load would show
    // in the name.
    HrBeltDevice other(seen, 0x77, 3, QStringLiteral("t2"), QStringLiteral("kept"));
    QVERIFY(!other.loadManualFromDisk(belt->recordFilePath()));
    QCOMPARE(other.getName(), QStringLiteral("kept"));
}

void TestHrBelts::beltType_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::newRow("t2") << QStringLiteral("t2") << int(HrBeltDevice::T2);
    QTest::newRow("t3") << QStringLiteral("t3") << int(HrBeltDevice::T3);
    // The type is found anywhere in the text, not only when the whole text matches.
    QTest::newRow("inside a text") << QStringLiteral("belt-t3-x") << int(HrBeltDevice::T3);
    // An unknown or empty text gives T2, so T2 as a result does not prove that the text named it.
    QTest::newRow("t4 is no type") << QStringLiteral("t4") << int(HrBeltDevice::T2);
    QTest::newRow("empty") << QString() << int(HrBeltDevice::T2);
}

void TestHrBelts::beltType()
{
    QFETCH(QString, text);
    QTEST(int(HrBeltDevice::BeltTypeFromString(text)), "type");
}

void TestHrBelts::scanResults()
{
    QSignalSpy count(model.get(), &HrBeltModel::modelCountChanged);
    // Address and signal strength arrive as text. The colons are removed and the letters raised to
    // upper case, so c0:ff:ee:00:12:34 is stored as C0FFEE001234.
    model->HeartBeltFound(QStringLiteral("c0:ff:ee:00:12:34"), QStringLiteral("t2"),
        QStringLiteral("-80"), QStringLiteral("Belt A"));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(session->files(QStringLiteral("HeartRateBelts")),
        QStringList {QStringLiteral("C0FFEE001234.hrb")});
    const QDateTime first = model->getDeviceByIndex(0)->getLastUpdate();

    // Lets the clock move on, because the second sighting must be strictly later than the first
    // and both could otherwise fall in the same millisecond.
    QTest::qWait(20);
    // The same belt in upper case: one belt, the latest sighting in memory, the file untouched.
    model->HeartBeltFound(QStringLiteral("C0FFEE001234"), QStringLiteral("t2"),
        QStringLiteral("-60"), QStringLiteral("Belt A"));
    QCOMPARE(model->rowCount(), 1);
    HrBeltDevice* belt = model->getDeviceByIndex(0);
    QCOMPARE(belt->getRssi(), qint8(-60));
    QVERIFY(belt->getLastUpdate() > first);
    HrBeltDevice reread;
    // Reads the file into a separate object: the record still has -80 from the first sighting
    // while the belt in memory already has -60.
    QVERIFY(reread.loadManualFromDisk(belt->recordFilePath()));
    QCOMPARE(reread.getRssi(), qint8(-80));
    QCOMPARE(reread.getLastUpdate(), first);

    // After a restart the list comes from the files.
    model->reloadStorables();
    // The reload may finish after the call returns, so the row count is polled for up to ten
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 10000);
    QCOMPARE(model->getDeviceByIndex(0)->getRssi(), qint8(-80));
    // Belts read back must belong to the thread that uses the model, since a QObject's events are
    // handled in the thread it belongs to.
    QCOMPARE(model->getDeviceByIndex(0)->thread(), QThread::currentThread());
}

void TestHrBelts::invalidScanAddress()
{
    // Has to be set before the call that logs. Qt Test also fails the test if the message never
    // comes, so this checks the warning as well as hiding it.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression("Invalid heartrate belt, adress 0: Ghost"));
    // Six zero pairs are well-formed text but give the address 0, which is refused: no row and no
    // file.
    model->HeartBeltFound(QStringLiteral("00:00:00:00:00:00"), QStringLiteral("t2"),
        QStringLiteral("-50"), QStringLiteral("Ghost"));
    QCOMPARE(model->rowCount(), 0);
    QVERIFY(session->files(QStringLiteral("HeartRateBelts")).isEmpty());
}

void TestHrBelts::orderOfBelts()
{
    const QDate day(2022, 7, 1);
    // Each name repeats the signal strength, so the expected list reads as the order itself. B and
    // C were seen in the same whole second (9.0 and 9.5), so the stronger signal wins, -60 before
    // -70, although C is later. A was seen at second 5 and comes last despite being added first.
    model->addHrBelt(stored(0xA, QStringLiteral("-80"), QDateTime(day, QTime(10, 0, 5)), -80));
    model->addHrBelt(stored(0xB, QStringLiteral("-60"), QDateTime(day, QTime(10, 0, 9)), -60));
    model->addHrBelt(stored(0xC, QStringLiteral("-70"), QDateTime(day, QTime(10, 0, 9, 500)), -70));
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.append(model->data(model->index(row, 0), HrBeltModel::NameRole).toString());
    QCOMPARE(
        names, (QStringList {QStringLiteral("-60"), QStringLiteral("-70"), QStringLiteral("-80")}));
}

// Checks the laws std::sort demands of its comparison. With "less than a second apart" as
// equality, sightings at 0, 900 and 1800 ms would break them: the first equals the second, the
// second equals the third, but the first and third differ.
void TestHrBelts::sortIsAStrictWeakOrdering()
{
    // Sightings a few hundred milliseconds apart chain across whole seconds: "less than a second
    // apart" is no equivalence, the whole second is.
    const QDateTime base(QDate(2022, 7, 1), QTime(10, 0));
    QList<Storable*> list;
    // The fixed seed gives the same signal strengths, from -40 down to -89, on every run, so a
    // failure can be repeated.
    std::mt19937 random(7);
    // Steps of 300 ms put three or four belts in each whole second, so both the time and the
    // signal strength get to decide pairs.
    for (int i = 0; i < 60; ++i)
        list.append(stored(quint64(i + 1), QString::number(i), base.addMSecs(i * 300),
            qint8(-40 - int(random() % 50))));
    // A null entry is part of the relation too and must sort behind every belt.
    list.append(nullptr);
    // The relation once per pair (each call converts times), then its laws over every triple.
    const int n = list.size();
    // With 61 entries this takes 3721 calls, while the loops over triples below look at 226981
    // combinations.
    QVector<QVector<bool>> less(n, QVector<bool>(n));
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b)
            less[a][b] = orderHrBeltsOperator(list.at(a), list.at(b));
    }
    for (int a = 0; a < n; ++a) {
        QVERIFY(!less[a][a]);
        for (int b = 0; b < n; ++b) {
            if (less[a][b])
                QVERIFY(!less[b][a]);
            for (int c = 0; c < n; ++c) {
                if (less[a][b] && less[b][c])
                    QVERIFY(less[a][c]);
                // Neither sorting before the other counts as equal. That equality must carry over
                // from a to c through b, which is the law a tolerance in time would break.
                const bool abEqual = !less[a][b] && !less[b][a];
                const bool bcEqual = !less[b][c] && !less[c][b];
                if (abEqual && bcEqual)
                    QVERIFY(!less[a][c] && !less[c][a]);
            }
        }
    }
    // Reached only when the laws hold, because a failed QVERIFY returns first; std::sort has
    // undefined behaviour with a comparison that breaks them.
    std::shuffle(list.begin(), list.end(), random);
    std::sort(list.begin(), list.end(), orderHrBeltsOperator);
    QVERIFY(std::is_sorted(list.begin(), list.end(), orderHrBeltsOperator));
    QCOMPARE(list.last(), nullptr);
}

void TestHrBelts::deleteByAddress()
{
    const QDateTime seen = QDateTime::currentDateTime();
    // Two belts of the same make share their advertised name.
    for (quint64 address : {quint64(0xA1), quint64(0xA2)}) {
        HrBeltDevice* belt = stored(address, QStringLiteral("Polar"), seen, -50);
        QVERIFY(belt->saveToDiskImmediate());
        model->addHrBelt(belt);
    }
    // The lower-case a1 finds the belt listed as A1. Its record file goes with the row, while the
    // belt with the same name keeps both.
    model->deleteHrBelt(QStringLiteral("a1"));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->getDeviceByIndex(0)->getBtAddress(), QStringLiteral("A2"));
    QCOMPARE(
        session->files(QStringLiteral("HeartRateBelts")), QStringList {QStringLiteral("A2.hrb")});
    // A name is not an address, so nothing is removed even though the remaining belt is called
    // Polar.
    model->deleteHrBelt(QStringLiteral("Polar"));
    QCOMPARE(model->rowCount(), 1);
}

void TestHrBelts::modelDeletesTheBeltsItOwns()
{
    // Found by a scan, read back by a reload, and one handed in by the test.
    model->HeartBeltFound(QStringLiteral("C0:FF:EE:00:00:01"), QStringLiteral("t2"),
        QStringLiteral("-70"), QStringLiteral("Found"));
    // QPointer turns null when its object is destroyed, which lets the test see deletions without
    // touching freed memory.
    QPointer<HrBeltDevice> found = model->getDeviceByIndex(0);
    QVERIFY(found);
    model->reloadStorables();
    QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 10000);
    QPointer<HrBeltDevice> read = model->getDeviceByIndex(0);
    QVERIFY(read && read != found);
    // Polled, because the old belt may be destroyed only once the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(found.isNull(), 10000); // replaced by the reload
    QPointer<HrBeltDevice> given
        = stored(0xB2, QStringLiteral("Given"), QDateTime::currentDateTime(), -60);
    model->addHrBelt(given);

    // Deleting a belt by its address drops the model's own record, not the giver's.
    model->HeartBeltFound(QStringLiteral("C0:FF:EE:00:00:03"), QStringLiteral("t2"),
        QStringLiteral("-70"), QStringLiteral("Dropped"));
    // Looked up by address, since the sort decides the row and a fixed index could name another
    // belt.
    QPointer<HrBeltDevice> dropped
        = model->getDeviceByIndex(model->getIndexByBtAddress(QStringLiteral("C0FFEE000003")));
    QVERIFY(dropped);
    model->deleteHrBelt(QStringLiteral("C0FFEE000003"));
    // B2 leaves the model like the belt before it, but it was handed in from outside, so the
    // object must survive.
    model->deleteHrBelt(QStringLiteral("B2"));
    QTRY_VERIFY_WITH_TIMEOUT(dropped.isNull(), 10000);
    QVERIFY(given);

    tester.reset();
    model.reset();
    // No polling here: the belts the model owns must be gone by the time its destructor returns.
    QVERIFY(read.isNull());
    QVERIFY(given);
}

void TestHrBelts::rolesAndLookups()
{
    // Sighted 130 seconds ago. The age is checked with >= below, as time passes between this line
    // and the read.
    const QDateTime seen = QDateTime::currentDateTime().addSecs(-130);
    model->addHrBelt(stored(0xBEEF, QStringLiteral("Belt"), seen, -55));
    const QModelIndex row = model->index(0, 0);
    QCOMPARE(model->data(row, HrBeltModel::BtAddressRole).toString(), QStringLiteral("BEEF"));
    QCOMPARE(model->data(row, HrBeltModel::RssiRole).toInt(), -55);
    QCOMPARE(model->data(row, HrBeltModel::TypeRole).toString(), QStringLiteral("t3"));
    QCOMPARE(model->data(row, HrBeltModel::LastUpdateRole).toDateTime(), seen);
    QVERIFY(model->data(row, HrBeltModel::SecondsSinceLastUpdate).toInt() >= 130);
    QCOMPARE(model->data(row, HrBeltModel::DisplayRole).toString(), QStringLiteral("Belt_BEEF_t3"));
    // The model's own DisplayRole is a different value from Qt::DisplayRole, and asking for the
    // latter yields an invalid variant.
    QVERIFY(!model->data(row, Qt::DisplayRole).isValid());
    QCOMPARE(model->roleNames().value(HrBeltModel::SecondsSinceLastUpdate),
        QByteArray("SecondsSinceLastUpdate"));
    QCOMPARE(model->getDataByBtAddress(QStringLiteral("BEEF"), HrBeltModel::NameRole).toString(),
        QStringLiteral("Belt"));
    QVERIFY(!model->getDataByBtAddress(QStringLiteral("BEEE"), HrBeltModel::NameRole).isValid());
    QCOMPARE(model->getIndexByBtAddress(QStringLiteral("BEEF")), 0);
    // This lookup takes the address as a number, the others take its text form.
    QCOMPARE(model->getDeviceBySerial(0xbeef), model->getDeviceByIndex(0));
    QTest::ignoreMessage(
        QtCriticalMsg, QRegularExpression("HR Belt Device with Bluetooth Adress BEEE not found."));
    QCOMPARE(model->getDeviceBySerial(0xbeee), nullptr);
}

void TestHrBelts::unassignedFilter()
{
    DevicesModel devices;
    // Declared before the filters that point to it, so it is destroyed after them.
    MerelKitModel kits(&devices, nullptr, false);
    FilteredHrBeltModel unassigned(model.get(), FilteredHrBeltModel::SHOW_UNASSIGNED, &kits);
    FilteredHrBeltModel all(model.get(), FilteredHrBeltModel::SHOW_ALL, &kits);
    QAbstractItemModelTester proxyTester(
        &unassigned, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QDateTime seen = QDateTime::currentDateTime();
    model->addHrBelt(stored(0xA1, QStringLiteral("one"), seen, -50));
    model->addHrBelt(stored(0xA2, QStringLiteral("two"), seen, -60));
    QCOMPARE(unassigned.property("Count").toInt(), 2);

    const QString kitId = kits.createKitQML(QStringLiteral("Ana"), QString(), QString(),
        QStringLiteral("A1"), QStringLiteral("one"), QStringLiteral("t3"));
    // Created after the kit, so it counts only the signal that updateFilter sends.
    QSignalSpy count(&unassigned, &FilteredHrBeltModel::modelCountChanged);
    unassigned.updateFilter();
    QCOMPARE(count.count(), 1);
    QCOMPARE(unassigned.rowCount(), 1);
    QCOMPARE(
        unassigned.index(0, 0).data(HrBeltModel::BtAddressRole).toString(), QStringLiteral("A2"));
    QCOMPARE(all.rowCount(), 2);

    // An empty address releases the belt, so A1 is unassigned again and both rows return.
    kits.setDataByID(kitId, QString(), MerelKitModel::HrAddressRole);
    unassigned.updateFilter();
    QCOMPARE(unassigned.rowCount(), 2);
    delete kits.getKitByIndex(0);
    kits.clear();

    // Without the activity-monitoring kit model every belt is shown.
    KitModel plain(&devices, nullptr, false);
    // Asks for unassigned belts but is given a plain KitModel, so the mode has no effect and both
    // rows stay.
    FilteredHrBeltModel noKits(model.get(), FilteredHrBeltModel::SHOW_UNASSIGNED, &plain);
    QCOMPARE(noKits.rowCount(), 2);
}

void TestHrBelts::userBeltAddress_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("stored"); // what the kit holds afterwards, starting from "A1"

    QTest::newRow("12 digits") << QStringLiteral("c0ffee001234") << QStringLiteral("C0FFEE001234");
    QTest::newRow("pairs") << QStringLiteral("C0:FF:EE:00:12:34") << QStringLiteral("C0FFEE001234");
    QTest::newRow("as the list shows it") << QStringLiteral("BEEF") << QStringLiteral("BEEF");
    // Stored in the short form the belt list uses, 00000000BEEF as BEEF, so the two texts can be
    // compared directly.
    QTest::newRow("leading zeros") << QStringLiteral("00000000BEEF") << QStringLiteral("BEEF");
    QTest::newRow("released") << QString() << QString();
    // From here on the entries are refused, and a refused entry leaves the earlier A1 in place
    // instead of clearing it.
    QTest::newRow("13 digits") << QStringLiteral("C0FFEE0012345") << QStringLiteral("A1");
    QTest::newRow("not hexadecimal") << QStringLiteral("C0FFEE00123G") << QStringLiteral("A1");
    QTest::newRow("zero") << QStringLiteral("000000000000") << QStringLiteral("A1");
    QTest::newRow("path") << QStringLiteral("../../x") << QStringLiteral("A1");
    // A short address passes without colons, as BEEF does above, but five pairs are refused.
    QTest::newRow("half pairs") << QStringLiteral("C0:FF:EE:00:12") << QStringLiteral("A1");
}

void TestHrBelts::userBeltAddress()
{
    QFETCH(QString, entered);
    DevicesModel devices;
    MerelKitModel kits(&devices, nullptr, false);
    const QString kitId = kits.createKitQML(QStringLiteral("Ana"), QString(), QString(),
        QStringLiteral("A1"), QStringLiteral("one"), QStringLiteral("t3"));
    Kit* kit = kits.getKitByIdString(kitId);
    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString(), QStringLiteral("A1"));
    kits.setDataByID(kitId, entered, MerelKitModel::HrAddressRole);
    QTEST(kit->getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString(), "stored");
    // The record is read back at once, without waiting, so an accepted address must already be on
    // disk when setDataByID returns. After a refusal the file must still hold A1.
    MerelKit reread(0);
    QVERIFY(reread.loadManualFromDisk(kit->recordFilePath()));
    QTEST(reread.getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString(), "stored");

    // A kit made with an address that is none holds no belt.
    const QString other = kits.createKitQML(
        QStringLiteral("Bo"), QString(), QString(), QStringLiteral("xyz"), QString(), QString());
    QCOMPARE(kits.getKitByIdString(other)->getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString(),
        QString());
    // The test deletes its kits itself and then clears the model before it is used again.
    delete kits.getKitByIdString(other);
    delete kit;
    kits.clear();
}

ORVANI_GUI_TEST_MAIN(TestHrBelts)
#include "tst_hrbelts.moc"
