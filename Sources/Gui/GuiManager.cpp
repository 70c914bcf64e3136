#include "GuiManager.h"

#include "Communication/InterfaceManager.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Communication/Network/CloudSync.h"
#include "Controller/DeviceManager.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "Controller/RecordController.h"
#include "Controller/LiveController.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Controller/UploadController.h"
#include "DSP/Processor.h"
#include "Datalayer/AnnotationLists.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "Datalayer/DecaNetworkStatsModel.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/FilteredDevicesModel.h"
#include "Datalayer/FilteredHrBeltModel.h"
#include "Datalayer/FilteredKitsModel.h"
#include "Datalayer/HrBeltModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/RilkoKit.h"
#include "Datalayer/RilkoKitModel.h"
#include "Datalayer/Track.h"
#include "Datalayer/VantuKit.h"
#include "Datalayer/VantuKitModel.h"
#include "Gui/Material/MaterialModule.h"
#include "Gui/Scene3DSleeper.h"
#include "Log/LoggingCategories.h"
#include "NotificationHub.h"
#include "OrvaniHelper.h"
#include "Update/Firmware/FirmwareUpdater.h"
#include "Update/HostSoftware/HostSoftwareUpdater.h"
#include "Update/UpdaterStates.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlIncubationController>
#include <QQuickStyle>
#include <QtQml>

namespace {
// The screens only read enumerators through these types; none is created from QML.
void registerEnumType(const QMetaObject& metaObject, const char* module, const char* typeName)
{
    qmlRegisterUncreatableMetaObject(metaObject, module, 1, 0, typeName,
                                     QStringLiteral("Enumeration only"));
}

void publish(QQmlContext* context, const char* name, QObject* object)
{
    context->setContextProperty(QString::fromLatin1(name), object);
}

} // namespace

GuiManager::GuiManager()
    : axHelper(OrvaniHelper::getInstance())
{
}

GuiManager::GuiManager(DeviceManager* devManager, SetupController* setupController,
    LiveController* liveController, UploadController* uploadController,
    MeasurementController* measurementController, InterfaceManager* interfaceManager,
    ProcessorController* processorController, TestController* testController,
    RecordController* recordController, HrBeltModel* hrBeltDeviceModel, KitModel* kitModel,
    KitModel* kitInMeasurementModel, FirmwareUpdater* fwUpdater, PlotterBackend* plotterBackend,
    DecaNetworkStatsModel* decaNetworkStatsModel)
    : devManager(devManager)
    , liveController(liveController)
    , uploadController(uploadController)
    , recordController(recordController)
    , testController(testController)
    , setupController(setupController)
    , measurementController(measurementController)
    , processorController(processorController)
    , interfaceManager(interfaceManager)
    , axHelper(OrvaniHelper::getInstance())
    , hrBeltDeviceModel(hrBeltDeviceModel)
    , kitModel(kitModel)
    , kitInMeasurementModel(kitInMeasurementModel)
    , fwUpdater(fwUpdater)
    , plotterBackend(plotterBackend)
    , decaNetworkStatsModel(decaNetworkStatsModel)
{
}

// The engine is deleted here, before the objects its screens point to; the application object
// deletes the GUI manager first when it shuts down.
GuiManager::~GuiManager()
{
    finishScreensBeingMade();
    delete engine;
}

// A screen still being made in the background when the window closes is finished, not dropped:
// a control of a half-made screen may have begun a part it makes on first use (a combo box's
// indicator read by its padding) that only its completion finishes, and the engine would go
// counting that creation as still in progress. Bounded, so that a stuck screen never holds the
// exit.
void GuiManager::finishScreensBeingMade()
{
    QQmlIncubationController* incubation = engine ? engine->incubationController() : nullptr;
    if (!incubation)
        return;
    const QDeadlineTimer deadline(ScreenFinishTimeoutMs);
    while (incubation->incubatingObjectCount() > 0 && !deadline.hasExpired())
        incubation->incubateFor(ScreenFinishSliceMs);
    if (incubation->incubatingObjectCount() > 0)
        qCWarning(ovApp) << "A screen was still being made when the window closed.";
}

QUrl GuiManager::mainScreenUrl(const QString& appCodeName)
{
    return QUrl(QStringLiteral("qrc:/qml/Screens/") + appCodeName + QStringLiteral("/main.qml"));
}

void GuiManager::InitGui()
{
    if (axHelper->getSetting(QStringLiteral("Gui/GuiShowWelcomeScreen")).toBool())
        firstStart = true;

    // The style is process-wide and fixed once the first screen is loaded.
    if (QQuickStyle::name() != QLatin1String("Material"))
        QQuickStyle::setStyle(QStringLiteral("Material"));

    engine = new QQmlApplicationEngine();
    MaterialModule::initialize(engine);
    registerCustomTypes();
    registerContextProperties(engine->rootContext());

    // Compiled-in files load synchronously: when load returns, the main window exists and its
    // completion handler has asked the models for the session's records. An edition without
    // screens leaves the engine's load error in the log and the program without a window.
    engine->load(mainScreenUrl(axHelper->getAppCodeName()));

    qCDebug(ovApp) << "Init Gui done.";
}

void GuiManager::registerCustomTypes()
{
    // Objects the screens pass back into the models and controllers: the engine converts a
    // QML object argument only to pointer types it knows.
    qRegisterMetaType<Kit*>();
    qRegisterMetaType<RilkoKit*>();
    qRegisterMetaType<DecaPlace*>();
    qRegisterMetaType<Measurement*>();
    registerEnumType(OrvaniteDevice::staticMetaObject, "DeviceStateEnum", "DeviceState");
    registerEnumType(DevicesModel::staticMetaObject, "DeviceRoleEnum", "DeviceRoles");
    registerEnumType(OrvaniteDevice::staticMetaObject, "DecaRoleEnum", "DecaRole");
    registerEnumType(OrvaniteDevice::staticMetaObject, "DecaAnchorPositionEnum", "DecaAnchorPosition");
    registerEnumType(VantuKitModel::staticMetaObject, "VantuKitEnum", "VantuKitRole");
    registerEnumType(VantuKit::staticMetaObject, "VantuKitStateEnum", "KitState");
    registerEnumType(VantuKit::staticMetaObject, "VantuKitAttributeEnum", "VantuKitAttribute");
    registerEnumType(DecaPlacesModel::staticMetaObject, "DecaPlaceRoleEnum", "DecaPlaceRole");
    registerEnumType(DecaKitModel::staticMetaObject, "DecaKitEnum", "DecaKitRole");
    registerEnumType(DecaKit::staticMetaObject, "DecaKitAttributeEnum", "DecaKitAttribute");
    registerEnumType(RilkoKitModel::staticMetaObject, "RilkoKitEnum", "RilkoKitRole");
    registerEnumType(RilkoKit::staticMetaObject, "RilkoKitStateEnum", "KitState");
    registerEnumType(RilkoKit::staticMetaObject, "RilkoKitAttributeEnum", "RilkoKitAttribute");
    registerEnumType(MerelKit::staticMetaObject, "MERELUserTagsEnum", "MERELUserTags");
    registerEnumType(MerelKitModel::staticMetaObject, "MerelKitEnum", "MerelKitRole");
    registerEnumType(MerelKit::staticMetaObject, "MerelKitAttributeEnum", "MerelKitAttribute");
    registerEnumType(MerelKit::staticMetaObject, "MerelKitStateEnum", "KitState");
    registerEnumType(HrBeltModel::staticMetaObject, "HrEnum", "HrRole");
    registerEnumType(MerelKit::staticMetaObject, "SoldierValueSourceEnum", "SoldierValueSource");
    registerEnumType(Track::staticMetaObject, "MERELvectorColumnDailyStatEnum", "MERELvectorColumnDailyStat");
    registerEnumType(OrvaniHelper::staticMetaObject, "SoldierDefaultsEnum", "SoldierDefaults");
    registerEnumType(Track::staticMetaObject, "GonioVectorColumnEnum", "GonioVectorColumn");
    registerEnumType(KitModel::staticMetaObject, "KitStateStatusEnum", "KitStateStatus");
    registerEnumType(SetPowerMan::staticMetaObject, "PowerManagersEnum", "PowerManagers");
    registerEnumType(Track::staticMetaObject, "TrackEnum", "TrackIDs");
    registerEnumType(Track::staticMetaObject, "SamplingModeEnum", "SamplingMode");
    registerEnumType(OrvaniHelper::staticMetaObject, "AppEnum", "OrvaniApp");
    registerEnumType(Processor::staticMetaObject, "QuaternionAlgoEnum", "QuaternionAlgo");
    registerEnumType(Measurement::staticMetaObject, "RILKO_MeasurementAttributesEnum",
        "RILKO_MeasurementAttributes");
    registerEnumType(Measurement::staticMetaObject, "VESK_MeasurementAttributesEnum",
        "VESK_MeasurementAttributes");
    registerEnumType(Measurement::staticMetaObject, "MeasurementStateEnum", "MeasurementState");
    registerEnumType(Measurement::staticMetaObject, "StateStatusEnum", "StateStatus");
    registerEnumType(Measurement::staticMetaObject, "MeasurementStatusEnum", "MeasurementStatus");
    registerEnumType(ProcessorController::staticMetaObject, "ProcessorEnum", "Processors");
    registerEnumType(SetupController::staticMetaObject, "MagnetoCalibrationEnum", "MagnetoCalibration");
    // RunningPlatform is not in the meta-object system; the screens use the context property
    // "runningPlatform" and only import the module.
    registerEnumType(GuiManager::staticMetaObject, "PlatFormEnum", "RunningPlatform");
    registerEnumType(HostUpdate::staticMetaObject, "UpdaterStatesEnum", "UpdaterStates");
    registerEnumType(TestCase::staticMetaObject, "TestCaseEnum", "TestType");
    registerEnumType(TestCase::staticMetaObject, "ResultCodeEnum", "ResultCode");
    // The chart feed's enumerations are creatable types (screens write
    // AvailablePlotters.KTagPieChart); its requests are made by getParams().
    qmlRegisterType<PlotterBackend>("PlottersEnum", 1, 0, "AvailablePlotters");
    qmlRegisterType<PlotterBackend>("PlotterTypes", 1, 0, "PlotterTypes");
    qmlRegisterType<PlotterBackendParameters>("PlotterBackendParameters", 1, 0, "BackendParams");
    // Screens that edit a list of annotations as a whole store it with one of these.
    qmlRegisterType<AnnotationLists>("AnnotationLists", 1, 0, "AnnotationLists");
    // The 3-D views draw only while what they show changes. A hidden Scene3D stops its 3-D
    // frames only when this is set before the first one draws (see Scene3DSleeper).
    if (!qEnvironmentVariableIsSet(Scene3DSleeper::kStopHiddenVariable))
        qputenv(Scene3DSleeper::kStopHiddenVariable, "1");
    qmlRegisterType<Scene3DSleeper>("Scene3DSleeper", 1, 0, "Scene3DSleeper");
}

void GuiManager::registerContextProperties(QQmlContext* context)
{
    context->setContextProperty(QStringLiteral("isFirstStart"), QVariant(firstStart));
    publish(context, "notificationHub", NotificationHub::instance());
    publish(context, "interfaceManager", interfaceManager);
    publish(context, "devManager", devManager);
    publish(context, "devModel", devManager ? devManager->getDevicesModel() : nullptr);
    // The device manager's filtered device, belt and kit lists.
    publish(context, "devOnlineModel", devManager ? devManager->getDevOnlineModel() : nullptr);
    publish(context, "devOfflineModel", devManager ? devManager->getDevOfflineModel() : nullptr);
    publish(context, "devUnassignedModel", devManager ? devManager->getDevUnassignedModel() : nullptr);
    publish(context, "devDecaUnassignedAnchorsModel",
        devManager ? devManager->getDevDecaUnassignedAnchorsModel() : nullptr);
    publish(context, "devDecaTagsModel", devManager ? devManager->getDevDecaTagsModel() : nullptr);
    publish(context, "hrUnassignedModel", devManager ? devManager->getHrUnassignedModel() : nullptr);
    publish(context, "kitsOnlineModel", devManager ? devManager->getKitsOnlineModel() : nullptr);
    publish(context, "kitsAvailableModel", devManager ? devManager->getKitsAvailableModel() : nullptr);
    publish(context, "kitsFilteredModel", devManager ? devManager->getKitsFilteredModel() : nullptr);
    publish(context, "hrBeltModel", hrBeltDeviceModel);
    publish(context, "kitModel", kitModel);
    publish(context, "kitInMeasurementModel", kitInMeasurementModel);
    publish(context, "uploadController", uploadController);
    publish(context, "recordController", recordController);
    publish(context, "testController", testController);
    publish(context, "setupController", setupController);
    publish(context, "helper", OrvaniHelper::getInstance());
    publish(context, "measurementController", measurementController);
    publish(context, "processorController", processorController);
    // The measurement controller's lists.
    publish(context, "measurementsModel",
        measurementController ? measurementController->getMeasurementsOnHostModel() : nullptr);
    publish(context, "filteredMeasurementsModel",
        measurementController ? measurementController->getFilteredMeasurementsModel() : nullptr);
    publish(context, "filteredMeasurementsPendingModel",
        measurementController ? measurementController->getFilteredMeasurementsPendingModel() : nullptr);
    publish(context, "filteredMeasurementsActiveModel",
        measurementController ? measurementController->getFilteredMeasurementActiveModel() : nullptr);
    publish(context, "filteredMeasurementsFinishedModel",
        measurementController ? measurementController->getFilteredMeasurementsFinishedModel() : nullptr);
    publish(context, "liveController", liveController);
    publish(context, "fwUpdater", fwUpdater);
    publish(context, "hostUpdater", hostSoftwareUpdater);
    publish(context, "plotterBackend", plotterBackend);
    context->setContextProperty(QStringLiteral("selectedApp"), QVariant(int(axHelper->getSelectedApp())));
    publish(context, "decaNetworkStatsModel", decaNetworkStatsModel);
    context->setContextProperty(QStringLiteral("runningPlatform"), QVariant(int(getRunningPlatform())));
    publish(context, "cloudSync", cloudSync);
}
