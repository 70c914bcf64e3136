// The bed monitoring item: what each member holds, which flags are reported once, and the
// post and online windows, on a clock the test turns.
#include "RestRig.h"
#include "Sanvik/Datalayer/Restinterfaces/Monitoring.h"

#include <QMutex>

#include <memory>

using RestRig::pointAt;

namespace {

// A member of the item by its path, "BedExit/UserInput/Confirmation".
QJsonValue member(const QJsonObject& item, const QString& path)
{
    // Each step goes through toObject(), which gives an empty object for anything that is not one,
    // so a path with a missing part ends as an undefined value and reads as false. A check for
    // false therefore proves little unless the same path was seen true before.
    QJsonValue value = item;
    for (const QString& name : path.split(QLatin1Char('/')))
        value = value.toObject().value(name);
    return value;
}

} // namespace

// Each test works on a fresh Monitoring from init() and moves the clock member by hand instead of
// sleeping. The clock itself is not reset between tests, so expected times are differences, or the
// current value of clock.
class TestMonitoring : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void defaultItem();
    void bedExitAlarm();
    void clearingTheBedExitKeepsTheMobilityAlarmsTime();
    void confirmationsAreReportedOnce();
    void mobilityAlarm();
    void bedExitFunctionSetting_data();
    void bedExitFunctionSetting();
    void measuresAreTruncatedTowardZero_data();
    void measuresAreTruncatedTowardZero();
    void postWindow();
    void onlineWindow();

private:
    // Handed to Monitoring by pointer. Members are destroyed in reverse order, so keeping it above
    // monitoring makes it outlive the object that uses it.
    QMutex mutex;
    // Milliseconds since 1970. The value does not fit in 32 bits, but a double holds it exactly,
    // which the timestamp check in defaultItem() relies on.
    qint64 clock = 1700000000000;
    std::unique_ptr<Monitoring> monitoring;
};

void TestMonitoring::initTestCase()
{
    OrvaniTest::useProgramSettings();
}

// Qt Test runs this before each test and each data row. The settings outlive a test, for example
// the 30 that defaultItem() writes or the flags of bedExitFunctionSetting(), so whatever a test
// changes has to be put back here.
void TestMonitoring::init()
{
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Hospital/LastVisitedNurseId"), 0);
    helper->setSetting(QStringLiteral("Hospital/RoomId"), 0);
    helper->setSetting(QStringLiteral("Hospital/BedId"), QStringLiteral("0"));
    helper->setSetting(QStringLiteral("Hospital/BedExitAlarmEnabled"), 0);
    helper->setSetting(QStringLiteral("Hospital/BedEdgeAlarmEnabled"), 0);
    helper->setSetting(QStringLiteral("Hospital/MobilityAlarmTimeout"), 0);
    // Nothing goes to a server unless a test starts one: requests are refused before they leave.
    helper->setSetting(QStringLiteral("Hospital/RestBaseAdress"), QString());
    helper->setSetting(QStringLiteral("Hospital/AllowPlainHttpOnLoopback"), false);
    monitoring = std::make_unique<Monitoring>(nullptr, &mutex);
    // The lambda reads the member at each call, so a later change to clock takes effect without
    // setting the clock again.
    monitoring->setClock([this] { return clock; });
}

void TestMonitoring::defaultItem()
{
    // Written after init() has created the object, so the 30 expected below also shows that the
    // timeout is not fixed at construction.
    Helper::getInstance()->setSetting(QStringLiteral("Hospital/MobilityAlarmTimeout"), 30);
    const QJsonObject item = monitoring->buildItem();
    QCOMPARE(item.value("PatientId"), QJsonValue(QString()));
    // init() stores the nurse and room settings as the number 0, yet the item has to hold them as
    // the string "0".
    QCOMPARE(item.value("NurseId"), QJsonValue(QStringLiteral("0")));
    QCOMPARE(item.value("UnixTimestamp").toDouble(), double(clock));
    QCOMPARE(
        item.value("Location").toObject(), (QJsonObject {{"RoomId", "0"}, {"RoomSectionId", "0"}}));
    const QJsonObject bedExit = item.value("BedExit").toObject();
    QCOMPARE(bedExit.value("FunctionSetting"), QJsonValue(0));
    QCOMPARE(bedExit.value("Alert"), QJsonValue(0));
    QCOMPARE(bedExit.value("Call"), QJsonValue(0));
    QCOMPARE(bedExit.value("UserInput").toObject(),
        (QJsonObject {{"Confirmation", false}, {"Repositioning", false}}));
    const QJsonObject mobility = item.value("Mobility").toObject();
    QCOMPARE(mobility.value("FunctionSetting"), QJsonValue(30));
    // QJsonValue compares types as well as values: this Alert must be a boolean, while the one
    // under BedExit must be a number.
    QCOMPARE(mobility.value("Alert"), QJsonValue(false));
    QCOMPARE(mobility.value("Call"), QJsonValue(0));
    QCOMPARE(item.value("Measures").toObject(),
        (QJsonObject {{"ControlSignal", 0}, {"BedEmptyTimer", 0}, {"RelevantMovement", false},
            {"Displacement", 0}, {"Variance", 0}, {"LastActivity", 0}, {"Position", 0},
            {"Mass", 0}}));
    // keys() returns the names sorted, so this list has to stay alphabetical. A new or dropped
    // top-level member fails here. MonitoringDeviceId is checked for its presence only.
    QCOMPARE(item.keys(),
        (QStringList {"BedExit", "Location", "Measures", "Mobility", "MonitoringDeviceId",
            "NurseId", "PatientId", "UnixTimestamp"}));
}

// Call is the time from setBedExit() to the moment of building: 1500 after the first step, then
// 1500 + 500 = 2000. Clearing takes it back to 0 instead of leaving it at the last count.
void TestMonitoring::bedExitAlarm()
{
    monitoring->setBedExit();
    clock += 1500;
    QJsonObject bedExit = monitoring->buildItem().value("BedExit").toObject();
    QCOMPARE(bedExit.value("Alert").toInt(), 2);
    QCOMPARE(bedExit.value("Call").toDouble(), 1500.0);
    clock += 500;
    // The alarm is not cleared by building: it keeps counting.
    QCOMPARE(monitoring->buildItem().value("BedExit").toObject().value("Call").toDouble(), 2000.0);
    monitoring->clearBedExit();
    bedExit = monitoring->buildItem().value("BedExit").toObject();
    QCOMPARE(bedExit.value("Alert").toInt(), 0);
    QCOMPARE(bedExit.value("Call").toDouble(), 0.0);
}

// Clearing a bed exit ends only that alarm: a running mobility alarm still reports how long it
// has been running, not the whole time since 1970.
void TestMonitoring::clearingTheBedExitKeepsTheMobilityAlarmsTime()
{
    monitoring->setMobilityAlarm();
    // Both alarms start at the same clock value, so the 4000 expected below can only come from a
    // mobility start time that clearBedExit() left alone.
    monitoring->setBedExit();
    clock += 4000;
    monitoring->clearBedExit();
    const QJsonObject mobility = monitoring->buildItem().value("Mobility").toObject();
    QCOMPARE(mobility.value("Alert").toBool(), true);
    QCOMPARE(mobility.value("Call").toDouble(), 4000.0);
}

void TestMonitoring::confirmationsAreReportedOnce()
{
    monitoring->setBedConfirm();
    monitoring->setRelevantMovement(true);
    // Building consumes the flags, so both checks must read this one item. A second buildItem()
    // between them would already report false.
    QJsonObject item = monitoring->buildItem();
    QVERIFY(member(item, "BedExit/UserInput/Confirmation").toBool());
    QVERIFY(item.value("Measures").toObject().value("RelevantMovement").toBool());
    item = monitoring->buildItem();
    QVERIFY(!member(item, "BedExit/UserInput/Confirmation").toBool());
    QVERIFY(!item.value("Measures").toObject().value("RelevantMovement").toBool());

    // A failed post does not repeat them: they were cleared when the item was built.
    monitoring->setBedConfirm();
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refusing")));
    // The spy must exist before post(). Its wait() counts only signals that arrive while it is
    // waiting, so the failure has to be reported after post() has returned, even for a request
    // refused at once.
    QSignalSpy failed(monitoring.get(), &RestInterface::updateFailed);
    monitoring->post();
    QVERIFY(failed.wait(5000));
    item = monitoring->buildItem();
    QVERIFY(!member(item, "BedExit/UserInput/Confirmation").toBool());
    OrvaniTest::verifyExpectations();
}

void TestMonitoring::mobilityAlarm()
{
    monitoring->setMobilityAlarm();
    clock += 700;
    QJsonObject mobility = monitoring->buildItem().value("Mobility").toObject();
    QCOMPARE(mobility.value("Alert").toBool(), true);
    QCOMPARE(mobility.value("Call").toDouble(), 700.0);
    QCOMPARE(mobility.value("UserInput").toObject().value("Confirmation").toBool(), false);

    // Clearing the alarm is itself what sets the confirmation; there is no separate call as with
    // setBedConfirm(). The next item carries it once and the one after that shows false again.
    monitoring->clearMobilityAlarm();
    mobility = monitoring->buildItem().value("Mobility").toObject();
    QCOMPARE(mobility.value("Alert").toBool(), false);
    QCOMPARE(mobility.value("Call").toDouble(), 0.0);
    QCOMPARE(mobility.value("UserInput").toObject().value("Confirmation").toBool(), true);
    mobility = monitoring->buildItem().value("Mobility").toObject();
    QCOMPARE(mobility.value("UserInput").toObject().value("Confirmation").toBool(), false);
}

void TestMonitoring::bedExitFunctionSetting_data()
{
    QTest::addColumn<int>("exitEnabled");
    QTest::addColumn<int>("edgeEnabled");
    QTest::addColumn<int>("setting");
    // A positive exit value gives 2 whatever the edge value is, edge alone gives 1, and neither
    // gives 0. Enabled means greater than zero: 3 counts as on, -1 as off.
    QTest::newRow("both") << 1 << 1 << 2;
    QTest::newRow("exit only") << 3 << 0 << 2;
    QTest::newRow("edge only") << 0 << 1 << 1;
    QTest::newRow("negative") << -1 << -1 << 0;
    QTest::newRow("off") << 0 << 0 << 0;
}

void TestMonitoring::bedExitFunctionSetting()
{
    QFETCH(int, exitEnabled);
    QFETCH(int, edgeEnabled);
    QFETCH(int, setting);
    Helper* helper = Helper::getInstance();
    helper->setSetting(QStringLiteral("Hospital/BedExitAlarmEnabled"), exitEnabled);
    helper->setSetting(QStringLiteral("Hospital/BedEdgeAlarmEnabled"), edgeEnabled);
    QCOMPARE(monitoring->buildItem().value("BedExit").toObject().value("FunctionSetting").toInt(),
        setting);
}

void TestMonitoring::measuresAreTruncatedTowardZero_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("stored");
    // Rounding would give 73 and -4, and rounding down would also turn -3.7 into -4. The last row
    // requires a value beyond the int range to stop at the largest int, since a plain C++ cast of
    // it is undefined.
    QTest::newRow("72.9") << 72.9 << 72;
    QTest::newRow("-3.7") << -3.7 << -3;
    QTest::newRow("far too large") << 1e12 << 2147483647;
}

void TestMonitoring::measuresAreTruncatedTowardZero()
{
    QFETCH(double, value);
    QFETCH(int, stored);
    monitoring->setMass(value);
    monitoring->setDisplacement(value);
    monitoring->setVariance(value);
    monitoring->setPosition(value);
    const QJsonObject measures = monitoring->buildItem().value("Measures").toObject();
    // toInt() returns 0 for a number that is not whole, so a 72.9 stored without truncation fails
    // here too.
    for (const char* name : {"Mass", "Displacement", "Variance", "Position"})
        QCOMPARE(measures.value(name).toInt(), stored);
}

void TestMonitoring::postWindow()
{
    // With no post made yet, the last one counts as older than the limit.
    QVERIFY(monitoring->lastPostOlderThanLimit());
    // A refused post (no HTTPS address here) was not handed over and does not count.
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refusing")));
    monitoring->post();
    QVERIFY(monitoring->lastPostOlderThanLimit());
    OrvaniTest::verifyExpectations();

    Ward::WardServer server;
    QVERIFY(server.start());
    pointAt(server.baseUrl());
    QSignalSpy finished(monitoring.get(), &RestInterface::updateFailed);
    monitoring->post();
    // The event loop has not run since post(), so no answer can have been handled yet. The window
    // therefore starts when the request is handed over, not when it is answered.
    clock += 2000;
    QVERIFY(!monitoring->lastPostOlderThanLimit());
    // The limit belongs to the window: at exactly 2000 the post is still recent, at 2001 it is
    // not.
    clock += 1;
    QVERIFY(monitoring->lastPostOlderThanLimit());
    // Waiting for the outcome also lets the request end before the local server is destroyed.
    QVERIFY(finished.wait(5000)); // the stand-in wants a token
}

void TestMonitoring::onlineWindow()
{
    QVERIFY(!monitoring->checkIsOnline());
    Ward::WardServer server;
    QVERIFY(server.start());
    pointAt(server.baseUrl());
    // Both spies serve several posts. Each wait() needs a new signal, so an earlier failure cannot
    // satisfy a later wait.
    QSignalSpy failed(monitoring.get(), &RestInterface::updateFailed);
    QSignalSpy done(monitoring.get(), &RestInterface::updateDone);

    // An answer without a body is no sign of life, even a successful one.
    server.setReply(QStringLiteral("api/MonitoringItem"), 204, QByteArray());
    monitoring->post();
    // The empty 204 is expected as a failure, although its status means success.
    QVERIFY(failed.wait(5000));
    QVERIFY(!monitoring->checkIsOnline());

    // Any answer with a body is, whatever its status.
    server.setReply(QStringLiteral("api/MonitoringItem"), 500, "{}");
    monitoring->post();
    QVERIFY(failed.wait(5000));
    // The clock stood still during the exchange, so the stamp equals its value here. An age of
    // 4999 is online and 5000 is not; unlike the post window, this one excludes its limit.
    clock += 4999;
    QVERIFY(monitoring->checkIsOnline());
    clock += 1;
    QVERIFY(!monitoring->checkIsOnline());

    server.setReply(QStringLiteral("api/MonitoringItem"), 200, "{}");
    monitoring->post();
    QVERIFY(done.wait(5000));
    QVERIFY(monitoring->checkIsOnline());
    // The age becomes -60000, which is below 5000, so a test of the upper limit alone would still
    // say online. A negative age has to count as offline.
    clock -= 60000; // the system clock set back before the stamp
    QVERIFY(!monitoring->checkIsOnline());
}

ORVANI_TEST_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
