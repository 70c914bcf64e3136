#include "WindowRig.h"

#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "Datalayer/Exporters/CsvExporters.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/Store.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "ItemSearch.h"
#include "NotificationHub.h"
#include "OrvaniFactory.h"
#include "UploadDialogCheck.h"

#include <QDirIterator>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

using namespace MeasurementTest;
using namespace Workflow;
using namespace ItemSearch;

namespace {
// Bound of the wait for plugged-in sensors to go online: a few seconds on an idle machine, far
// more beside other builds and tests.
constexpr int kOnlineWaitMs = 90000;
} // namespace

// The general-recording window with two stand-in sensors behind pseudo-terminals, used as a
// user does: the device list shows them online, the step buttons set up and start a recording,
// stop it and upload it, and the measurement appears in the measurement list.
class TestGuiWorkflow : public QObject, private WindowRig
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void recordAndUploadFromTheWindow();
    void generalRecordingFromTheWindow();

private:
    QObject* find(const char* objectName) const;
    static void click(QObject* button);
    static QObject* rowOf(QObject* rows, const QString& serial);
    void showWindow(GuiManager& gui);
    static void recordAndStop(QObject* stopStep, const QList<PtySensor*>& sensors);
    static void uploadAndCompare(QObject* uploadStep, Measurement* measurement,
        const QList<PtySensor*>& sensors, QQuickWindow* followedIn = nullptr);

    QQuickWindow* window = nullptr;
};

void TestGuiWorkflow::initTestCase()
{
    startWindowRig();
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setSetting(QStringLiteral("ExpertMode"), false);
    // A plot page opened for the first time finds no stored chart layout of its device.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^Couldn't open save file\\. \\S*PlotterSettings")));
}

void TestGuiWorkflow::cleanup()
{
    clearWindowRig();
}

QObject* TestGuiWorkflow::find(const char* objectName) const
{
    return ItemSearch::find(window, objectName);
}

// The edition's window, loaded and shown.
void TestGuiWorkflow::showWindow(GuiManager& gui)
{
    gui.InitGui();
    QVERIFY(!gui.qmlEngine()->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(gui.qmlEngine()->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));
}

// Ten seconds of the sensors' motion, then the stop step; they stop recording.
void TestGuiWorkflow::recordAndStop(QObject* stopStep, const QList<PtySensor*>& sensors)
{
    for (PtySensor* pty : sensors)
        pty->sensor.advanceTime(10000);
    QVERIFY(QMetaObject::invokeMethod(stopStep, "selected"));
    for (PtySensor* pty : sensors)
        QTRY_VERIFY_WITH_TIMEOUT(!pty->sensor.isRecording(), 20000);
}

// The upload step to its end: every sensor's last recording arrived whole. With the window
// given, its progress dialog is seen following the upload, opened afresh while the last task's
// dialog counts down to its close (the first sensor holds its pages back meanwhile).
void TestGuiWorkflow::uploadAndCompare(QObject* uploadStep, Measurement* measurement,
    const QList<PtySensor*>& sensors, QQuickWindow* followedIn)
{
    UploadReports reports;
    const auto start = [uploadStep] { return QMetaObject::invokeMethod(uploadStep, "selected"); };
    if (followedIn) {
        UploadDialogCheck::startWhileCountingDown(followedIn, *sensors.first(), start);
        if (QTest::currentTestFailed())
            return;
    } else {
        QVERIFY(start());
    }
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    for (PtySensor* pty : sensors) {
        QVERIFY(measurement->isDeviceUploaded(pty->sensor.serial()));
        QCOMPARE(differenceFromTruth(measurement, pty->sensor.recordings().last()), QString());
    }
}

// What a click on the button does: its clicked signal, as the button emits it.
void TestGuiWorkflow::click(QObject* button)
{
    QVERIFY(button);
    QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
}

void TestGuiWorkflow::recordAndUploadFromTheWindow()
{
    PtySensor first(0xE2E0000000000101ULL);
    PtySensor second(0xE2E0000000000102ULL);
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    Host host;
    GuiManager gui(host.manager.get(), host.setup.get(), nullptr, host.upload.get(),
        host.measurements.get(), host.links.get(), nullptr, nullptr, host.record.get(), nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr);
    auto dropWindow = qScopeGuard([&] {
        window = nullptr;
        QThreadPool::globalInstance()->waitForDone(30000);
    });
    showWindow(gui);
    if (QTest::currentTestFailed())
        return;

    // The devices tab.
    QObject* page = find("editionPage");
    QVERIFY(page);
    page->setProperty("selectedTabIndex", 1);
    QTRY_VERIFY_WITH_TIMEOUT(find("onlineDevices"), 20000);
    QObject* online = find("onlineDevices");
    // The rows can exist before the tab's loader has put them into their list.
    QObject* list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((list = ItemSearch::deviceListOf(online)) != nullptr, 20000);
    if (ItemSearch::evaluate(window, QStringLiteral("devOnlineModel === null")).toBool()) {
        // This build has no filtered device lists yet: the list shows all devices, and the rows
        // below must say online.
        list->setProperty("onlineDevicesModel", QVariant::fromValue<QObject*>(host.devices.get()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(online->property("count").toInt(), 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size() == 2, kOnlineWaitMs);
    QStringList serials;
    for (PtySensor* pty : {&first, &second}) {
        const QString serial = QString::number(pty->sensor.serial(), 16);
        serials << serial;
        // The list makes its rows in the background: a row can follow its count.
        QObject* row = nullptr;
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                QVariant found;
                QMetaObject::invokeMethod(
                    online, "rowOf", Q_RETURN_ARG(QVariant, found), Q_ARG(QVariant, serial));
                row = found.value<QObject*>();
                return row != nullptr;
            }(),
            qPrintable(serial), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ItemSearch::find(row, "linkIcon")->property("name").toString(),
            QStringLiteral("device/usb"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            ItemSearch::find(row, "stateLabel")->property("text").toString(), QStringLiteral("Idle"), 20000);
    }
    QCOMPARE(find("noDevicesHint")->property("visible").toBool(), false);

    // The step strip of a recording, on the window's page stack as a details screen is.
    QQmlComponent stepsComponent(gui.qmlEngine(),
        QUrl::fromLocalFile(QStringLiteral(ORVANI_GUI_FIXTURES "/RecordingSteps.qml")));
    std::unique_ptr<QObject> steps(stepsComponent.create(qmlContext(window)));
    QVERIFY2(steps, qPrintable(stepsComponent.errorString()));
    auto* stepsItem = qobject_cast<QQuickItem*>(steps.get());
    stepsItem->setParentItem(window->contentItem());
    QObject* setupStep = ItemSearch::find(steps.get(), "setupStep");
    QObject* stopStep = ItemSearch::find(steps.get(), "stopStep");
    QObject* uploadStep = ItemSearch::find(steps.get(), "uploadStep");
    QVERIFY(setupStep && stopStep && uploadStep);
    QCOMPARE(setupStep->property("active").toBool(), true);
    QCOMPARE(stopStep->property("active").toBool(), false);
    QCOMPARE(uploadStep->property("active").toBool(), false);

    // Set up and start: both sensors record; their rows say so.
    QVERIFY(QMetaObject::invokeMethod(setupStep, "selected"));
    QTRY_VERIFY_WITH_TIMEOUT(first.sensor.isRecording() && second.sensor.isRecording(), 20000);
    auto* measurement = steps->property("measurement").value<Measurement*>();
    QVERIFY(measurement);
    QCOMPARE(first.sensor.measurementId(), measurement->getMeasurementID());
    QCOMPARE(setupStep->property("active").toBool(), false);
    QCOMPARE(stopStep->property("active").toBool(), true);
    for (const QString& serial : serials) {
        QVariant found;
        QVERIFY(QMetaObject::invokeMethod(
            online, "rowOf", Q_RETURN_ARG(QVariant, found), Q_ARG(QVariant, serial)));
        QTRY_COMPARE_WITH_TIMEOUT(
            ItemSearch::find(found.value<QObject*>(), "stateLabel")->property("text").toString(),
            QStringLiteral("Running"), 20000);
    }

    // Ten seconds of motion, then stop.
    recordAndStop(stopStep, {&first, &second});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(uploadStep->property("active").toBool(), true);

    // Upload: the shared progress dialog follows it; the data arrive whole.
    QObject* progressDialog = find("dialogIO");
    uploadAndCompare(uploadStep, measurement, {&first, &second});
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!progressDialog->property("visible").toBool(), 20000);

    // The measurement list shows it: label, both devices, its sensor groups.
    page->setProperty("selectedTabIndex", 0);
    QTRY_VERIFY_WITH_TIMEOUT(find("measurementList"), 20000);
    QObject* measurements = find("measurementList");
    const QString id = measurement->getMeasurementIDString();
    QObject* row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QVariant found;
            QMetaObject::invokeMethod(
                measurements, "rowOf", Q_RETURN_ARG(QVariant, found), Q_ARG(QVariant, id));
            row = found.value<QObject*>();
            return row != nullptr;
        }(),
        20000);
    QCOMPARE(ItemSearch::find(row, "measurementLabel")->property("text").toString(),
        QStringLiteral("Walk in the park"));
    QTRY_COMPARE_WITH_TIMEOUT(ItemSearch::find(row, "devicesText")->property("text").toString(),
        QStringLiteral("2 devices"), 10000);
    QCOMPARE(row->property("shownTrackIds").toStringList(),
        (QStringList {QStringLiteral("272"), QStringLiteral("288"), QStringLiteral("304"),
            QStringLiteral("528")}));

    steps.reset();
}

QObject* TestGuiWorkflow::rowOf(QObject* rows, const QString& serial)
{
    QVariant found;
    QMetaObject::invokeMethod(
        rows, "rowOf", Q_RETURN_ARG(QVariant, found), Q_ARG(QVariant, serial));
    return found.value<QObject*>();
}

namespace {

// The CSV files below the session's export folder, by path.
QStringList exportedCsvFiles()
{
    QStringList files;
    QDirIterator it(OrvaniHelper::getExportPath(), {QStringLiteral("*.csv")}, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

// The general-recording edition's remaining program objects beside the recording host: the
// kit models and the processor controller on its own thread, as the application object makes
// them.
struct EditionObjects
{
    explicit EditionObjects(Host& host)
    {
        kits.reset(OrvaniFactory::getKitModel(false, host.devices.get(), host.measurements.get()));
        kitsInMeasurement.reset(
            OrvaniFactory::getKitModel(true, host.devices.get(), host.measurements.get()));
        kits->registerDevManager(host.manager.get());
        ProcessorController::setProcessorMaker(
            ProcessorController::KMagnetoMagnitudeProcessor, [] { return new CommonProcessor; });
        processor = new ProcessorController(host.measurements.get());
        processor->registerWorkerThread(&processorThread, QStringLiteral("processorThread"));
        processorThread.start();
        host.measurements->setProcessorController(processor);
        measurements = host.measurements.get();
        registerCsvExporters();
    }

    ~EditionObjects()
    {
        processorThread.quit();
        processorThread.wait();
        measurements->setProcessorController(nullptr);
        delete processor;
    }

    std::unique_ptr<KitModel> kits;
    std::unique_ptr<KitModel> kitsInMeasurement;
    QThread processorThread;
    ProcessorController* processor = nullptr; // lives in processorThread
    MeasurementController* measurements = nullptr;
};

} // namespace

// The whole general recording from the window, as a user in expert mode does it: a new
// measurement from the list's add button, its form filled and started, the recording stopped,
// uploaded, processed and exported from its screen, and a device's plot opened from its list.
void TestGuiWorkflow::generalRecordingFromTheWindow()
{
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setSetting(QStringLiteral("ExpertMode"), true);
    helper->setSetting(QStringLiteral("Exporter/exportSingleCSVFile"), true);
    helper->setSetting(QStringLiteral("Exporter/exportSeparateCSVFiles"), false);
    auto plainMode
        = qScopeGuard([helper] { helper->setSetting(QStringLiteral("ExpertMode"), false); });
    PtySensor first(0xE2E0000000000201ULL);
    PtySensor second(0xE2E0000000000202ULL);
    environment->ports = {LinkTest::sensorPort(first.path), LinkTest::sensorPort(second.path)};
    Host host;
    EditionObjects edition(host);
    GuiManager gui(host.manager.get(), host.setup.get(), nullptr, host.upload.get(),
        host.measurements.get(), host.links.get(), edition.processor, nullptr, host.record.get(),
        nullptr, edition.kits.get(), edition.kitsInMeasurement.get(), nullptr, nullptr, nullptr);
    auto dropWindow = qScopeGuard([&] {
        window = nullptr;
        QThreadPool::globalInstance()->waitForDone(30000);
    });
    showWindow(gui);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size() == 2, kOnlineWaitMs);

    // A new measurement from the list.
    QTRY_VERIFY_WITH_TIMEOUT(find("addMeasurementButton"), 20000);
    click(find("addMeasurementButton"));
    QObject* details = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((details = find("measurementDetails")) != nullptr, 20000);
    QObject* stack = ItemSearch::evaluate(window, QStringLiteral("pageStack")).value<QObject*>();
    QVERIFY(stack);
    QCOMPARE(stack->property("currentItem").value<QObject*>(), details);
    QCOMPARE(ItemSearch::find(details, "measurementForm")->property("visible").toBool(), true);

    // The form: a name, 100 Hz, air pressure too; then Start.
    ItemSearch::find(details, "measurementNameField")
        ->setProperty("text", QStringLiteral("Garden walk"));
    ItemSearch::find(details, "pressureBoxCheck")->setProperty("checked", true);
    QObject* frequency = ItemSearch::find(details, "frequencyMenu");
    frequency->setProperty("currentIndex", 4);
    QCOMPARE(frequency->property("selectedText").toString(), QStringLiteral("100 Hz"));
    QObject* start = ItemSearch::find(details, "startButton");
    QVERIFY(start->property("enabled").toBool());
    click(start);
    QTRY_VERIFY_WITH_TIMEOUT(first.sensor.isRecording() && second.sensor.isRecording(), 20000);
    auto* measurement = details->property("activeMeasurement").value<Measurement*>();
    QVERIFY(measurement);
    QCOMPARE(measurement->getLabel(), QStringLiteral("Garden walk"));
    QCOMPARE(measurement->getSamplingRate(), quint16(100));
    QCOMPARE(first.sensor.measurementId(), measurement->getMeasurementID());
    QCOMPARE(ItemSearch::find(details, "measurementStatus")->property("visible").toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(
        ItemSearch::find(details, "devicesCount")->property("text").toString(), QStringLiteral("2"),
        20000);
    // Accelerometer, gyroscope, magnetometer and air pressure.
    QTRY_COMPARE_WITH_TIMEOUT(
        ItemSearch::find(details, "trackIcons")->property("count").toInt(), 4, 20000);
    QCOMPARE(ItemSearch::find(details, "samplingRate")->property("text").toString(),
        QStringLiteral("100Hz"));
    QCOMPARE(ItemSearch::find(details, "samplingMode")->property("text").toString(),
        QStringLiteral("High Sensitivity (2G, 1000dps)"));

    // The measurement's devices, running.
    QObject* devices = ItemSearch::find(details, "onlineDevices");
    QVERIFY(devices);
    QStringList serials;
    for (PtySensor* pty : {&first, &second}) {
        const QString serial = QString::number(pty->sensor.serial(), 16);
        serials << serial;
        QObject* row = nullptr;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (row = rowOf(devices, serial)) != nullptr, qPrintable(serial), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ItemSearch::find(row, "stateLabel")->property("text").toString(),
            QStringLiteral("Running"), 20000);
    }

    // Ten seconds of motion, then the Stop step once the strip shows the recording.
    QObject* stopStep = ItemSearch::find(details, "stopStep");
    QObject* uploadStep = ItemSearch::find(details, "uploadStep");
    QObject* exportStep = ItemSearch::find(details, "exportStep");
    QTRY_VERIFY_WITH_TIMEOUT(stopStep->property("active").toBool(), 20000);
    QCOMPARE(uploadStep->property("active").toBool(), false);
    recordAndStop(stopStep, {&first, &second});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(measurement->getStopTime() > measurement->getStartTime());
    QTRY_VERIFY_WITH_TIMEOUT(uploadStep->property("active").toBool(), 20000);
    QCOMPARE(exportStep->property("active").toBool(), false);

    // Upload: the progress dialog follows it; the data arrive whole, the strip says so.
    QObject* progressDialog = find("dialogIO");
    uploadAndCompare(uploadStep, measurement, {&first, &second}, window);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(exportStep->property("active").toBool(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!progressDialog->property("visible").toBool(), 20000);

    // Process: the magnetometer magnitudes, chosen in the processor dialog of the action bar.
    QObject* processAction = ItemSearch::find(details, "processAction");
    QVERIFY(processAction);
    QVERIFY(
        processAction->property("visible").toBool() && processAction->property("enabled").toBool());
    QVERIFY(QMetaObject::invokeMethod(processAction, "trigger", Q_ARG(QVariant, QVariant())));
    QObject* chooser = ItemSearch::find(details, "processorChooser");
    QTRY_VERIFY_WITH_TIMEOUT(chooser->property("opened").toBool(), 10000);
    const QVariantList entries = chooser->property("entries").toList();
    int magnitudes = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).toMap().value(QStringLiteral("name")).toString()
            == QLatin1String("Magnetometer Magnitudes"))
            magnitudes = i;
    }
    QVERIFY(magnitudes >= 0);
    QSignalSpy processing(NotificationHub::instance(), &NotificationHub::progressProcess);
    QVERIFY(ItemSearch::call(chooser, "choose", magnitudes).toBool());
    QVERIFY(QMetaObject::invokeMethod(chooser, "close"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !processing.isEmpty() && processing.last().at(1).toDouble() == 1.0, 60000);
    for (PtySensor* pty : {&first, &second}) {
        Track* track
            = measurement->getDeviceTrack(pty->sensor.serial(), Track::DSP_VEC_MAG_MAGNETOMETER);
        QVERIFY2(track, qPrintable(QString::number(pty->sensor.serial(), 16)));
        QVERIFY(track->getNumberOfSamples() > 0);
    }

    // Export from the strip, every track into one file per device.
    QVERIFY(QMetaObject::invokeMethod(exportStep, "selected"));
    QObject* exportDialog = ItemSearch::find(details, "exportDialog");
    QTRY_VERIFY_WITH_TIMEOUT(exportDialog->property("opened").toBool(), 10000);
    QCOMPARE(exportDialog->property("measurementObj").value<QObject*>(), measurement);
    QSignalSpy exporting(NotificationHub::instance(), &NotificationHub::progressIO);
    QVERIFY(exportDialog->property("selectionComplete").toBool());
    QVERIFY(QMetaObject::invokeMethod(exportDialog, "accept"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !exporting.isEmpty() && exporting.last().at(1).toDouble() == 1.0, 60000);
    const QStringList files = exportedCsvFiles();
    QCOMPARE(files.size(), 2);
    for (PtySensor* pty : {&first, &second}) {
        const QString serial = QString::number(pty->sensor.serial(), 16);
        QString path;
        for (const QString& file : files) {
            if (file.endsWith(QLatin1Char('_') + serial + QStringLiteral(".csv")))
                path = file;
        }
        QVERIFY2(!path.isEmpty(), qPrintable(files.join(QLatin1Char(' '))));
        QFile csv(path);
        QVERIFY(csv.open(QIODevice::ReadOnly | QIODevice::Text));
        const QStringList lines
            = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int header = -1;
        for (int i = 0; i < lines.size() && header < 0; ++i) {
            if (lines.at(i).startsWith(QStringLiteral("SampleNr")))
                header = i;
        }
        QVERIFY2(header >= 0, qPrintable(path));
        QVERIFY(lines.at(header).contains(Track::LabelFromId(Track::MPU9250_ACC_X_RAW)));
        QVERIFY(lines.at(header).contains(Track::LabelFromId(Track::MS5637_PRESS)));
        Track* accX = measurement->getDeviceTrack(pty->sensor.serial(), Track::MPU9250_ACC_X_RAW);
        QVERIFY(accX);
        QVERIFY2(lines.size() - header - 1 >= int(accX->getNumberOfSamples()),
            qPrintable(QString::number(lines.size() - header - 1)));
    }

    // A device's plot from its row in the measurement's device list.
    QObject* row = rowOf(devices, serials.at(1));
    QVERIFY(row);
    QObject* plotButton = ItemSearch::find(row, "plotButton");
    QVERIFY(plotButton && plotButton->property("visible").toBool());
    click(plotButton);
    QObject* plotter = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (plotter = stack->property("currentItem").value<QObject*>()) != details && plotter, 10000);
    QCOMPARE(plotter->property("measurementObj").value<QObject*>(), measurement);
    QCOMPARE(plotter->property("deviceSerial").toString(), serials.at(1));
    // Not recording any more: the whole recording, with the accelerometer in the overview.
    QObject* bar = plotter->property("plotterBar").value<QObject*>();
    QVERIFY(bar);
    QCOMPARE(bar->property("previewTrackIDs").toStringList(),
        (QStringList {QStringLiteral("272"), QStringLiteral("273"), QStringLiteral("274")}));
    QCOMPARE(bar->property("previewTrackDevices").toStringList(),
        (QStringList {serials.at(1), serials.at(1), serials.at(1)}));
}

// A widgets application, as the program's: the plot page draws with Qt Charts, which need one.
ORVANI_WIDGETS_TEST_MAIN(TestGuiWorkflow)
#include "tst_guiworkflow.moc"
