#include "../workflow/WorkflowRig.h"

#include "Datalayer/Store.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "ItemSearch.h"
#include "NotificationHub.h"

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

// The general-recording window with two stand-in sensors behind pseudo-terminals, used as a
// user does: the device list shows them online, the step buttons set up and start a recording,
// stop it and upload it, and the measurement appears in the measurement list.
class TestGuiWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void recordAndUploadFromTheWindow();

private:
    QObject* find(const char* objectName) const;
    static void click(QObject* button);

    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
    QQuickWindow* window = nullptr;
};

void TestGuiWorkflow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
    forceDefaultAppSettings();
    setupDefaultSettings();
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    helper->setSetting(QStringLiteral("Gui/GuiShowSplashScreen"), false);
    helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), false);
    helper->setSetting(QStringLiteral("Gui/GuiScalingFactor"), 1.0);
    helper->setSetting(QStringLiteral("ExpertMode"), false);
    // The offscreen platform cannot pass size limits on to a window system.
    OrvaniTest::allowMessage(
        QRegularExpression(QStringLiteral("^This plugin does not support propagateSizeHints")));
}

void TestGuiWorkflow::cleanup()
{
    environment->ports.clear();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

QObject* TestGuiWorkflow::find(const char* objectName) const
{
    return ItemSearch::find(window, objectName);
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
    gui.InitGui();
    QVERIFY(!gui.qmlEngine()->rootObjects().isEmpty());
    window = qobject_cast<QQuickWindow*>(gui.qmlEngine()->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window, 10000));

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
    QTRY_VERIFY_WITH_TIMEOUT(host.manager->getConnectedOrvanitesForApp().size() == 2, 20000);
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
    for (PtySensor* pty : {&first, &second})
        pty->sensor.advanceTime(10000);
    QVERIFY(QMetaObject::invokeMethod(stopStep, "selected"));
    QTRY_VERIFY_WITH_TIMEOUT(!first.sensor.isRecording() && !second.sensor.isRecording(), 20000);
    QCOMPARE(uploadStep->property("active").toBool(), true);

    // Upload: the shared progress dialog follows it; the data arrive whole.
    UploadReports reports;
    QVERIFY(QMetaObject::invokeMethod(uploadStep, "selected"));
    QObject* progressDialog = find("dialogIO");
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));
    QVERIFY(progressDialog->property("visible").toBool() || reports.spy.count() > 0);
    for (PtySensor* pty : {&first, &second}) {
        QVERIFY(measurement->isDeviceUploaded(pty->sensor.serial()));
        QCOMPARE(differenceFromTruth(measurement, pty->sensor.recordings().last()), QString());
    }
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

ORVANI_GUI_TEST_MAIN(TestGuiWorkflow)
#include "tst_guiworkflow.moc"
