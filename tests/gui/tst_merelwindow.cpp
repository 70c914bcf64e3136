// The activity-monitoring window with two stand-in sensors behind pseudo-terminals and a
// heart-rate belt in the belt list, used as a user does: a person's kit is made in the Kits tab
// (hip and backpack sensor and the belt chosen in their dialogs), a measurement with that kit is
// saved and initialised from the measurement screen, recorded, stopped, uploaded, processed and
// exported through the screen's steps, while the kit walks its states and the strip follows.

#include "WindowRig.h"

#include "Communication/InterfaceManagerPC.h"
#include "Controller/ProcessorController.h"
#include "Controller/SetupControllerMerel.h"
#include "DSP/MerelProcessor.h"
#include "Datalayer/Exporters/CsvExporters.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "Datalayer/Store.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "ItemSearch.h"
#include "UploadDialogCheck.h"

#include <QDirIterator>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QThreadPool>

using namespace MeasurementTest;
using namespace Workflow;

namespace {

// The program's objects of the activity-monitoring edition, wired as the application object
// wires them: the kit models of the edition, the belt list and the processor controller beside
// the recording session's pieces.
struct MerelHost : BasicWorkflowHost<SetupControllerMerel>
{
    MerelHost()
        : BasicWorkflowHost(options())
    {
        ProcessorController::setProcessorMaker(
            ProcessorController::KMerelProcessor, [] { return new MerelProcessor; });
        registerCsvExporters();
    }

    static Options options()
    {
        Options options;
        options.withKits = true;
        options.withProcessor = true;
        options.withBelts = true;
        return options;
    }

    std::unique_ptr<GuiManager> gui()
    {
        return std::make_unique<GuiManager>(manager.get(), setup.get(), nullptr, upload.get(),
            measurements.get(), links.get(), processor, nullptr, record.get(), belts.get(),
            kits.get(), kitsInMeasurement.get(), nullptr, nullptr, nullptr);
    }
};

} // namespace

class TestMerelWindow : public QObject, private WindowRig
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void personMonitoredFromTheWindow();

private:
    QObject* find(const char* objectName) const { return ItemSearch::find(window, objectName); }
    QObject* showTab(int index, const char* objectName);
    static bool click(QObject* button);
    static bool opened(QObject* dialog);

    QQuickWindow* window = nullptr;
};

void TestMerelWindow::initTestCase()
{
    startWindowRig();
    Session::setEdition(OrvaniHelper::MEREL);
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setSetting(QStringLiteral("ExpertMode"), false);
    // The stand-ins' firmware names no edition's device type.
    helper->setSetting(QStringLiteral("ShowAllDeviceTypes"), true);
    // The user leads through upload and processing.
    helper->setSetting(QStringLiteral("MEREL/AutomaticMode"), QStringLiteral("false"));
    // Logged by the processing stages whose inputs a kit without raw motion lacks.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("Input tracks of (downSample|valid samples) not found")));
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("Source sample numbers of downSample are empty")));
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral(
        "Input track not found or outputtrack could not be created for runningAverage")));
    // The belt list looks a belt up before it stores it as new.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^HR Belt Device with Bluetooth Adress \\S+ not found")));
}

void TestMerelWindow::cleanup()
{
    window = nullptr;
    clearWindowRig();
}

QObject* TestMerelWindow::showTab(int index, const char* objectName)
{
    QObject* page = find("editionPage");
    if (!page)
        return nullptr;
    page->setProperty("selectedTabIndex", index);
    (void)QTest::qWaitFor([&] { return find(objectName) != nullptr; }, 20000);
    auto* item = qobject_cast<QQuickItem*>(find(objectName));
    QQuickItem* loader = item;
    while (loader && !loader->inherits("QQuickLoader"))
        loader = loader->parentItem();
    if (loader && !QTest::qWaitFor([&] { return loader->property("status").toInt() == 1; }, 20000))
        return nullptr;
    return item;
}

// What a click on the button does: its clicked signal, as the button emits it.
bool TestMerelWindow::click(QObject* button)
{
    return button && button->property("enabled").toBool() && button->property("visible").toBool()
        && QMetaObject::invokeMethod(button, "clicked");
}

bool TestMerelWindow::opened(QObject* dialog)
{
    return dialog
        && QTest::qWaitFor([dialog] { return dialog->property("opened").toBool(); }, 5000);
}

void TestMerelWindow::personMonitoredFromTheWindow()
{
    MerelHost host;
    QVERIFY(qobject_cast<MerelKitModel*>(host.kits.get())); // the edition's kits
    auto gui = host.gui();
    auto dropWindow = qScopeGuard([&] {
        window = nullptr;
        gui.reset();
        QThreadPool::globalInstance()->waitForDone(30000);
    });
    gui->InitGui();
    QVERIFY(!gui->qmlEngine()->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(gui->qmlEngine()->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
    QVERIFY(ItemSearch::screensMade(window));
    // The start-up scans of the stored records have ended.
    QThreadPool::globalInstance()->waitForDone(20000);

    // The sensors are plugged in once the window has read the stored records; a belt was found.
    PtySensor hip(0xE2E0000000000901ULL);
    PtySensor backpack(0xE2E0000000000902ULL);
    const QString hipSerial = QString::number(hip.sensor.serial(), 16);
    const QString backpackSerial = QString::number(backpack.sensor.serial(), 16);
    environment->ports = {LinkTest::sensorPort(hip.path), LinkTest::sensorPort(backpack.path)};
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getDeviceOnline(hip.sensor.serial())
            && host.manager->getDeviceOnline(backpack.sensor.serial()),
        20000);
    host.belts->HeartBeltFound(QStringLiteral("C0FFEE123456"), QStringLiteral("t2"),
        QStringLiteral("-55"), QStringLiteral("Chest belt"));

    // --- Kits tab: a new kit, its sensors and belt chosen in their dialogs.
    QVERIFY(showTab(1, "merelKitsScreen"));
    QVERIFY(click(find("addKitButton")));
    QObject* configuration = find("kitConfiguration");
    QVERIFY(opened(configuration));
    QCOMPARE(host.kits->rowCount(), 1);
    const QString kitId = configuration->property("kitId").toString();
    ItemSearch::find(configuration, "kitLabel")->setProperty("text", QStringLiteral("Walker"));
    const auto choose = [&](const char* position, const QString& serial) {
        QVERIFY(click(ItemSearch::find(
            configuration, qPrintable(QStringLiteral("assignButton_") + position))));
        QObject* selection = configuration->property("deviceSelection").value<QObject*>();
        QVERIFY(opened(selection));
        QTRY_VERIFY_WITH_TIMEOUT(
            ItemSearch::find(selection, qPrintable(QStringLiteral("selectable_") + serial)), 10000);
        QVERIFY(QMetaObject::invokeMethod(selection, "choose", Q_ARG(QVariant, serial)));
        QVERIFY(QMetaObject::invokeMethod(selection, "accept"));
        QTRY_VERIFY(configuration->property("opened").toBool());
    };
    choose("hip", hipSerial);
    if (QTest::currentTestFailed())
        return;
    choose("backpack", backpackSerial);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(click(ItemSearch::find(configuration, "assignButton_belt")));
    QObject* belts = configuration->property("beltSelection").value<QObject*>();
    QVERIFY(opened(belts));
    QTRY_COMPARE(belts->property("count").toInt(), 1);
    QVERIFY(
        QMetaObject::invokeMethod(belts, "choose", Q_ARG(QVariant, QStringLiteral("C0FFEE123456")),
            Q_ARG(QVariant, QStringLiteral("Chest belt")), Q_ARG(QVariant, QStringLiteral("t2"))));
    QVERIFY(QMetaObject::invokeMethod(belts, "accept"));
    QTRY_VERIFY(configuration->property("opened").toBool());
    QCOMPARE(ItemSearch::find(configuration, "assigned_belt")->property("text").toString(),
        QStringLiteral("Chest belt"));
    QVERIFY(QMetaObject::invokeMethod(configuration, "accept"));
    QTRY_VERIFY(!configuration->property("visible").toBool());
    auto* kit = qobject_cast<MerelKit*>(host.kits->getKitByIdString(kitId));
    QVERIFY(kit);
    QCOMPARE(kit->getName(), QStringLiteral("Walker"));
    QCOMPARE(kit->getHipSerial(), hip.sensor.serial());
    QCOMPARE(kit->getBpSerial(), backpack.sensor.serial());
    QCOMPARE(
        kit->getKitAttribute(MerelKit::ATTR_HR_ADDRESS).toString(), QStringLiteral("C0FFEE123456"));
    QCOMPARE(kit->getKitAttribute(MerelKit::ATTR_HR_TYPE).toString(), QStringLiteral("t2"));
    QObject* row = find(qPrintable(QStringLiteral("kitRow_") + kitId));
    QVERIFY(row);
    QCOMPARE(ItemSearch::find(row, "beltName")->property("text").toString(),
        QStringLiteral("Chest belt"));

    // --- Measurements tab: a new measurement with the kit, saved and initialised.
    QVERIFY(showTab(0, "merelMeasurementsScreen"));
    QVERIFY(click(find("addMeasurementButton")));
    QTRY_VERIFY_WITH_TIMEOUT(find("merelMeasurementDetails"), 10000);
    QObject* details = find("merelMeasurementDetails");
    ItemSearch::find(details, "measurementNameField")->setProperty("text", QStringLiteral("March"));
    const QDateTime now = QDateTime::currentDateTime();
    details->setProperty("startDateTime", now.addSecs(-60));
    details->setProperty("stopDateTime", now.addSecs(3600));
    QVERIFY(click(ItemSearch::find(details, "selectAllKits")));
    QTRY_COMPARE(host.kits->getSelectedKitsNumber(), 1);
    QVERIFY(click(details->property("saveButton").value<QObject*>()));
    auto* measurement
        = qobject_cast<Measurement*>(details->property("activeMeasurement").value<QObject*>());
    QVERIFY(measurement);
    QCOMPARE(measurement->getLabel(), QStringLiteral("March"));
    QCOMPARE(measurement->getMeasurementType(), int(OrvaniHelper::MEREL));
    Kit* inMeasurement = host.kitsInMeasurement->getKitByIdString(kitId);
    QVERIFY(inMeasurement);
    const auto kitState
        = [&] { return inMeasurement->getKitAttribute(MerelKit::ATTR_KIT_STATE).toInt(); };
    QCOMPARE(kitState(), int(MerelKit::STATE_CONFIGURED));
    QTRY_COMPARE_WITH_TIMEOUT(details->property("kitsReady").toInt(), 1, 20000);

    QObject* initialize = details->property("initializeButton").value<QObject*>();
    QTRY_VERIFY(initialize->property("enabled").toBool());
    QVERIFY(click(initialize));
    QObject* dialog = details->property("initializeDialog").value<QObject*>();
    QVERIFY(opened(dialog));
    QCOMPARE(ItemSearch::find(dialog, "startInText")->property("text").toString(),
        QStringLiteral("Immediately"));
    QVERIFY(dialog->property("positiveButton").value<QObject*>()->property("enabled").toBool());
    QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_INITIALIZED), 10000);

    // --- Recording: the start is now, on the sensors' own clocks; a sensor whose clock was set
    // before that moment waits for it.
    const QList<PtySensor*> both {&hip, &backpack};
    const auto armed = [](PtySensor* pty) {
        return pty->sensor.state() == Standin::StateWaitRecord || pty->sensor.isRecording();
    };
    QTRY_VERIFY_WITH_TIMEOUT(armed(&hip) && armed(&backpack), 30000);
    for (PtySensor* pty : both)
        pty->sensor.advanceTime(5000);
    QTRY_VERIFY_WITH_TIMEOUT(hip.sensor.isRecording() && backpack.sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_RUNNING), 30000);
    QObject* recordingStep = details->property("recordingStep").value<QObject*>();
    QTRY_COMPARE_WITH_TIMEOUT(
        recordingStep->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY), 10000);
    for (PtySensor* pty : both)
        pty->sensor.advanceTime(30000);

    // --- Stop, from the strip: the planned stop still lies ahead.
    QObject* stopStep = details->property("stopStep").value<QObject*>();
    QVERIFY(stopStep->property("active").toBool());
    QVERIFY(QMetaObject::invokeMethod(stopStep, "selected"));
    QTRY_VERIFY_WITH_TIMEOUT(!hip.sensor.isRecording() && !backpack.sensor.isRecording(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_STOPPED), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(
        stopStep->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY), 10000);
    QVERIFY(measurement->getStopTime() <= QDateTime::currentDateTime());

    // --- Upload, from the strip: the progress dialog follows it, opened afresh while the last
    // task's dialog counts down to its close (the hip holds its pages back meanwhile); the
    // recordings arrive whole.
    QObject* uploadStep = details->property("uploadStep").value<QObject*>();
    QTRY_VERIFY(uploadStep->property("active").toBool());
    UploadReports reports;
    UploadDialogCheck::startWhileCountingDown(
        window, hip, [uploadStep] { return QMetaObject::invokeMethod(uploadStep, "selected"); });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_UPLOADED), 20000);
    for (PtySensor* pty : both) {
        QCOMPARE(pty->sensor.recordings().size(), 1);
        QCOMPARE(differenceFromTruth(measurement, pty->sensor.recordings().first()), QString());
    }
    QVERIFY(measurement->getDeviceTrack(hip.sensor.serial(), Track::BLE_HEARTRATE));
    QTRY_COMPARE_WITH_TIMEOUT(
        uploadStep->property("stateStatus").toInt(), int(Measurement::STATUS_COMPLETELY), 10000);

    // The kit's row in the measurement: uploaded, so the plot button shows, not yet usable.
    QObject* kitRow = ItemSearch::find(details->property("kitList").value<QObject*>(),
        qPrintable(QStringLiteral("kitRow_") + kitId));
    QVERIFY(kitRow);
    QObject* plot = ItemSearch::find(kitRow, "plotKit");
    QTRY_VERIFY(plot->property("visible").toBool());
    QCOMPARE(plot->property("enabled").toBool(), false);
    QCOMPARE(ItemSearch::find(kitRow, "deleteKit")->property("visible").toBool(), false);

    // --- Process, from the strip: the processing dialog follows the kit to its end.
    QObject* processStep = details->property("processStep").value<QObject*>();
    QTRY_VERIFY(processStep->property("active").toBool());
    QVERIFY(QMetaObject::invokeMethod(processStep, "selected"));
    QObject* processing = details->property("processingDialog").value<QObject*>();
    QTRY_VERIFY_WITH_TIMEOUT(processing->property("visible").toBool(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(kitState(), int(MerelKit::STATE_PROCESSED), 120000);
    QTRY_COMPARE_WITH_TIMEOUT(ItemSearch::find(processing, "processingStatus")->property("text").toString(),
        QStringLiteral("All processings done"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!processing->property("visible").toBool(), 10000);
    QVERIFY(measurement->getDeviceTrack(hip.sensor.serial(), Track::DSP_MEREL_TOTAL_EE));
    QTRY_VERIFY(plot->property("enabled").toBool());

    // --- Export, from the strip: the chosen files are written.
    QObject* exportStep = details->property("exportStep").value<QObject*>();
    QTRY_VERIFY(exportStep->property("active").toBool());
    QVERIFY(QMetaObject::invokeMethod(exportStep, "selected"));
    QObject* exportDialog = details->property("exportDialog").value<QObject*>();
    QVERIFY(opened(exportDialog));
    ItemSearch::find(exportDialog, "export2sRawData")->setProperty("checked", true);
    QSignalSpy exporting(NotificationHub::instance(), &NotificationHub::progressIO);
    QVERIFY(QMetaObject::invokeMethod(exportDialog, "accept"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !exporting.isEmpty() && exporting.last().at(1).toDouble() == 1.0, 60000);
    QCOMPARE(OrvaniHelper::getInstance()->getSetting(QStringLiteral("MEREL/export2sRawData")).toString(),
        QStringLiteral("true"));
    QStringList files;
    QDirIterator it(OrvaniHelper::getExportPath(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    QVERIFY2(!files.isEmpty(), "no exported file");
}

ORVANI_WIDGETS_TEST_MAIN(TestMerelWindow)
#include "tst_merelwindow.moc"
