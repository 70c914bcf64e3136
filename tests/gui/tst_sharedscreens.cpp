#include "ScreenRig.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlIncubationController>
#include <QScopeGuard>

// The shared screens in the editions' windows, over the program's own models: the measurement
// list and the device list with its rows and settings dialog. Any QML warning fails the test
// through the test runner.
class TestSharedScreens : public QObject, private ScreenRig
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void screensLoadInTheirTabs_data();
    void screensLoadInTheirTabs();
    void aScreenBeingMadeIsFinishedBeforeTheNext();
    void closingFinishesAScreenBeingMade();
    void measurementRows();
    void deletingAMeasurement_data();
    void deletingAMeasurement();
    void emptyListsExplainThemselves_data();
    void emptyListsExplainThemselves();
    void newMeasurementWithDetailsScreen_data();
    void newMeasurementWithDetailsScreen();
    void deviceRows_data();
    void deviceRows();
    void deviceSettings();
    void actionsOpenTheirDialogsWhenBuilt_data();
    void actionsOpenTheirDialogsWhenBuilt();

private:
    QQuickWindow* load(OrvaniHelper::OrvaniApp edition, bool expert = false)
    {
        return loadWindow(edition, expert);
    }
    Measurement* addMeasurement(const QString& label, int seconds);
    OrvaniteDevice* addDevice(quint64 serial, const QString& label);
    QQuickItem* addScreenArea(const QUrl& source);
    static QObject* loaderOf(QQuickItem* area);

    QList<Measurement*> made;
};

void TestSharedScreens::initTestCase()
{
    startScreenRig();
}

void TestSharedScreens::init()
{
    resetScreenSettings();
}

void TestSharedScreens::cleanup()
{
    made.clear();
    clearScreenRig();
}

Measurement* TestSharedScreens::addMeasurement(const QString& label, int seconds)
{
    Measurement* measurement = objects->measurements->generateMeasurementOnHost();
    measurement->setLabel(label);
    const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
    measurement->setStartTime(start);
    measurement->setStopTime(start.addSecs(seconds));
    measurement->saveToDisk();
    objects->measurements->addMeasurementOnHostToList(measurement);
    made << measurement;
    return measurement;
}

OrvaniteDevice* TestSharedScreens::addDevice(quint64 serial, const QString& label)
{
    // The manager leaves a device handed to addDevice its giver's: the model's child here.
    auto* device = new OrvaniteDevice(serial, QString());
    device->setParent(objects->devices.get());
    device->setDeviceLabel(label);
    objects->manager->addDevice(device);
    return device;
}

void TestSharedScreens::screensLoadInTheirTabs_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<bool>("expert");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("part");
    QTest::newRow("VANTU measurements")
        << int(OrvaniHelper::VANTU) << false << 0 << "measurementList";
    QTest::newRow("VANTU devices") << int(OrvaniHelper::VANTU) << false << 1 << "onlineDevices";
    QTest::newRow("GORAL measurements")
        << int(OrvaniHelper::GORAL) << false << 0 << "measurementList";
    QTest::newRow("GORAL devices") << int(OrvaniHelper::GORAL) << false << 2 << "onlineDevices";
    QTest::newRow("MEREL devices") << int(OrvaniHelper::MEREL) << true << 3 << "onlineDevices";
    QTest::newRow("RILKO devices") << int(OrvaniHelper::RILKO) << true << 2 << "onlineDevices";
}

// Each edition shows the shared screens in their tabs; they load without a warning.
void TestSharedScreens::screensLoadInTheirTabs()
{
    QFETCH(int, edition);
    QFETCH(bool, expert);
    QFETCH(int, tab);
    QFETCH(QString, part);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition), expert));
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    QVERIFY(showTab(tab, qPrintable(part)));
    // Drawn once with the screen in it.
    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->update();
    QVERIFY(frames.wait(10000));
}

// A screen area of the RILKO window, beside the window's own, showing the screen at source; it
// goes with the window.
QQuickItem* TestSharedScreens::addScreenArea(const QUrl& source)
{
    QQmlComponent component(
        gui->qmlEngine(), QUrl(QStringLiteral("qrc:/qml/Components/ScreenArea.qml")));
    // Made where the window's own areas are, so that its screens see the window's ids.
    auto* area = qobject_cast<QQuickItem*>(component.create(qmlContext(find("editionPage"))));
    if (!area) {
        qWarning() << component.errorString();
        return nullptr;
    }
    area->setParent(window);
    area->setParentItem(window->contentItem());
    area->setSize(window->contentItem()->size());
    area->setProperty("source", source);
    return area;
}

QObject* TestSharedScreens::loaderOf(QQuickItem* area)
{
    for (QObject* child : area->findChildren<QObject*>()) {
        if (child->inherits("QQuickLoader"))
            return child;
    }
    return nullptr;
}

namespace {
const QUrl runsScreen(QStringLiteral("qrc:/qml/Screens/RILKO/Runs.qml"));
const QUrl devicesScreen(QStringLiteral("qrc:/qml/Screens/DevicesListModifyable.qml"));
} // namespace

// An area given another screen while its screen is still being made (a section chosen in the
// drawer) makes that screen to the end first, at whatever point of its making the choice comes,
// and then the chosen one. A screen dropped half-made can leave a part of a control begun and
// never finished (the runs screen's filter menu reads its indicator before the menu is
// complete), which the engine reports when it goes. The screens are made step by step here, by
// an incubation controller of the test's own.
void TestSharedScreens::aScreenBeingMadeIsFinishedBeforeTheNext()
{
    QVERIFY(load(OrvaniHelper::RILKO, true));
    QVERIFY(ItemSearch::screensMade(window));
    QQmlIncubationController stepper;
    gui->qmlEngine()->setIncubationController(&stepper);
    const auto restore = qScopeGuard(
        [this] { gui->qmlEngine()->setIncubationController(window->incubationController()); });
    QQuickItem* area = addScreenArea(QUrl());
    QVERIFY(area);
    QObject* loader = loaderOf(area);
    QVERIFY(loader);
    const auto makeAll = [&] {
        for (int i = 0; i < 100000 && stepper.incubatingObjectCount() > 0; ++i)
            stepper.incubateFor(5);
    };
    const auto showsDevices = [&] {
        makeAll();
        auto* screen = area->property("screen").value<QQuickItem*>();
        return screen && ItemSearch::find(screen, "onlineDevices");
    };

    // Each round lets the runs screen be made one step further before the devices are chosen,
    // until a round in which it is made before.
    bool madeBeforeTheChoice = false;
    for (int steps = 0; !madeBeforeTheChoice; ++steps) {
        QVERIFY2(steps < 100000, "the runs screen is never made");
        area->setProperty("source", runsScreen);
        QVERIFY(QTest::qWaitFor([&] { return stepper.incubatingObjectCount() > 0; }, 10000));
        for (int i = 0; i < steps && stepper.incubatingObjectCount() > 0; ++i)
            stepper.incubateFor(0);
        madeBeforeTheChoice = stepper.incubatingObjectCount() == 0;
        const QString round = QStringLiteral("devices chosen after %1 steps").arg(steps);
        QSignalSpy switched(area, SIGNAL(loaderSourceChanged()));
        area->setProperty("source", devicesScreen);
        if (!madeBeforeTheChoice) {
            QCOMPARE(switched.count(), 0);
            // The runs screen is made to the end, from where it stopped; the devices follow.
            makeAll();
            auto* made = loader->property("item").value<QObject*>();
            QVERIFY2(made && made->objectName() == QLatin1String("runsScreen"), qPrintable(round));
            QVERIFY2(switched.wait(10000), qPrintable(round));
        }
        QVERIFY2(QTest::qWaitFor(showsDevices, 10000), qPrintable(round));
    }
}

// A window that closes while a screen is still being made makes it to the end before the engine
// goes, for the reason above.
void TestSharedScreens::closingFinishesAScreenBeingMade()
{
    QVERIFY(load(OrvaniHelper::RILKO, true));
    QVERIFY(ItemSearch::screensMade(window));
    QQmlIncubationController stepper;
    gui->qmlEngine()->setIncubationController(&stepper);
    QQuickItem* area = addScreenArea(runsScreen);
    QVERIFY(area);
    QSignalSpy loaded(loaderOf(area), SIGNAL(loaded()));
    QVERIFY(QTest::qWaitFor([&] { return stepper.incubatingObjectCount() > 0; }, 10000));
    stepper.incubateFor(0);
    QVERIFY(stepper.incubatingObjectCount() > 0);
    QCOMPARE(loaded.count(), 0);

    window = nullptr;
    gui.reset();
    QCOMPARE(loaded.count(), 1);
}

// A row shows the measurement's label, devices, duration and times.
void TestSharedScreens::measurementRows()
{
    QVERIFY(load(OrvaniHelper::VANTU));
    Measurement* shortOne = addMeasurement(QStringLiteral("Short walk"), 3 * 3600 + 2 * 60 + 1);
    addMeasurement(QStringLiteral("Long walk"), 86400 + 61);
    QObject* list = showTab(0, "measurementList");
    QVERIFY(list);
    QTRY_COMPARE(list->property("count").toInt(), 2);
    QCOMPARE(find("noMeasurementsHint")->property("visible").toBool(), false);

    // The list makes its rows in the background: a row can follow its count.
    QObject* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (row
            = ItemSearch::call(list, "rowOf", shortOne->getMeasurementIDString()).value<QObject*>())
            != nullptr,
        20000);
    // The screen is made in the background: its texts may follow a moment later.
    QTRY_COMPARE(ItemSearch::find(row, "measurementLabel")->property("text").toString(),
        QStringLiteral("Short walk"));
    QCOMPARE(ItemSearch::find(row, "devicesText")->property("text").toString(),
        QStringLiteral("0 devices"));
    QCOMPARE(ItemSearch::find(row, "durationText")->property("text").toString(),
        QStringLiteral("3 hours 2 minutes 1 second "));
    const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
    const QString date = start.toString(helper->getDateFormat());
    QCOMPARE(ItemSearch::find(row, "fromText")->property("text").toString(),
        date + QLatin1Char(' ') + start.toString(helper->getTimeFormat()));
    QCOMPARE(ItemSearch::find(row, "toText")->property("text").toString(),
        date + QLatin1Char(' ')
            + start.addSecs(3 * 3600 + 2 * 60 + 1).toString(helper->getTimeFormat()));
}

void TestSharedScreens::deletingAMeasurement_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
}

// The row's delete button asks first, naming the measurement; only "Delete" removes it, with
// its record.
void TestSharedScreens::deletingAMeasurement()
{
    QFETCH(bool, confirmed);
    QVERIFY(load(OrvaniHelper::VANTU));
    Measurement* doomed = addMeasurement(QStringLiteral("Doomed"), 60);
    addMeasurement(QStringLiteral("Kept"), 60);
    const QString record
        = OrvaniHelper::getDataPath() + doomed->generateFileName() + QStringLiteral(".bxm");
    QVERIFY(QFile::exists(record));
    QObject* list = showTab(0, "measurementList");
    QTRY_COMPARE(list->property("count").toInt(), 2);
    // The list makes its rows in the background: a row can follow its count.
    QObject* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (row = ItemSearch::call(list, "rowOf", doomed->getMeasurementIDString()).value<QObject*>())
            != nullptr,
        20000);

    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(row, "deleteButton"), "clicked"));
    QObject* dialog = find("deleteMeasurementDialog");
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Delete Measurement"));
    QCOMPARE(ItemSearch::find(dialog, "deleteLabel")->property("text").toString(),
        QStringLiteral("Doomed"));
    QObject* button
        = dialog->property(confirmed ? "positiveButton" : "negativeButton").value<QObject*>();
    QCOMPARE(button->property("text").toString(),
        confirmed ? QStringLiteral("Delete") : QStringLiteral("Cancel"));
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    QTRY_VERIFY(!dialog->property("visible").toBool());

    QTRY_COMPARE(list->property("count").toInt(), confirmed ? 1 : 2);
    QCOMPARE(QFile::exists(record), !confirmed);
    QCOMPARE(ItemSearch::call(list, "rowOf", doomed->getMeasurementIDString()).value<QObject*>()
            == nullptr,
        confirmed);
}

void TestSharedScreens::emptyListsExplainThemselves_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("measurements") << 0 << "measurementList"
                                  << "noMeasurementsInfo"
                                  << "No measurements yet"
                                  << "This list will display all your measurements.";
    QTest::newRow("devices") << 1 << "onlineDevices"
                             << "noDevicesInfo"
                             << "No connected devices"
                             << "Please connect devices to view them in this list";
}

void TestSharedScreens::emptyListsExplainThemselves()
{
    QFETCH(int, tab);
    QFETCH(QString, part);
    QFETCH(QString, info);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QVERIFY(load(OrvaniHelper::VANTU));
    QVERIFY(showTab(tab, qPrintable(part)));
    QObject* button = find(qPrintable(info));
    QVERIFY(button);
    QTRY_VERIFY(button->property("visible").toBool());
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
    QObject* explanation = find("dialogExplanation");
    QTRY_VERIFY(explanation->property("opened").toBool());
    QCOMPARE(explanation->property("title").toString(), title);
    QCOMPARE(explanation->property("explanationText").toString(), text);
}

// Both editions that list measurements in the shared list push their own screen for a new
// measurement.
void TestSharedScreens::newMeasurementWithDetailsScreen_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("screen");
    QTest::newRow("general recording") << int(OrvaniHelper::VANTU) << "measurementDetails";
    QTest::newRow("football") << int(OrvaniHelper::GORAL) << "goralMeasurementDetails";
}

void TestSharedScreens::newMeasurementWithDetailsScreen()
{
    QFETCH(int, edition);
    QFETCH(QString, screen);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QVERIFY(showTab(0, "measurementList"));
    const int depth
        = ItemSearch::evaluate(window, QStringLiteral("mainWindow.pageStack.depth")).toInt();
    QVERIFY(QMetaObject::invokeMethod(find("addMeasurementButton"), "clicked"));
    QTRY_COMPARE(ItemSearch::evaluate(window, QStringLiteral("mainWindow.pageStack.depth")).toInt(),
        depth + 1);
    QObject* details
        = ItemSearch::evaluate(window, QStringLiteral("mainWindow.pageStack.currentItem"))
              .value<QObject*>();
    QVERIFY(details);
    QCOMPARE(details->objectName(), screen);
    if (edition == OrvaniHelper::VANTU)
        QCOMPARE(details->property("measurementCreated").toBool(), false);
}

void TestSharedScreens::deviceRows_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("usb");
    QTest::addColumn<bool>("bluetooth");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("button");
    QTest::newRow("over USB") << true << true << false << "device/usb"
                              << "Connect Bt";
    QTest::newRow("over USB and Bluetooth") << true << true << true << "device/usb"
                                            << "Disconnect Bt";
    QTest::newRow("over Bluetooth") << true << false << true << "device/bluetooth"
                                    << "Disconnect Bt";
    QTest::newRow("over the network") << true << false << false << "device/network_wifi"
                                      << "Connect Bt";
    QTest::newRow("offline") << false << false << false << "device/usb_unconnected"
                             << "Connect Bt";
}

// A row follows its device: link, label, battery, calibration and state.
void TestSharedScreens::deviceRows()
{
    QFETCH(bool, online);
    QFETCH(bool, usb);
    QFETCH(bool, bluetooth);
    QFETCH(QString, link);
    QFETCH(QString, button);
    QVERIFY(load(OrvaniHelper::VANTU));
    QObject* rows = showTab(1, "onlineDevices");
    QVERIFY(rows);
    // Any device model will do for the rows; the program's filtered lists are such models.
    // The rows can exist before the tab's loader has put them into their list.
    QObject* list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((list = ItemSearch::deviceListOf(rows)) != nullptr, 20000);
    list->setProperty("onlineDevicesModel", QVariant::fromValue<QObject*>(objects->devices.get()));

    OrvaniteDevice* device = addDevice(0x1a2b3c4d, QStringLiteral("Left wrist"));
    device->setOnline(online);
    device->setUsbConnected(usb);
    device->setBtConnected(bluetooth);
    device->setBatVoltage(3600);
    device->setIsCharging(true);
    device->setState(OrvaniteDevice::STATE_IDLE);
    QTRY_COMPARE(rows->property("count").toInt(), 1);
    QObject* row = nullptr;
    QTRY_VERIFY(
        (row = ItemSearch::call(rows, "rowOf", QStringLiteral("1a2b3c4d")).value<QObject*>())
        != nullptr);
    QTRY_COMPARE(ItemSearch::find(row, "linkIcon")->property("name").toString(), link);
    QCOMPARE(ItemSearch::find(row, "deviceLabel")->property("text").toString(),
        QStringLiteral("Left wrist"));
    QCOMPARE(ItemSearch::find(row, "batteryIcon")->property("name").toString(),
        QStringLiteral("device/battery_charging_20"));
    QCOMPARE(ItemSearch::find(row, "calibrationLabel")->property("text").toString(),
        QStringLiteral("Calibrated: (never)"));
    QCOMPARE(
        ItemSearch::find(row, "stateLabel")->property("text").toString(), QStringLiteral("Idle"));
    QCOMPARE(ItemSearch::find(row, "bluetoothButton")->property("text").toString(), button);
    QCOMPARE(ItemSearch::find(row, "plotButton")->property("visible").toBool(), false);

    const QDateTime calibrated(QDate(2026, 2, 1), QTime(10, 0));
    device->setLastCalibration(calibrated);
    device->setBatVoltage(4150);
    device->setIsCharging(false);
    QTRY_COMPARE(ItemSearch::find(row, "calibrationLabel")->property("text").toString(),
        QStringLiteral("Calibrated: ") + calibrated.toString(helper->getDateFormat()));
    QTRY_COMPARE(ItemSearch::find(row, "batteryIcon")->property("name").toString(),
        QStringLiteral("device/battery_full"));
}

// The settings dialog of a row: the label is written to the device as it is typed; deleting the
// recordings asks first and shows its progress for the set time, then returns to the level.
void TestSharedScreens::deviceSettings()
{
    QVERIFY(load(OrvaniHelper::VANTU));
    QObject* rows = showTab(1, "onlineDevices");
    // The rows can exist before the tab's loader has put them into their list.
    QObject* list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((list = ItemSearch::deviceListOf(rows)) != nullptr, 20000);
    list->setProperty("onlineDevicesModel", QVariant::fromValue<QObject*>(objects->devices.get()));
    OrvaniteDevice* device = addDevice(0x1a2b3c4e, QStringLiteral("Right wrist"));
    device->setOnline(true);
    device->setUsbConnected(true);
    device->setMemoryLevel(40);
    device->setFirmware(QStringLiteral("260101120000ORVA"));
    QTRY_COMPARE(rows->property("count").toInt(), 1);
    QObject* row = nullptr;
    QTRY_VERIFY(
        (row = ItemSearch::call(rows, "rowOf", QStringLiteral("1a2b3c4e")).value<QObject*>())
        != nullptr);

    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(row, "settingsButton"), "clicked"));
    QObject* dialog = row->property("settingsDialog").value<QObject*>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Device Settings"));
    QCOMPARE(ItemSearch::find(dialog, "serialText")->property("text").toString(),
        QStringLiteral("1a2b3c4e"));

    QObject* labelField = ItemSearch::find(dialog, "labelField");
    QCOMPARE(labelField->property("placeholderText").toString(), QStringLiteral("Right wrist"));
    labelField->setProperty("text", QStringLiteral("Chest"));
    QVERIFY(QMetaObject::invokeMethod(labelField, "textEdited"));
    QTRY_COMPARE(device->getDeviceLabel(), QStringLiteral("Chest"));
    QTRY_COMPARE(
        ItemSearch::find(row, "deviceLabel")->property("text").toString(), QStringLiteral("Chest"));

    dialog->setProperty("deletionDuration", 200);
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(dialog, "deleteMemoryButton"), "clicked"));
    QCOMPARE(dialog->property("memoryView").toString(), QStringLiteral("confirm"));
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(dialog, "confirmDeleteButton"), "clicked"));
    QCOMPARE(dialog->property("memoryView").toString(), QStringLiteral("deleting"));
    QTRY_COMPARE_WITH_TIMEOUT(
        dialog->property("memoryView").toString(), QStringLiteral("normal"), 10000);

    // Calibrate closes the dialog; the calibration dialog joins the build with its own file.
    QVERIFY(QMetaObject::invokeMethod(ItemSearch::find(dialog, "calibrateButton"), "clicked"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
}

void TestSharedScreens::actionsOpenTheirDialogsWhenBuilt_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("hook");
    QTest::newRow("VANTU Session") << int(OrvaniHelper::VANTU) << "Session"
                                   << "sessionChooser";
    QTest::newRow("VANTU Settings") << int(OrvaniHelper::VANTU) << "Settings"
                                    << "dialogSettings";
    QTest::newRow("GORAL Session") << int(OrvaniHelper::GORAL) << "Session"
                                   << "sessionChooser";
    QTest::newRow("MEREL Profile") << int(OrvaniHelper::MEREL) << "Profile"
                                   << "sessionChooser";
    QTest::newRow("RILKO Settings") << int(OrvaniHelper::RILKO) << "Settings"
                                    << "dialogSettings";
}

// The window's actions open the shared dialogs.
void TestSharedScreens::actionsOpenTheirDialogsWhenBuilt()
{
    QFETCH(int, edition);
    QFETCH(QString, action);
    QFETCH(QString, hook);
    QVERIFY(load(OrvaniHelper::OrvaniApp(edition)));
    QObject* dialog = find(qPrintable(hook));
    QVERIFY(dialog);
    QVERIFY(!dialog->property("visible").toBool());
    ItemSearch::evaluate(window,
        QStringLiteral(
            "(function(){ var a = mainWindow.initialPage.actions;"
            " for (var i = 0; i < a.length; ++i) if (a[i].name === \"%1\") a[i].trigger() })()")
            .arg(action));
    QTRY_VERIFY(dialog->property("visible").toBool());
}

ORVANI_WIDGETS_TEST_MAIN(TestSharedScreens)
#include "tst_sharedscreens.moc"
