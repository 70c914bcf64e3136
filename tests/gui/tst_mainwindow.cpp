#include "Communication/Network/CloudSync.h"
#include "Communication/Network/FileDownloader.h"
#include "Controller/DeviceManager.h"
#include "Controller/LiveController.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/SetupController.h"
#include "Controller/UploadController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/VantuKit.h"
#include "Datalayer/VantuKitModel.h"
#include "DefaultSettings.h"
#include "FileSizeCap.h"
#include "Gui/GuiManager.h"
#include "ItemSearch.h"
#include "LoopbackHttpServer.h"
#include "NotificationHub.h"
#include "OrvaniFactory.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "ProgramObjects.h"
#include "SessionPaths.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QThread>

#include <QThreadPool>
#include <QTimer>

#include <memory>

namespace {

// A measurement controller that offers the sample-data import, as the controller will once the
// import is built.
class SampleDataController : public MeasurementController
{
    Q_OBJECT
public:
    Q_INVOKABLE void loadSampleData() { ++imports; }
    int imports = 0;
};

} // namespace

// Each edition's main window, loaded the way the program loads it. Any QML warning (a missing
// type, a reference error, a binding loop) fails the test through the test runner.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void editionWindow_data();
    void editionWindow();
    void editionWithoutScreens();
    void valueProperties();
    void enumerationModules();
    void qmlWarningsReachTheRunner_data();
    void qmlWarningsReachTheRunner();
    void storedRecordsReloaded_data();
    void storedRecordsReloaded();
    void synchronizationActionOpensTheCloudDialog_data();
    void synchronizationActionOpensTheCloudDialog();
    void narrowWindowShowsDrawer_data();
    void narrowWindowShowsDrawer();
    void onScreenKeyboard();
    void interfaceScale();
    void startupReloadIsBusyNotFailed();
    void progressDialog_data();
    void progressDialog();
    void failureAfterAFinishShowsNoFullCircle_data();
    void failureAfterAFinishShowsNoFullCircle();
    void connectionMessages();
    void welcomeHoldsBackProgress();
    void welcomeStoresItsChoice_data();
    void welcomeStoresItsChoice();
    void welcomeOffersSampleDataUntilImported_data();
    void welcomeOffersSampleDataUntilImported();
    void welcomeReportsAFailedImport();
    void unwritableStorageIsReported();
    void unusableSessionSelectionIsReported();
    void unsavedSettingsAreReported();
    void unsavedMeasurementIsReported();
    void updatesAction_data();
    void updatesAction();
    void hostUpdateFromTheWindow();
    void hostUpdateCheckFailureIsShown();
    void hostUpdateTexts_data();
    void hostUpdateTexts();
    void actionsOpenTheirDialogs_data();
    void actionsOpenTheirDialogs();
    void settingsDialogOfEachEdition_data();
    void settingsDialogOfEachEdition();
    void firmwareStatusFromTheWindow();
    void firmwareFetchLeavesTheWindowFree();
    void screenDialogsInTheWindow_data();
    void screenDialogsInTheWindow();
    void merelPlotWindowOpensFromTheWindow();
    void closeAsksWhileLiveDataWaits_data();
    void closeAsksWhileLiveDataWaits();

private:
    QQuickWindow* load(OrvaniHelper::OrvaniApp edition,
        std::unique_ptr<MeasurementController> measurementController = nullptr);
    QQuickWindow* load(OrvaniHelper::OrvaniApp edition, std::unique_ptr<GuiManager> manager);
    void dropWindow();
    QObject* child(const char* objectName) const;
    QVariant evaluate(const QString& expression) const;
    void triggerAction(const QString& name);

    OrvaniHelper* helper = nullptr;
    // Stands in for the firmware server: the update dialog asks it at each opening.
    LoopbackHttpServer firmwareServer;
    std::unique_ptr<ProgramObjects> objects; // goes after the window that points into it
    std::unique_ptr<GuiManager> gui;
    QQuickWindow* window = nullptr;
    bool reuseWindow = false; // the rows of one test function share a window
};

void TestMainWindow::initTestCase()
{
    helper = OrvaniTest::useProgramSettings();
    // The offscreen platform cannot pass size limits on to a window system.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("^This plugin does not support propagateSizeHints")));
    // The editions whose kit models are not built yet get the base model, and say so.
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("KitModel for selected app not defined")));
    forceDefaultAppSettings();
    setupDefaultSettings();
    QVERIFY(firmwareServer.start());
    helper->setSetting(QStringLiteral("Updater/FirmwareUrl"), firmwareServer.url(QStringLiteral("/")).toString());
}

void TestMainWindow::init()
{
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), false);
    helper->setSetting(QStringLiteral("ExpertMode"), false);
    helper->setSetting(QStringLiteral("Gui/GuiScalingFactor"), 1.0);
}

void TestMainWindow::cleanup()
{
    if (reuseWindow)
        return;
    dropWindow();
}

// The window goes first; the folder scans it started end before the objects they report to.
void TestMainWindow::dropWindow()
{
    // A tab's screen still being made in the background would warn as the engine goes. (A test
    // may have dropped the engine itself, and with it the window.)
    if (window && gui && gui->qmlEngine() && gui->qmlEngine()->rootObjects().contains(window))
        QVERIFY(ItemSearch::screensMade(window));
    window = nullptr;
    gui.reset();
    QThreadPool::globalInstance()->waitForDone(30000);
    QCoreApplication::processEvents();
    objects.reset();
}

// The edition's window with the program's controllers and models; it returns once the window's
// start-up reload of the stored measurements is over.
QQuickWindow* TestMainWindow::load(
    OrvaniHelper::OrvaniApp edition, std::unique_ptr<MeasurementController> measurementController)
{
    reuseWindow = false;
    dropWindow();
    helper->setSetting(QStringLiteral("selectedApp"), int(edition));
    objects = std::make_unique<ProgramObjects>(std::move(measurementController));
    QSignalSpy reloaded(objects->measurements.get(), &MeasurementController::measurementsChanged);
    QQuickWindow* loaded = load(edition, objects->guiManager());
    if (loaded && edition != OrvaniHelper::NYVOK && reloaded.isEmpty() && !reloaded.wait(30000))
        return nullptr;
    return loaded;
}

QQuickWindow* TestMainWindow::load(OrvaniHelper::OrvaniApp edition, std::unique_ptr<GuiManager> manager)
{
    reuseWindow = false;
    window = nullptr;
    gui.reset();
    helper->setSetting(QStringLiteral("selectedApp"), int(edition));
    gui = std::move(manager);
    gui->InitGui();
    const QList<QObject*> roots = gui->qmlEngine()->rootObjects();
    if (roots.isEmpty())
        return nullptr;
    window = qobject_cast<QQuickWindow*>(roots.first());
    return window;
}

QObject* TestMainWindow::child(const char* objectName) const
{
    return window ? window->findChild<QObject*>(QString::fromLatin1(objectName)) : nullptr;
}

// What a click on the action of that name in the window's action bar does.
void TestMainWindow::triggerAction(const QString& name)
{
    evaluate(QStringLiteral("(function(){ var a = mainWindow.initialPage.actions;"
                            " for (var i = 0; i < a.length; ++i) if (a[i].name === \"%1\") a[i].trigger() })()")
                 .arg(name));
}

// Evaluated in the main window's own file, as a screen of the window would.
QVariant TestMainWindow::evaluate(const QString& expression) const
{
    QQmlExpression expr(qmlContext(window), window, expression);
    const QVariant value = expr.evaluate();
    if (expr.hasError())
        qWarning() << expr.error().toString();
    return value;
}

void TestMainWindow::editionWindow_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("expert");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("tabs");
    QTest::addColumn<QStringList>("actions");
    const QStringList vantuActions{"Session", "Settings", "Version Info", "Updates"};
    const QStringList merelActions{"Synchronization", "Profile", "Settings", "Version Info", "Updates"};
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU) << false << "Orvani VANTU"
                           << QStringList{"Measurements", "Devices"} << vantuActions;
    QTest::newRow("VANTU expert") << int(OrvaniHelper::VANTU) << true << "Orvani VANTU"
                                  << QStringList{"Measurements", "Devices", "Tests"}
                                  << vantuActions;
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL) << false << ""
                           << QStringList{"Measurements", "Kits", "Heart Rate Belts"}
                           << merelActions;
    QTest::newRow("MEREL expert")
        << int(OrvaniHelper::MEREL) << true << ""
        << QStringList{"Measurements", "Kits", "Heart Rate Belts", "Devices", "Tests"}
        << merelActions;
    const QStringList goral{"Measurements", "Roles", "Devices", "Players", "Locations", "Tests", "Event Log"};
    QTest::newRow("GORAL") << int(OrvaniHelper::GORAL) << false << "Orvani GORAL" << goral
                           << vantuActions;
    QTest::newRow("GORAL expert") << int(OrvaniHelper::GORAL) << true << "Orvani GORAL" << goral
                                  << vantuActions;
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO) << false << ""
                           << QStringList{"Runs", "Athletes"}
                           << merelActions;
    QTest::newRow("RILKO expert") << int(OrvaniHelper::RILKO) << true << ""
                                  << QStringList{"Runs", "Athletes", "Devices"}
                                  << merelActions;
    QTest::newRow("Nyvok") << int(OrvaniHelper::NYVOK) << false << "Orvani Testings"
                           << QStringList{"Event Log", "Tests"} << QStringList{};
}

// The window loads, shows, renders and has the edition's tabs and actions.
void TestMainWindow::editionWindow()
{
    QFETCH(int, edition);
    QFETCH(bool, expert);
    QFETCH(QString, title);
    QFETCH(QStringList, tabs);
    QFETCH(QStringList, actions);
    helper->setSetting(QStringLiteral("ExpertMode"), expert);
    helper->setSetting(QStringLiteral("Gui/GuiShowSplashScreen"), edition != OrvaniHelper::NYVOK);

    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QVERIFY(window->isVisible());
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    QVERIFY(frames.count() > 0 || frames.wait(10000));

    QCOMPARE(window->title(), title);
    QCOMPARE(evaluate(QStringLiteral("mainWindow.expertMode")).toBool(), expert);
    QObject* page = child("editionPage");
    QVERIFY(page);
    QStringList tabTitles;
    for (const QVariant& tab : page->property("tabs").toList())
        tabTitles << tab.value<QObject*>()->property("title").toString();
    QCOMPARE(tabTitles, tabs);
    QCOMPARE(page->property("selectedTabIndex").toInt(), 0);

    QStringList actionNames;
    const QVariantList shown = evaluate(QStringLiteral(
        "(function(){ var page = mainWindow.initialPage; var n = [];"
        " for (var i = 0; i < page.actions.length; ++i) n.push(page.actions[i].name); return n })()"))
                                   .toList();
    for (const QVariant& name : shown)
        actionNames << name.toString();
    QCOMPARE(actionNames, actions);

    // What the screens of the tabs see: the window's objects by their ids.
    QObject* snackbar = child("snackbar");
    QVERIFY(snackbar);
    QQmlExpression inScreen(qmlContext(snackbar), snackbar,
                            QStringLiteral("[typeof mainWindow.expertMode, typeof snackbar.open,"
                                           " typeof mainWindow.dynamicMargin, typeof dp(1)]"));
    const QStringList seen = inScreen.evaluate().toStringList();
    QVERIFY2(!inScreen.hasError(), qPrintable(inScreen.error().toString()));
    QCOMPARE(seen, (QStringList{"boolean", "function", "number", "number"}));
    if (edition != OrvaniHelper::NYVOK) {
        QQmlExpression dialogs(qmlContext(snackbar), snackbar,
                               QStringLiteral("[typeof commonScripts.toFormattedKilobytesString,"
                                              " typeof dialogIO.timedClose, typeof dialogExplanation.show,"
                                              " typeof versionInfo.show]"));
        QCOMPARE(dialogs.evaluate().toStringList(),
                 (QStringList{"function", "function", "function", "function"}));
    }
}

// The hospital edition has no screens: the load fails with the engine's error in the log and
// the program goes on without a window.
void TestMainWindow::editionWithoutScreens()
{
    OrvaniTest::expectMessage(QtWarningMsg, QStringLiteral("QQmlApplicationEngine failed to load component"));
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Screens/SANVI/main.qml")));
    QVERIFY(!load(OrvaniHelper::SANVI));
    QVERIFY(gui->qmlEngine()->rootObjects().isEmpty());
}

void TestMainWindow::valueProperties()
{
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), true);
    QVERIFY(load(OrvaniHelper::VANTU));
    QCOMPARE(evaluate(QStringLiteral("isFirstStart")).toBool(), true);
    QCOMPARE(evaluate(QStringLiteral("runningPlatform")).toInt(), 1);
    QCOMPARE(evaluate(QStringLiteral("selectedApp")).toInt(), int(OrvaniHelper::VANTU));
    QCOMPARE(evaluate(QStringLiteral("helper.getAppCodeName()")).toString(), QStringLiteral("VANTU"));
    QCOMPARE(evaluate(QStringLiteral("mainWindow.useCloud")).toBool(), false);
    gui.reset();

    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), false);
    QVERIFY(load(OrvaniHelper::RILKO));
    QCOMPARE(evaluate(QStringLiteral("isFirstStart")).toBool(), false);
    // Any text but "false" keeps the cloud on.
    QCOMPARE(evaluate(QStringLiteral("mainWindow.useCloud")).toBool(), true);
}

// A screen imports an enumeration's module and reads its enumerators through the type name.
void TestMainWindow::enumerationModules()
{
    QVERIFY(load(OrvaniHelper::VANTU));
    QQmlComponent screen(gui->qmlEngine());
    screen.setData(QByteArrayLiteral(
        "import QtQml 2.15\n"
        "import VantuKitStateEnum 1.0\n"
        "import TrackEnum 1.0\n"
        "import AppEnum 1.0\n"
        "import DeviceStateEnum 1.0\n"
        "import KitStateStatusEnum 1.0\n"
        "import SoldierDefaultsEnum 1.0\n"
        "import PlatFormEnum 1.0\n"
        "import PowerManagersEnum 1.0\n"
        "import MeasurementStateEnum 1.0\n"
        "import StateStatusEnum 1.0\n"
        "import MeasurementStatusEnum 1.0\n"
        "import RILKO_MeasurementAttributesEnum 1.0\n"
        "import VESK_MeasurementAttributesEnum 1.0\n"
        "import ProcessorEnum 1.0\n"
        "import QuaternionAlgoEnum 1.0\n"
        "import UpdaterStatesEnum 1.0\n"
        "import MagnetoCalibrationEnum 1.0\n"
        "QtObject { property var values: [KitState.STATE_EXPORTED, TrackIDs.MPU9250_ACC_X_RAW,"
        " OrvaniApp.RILKO, DeviceState.STATE_IDLE, KitStateStatus.KIT_FULLY,"
        " SoldierDefaults.DEFAULT_SOLDIER_WEIGHT, PowerManagers.BIKE_POWER_MANAGER,"
        " MeasurementState.STATE_EXPORTED, StateStatus.STATUS_NONE,"
        " MeasurementStatus.MEASUREMENT_FINISHED, RILKO_MeasurementAttributes.ATTR_RILKO_RUN_STOP_TIME,"
        " VESK_MeasurementAttributes.ATTR_VESK_FOOT_ANGLE_ZERO, Processors.KMerelProcessor,"
        " Processors.KGonioMetry, QuaternionAlgo.QUAT_MAHONY, UpdaterStates.UpdaterConnected,"
        " UpdaterStates.WaitingToDownload, MagnetoCalibration.MagCalIdle,"
        " MagnetoCalibration.MagCalFinished] }\n"),
        QUrl(QStringLiteral("qrc:/qml/Screens/VANTU/EnumProbe.qml")));
    std::unique_ptr<QObject> probe(screen.create());
    QVERIFY2(probe, qPrintable(screen.errorString()));
    QCOMPARE(probe->property("values").toList(),
             (QVariantList{4, 0x0110, 3, 2, 2, 75, 1, 5, 2, 2, 3, 1, 1536, 2314, 1, 6, 2, 0, 6}));
}

void TestMainWindow::qmlWarningsReachTheRunner_data()
{
    QTest::addColumn<QByteArray>("qml");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    const auto row = [](const char* name, const char* qml, QtMsgType type, const char* message) {
        QTest::newRow(name) << QByteArray(qml) << int(type) << QString::fromLatin1(message);
    };
    row("property of undefined in a binding",
        "Item { property var nothing; width: nothing.length }", QtWarningMsg,
        "TypeError: Cannot read property 'length' of undefined");
    row("method of undefined in a handler",
        "Item { property var nothing; Component.onCompleted: nothing.trim() }", QtWarningMsg,
        "TypeError: Cannot call method 'trim' of undefined");
    row("not a function",
        "Item { property var list: []; Component.onCompleted: list.noSuchCall() }", QtWarningMsg,
        "is not a function");
    row("unresolved id", "Item { width: noSuchItem.width }", QtWarningMsg,
        "ReferenceError: noSuchItem is not defined");
    row("binding loop", "Item { id: b; width: b.height + 1; height: b.width + 1 }", QtWarningMsg,
        "Binding loop detected");
    row("console.warn", "Item { Component.onCompleted: console.warn(\"a screen warns\") }",
        QtWarningMsg, "a screen warns");
    row("console.error", "Item { Component.onCompleted: console.error(\"a screen fails\") }",
        QtCriticalMsg, "a screen fails");
}

// What the window's engine reports of its QML (errors in bindings and handlers, binding loops,
// the console) reaches the test runner's handler as the warning or critical message it is, so
// an undeclared one fails the test that caused it.
void TestMainWindow::qmlWarningsReachTheRunner()
{
    QFETCH(QByteArray, qml);
    QFETCH(int, type);
    QFETCH(QString, message);
    if (!reuseWindow) {
        QVERIFY(load(OrvaniHelper::VANTU));
        reuseWindow = true;
    }
    // While a screen is still being made in the background the engine holds back the errors of
    // bindings made meanwhile, until that screen is made: they come, but later.
    QVERIFY(ItemSearch::screensMade(window));
    OrvaniTest::expectMessage(
        QtMsgType(type), QRegularExpression(QRegularExpression::escape(message)));
    QQmlComponent component(gui->qmlEngine());
    component.setData("import QtQuick 2.15\n" + qml + '\n', QUrl(QStringLiteral("qrc:/probe.qml")));
    std::unique_ptr<QObject> probe(component.create(qmlContext(window)));
    QVERIFY2(probe, qPrintable(component.errorString()));
    OrvaniTest::verifyExpectations();
}

void TestMainWindow::storedRecordsReloaded_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU) << true;
    QTest::newRow("Nyvok") << int(OrvaniHelper::NYVOK) << false;
}

// The window publishes the objects it is given and asks the device manager and the kit model
// for the session's stored records once it has loaded; the device-testing window loads none.
// A reload empties a model at once and fills it again from disk in the background.
void TestMainWindow::storedRecordsReloaded()
{
    QFETCH(int, edition);
    QFETCH(bool, reloads);
    OrvaniHelper::assureAllDirectoriesExist();
    DevicesModel devices;
    DeviceManager manager(nullptr, &devices, nullptr, nullptr);
    VantuKitModel kits(&devices, nullptr, false);
    // Handed in through addDevice and addKit, the records stay their giver's: the models'
    // children here (a reload drops a kit of its model later, deferred).
    auto* device = new OrvaniteDevice(0x1a2b, QStringLiteral("-"));
    device->setParent(&devices);
    manager.addDevice(device);
    auto* kit = new VantuKit(0x4001);
    kit->setParent(&kits);
    QVERIFY(kit->saveToDiskImmediate());
    kits.addKit(kit);

    QVERIFY(load(OrvaniHelper::OrvaniApp(edition),
                 std::make_unique<GuiManager>(&manager, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr, &kits, nullptr, nullptr, nullptr, nullptr)));
    QCOMPARE(evaluate(QStringLiteral("devManager")).value<QObject*>(), &manager);
    QCOMPARE(evaluate(QStringLiteral("devModel")).value<QObject*>(), &devices);
    QCOMPARE(evaluate(QStringLiteral("kitModel")).value<QObject*>(), &kits);
    // What the program does not build is there as null.
    QCOMPARE(evaluate(QStringLiteral("[measurementController === null, kitInMeasurementModel === null,"
                                     " interfaceManager === null, cloudSync === null]"))
                 .toList(),
             (QVariantList{true, true, true, true}));

    if (!reloads) {
        QCOMPARE(devices.rowCount(), 1);
        QCOMPARE(kits.rowCount(), 1);
        QCOMPARE(devices.getDeviceByIndex(0), device);
    } else {
        QCOMPARE(devices.rowCount(), 0);
        QCOMPARE(kits.rowCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(devices.rowCount(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(kits.rowCount(), 1, 10000);
        QCOMPARE(manager.getDeviceSerial(0), quint64(0x1a2b));
        QVERIFY(manager.getDeviceByIndex(0) != device);
    }
    gui.reset();
    window = nullptr;
}

void TestMainWindow::synchronizationActionOpensTheCloudDialog_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("cloudSetting");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabledOffline");
    // Shown while the cloud is on; the activity-monitoring edition offers it only while online.
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL) << "true" << true << false;
    QTest::newRow("MEREL, cloud off") << int(OrvaniHelper::MEREL) << "false" << false << false;
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO) << "true" << true << true;
    QTest::newRow("RILKO, cloud off") << int(OrvaniHelper::RILKO) << "false" << false << true;
}

void TestMainWindow::synchronizationActionOpensTheCloudDialog()
{
    QFETCH(int, edition);
    QFETCH(QString, cloudSetting);
    QFETCH(bool, visible);
    QFETCH(bool, enabledOffline);
    helper->setSetting(QStringLiteral("CloudSync/Enabled"), cloudSetting);
    // The worker's thread is not started: the cloud stays offline and idle.
    CloudSync cloud(nullptr);
    auto manager = std::make_unique<GuiManager>();
    manager->registerCloudSync(&cloud);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition), std::move(manager)));
    QCOMPARE(evaluate(QStringLiteral("cloudSync")).value<QObject*>(), &cloud);

    QObject* action = child("synchronizationAction");
    QVERIFY(action);
    QCOMPARE(action->property("visible").toBool(), visible);
    QCOMPARE(action->property("enabled").toBool(), enabledOffline);
    QCOMPARE(action->property("iconName").toString(), QStringLiteral("file/cloud_off"));

    QObject* dialog = child("synchronizationDialog");
    QVERIFY(dialog);
    QVERIFY(!dialog->property("visible").toBool());
    QMetaObject::invokeMethod(dialog, "show");
    QTRY_VERIFY(dialog->property("visible").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Orvani Cloud Sync"));
    QObject* status = child("syncStatus");
    QVERIFY(status);
    QCOMPARE(status->property("text").toString(), QStringLiteral("Status: Cloud idle"));
    // Not busy: the sync button shows, the waiting circle does not.
    QCOMPARE(dialog->property("busy").toBool(), false);
    QCOMPARE(child("syncButtonColumn")->property("visible").toBool(), true);
    QCOMPARE(child("syncWaitColumn")->property("visible").toBool(), false);
    gui.reset();
    window = nullptr;
    helper->setSetting(QStringLiteral("CloudSync/Enabled"), true);
}

void TestMainWindow::narrowWindowShowsDrawer_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<int>("actionsWithDrawer");
    QTest::addColumn<QString>("firstSection");
    QTest::addColumn<QString>("secondSection");
    const QString screens = QStringLiteral("qrc:/qml/Screens/");
    QTest::newRow("general recording")
        << int(OrvaniHelper::VANTU) << 3 << screens + "Measurements.qml"
        << screens + "DevicesListModifyable.qml";
    QTest::newRow("activity monitoring")
        << int(OrvaniHelper::MEREL) << 1 << screens + "MEREL/Measurements.qml"
        << screens + "MEREL/KitsTab.qml";
    QTest::newRow("football") << int(OrvaniHelper::GORAL) << 3 << screens + "Measurements.qml"
                              << screens + "GORAL/tesso.qml";
    QTest::newRow("device testing")
        << int(OrvaniHelper::NYVOK) << 3 << screens + "Nyvok/EventLog.qml"
        << screens + "Nyvok/Tests.qml";
}

// A narrow window trades the tabs for a drawer: the area beside it shows the first section at
// once, and the section chosen in the drawer after that.
void TestMainWindow::narrowWindowShowsDrawer()
{
    QFETCH(int, edition);
    QFETCH(int, actionsWithDrawer);
    QFETCH(QString, firstSection);
    QFETCH(QString, secondSection);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    QObject* page = child("editionPage");
    QVERIFY(page);
    QCOMPARE(page->property("drawerEnabled").toBool(), false);
    QCOMPARE(page->property("tabsVisible").toBool(), true);

    window->setMinimumWidth(0);
    window->resize(int(evaluate(QStringLiteral("dp(400)")).toDouble()), window->height());
    QTRY_COMPARE_WITH_TIMEOUT(page->property("drawerEnabled").toBool(), true, 5000);
    QCOMPARE(page->property("tabsVisible").toBool(), false);
    QCOMPARE(evaluate(QStringLiteral("mainWindow.initialPage.actionBar.maxActionCount")).toInt(),
        actionsWithDrawer);

    auto* area = qobject_cast<QQuickItem*>(page->findChild<QObject*>(QStringLiteral("drawerArea")));
    QVERIFY(area);
    const auto shows = [area](const QString& section) {
        auto* screen = qvariant_cast<QQuickItem*>(area->property("screen"));
        return area->isVisible() && area->property("source").toUrl() == QUrl(section) && screen
            && screen->isVisible();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(
        shows(firstSection), qPrintable(area->property("source").toUrl().toString()), 10000);

    // What a click on the second entry of the drawer's list does.
    QVERIFY(QMetaObject::invokeMethod(page, "sectionChosen", Q_ARG(QUrl, QUrl(secondSection))));
    QTRY_VERIFY2_WITH_TIMEOUT(
        shows(secondSection), qPrintable(area->property("source").toUrl().toString()), 10000);
}

// Switched on, the on-screen keyboard spans the window's width and waits out of sight above it.
void TestMainWindow::onScreenKeyboard()
{
    // The keyboard's layouts load only in a process started with the keyboard's input method,
    // as the program starts itself when the keyboard is switched on (ctest sets it).
    if (qgetenv("QT_IM_MODULE") != "qtvirtualkeyboard")
        QSKIP("QT_IM_MODULE is not qtvirtualkeyboard");
    helper->setSetting(QStringLiteral("Gui/GuiVirtualKeyboard"), true);
    QQuickWindow* loaded = load(OrvaniHelper::VANTU);
    helper->setSetting(QStringLiteral("Gui/GuiVirtualKeyboard"), false);
    QVERIFY(loaded);
    auto* keyboard = window->findChild<QQuickItem*>(QStringLiteral("virtualKeyboard"));
    QVERIFY(keyboard);
    QVERIFY(keyboard->isVisible());
    QCOMPARE(keyboard->width(), window->contentItem()->width());
    QCOMPARE(keyboard->y(), -keyboard->height());
}

// dp() follows the stored interface scale.
void TestMainWindow::interfaceScale()
{
    QVERIFY(load(OrvaniHelper::VANTU));
    const double unit = evaluate(QStringLiteral("dp(100)")).toDouble();
    QVERIFY(unit > 0);
    gui.reset();

    helper->setSetting(QStringLiteral("Gui/GuiScalingFactor"), 1.4);
    QVERIFY(load(OrvaniHelper::VANTU));
    QCOMPARE(evaluate(QStringLiteral("dp(100)")).toDouble(), unit * 1.4);
    // Bindings that size with dp() follow a new scale at once.
    const double before = window->minimumWidth();
    evaluate(QStringLiteral("Units.setMultiplier(Units.multiplier / 2)"));
    QVERIFY(window->minimumWidth() < before);
}

// The window asks for the stored measurements at start; the scan is reported as work in
// progress ("Please wait...", no button), never as a failure, and the dialog closes when it is
// done.
void TestMainWindow::startupReloadIsBusyNotFailed()
{
    QSignalSpy io(NotificationHub::instance(), &NotificationHub::progressIO);
    QVERIFY(load(OrvaniHelper::VANTU));
    QVERIFY(io.count() >= 2);
    QCOMPARE(io.first().at(0).toString(), QStringLiteral("Initializing..."));
    QVERIFY(io.first().at(1).toDouble() != -1.0);
    QCOMPARE(io.last(), (QVariantList{"Ready", 1.0}));
    QObject* dialog = child("dialogIO");
    QVERIFY(dialog);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Initializing..."));
    QCOMPARE(dialog->property("positiveButton").value<QObject*>()->property("visible").toBool(), false);
    QCOMPARE(dialog->property("hasActions").toBool(), false);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
}

void TestMainWindow::progressDialog_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("fromClosed"); // the report finds the dialog closed
    QTest::addColumn<bool>("staysOpen");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("offersClose");
    QTest::newRow("io running") << "IO" << 0.3 << false << true << "Please wait..." << false;
    QTest::newRow("io done") << "IO" << 1.0 << false << false << "Reading" << false;
    QTest::newRow("io failed") << "IO" << -1.0 << false << true << "Failed." << true;
    QTest::newRow("io failed, dialog closed") << "IO" << -1.0 << true << true << "Failed." << true;
    QTest::newRow("upload running") << "Upload" << 0.5 << false << true << "Please wait..." << false;
    QTest::newRow("upload done") << "Upload" << 1.0 << false << false << "Finished" << false;
    QTest::newRow("upload incomplete") << "Upload" << -1.0 << false << true
                                       << "Upload incomplete from: \nReading" << true;
    QTest::newRow("upload incomplete, dialog closed")
        << "Upload" << -1.0 << true << true << "Upload incomplete from: \nReading" << true;
    QTest::newRow("nothing to upload") << "Upload" << -2.0 << false << false << "Failed." << false;
    QTest::newRow("nothing to upload, dialog closed")
        << "Upload" << -2.0 << true << false << "Failed." << false;
    QTest::newRow("processing running") << "Process" << 0.5 << false << true << "Please wait..." << false;
    QTest::newRow("processing done") << "Process" << 1.0 << false << false << "Finished" << false;
    QTest::newRow("processing failed") << "Process" << -1.0 << false << true << "Failed." << true;
    QTest::newRow("processing failed, dialog closed")
        << "Process" << -1.0 << true << true << "Failed." << true;
}

// The shared progress dialog follows the hub; a finished task closes it, a failed one leaves
// it open with a button that closes it, so it never waits for ever. A failure that finds the
// dialog closed opens it and still shows the failure.
void TestMainWindow::progressDialog()
{
    QFETCH(QString, channel);
    QFETCH(double, value);
    QFETCH(bool, fromClosed);
    QFETCH(bool, staysOpen);
    QFETCH(QString, label);
    QFETCH(bool, offersClose);

    if (!reuseWindow) {
        QVERIFY(load(OrvaniHelper::VANTU));
        QObject* handlers = child("progressHandlers");
        QVERIFY(handlers);
        QCOMPARE(handlers->property("ioCloseDelay").toInt(), 1000);
        QCOMPARE(handlers->property("finishedCloseDelay").toInt(), 2000);
        handlers->setProperty("ioCloseDelay", 50);
        handlers->setProperty("finishedCloseDelay", 100);
        reuseWindow = true;
    }
    QObject* dialog = child("dialogIO");
    QVERIFY(dialog);
    QMetaObject::invokeMethod(dialog, "close");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
    NotificationHub* hub = NotificationHub::instance();
    if (!fromClosed) {
        // A task in progress opens the dialog first.
        hub->sendProgressIO(QStringLiteral("Reading"), 0.1);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 5000);
    }

    if (channel == QLatin1String("IO"))
        hub->sendProgressIO(QStringLiteral("Reading"), value);
    else if (channel == QLatin1String("Upload"))
        hub->sendProgressUpload(QStringLiteral("Reading"), value, 2048.0);
    else
        hub->sendProgressProcess(QStringLiteral("Reading"), value);

    auto labelOf = [dialog](const char* member) {
        return dialog->property(member).value<QObject*>()->property("text").toString();
    };
    QCOMPARE(labelOf("taskProgressLabel"), label);
    if (channel == QLatin1String("Upload") && value > 0 && value < 1) {
        QCOMPARE(labelOf("taskProgressValue"), QStringLiteral("50%"));
        // The speed, then the time still to go (too early to tell at the round's first report).
        QCOMPARE(labelOf("taskProgressContent"),
            QStringLiteral("Speed: 2.00 MB/s\nTime remaining: estimating..."));
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Reading"));
    }
    if (value == -2.0) {
        // Nothing was uploaded: 0 % and an empty circle, with the reason below.
        QVERIFY(dialog->property("visible").toBool());
        QObject* circle = dialog->property("taskProgressCircle").value<QObject*>();
        QCOMPARE(circle->property("indeterminate").toBool(), false);
        QCOMPARE(circle->property("value").toDouble(), 0.0);
        QCOMPARE(labelOf("taskProgressValue"), QStringLiteral("0%"));
        QCOMPARE(labelOf("taskProgressContent"), QStringLiteral("Reading"));
    }
    if (value == -1.0 && channel != QLatin1String("Upload"))
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Reading"));
    if (!staysOpen) {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
        return;
    }
    QVERIFY(dialog->property("visible").toBool());
    QObject* done = dialog->property("positiveButton").value<QObject*>();
    QCOMPARE(done->property("visible").toBool(), offersClose);
    if (offersClose) {
        QCOMPARE(done->property("text").toString(), QStringLiteral("Done"));
        QCOMPARE(dialog->property("hasActions").toBool(), true);
        QMetaObject::invokeMethod(done, "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
    }
}

void TestMainWindow::failureAfterAFinishShowsNoFullCircle_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("offersClose");
    QTest::newRow("io failed") << "IO" << -1.0 << true;
    QTest::newRow("upload incomplete") << "Upload" << -1.0 << true;
    QTest::newRow("nothing to upload") << "Upload" << -2.0 << false;
    QTest::newRow("processing failed") << "Process" << -1.0 << true;
}

// One device finished (the dialog shows a full circle and counts down to its close), then the
// round fails: the dialog shows the failure at 0 % with an empty circle, stays until it is closed
// (or closes by itself when nothing was uploaded), and its "Done" button closes it.
void TestMainWindow::failureAfterAFinishShowsNoFullCircle()
{
    QFETCH(QString, channel);
    QFETCH(double, value);
    QFETCH(bool, offersClose);
    if (!reuseWindow) {
        QVERIFY(load(OrvaniHelper::VANTU));
        QObject* handlers = child("progressHandlers");
        handlers->setProperty("ioCloseDelay", 300);
        handlers->setProperty("finishedCloseDelay", 300);
        reuseWindow = true;
    }
    QObject* dialog = child("dialogIO");
    QObject* circle = dialog->property("taskProgressCircle").value<QObject*>();
    QObject* percentage = dialog->property("taskProgressValue").value<QObject*>();
    QMetaObject::invokeMethod(dialog, "close");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
    NotificationHub* hub = NotificationHub::instance();
    hub->sendProgressIO(QStringLiteral("Working"), 0.1);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 5000);
    auto send = [&](double progress) {
        if (channel == QLatin1String("IO"))
            hub->sendProgressIO(QStringLiteral("Working"), progress);
        else if (channel == QLatin1String("Upload"))
            hub->sendProgressUpload(QStringLiteral("Working"), progress, 100.0);
        else
            hub->sendProgressProcess(QStringLiteral("Working"), progress);
    };
    // An upload's devices report within a round: its start comes first (a "done" alone is a
    // late report of the round before, which the dialog leaves aside).
    if (channel == QLatin1String("Upload"))
        hub->sendProgressUpload(QStringLiteral("Working"), 0.0, 0.0);
    send(1.0);
    QCOMPARE(circle->property("value").toDouble(), 1.0);
    QCOMPARE(percentage->property("text").toString(), QStringLiteral("100%"));

    send(value);
    QCOMPARE(circle->property("value").toDouble(), 0.0);
    QCOMPARE(circle->property("indeterminate").toBool(), false);
    QCOMPARE(percentage->property("text").toString(), QStringLiteral("0%"));
    if (!offersClose) {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
        return;
    }
    // Longer than the close delay of the finish: the failure keeps the dialog open.
    QTest::qWait(600);
    QVERIFY(dialog->property("visible").toBool());
    QObject* done = dialog->property("positiveButton").value<QObject*>();
    QVERIFY(done->property("visible").toBool());
    QVERIFY(done->property("enabled").toBool());
    QCOMPARE(done->property("text").toString(), QStringLiteral("Done"));
    QMetaObject::invokeMethod(done, "clicked");
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 5000);
}

void TestMainWindow::connectionMessages()
{
    QVERIFY(load(OrvaniHelper::NYVOK));
    QObject* snackbar = child("snackbar");
    QVERIFY(snackbar);
    NotificationHub::instance()->sendProgressConnection(QStringLiteral("Device 1a2b connected"), 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(snackbar->property("visible").toBool(), 5000);
    QCOMPARE(snackbar->property("text").toString(), QStringLiteral("Device 1a2b connected"));
}

// On the first start of the activity-monitoring edition the welcome comes first; progress is
// shown only once it has been closed, and its choice is stored.
void TestMainWindow::welcomeHoldsBackProgress()
{
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), true);
    QVERIFY(load(OrvaniHelper::MEREL));
    QObject* welcome = child("welcome");
    QObject* dialog = child("dialogIO");
    QVERIFY(welcome && dialog);
    QTRY_VERIFY_WITH_TIMEOUT(welcome->property("opened").toBool(), 5000);

    NotificationHub::instance()->sendProgressIO(QStringLiteral("Loading"), 0.2);
    QVERIFY(!dialog->property("visible").toBool());

    QMetaObject::invokeMethod(welcome, "accept");
    QTRY_VERIFY_WITH_TIMEOUT(!welcome->property("visible").toBool(), 5000);
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiShowWelcomeScreen")).toString(),
             QStringLiteral("true"));
    NotificationHub::instance()->sendProgressIO(QStringLiteral("Loading"), 0.2);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("visible").toBool(), 5000);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Loading"));
}

void TestMainWindow::welcomeStoresItsChoice_data()
{
    QTest::addColumn<bool>("importOffered"); // the measurement controller has the import
    QTest::addColumn<bool>("importChosen");
    QTest::addColumn<bool>("showAgain");
    QTest::newRow("import not offered yet, chosen, not again") << false << true << false;
    QTest::newRow("import not offered yet, show again") << false << true << true;
    QTest::newRow("import offered and chosen, not again") << true << true << false;
    QTest::newRow("import offered, not chosen, show again") << true << false << true;
}

// "Done" stores "Show on next start" whatever the import does, and asks for the import only
// when it was chosen and the measurement controller offers it.
void TestMainWindow::welcomeStoresItsChoice()
{
    QFETCH(bool, importOffered);
    QFETCH(bool, importChosen);
    QFETCH(bool, showAgain);
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), true);
    auto* offering = importOffered ? new SampleDataController : nullptr;
    QVERIFY(load(OrvaniHelper::MEREL,
                 importOffered ? std::unique_ptr<MeasurementController>(offering)
                               : std::make_unique<MeasurementController>()));
    QObject* welcome = child("welcome");
    QVERIFY(welcome);
    QTRY_VERIFY_WITH_TIMEOUT(welcome->property("opened").toBool(), 5000);
    QObject* importBox = welcome->findChild<QObject*>(QStringLiteral("importSampleData"));
    QObject* againBox = welcome->findChild<QObject*>(QStringLiteral("showOnNextStart"));
    QVERIFY(importBox && againBox);
    importBox->setProperty("checked", importChosen);
    againBox->setProperty("checked", showAgain);

    QMetaObject::invokeMethod(welcome, "accept");
    QTRY_VERIFY_WITH_TIMEOUT(!welcome->property("visible").toBool(), 5000);
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiShowWelcomeScreen")).toString(),
             QLatin1String(showAgain ? "true" : "false"));
    if (offering)
        QCOMPARE(offering->imports, importChosen ? 1 : 0);
}

void TestMainWindow::welcomeOffersSampleDataUntilImported_data()
{
    QTest::addColumn<bool>("importedBefore");
    QTest::addColumn<bool>("askedAgain"); // the user checks the import box
    QTest::addColumn<bool>("offered");
    QTest::addColumn<int>("imports");
    QTest::newRow("never imported: offered") << false << false << true << 1;
    QTest::newRow("imported and deleted since: not again") << true << false << false << 0;
    QTest::newRow("imported before, asked for again") << true << true << false << 1;
}

// Sample data the user deleted comes back only when the user asks for it again.
void TestMainWindow::welcomeOffersSampleDataUntilImported()
{
    QFETCH(bool, importedBefore);
    QFETCH(bool, askedAgain);
    QFETCH(bool, offered);
    QFETCH(int, imports);
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), true);
    helper->setSetting(QStringLiteral("Gui/SampleDataImported"), importedBefore);
    auto* controller = new SampleDataController;
    QVERIFY(load(OrvaniHelper::MEREL, std::unique_ptr<MeasurementController>(controller)));
    QObject* welcome = child("welcome");
    QVERIFY(welcome);
    QTRY_VERIFY_WITH_TIMEOUT(welcome->property("opened").toBool(), 5000);
    QObject* importBox = welcome->findChild<QObject*>(QStringLiteral("importSampleData"));
    QVERIFY(importBox);
    QCOMPARE(importBox->property("checked").toBool(), offered);
    if (askedAgain)
        importBox->setProperty("checked", true);
    QMetaObject::invokeMethod(welcome, "accept");
    QTRY_VERIFY_WITH_TIMEOUT(!welcome->property("visible").toBool(), 5000);
    QCOMPARE(controller->imports, imports);
    helper->setSetting(QStringLiteral("Gui/SampleDataImported"), false);
}

// The import the welcome starts is reported in the window, its failure too: here the program has
// no sample data beside it.
void TestMainWindow::welcomeReportsAFailedImport()
{
    if (QFileInfo::exists(MeasurementController::sampleDataArchive()))
        QSKIP("sample data lies beside the test program");
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), true);
    QVERIFY(load(OrvaniHelper::MEREL));
    QObject* welcome = child("welcome");
    QObject* dialog = child("dialogIO");
    QVERIFY(welcome && dialog);
    QTRY_VERIFY_WITH_TIMEOUT(welcome->property("opened").toBool(), 5000);
    welcome->findChild<QObject*>(QStringLiteral("importSampleData"))->setProperty("checked", true);
    QMetaObject::invokeMethod(welcome, "accept");
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("visible").toBool(), 5000);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Sample data not available"));
}

void TestMainWindow::unwritableStorageIsReported()
{
    const QStringList sessions = helper->getSessionSetting();
    const QString missing = QUrl::fromLocalFile(OrvaniTest::homePath() + QStringLiteral("/no/such/folder")).toString();
    helper->setSessionSetting({missing});
    QVERIFY(load(OrvaniHelper::RILKO));
    QObject* explanation = child("dialogExplanation");
    QVERIFY(explanation);
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 5000);
    QCOMPARE(explanation->property("title").toString(), QStringLiteral("Error"));
    QVERIFY(explanation->property("explanationText").toString().startsWith(
        QStringLiteral("Storage path not writable: ")));
    helper->setSessionSetting(sessions);
}

// A stored selection that names no session: the window works in the default session and tells
// the user so at start, where the records are now.
void TestMainWindow::unusableSessionSelectionIsReported()
{
    helper->setSetting(QStringLiteral("selectedSession"), 99);
    const auto restore = qScopeGuard([this] { helper->setSetting(QStringLiteral("selectedSession"), 0); });
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
        "^Session selection not usable \\(the selection 99 names none of the 1 sessions\\)")));
    QVERIFY(load(OrvaniHelper::VANTU));
    QObject* explanation = child("dialogExplanation");
    QVERIFY(explanation);
    QTRY_VERIFY_WITH_TIMEOUT(explanation->property("opened").toBool(), 5000);
    const QString text = explanation->property("explanationText").toString();
    QVERIFY2(text.contains(Helper::getBasePath()) && text.contains(QStringLiteral("99")),
             qPrintable(text));
    QCOMPARE(Helper::getBasePath(),
             SessionPaths::localFileFromUrl(helper->getSessionSetting().value(0)) + QLatin1Char('/'));
}

// A change of the settings that could not be saved (a full disk; a file-size limit stands in
// for it) is told in the window's snackbar: one from before the window was there once it is
// shown, one while it is shown at once.
void TestMainWindow::unsavedSettingsAreReported()
{
    const QRegularExpression logged(
        QStringLiteral("^Settings not saved: .*; lost: Gui/GuiLanguage$"));
    const QVariant language = helper->getSetting(QStringLiteral("Gui/GuiLanguage"));
    // No window of an earlier test listens any more.
    dropWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap cap(200); // less than the file holds
        QVERIFY(cap.active());
        helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QStringLiteral("fr"));
    }
    QVERIFY(load(OrvaniHelper::VANTU));
    QObject* snackbar = child("snackbar");
    QVERIFY(snackbar);
    QTRY_VERIFY_WITH_TIMEOUT(snackbar->property("visible").toBool(), 5000);
    const QString told = snackbar->property("text").toString();
    QVERIFY2(
        told.startsWith(QStringLiteral("The settings could not be saved: ")), qPrintable(told));
    QCOMPARE(helper->getSetting(QStringLiteral("Gui/GuiLanguage")), language);

    QMetaObject::invokeMethod(snackbar, "close");
    QTRY_VERIFY_WITH_TIMEOUT(!snackbar->property("visible").toBool(), 5000);
    helper->setSetting(QStringLiteral("Gui/GuiLanguage"), language); // saved
    OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap cap(200);
        helper->setSetting(QStringLiteral("Gui/GuiLanguage"), QStringLiteral("fr"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(snackbar->property("visible").toBool(), 5000);
    QCOMPARE(snackbar->property("text").toString(), told);
}

// A measurement renamed as its screen renames it, whose record could not be saved (a full
// disk; a file-size limit stands in for it), is told in the window's snackbar.
void TestMainWindow::unsavedMeasurementIsReported()
{
    QVERIFY(load(OrvaniHelper::VANTU));
    objects->measurements->addMeasurementOnHost(0x5a);
    Measurement* measurement = objects->measurements->getMeasurementOnHostById(0x5a);
    QVERIFY(measurement);
    QVERIFY(measurement->saveToDisk()); // room: what failed before in this process is told again
    const QByteArray before = [measurement] {
        QFile file(measurement->recordFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QObject* snackbar = child("snackbar");
    QVERIFY(snackbar);
    // Saved on the change by the list of measurements, and by the screen.
    for (int i = 0; i < 2; ++i) {
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Record not saved: Measurement \"Renamed\" ")));
    }
    {
        FileSizeCap cap(100); // less than the record holds
        QVERIFY(cap.active());
        // In the window's context with the measurement as the scope, as a screen's handler.
        QQmlExpression rename(qmlContext(window), measurement,
            QStringLiteral("LabelText = \"Renamed\"; saveToDisk()"));
        rename.evaluate();
        QVERIFY2(!rename.hasError(), qPrintable(rename.error().toString()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(snackbar->property("visible").toBool()
            && snackbar->property("text").toString().startsWith(
                QStringLiteral("Measurement \"Renamed\" could not be saved: ")),
        5000);
    QFile file(measurement->recordFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void TestMainWindow::updatesAction_data()
{
    QTest::addColumn<int>("edition");
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU);
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL);
    QTest::newRow("GORAL") << int(OrvaniHelper::GORAL);
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO);
}

// "Updates" opens the update dialog; with updates switched off it shows no host software block.
void TestMainWindow::updatesAction()
{
    QFETCH(int, edition);
    helper->setSetting(QStringLiteral("Updater/UpdaterActive"), false);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QObject* dialog = child("softwareUpdater");
    QVERIFY(dialog);
    QCOMPARE(dialog->property("visible").toBool(), false);
    evaluate(QStringLiteral("(function(){ var a = mainWindow.initialPage.actions;"
                            " for (var i = 0; i < a.length; ++i) if (a[i].name === \"Updates\") a[i].trigger() })()"));
    QTRY_VERIFY(dialog->property("visible").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Software Updater"));
    QCOMPARE(child("hostBlock")->property("visible").toBool(), false);
}

// A user runs the host software update from the window: the dialog follows the updater's run
// and its button sets off the download.
void TestMainWindow::hostUpdateFromTheWindow()
{
    LoopbackHttpServer server;
    QVERIFY(server.start());
    const QString folder = QStringLiteral("/release_VANTU/VANTU//");
    server.serve(folder + QStringLiteral("index.txt"),
        QByteArray("[{\"BuildDate\": \"2999-01-01_00:00:00\", \"FileName\": \"new.zip\","
                   " \"ReleaseNotes\": \"better\"}]"));
    helper->setSetting(QStringLiteral("Updater/UpdaterActive"), true);
    helper->setSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion"), false);
    helper->setSetting(QStringLiteral("Updater/RemoteBranch"), QStringLiteral("release_VANTU"));
    helper->setSetting(QStringLiteral("Updater/HostSoftwareUrl"), server.url(QStringLiteral("/")).toString());
    helper->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::VANTU));

    HostSoftwareUpdater updater(nullptr, true);
    QThread thread;
    auto stopThread = qScopeGuard([&] {
        thread.quit();
        thread.wait();
        gui.reset();
        window = nullptr;
        helper->setSetting(QStringLiteral("Updater/UpdaterActive"), false);
    });
    updater.registerWorkerThread(&thread, QStringLiteral("UpdaterThread"));
    auto manager = std::make_unique<GuiManager>();
    manager->registerHostsoftwareUpdater(&updater);
    QVERIFY(load(OrvaniHelper::VANTU, std::move(manager)));
    QCOMPARE(evaluate(QStringLiteral("hostUpdater")).value<QObject*>(), &updater);

    QObject* status = child("hostStatusLabel");
    QObject* button = child("hostUpdateButton");
    QVERIFY(status && button);
    evaluate(QStringLiteral("updatesDialog.show()"));
    QTRY_VERIFY(child("hostBlock")->property("visible").toBool());
    QCOMPARE(status->property("text").toString(), QStringLiteral("Idle"));
    QCOMPARE(button->property("enabled").toBool(), false);

    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(status->property("text").toString(), QStringLiteral("Ready to download"), 10000);
    QCOMPARE(button->property("text").toString(), QStringLiteral("Download"));
    QCOMPARE(button->property("enabled").toBool(), true);
    QCOMPARE(child("hostVersionLabel")->property("text").toString(),
        QStringLiteral("Update available: 2999-01-01_00:00:00"));
    QCOMPARE(child("hostReleaseList")->property("count").toInt(), 1);

    // Nothing is published beside the index: the download is refused and offered again.
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not taken")));
    QMetaObject::invokeMethod(button, "clicked");
    QTRY_VERIFY(server.requests().contains(folder + QStringLiteral("new.zip.sig")));
    QTRY_COMPARE(status->property("text").toString(), QStringLiteral("Ready to download"));
}

// The list of published builds cannot be fetched: the dialog says why, instead of checking for
// ever, and its button checks again, which finds the build once the server has the list.
void TestMainWindow::hostUpdateCheckFailureIsShown()
{
    LoopbackHttpServer server;
    QVERIFY(server.start());
    const QString folder = QStringLiteral("/release_VANTU/VANTU//");
    helper->setSetting(QStringLiteral("Updater/UpdaterActive"), true);
    helper->setSetting(QStringLiteral("Updater/AutoUpdateToLatestVersion"), false);
    helper->setSetting(QStringLiteral("Updater/RemoteBranch"), QStringLiteral("release_VANTU"));
    helper->setSetting(QStringLiteral("Updater/HostSoftwareUrl"), server.url(QStringLiteral("/")).toString());
    helper->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::VANTU));

    HostSoftwareUpdater updater(nullptr, true);
    QThread thread;
    auto stopThread = qScopeGuard([&] {
        thread.quit();
        thread.wait();
        gui.reset();
        window = nullptr;
        helper->setSetting(QStringLiteral("Updater/UpdaterActive"), false);
    });
    updater.registerWorkerThread(&thread, QStringLiteral("UpdaterThread"));
    auto manager = std::make_unique<GuiManager>();
    manager->registerHostsoftwareUpdater(&updater);
    QVERIFY(load(OrvaniHelper::VANTU, std::move(manager)));
    QObject* status = child("hostStatusLabel");
    QObject* button = child("hostUpdateButton");
    QVERIFY(status && button);
    evaluate(QStringLiteral("updatesDialog.show()"));
    QTRY_VERIFY(child("hostBlock")->property("visible").toBool());

    // Nothing published yet: the server answers 404.
    const QString failure = QStringLiteral("server 127.0.0.1: HTTP status 404");
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("HostSoftwareUpdater: the list of published builds could not be fetched: ")
            + failure);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(status->property("text").toString(),
        QStringLiteral("Update check failed: ") + failure, 10000);
    QCOMPARE(button->property("text").toString(), QStringLiteral("Check again"));
    QCOMPARE(button->property("enabled").toBool(), true);
    OrvaniTest::verifyExpectations();

    server.serve(folder + QStringLiteral("index.txt"),
        QByteArray("[{\"BuildDate\": \"2999-01-01_00:00:00\", \"FileName\": \"new.zip\","
                   " \"ReleaseNotes\": \"better\"}]"));
    QMetaObject::invokeMethod(button, "clicked");
    QTRY_COMPARE_WITH_TIMEOUT(status->property("text").toString(), QStringLiteral("Ready to download"), 10000);
    QCOMPARE(button->property("text").toString(), QStringLiteral("Download"));
    QCOMPARE(child("hostVersionLabel")->property("text").toString(),
        QStringLiteral("Update available: 2999-01-01_00:00:00"));
}

void TestMainWindow::hostUpdateTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("button");
    QTest::newRow("Idle") << 0 << "Idle" << "Update";
    QTest::newRow("CheckingForUpdate") << 1 << "Checking for updates..." << "Update";
    QTest::newRow("WaitingToDownload") << 2 << "Ready to download" << "Download";
    QTest::newRow("Downloading") << 3 << "Downloading update..." << "Update";
    QTest::newRow("Extracting") << 4 << "Extracting update..." << "Update";
    QTest::newRow("StartingUpdater") << 5 << "Waiting for updater..." << "Update";
    QTest::newRow("UpdaterConnected") << 6 << "Ready to install" << "Start Update";
}

void TestMainWindow::hostUpdateTexts()
{
    QFETCH(int, state);
    QFETCH(QString, status);
    QFETCH(QString, button);
    if (!reuseWindow) {
        QVERIFY(load(OrvaniHelper::VANTU));
        reuseWindow = true;
    }
    QObject* dialog = child("softwareUpdater");
    QQmlExpression texts(qmlContext(dialog), dialog,
        QStringLiteral("[hostStatusText(%1), hostButtonText(%1)]").arg(state));
    QCOMPARE(texts.evaluate().toStringList(), (QStringList {status, button}));
    QVERIFY2(!texts.hasError(), qPrintable(texts.error().toString()));
}

void TestMainWindow::actionsOpenTheirDialogs_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    const QList<QPair<int, QString>> editions{{int(OrvaniHelper::VANTU), QStringLiteral("Session")},
        {int(OrvaniHelper::MEREL), QStringLiteral("Profile")}, {int(OrvaniHelper::GORAL), QStringLiteral("Session")},
        {int(OrvaniHelper::RILKO), QStringLiteral("Profile")}};
    for (const auto& edition : editions) {
        const QByteArray code = OrvaniHelper::appCodeName(quint8(edition.first)).toLatin1();
        QTest::newRow(code + " " + edition.second.toLatin1())
            << edition.first << edition.second << "sessionChooser" << "Profile";
        QTest::newRow(code + " Settings") << edition.first << "Settings" << "dialogSettings"
                                          << OrvaniHelper::appTitle(quint8(edition.first)) + " Settings";
        QTest::newRow(code + " Version Info") << edition.first << "Version Info" << "versionInfo" << "";
    }
}

// Each action of the action bar opens its dialog in every edition.
void TestMainWindow::actionsOpenTheirDialogs()
{
    QFETCH(int, edition);
    QFETCH(QString, action);
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QObject* opened = child(dialog.toLatin1().constData());
    QVERIFY(opened);
    QVERIFY(!opened->property("visible").toBool());
    triggerAction(action);
    QTRY_VERIFY(opened->property("opened").toBool());
    QCOMPARE(opened->property("title").toString(), title);
}

void TestMainWindow::settingsDialogOfEachEdition_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("cloudSwitch");
    QTest::addColumn<bool>("httpsSwitch");
    QTest::addColumn<QString>("editionSetting"); // the key of the edition block's switch
    QTest::newRow("VANTU") << int(OrvaniHelper::VANTU) << false << false << "Interfaces/AutoConnectBluetooth";
    QTest::newRow("MEREL") << int(OrvaniHelper::MEREL) << true << true << "MEREL/AutomaticMode";
    QTest::newRow("GORAL") << int(OrvaniHelper::GORAL) << false << false << "Network/HostAnnouncerActive";
    QTest::newRow("RILKO") << int(OrvaniHelper::RILKO) << true << false << "";
}

// The settings dialog shows the cloud switches the edition's window follows and the edition's
// own block; Close from an edition without a cloud switch leaves the cloud settings as they
// were, and an unchanged switch is not written.
void TestMainWindow::settingsDialogOfEachEdition()
{
    QFETCH(int, edition);
    QFETCH(bool, cloudSwitch);
    QFETCH(bool, httpsSwitch);
    QFETCH(QString, editionSetting);
    helper->setSetting(QStringLiteral("CloudSync/Enabled"), true);
    helper->setSetting(QStringLiteral("CloudSync/UseHTTPS"), true);
    if (!editionSetting.isEmpty())
        helper->setSetting(editionSetting, true);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QObject* dialog = child("dialogSettings");
    QVERIFY(dialog);
    QCOMPARE(dialog->property("cloudSwitchShown").toBool(), cloudSwitch);
    QCOMPARE(dialog->property("httpsSwitchShown").toBool(), httpsSwitch);
    QObject* block = dialog->property("editionBlock").value<QObject*>();
    QCOMPARE(block != nullptr, !editionSetting.isEmpty());
    if (block) {
        QCOMPARE(block->property("settingKey").toString(), editionSetting);
        QCOMPARE(block->findChild<QObject*>(QStringLiteral("editionSwitch"))->property("checked").toBool(), true);
    }

    triggerAction(QStringLiteral("Settings"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    QMetaObject::invokeMethod(dialog, "accept");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QCOMPARE(helper->getSetting(QStringLiteral("CloudSync/Enabled")).toString(), QStringLiteral("true"));
    QCOMPARE(helper->getSetting(QStringLiteral("CloudSync/UseHTTPS")).toString(), QStringLiteral("true"));
    QCOMPARE(evaluate(QStringLiteral("mainWindow.useCloud")).toBool(), cloudSwitch);
}

// The update dialog's firmware block with the program's firmware updater: with nothing
// published on the firmware server it finds no update.
void TestMainWindow::firmwareStatusFromTheWindow()
{
    QVERIFY(load(OrvaniHelper::VANTU));
    QObject* status = child("fwStatus");
    QVERIFY(status);
    triggerAction(QStringLiteral("Updates"));
    QTRY_VERIFY(child("softwareUpdater")->property("opened").toBool());
    QTRY_COMPARE_WITH_TIMEOUT(status->property("text").toString(),
        QStringLiteral("No update found: server 127.0.0.1: HTTP status 404"), 20000);
    QCOMPARE(child("fwCount")->property("text").toString(), QStringLiteral("0"));
    QCOMPARE(child("fwUpdateButton")->property("enabled").toBool(), false);
    QVERIFY(firmwareServer.requests().size() > 0);
}

// A firmware server that trickles its index: the dialog opens and the window goes on while the
// fetch runs; closing the dialog ends the fetch.
void TestMainWindow::firmwareFetchLeavesTheWindowFree()
{
    auto slow = std::make_unique<LoopbackHttpServer>();
    QVERIFY(slow->start());
    const QString index = QStringLiteral("/release_VANTU/V4KQ/index.txt");
    slow->serve(index, LoopbackHttpServer::trickledBody());
    helper->setSetting(QStringLiteral("Updater/FirmwareUrl"), slow->url(QStringLiteral("/")).toString());
    // The fetch keeps its pace check out of the way: it lasts until the dialog ends it.
    const FileDownloader::Pace pace = FileDownloader::defaultPace();
    FileDownloader::setDefaultPace({3600 * 1000, 1});
    auto restore = qScopeGuard([&] {
        FileDownloader::setDefaultPace(pace);
        helper->setSetting(QStringLiteral("Updater/FirmwareUrl"),
            firmwareServer.url(QStringLiteral("/")).toString());
    });
    QVERIFY(load(OrvaniHelper::VANTU));
    QObject* dialog = child("softwareUpdater");
    QVERIFY(dialog);

    // A fetch that held the window would still be under way here; the server's going ends it.
    bool opening = true;
    bool heldTheWindow = false;
    QTimer::singleShot(30000, this, [&] {
        if (opening) {
            heldTheWindow = true;
            slow.reset();
        }
    });
    triggerAction(QStringLiteral("Updates"));
    QTRY_VERIFY_WITH_TIMEOUT(heldTheWindow || slow->requests().contains(index), 40000);
    opening = false;
    QVERIFY(!heldTheWindow);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(child("fwStatus")->property("text").toString(), QStringLiteral("Checking for updates..."));
    QVERIFY(!slow->streamEnded(index));

    // The user closes the dialog; the fetch ends with it.
    auto* close = dialog->property("positiveButton").value<QQuickItem*>();
    QVERIFY(close && close->isVisible() && close->isEnabled());
    QVERIFY(QMetaObject::invokeMethod(close, "clicked"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(slow->streamEnded(index), 20000);
}

void TestMainWindow::screenDialogsInTheWindow_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow("export") << "DialogExport.qml" << "Export Measurement";
    QTest::newRow("calibration") << "DialogCalibration.qml" << "Device Calibration";
    QTest::newRow("processors") << "ProcessorChooser.qml" << "Available Processors";
    QTest::newRow("videos") << "VideoAssigner.qml" << "Video Mappings";
}

// The dialogs the screens open find what they use among the window's objects (progress
// dialog, snackbar, controllers) and show without a QML warning.
void TestMainWindow::screenDialogsInTheWindow()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    if (!reuseWindow) {
        QVERIFY(load(OrvaniHelper::VANTU));
        reuseWindow = true;
    }
    QObject* snackbar = child("snackbar");
    QQmlComponent component(gui->qmlEngine(), QUrl(QStringLiteral("qrc:/qml/Dialogs/") + file));
    QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    // Made inside the window, as a screen of a tab makes it.
    std::unique_ptr<QObject> dialog(component.beginCreate(qmlContext(snackbar)));
    QVERIFY(dialog);
    dialog->setParent(window->contentItem());
    component.completeCreate();
    QMetaObject::invokeMethod(dialog.get(), "show");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), title);
    QMetaObject::invokeMethod(dialog.get(), "close");
    QTRY_VERIFY(!dialog->property("visible").toBool());
}

// The activity edition's window opens a kit's plot window (the kit list's eye button calls it)
// and lets it go when it is closed; without a measurement it opens none.
void TestMainWindow::merelPlotWindowOpensFromTheWindow()
{
    QVERIFY(load(OrvaniHelper::MEREL));
    objects->measurements->addMeasurementOnHost(0x3e51);
    Measurement* measurement = objects->measurements->getMeasurementOnHostById(0x3e51);
    QVERIFY(measurement);
    measurement->setMeasurementType(OrvaniHelper::MEREL);
    MerelKit kit(0x52);
    kit.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Bo"));
    kit.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QStringLiteral("43"));
    QVERIFY(measurement->copyKitToMeasurement(&kit));
    objects->kitsInMeasurement->loadKitsForMeasurement(measurement);

    QCOMPARE(evaluate(QStringLiteral("mainWindow.openPlotterWindow(null, \"52\")")).value<QObject*>(),
        nullptr);
    QPointer<QObject> plot = evaluate(QStringLiteral(
        "mainWindow.openPlotterWindow(measurementsModel.getByIdString(\"3e51\"), \"52\")"))
                                 .value<QObject*>();
    QVERIFY(plot);
    QCOMPARE(plot->property("selectedKitID").toString(), QStringLiteral("52"));
    QCOMPARE(plot->property("deviceSerial").toString(), QStringLiteral("43"));
    QCOMPARE(plot->property("measurementObj").value<QObject*>(), measurement);
    QCOMPARE(plot->property("plotterControllers").toList().size(), 2);
    QMetaObject::invokeMethod(plot, "close");
    QTRY_VERIFY(plot.isNull());
}

void TestMainWindow::closeAsksWhileLiveDataWaits_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("waiting"); // samples of a failed live save wait for room
    QTest::addColumn<bool>("closeAnyway"); // the user's answer, else Cancel
    QTest::newRow("VANTU, nothing waits") << int(OrvaniHelper::VANTU) << false << false;
    QTest::newRow("VANTU, cancelled") << int(OrvaniHelper::VANTU) << true << false;
    QTest::newRow("VANTU, closed anyway") << int(OrvaniHelper::VANTU) << true << true;
    QTest::newRow("GORAL, cancelled") << int(OrvaniHelper::GORAL) << true << false;
    QTest::newRow("MEREL, closed anyway") << int(OrvaniHelper::MEREL) << true << true;
    QTest::newRow("RILKO, cancelled") << int(OrvaniHelper::RILKO) << true << false;
}

// Samples of a live stream whose save failed (a full disk) wait in memory and would be lost by
// the program's end: closing the window asks first. Cancel keeps the window (and the samples);
// "Close anyway" closes it. With nothing waiting the window closes at once.
void TestMainWindow::closeAsksWhileLiveDataWaits()
{
    QFETCH(int, edition);
    QFETCH(bool, waiting);
    QFETCH(bool, closeAnyway);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    LiveController* live = objects->live.get();
    live->setSaveIntervalMs(3600000); // the test runs the save itself
    Measurement* measurement = objects->measurements->generateMeasurementOnHost();
    measurement->setMeasurementType(edition);
    live->startDeviceLiveStream(measurement);
    if (waiting) {
        FileSizeCap cap(8);
        QVERIFY(cap.active());
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Live data of measurement .* could not be saved")));
        QSignalSpy finished(live, &LiveController::streamSaveFinished);
        QMetaObject::invokeMethod(live, "saveStreamDataToMeasurement");
        QVERIFY(finished.wait(10000));
    }
    QCOMPARE(live->hasUnsavedLiveData(), waiting);
    QObject* dialog = child("unsavedLiveDataDialog");
    QVERIFY(dialog);

    // As the window system asks: the close button of the window's frame.
    QCloseEvent closeRequest;
    QCoreApplication::sendEvent(window, &closeRequest);
    QCOMPARE(closeRequest.isAccepted(), !waiting);
    if (waiting) {
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Live data not saved"));
        auto* answer = dialog->property(closeAnyway ? "positiveButton" : "negativeButton")
                           .value<QQuickItem*>();
        QVERIFY(answer && answer->isVisible());
        QCOMPARE(answer->property("text").toString(),
            closeAnyway ? QStringLiteral("Close anyway") : QStringLiteral("Cancel"));
        QVERIFY(QMetaObject::invokeMethod(answer, "clicked"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Closed anyway, the window lets the close through (the offscreen platform does not
        // carry out the window's own close, so the test asks once more); cancelled, it asks again.
        QCloseEvent again;
        QCoreApplication::sendEvent(window, &again);
        QCOMPARE(again.isAccepted(), closeAnyway);
        QCOMPARE(dialog->property("visible").toBool(), !closeAnyway);
    } else {
        QVERIFY(!dialog->property("visible").toBool());
    }
    live->stopLiveStream();
}

ORVANI_WIDGETS_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
