#include "WindowRig.h"

#include "Controller/SetupControllerRilko.h"
#include "Controller/TestController.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/RilkoKitModel.h"
#include "Datalayer/Store.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "ItemSearch.h"
#include "Test/TestCase.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

using namespace MeasurementTest;
using namespace Workflow;

namespace {
// Bound of the wait for plugged-in sensors to go online: a few seconds on an idle machine, far
// more beside other builds and tests.
constexpr int kOnlineWaitMs = 90000;
} // namespace

// The device-testing window with a stand-in sensor behind a pseudo-terminal, used as a user
// does: a self-test started from its button runs against the sensor and colours the button by
// its result; a command for every online sensor reaches it only once confirmed.
class TestEditionWindows : public QObject, private WindowRig
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void selfTestFromItsButton();
    void powerOffOnlyOnceConfirmed();
    void runWhoseSetupFailsIsReported();
    void emptyListSaysWhyDevicesAreHidden();

private:
    // The device-testing window over the host's controllers, with the Tests tab shown.
    bool openTests(Host& host, TestController& tests, bool showAllTypes = true);
    QObject* find(const char* objectName) const { return ItemSearch::find(window, objectName); }

    std::unique_ptr<GuiManager> gui;
    QQuickWindow* window = nullptr;
};

void TestEditionWindows::initTestCase()
{
    startWindowRig();
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::NYVOK));
    helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
    // Refused requests fail within a fraction of a second; the address test provokes them.
    AppController::setRetryLimits(300, 2);
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("Message <[A-Za-z]+> on device [0-9a-f]+ .* NOK with error code")));
}

void TestEditionWindows::cleanup()
{
    window = nullptr;
    gui.reset();
    QThreadPool::globalInstance()->waitForDone(30000);
    clearWindowRig();
}

bool TestEditionWindows::openTests(Host& host, TestController& tests, bool showAllTypes)
{
    // Each test's session starts from the settings' defaults.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::NYVOK));
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), showAllTypes);
    gui = std::make_unique<GuiManager>(host.manager.get(), host.setup.get(), nullptr,
        host.upload.get(), host.measurements.get(), host.links.get(), nullptr, &tests,
        host.record.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    gui->InitGui();
    if (gui->qmlEngine()->rootObjects().isEmpty())
        return false;
    window = qobject_cast<QQuickWindow*>(gui->qmlEngine()->rootObjects().first());
    if (!window || !QTest::qWaitForWindowExposed(window, 10000))
        return false;
    find("editionPage")->setProperty("selectedTabIndex", 1);
    return QTest::qWaitFor([&] { return find("testButton_6") != nullptr; }, 20000);
}

// "Invalid address range" runs against the sensor: its button blinks while it runs and turns
// green when it has passed.
void TestEditionWindows::selfTestFromItsButton()
{
    PtySensor pty(0xE2E0000000000701ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    Host host;
    TestController tests(nullptr, host.manager.get(), host.measurements.get(), host.setup.get(),
        host.record.get(), host.upload.get(), nullptr, nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    QVERIFY(openTests(host, tests));
    QSignalSpy results(&tests, &TestController::testCaseSignal);
    QObject* button = find("testButton_6");
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    QTRY_VERIFY_WITH_TIMEOUT(!results.isEmpty(), 20000);
    QCOMPARE(results.first().at(0).toInt(), int(TestCase::TcInvalidAddressRange));
    QCOMPARE(results.first().at(1).toInt(), int(TestCase::RESULT_RUNNING));
    QTRY_VERIFY_WITH_TIMEOUT(results.size() >= 2, 120000);
    QCOMPARE(results.last().at(1).toInt(), int(TestCase::RESULT_PASS));
    QCOMPARE(button->property("backgroundColor").value<QColor>(), QColor("yellowgreen"));
    QCOMPARE(button->property("textColor").value<QColor>(), QColor("black"));
    // Another test's result leaves this button as it is.
    QObject* other = find("testButton_3");
    const QColor untouched = other->property("backgroundColor").value<QColor>();
    emit tests.testCaseSignal(TestCase::TcTestMultipleRecords, TestCase::RESULT_FAIL);
    QCOMPARE(button->property("backgroundColor").value<QColor>(), QColor("yellowgreen"));
    QCOMPARE(other->property("backgroundColor").value<QColor>(), untouched);

    // The tab as it looks now: the passed test, and the feature tool with the sensor's flags.
    QObject* featureTool = find("showFeatureTool");
    QVERIFY(featureTool);
    featureTool->setProperty("checked", true);
    auto* features = qobject_cast<QQuickItem*>(find("deviceFeaturesView"));
    QVERIFY(features);
    auto deviceColumns = [features] {
        const QList<QQuickItem*> items = features->childItems();
        return std::count_if(items.cbegin(), items.cend(), [](QQuickItem* item) {
            return item->objectName().startsWith(QLatin1String("featureColumn_"));
        });
    };
    QTRY_COMPARE(deviceColumns(), 1);
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("nyvok-tests")));
    find("editionPage")->setProperty("selectedTabIndex", 0);
    QTRY_VERIFY_WITH_TIMEOUT(find("eventLogScreen"), 20000);
    QVERIFY(ItemSearch::screensMade(window));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("nyvok-event-log")));
}

// "Poweroff" asks first: cancelled, the sensor still answers; confirmed, it switches off and
// leaves the host.
void TestEditionWindows::powerOffOnlyOnceConfirmed()
{
    PtySensor pty(0xE2E0000000000702ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    Host host;
    TestController tests(nullptr, host.manager.get(), host.measurements.get(), host.setup.get(),
        host.record.get(), host.upload.get(), nullptr, nullptr);
    const quint64 serial = pty.sensor.serial();
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 1, kOnlineWaitMs);
    QVERIFY(openTests(host, tests));
    QObject* dialog = find("confirmDeviceCommand");
    QVERIFY(dialog);

    QVERIFY(QMetaObject::invokeMethod(find("powerOffAllButton"), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY(QMetaObject::invokeMethod(dialog, "reject"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // A request sent now is answered after anything sent before it: a power-off would have cut
    // the link first.
    pty.sensor.setBattery(3777);
    host.setup->requestDeviceState(serial);
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(serial)
            && host.devices->getDataBySerial(QString::number(serial, 16), DevicesModel::BatteryVoltageRole).toDouble() > 3.7,
        20000);

    QVERIFY(QMetaObject::invokeMethod(find("powerOffAllButton"), "clicked"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_VERIFY_WITH_TIMEOUT(!host.manager->getDeviceOnline(serial), 20000);
}

// A run whose sensors refuse their set-up: the "Starting..." dialog reports the failure at once
// (long before its time-out) with an explanation and "Close".
void TestEditionWindows::runWhoseSetupFailsIsReported()
{
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::RILKO));
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
    PtySensor left(0xE2E0000000000711ULL);
    PtySensor right(0xE2E0000000000712ULL);
    Standin::StandinFaults faults;
    faults.refuse.insert(QByteArrayLiteral("<SetFeatures>"), {-20, -1});
    left.sensor.setFaults(faults);
    Host host;
    SetupControllerRilko running(nullptr, host.manager.get(), host.measurements.get());
    running.setUploadController(host.upload.get());
    RilkoKitModel athletes(host.devices.get(), host.measurements.get(), false);
    RilkoKitModel inRun(host.devices.get(), host.measurements.get(), true);
    athletes.registerDevManager(host.manager.get());
    inRun.registerDevManager(host.manager.get());
    athletes.createKit(QStringLiteral("Runner"), QString::number(left.sensor.serial(), 16),
        QString::number(right.sensor.serial(), 16));

    gui = std::make_unique<GuiManager>(host.manager.get(), &running, nullptr, host.upload.get(),
        host.measurements.get(), host.links.get(), nullptr, nullptr, host.record.get(), nullptr,
        &athletes, &inRun, nullptr, nullptr, nullptr);
    gui->InitGui();
    QVERIFY(!gui->qmlEngine()->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(gui->qmlEngine()->rootObjects().first());
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    // Plugged in once the window has read the stored devices.
    environment->ports = {LinkTest::sensorPort(left.path), LinkTest::sensorPort(right.path)};
    QTRY_COMPARE_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size(), 2, kOnlineWaitMs);
    QObject* page = ItemSearch::evaluate(window,
        QStringLiteral("mainWindow.pageStack.push(\"qrc:/qml/Screens/RILKO/MeasurementDetails.qml\")"))
                        .value<QObject*>();
    QVERIFY(page);
    QTRY_COMPARE(ItemSearch::find(page, "athleteMenu")->property("currentText").toString(),
        QStringLiteral("Runner"));
    // Far beyond this test's bound: only the set-up's failure can end the wait.
    page->setProperty("startTimeout", 3600000);
    QVERIFY(QMetaObject::invokeMethod(page, "startRun"));
    QObject* dialog = find("dialogIO");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(
        dialog->property("positiveButtonText").toString(), QStringLiteral("Close"), 30000);
    QCOMPARE(ItemSearch::evaluate(dialog, QStringLiteral("taskProgressLabel.text")).toString(),
        QStringLiteral("The run did not start"));
    QVERIFY(ItemSearch::evaluate(dialog, QStringLiteral("taskProgressContent.text"))
                .toString()
                .contains(QStringLiteral("could not be set up")));
    QVERIFY(!left.sensor.isRecording());
    QVERIFY(QMetaObject::invokeMethod(dialog->property("positiveButton").value<QObject*>(), "clicked"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    ItemSearch::evaluate(window, QStringLiteral("mainWindow.pageStack.pop(null)"));
}

ORVANI_WIDGETS_TEST_MAIN(TestEditionWindows)
// The device-testing edition lists the sensors of its own type only, and no sensor is built with
// it: with the stand-in sensor connected, its empty device list says that a connected sensor of
// another type is hidden, and its explanation names the setting that lists every sensor and the
// file it lives in.
void TestEditionWindows::emptyListSaysWhyDevicesAreHidden()
{
    // As the program starts: the edition and the setting's default, both read before any sensor
    // comes on line.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::NYVOK));
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), false);
    PtySensor pty(0xE2E0000000000713ULL);
    environment->ports = {LinkTest::sensorPort(pty.path)};
    Host host;
    TestController tests(nullptr, host.manager.get(), host.measurements.get(), host.setup.get(),
        host.record.get(), host.upload.get(), nullptr, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(pty.sensor.serial()), kOnlineWaitMs);
    QVERIFY(openTests(host, tests, false));
    QTRY_VERIFY_WITH_TIMEOUT(find("noDevicesHint") && find("noDevicesHint")->property("visible").toBool(), 20000);
    QTRY_VERIFY(find("noDevicesText") && find("noDevicesText")->property("text").toString().contains(
        QStringLiteral("1 connected device(s) of other types are hidden")));

    QObject* explanation = find("dialogExplanation");
    QVERIFY(explanation);
    QVERIFY(QMetaObject::invokeMethod(find("noDevicesInfo"), "clicked"));
    const QString text = explanation->property("explanationText").toString();
    QVERIFY2(text.contains(QStringLiteral("\"N\"")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("ShowAllDeviceTypes=true")), qPrintable(text));
    QVERIFY2(text.contains(OrvaniHelper::getInstance()->settingsFileName()), qPrintable(text));
    QVERIFY(ItemSearch::saveScreenshot(window, QStringLiteral("nyvok-hidden-devices")));

    // The feature tool at the top of the tab says the same where its sensor columns would be.
    find("showFeatureTool")->setProperty("checked", true);
    QTRY_VERIFY(find("featureToolNoDevicesHint")
        && find("featureToolNoDevicesHint")->property("visible").toBool());
    QCOMPARE(find("featureToolNoDevicesText")->property("text").toString(),
        find("noDevicesText")->property("text").toString());

    // With every type shown the sensor is listed and the hints go.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
    host.manager->getDevOnlineModel()->updateFilter();
    QTRY_VERIFY(!find("noDevicesHint")->property("visible").toBool());
    QTRY_VERIFY(!find("featureToolNoDevicesHint")->property("visible").toBool());
    const QString column
        = QStringLiteral("featureColumn_") + QString::number(pty.sensor.serial(), 16);
    QVERIFY(find(qPrintable(column)));
    QVERIFY(ItemSearch::screensMade(window));
}

#include "tst_editionwindows.moc"
