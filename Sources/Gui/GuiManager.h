#pragma once

#include <QObject>
#include <QUrl>

class CloudSync;
class DecaNetworkStatsModel;
class DeviceManager;
class FirmwareUpdater;
class HostSoftwareUpdater;
class HrBeltModel;
class InterfaceManager;
class KitModel;
class LiveController;
class MeasurementController;
class OrvaniHelper;
class PlotterBackend;
class ProcessorController;
class QQmlApplicationEngine;
class QQmlContext;
class RecordController;
class SetupController;
class TestController;
class UploadController;

enum RunningPlatform {
    PLATFORM_UNDEFINED = 0,
    PLATFORM_PC_LINUX = 1,
    PLATFORM_PC_WINDOWS = 2,
    PLATFORM_ANDROID = 3,
};

// Turns the assembled system into the QML user interface: selects the Quick Controls style,
// creates the engine, registers the enumerations the screens import, publishes the controllers
// and models as context properties and loads the edition's main screen. The screens reach the
// rest of the system only through what is registered and published here.
//
// Every object a screen reaches is handed in by the application object before InitGui and
// published under its context-property name; the GUI manager owns none of them. An object that
// is not there (null) is published as null, so a screen can test for it.
class GuiManager : public QObject
{
    Q_OBJECT
public:
    // Only for registering the class with QML; every object pointer stays unset.
    GuiManager();
    GuiManager(DeviceManager* devManager, SetupController* setupController,
        LiveController* liveController, UploadController* uploadController,
        MeasurementController* measurementController, InterfaceManager* interfaceManager,
        ProcessorController* processorController, TestController* testController,
        RecordController* recordController, HrBeltModel* hrBeltDeviceModel, KitModel* kitModel,
        KitModel* kitInMeasurementModel, FirmwareUpdater* fwUpdater, PlotterBackend* plotterBackend,
        DecaNetworkStatsModel* decaNetworkStatsModel);
    ~GuiManager() override;

    void registerHostsoftwareUpdater(HostSoftwareUpdater* updater) { hostSoftwareUpdater = updater; }
    void registerCloudSync(CloudSync* sync) { cloudSync = sync; }

    static RunningPlatform getRunningPlatform() { return PLATFORM_PC_LINUX; }

    // The edition's main screen: "qrc:/qml/Screens/" + edition code + "/main.qml".
    static QUrl mainScreenUrl(const QString& appCodeName);

    void InitGui();

    // The engine that shows the screens; null before InitGui.
    QQmlApplicationEngine* qmlEngine() const { return engine; }

    void registerCustomTypes();
    void registerContextProperties(QQmlContext* context);

    // How long the exit waits at most for screens still being made, and in what steps.
    static constexpr int ScreenFinishTimeoutMs = 5000;
    static constexpr int ScreenFinishSliceMs = 50;

private:
    void finishScreensBeingMade();

    DeviceManager* devManager = nullptr;
    LiveController* liveController = nullptr;
    UploadController* uploadController = nullptr;
    RecordController* recordController = nullptr;
    TestController* testController = nullptr;
    SetupController* setupController = nullptr;
    MeasurementController* measurementController = nullptr;
    ProcessorController* processorController = nullptr;
    InterfaceManager* interfaceManager = nullptr;
    OrvaniHelper* axHelper = nullptr;
    HrBeltModel* hrBeltDeviceModel = nullptr;
    KitModel* kitModel = nullptr;
    KitModel* kitInMeasurementModel = nullptr;
    FirmwareUpdater* fwUpdater = nullptr;
    PlotterBackend* plotterBackend = nullptr;
    DecaNetworkStatsModel* decaNetworkStatsModel = nullptr;
    HostSoftwareUpdater* hostSoftwareUpdater = nullptr;
    bool firstStart = false;
    CloudSync* cloudSync = nullptr;
    QQmlApplicationEngine* engine = nullptr;
};
