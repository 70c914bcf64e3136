#include "GuiManager.h"

#include "Communication/Messages/SetPowerMan.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Track.h"
#include "Datalayer/VantuKit.h"
#include "Datalayer/VantuKitModel.h"
#include "Gui/Material/MaterialModule.h"
#include "NotificationHub.h"
#include "OrvaniHelper.h"

#include <QDebug>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QtQml>

namespace {
// The screens only read enumerators through these types; none is created from QML.
void registerEnumType(const QMetaObject& metaObject, const char* module, const char* typeName)
{
    qmlRegisterUncreatableMetaObject(metaObject, module, 1, 0, typeName,
                                     QStringLiteral("Enumeration only"));
}
} // namespace

GuiManager::GuiManager(QObject* parent)
    : QObject(parent)
    , axHelper(OrvaniHelper::getInstance())
{
}

// The engine is deleted here, before the objects its screens point to; the application object
// deletes the GUI manager first when it shuts down.
GuiManager::~GuiManager()
{
    delete engine;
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

    qDebug() << "Init Gui done.";
}

void GuiManager::registerCustomTypes()
{
    registerEnumType(OrvaniteDevice::staticMetaObject, "DeviceStateEnum", "DeviceState");
    registerEnumType(DevicesModel::staticMetaObject, "DeviceRoleEnum", "DeviceRoles");
    registerEnumType(SetPowerMan::staticMetaObject, "PowerManagersEnum", "PowerManagers");
    registerEnumType(OrvaniteDevice::staticMetaObject, "DecaRoleEnum", "DecaRole");
    registerEnumType(OrvaniteDevice::staticMetaObject, "DecaAnchorPositionEnum", "DecaAnchorPosition");
    registerEnumType(VantuKitModel::staticMetaObject, "VantuKitEnum", "VantuKitRole");
    registerEnumType(VantuKit::staticMetaObject, "VantuKitStateEnum", "KitState");
    registerEnumType(VantuKit::staticMetaObject, "VantuKitAttributeEnum", "VantuKitAttribute");
    registerEnumType(Track::staticMetaObject, "MERELvectorColumnDailyStatEnum", "MERELvectorColumnDailyStat");
    registerEnumType(OrvaniHelper::staticMetaObject, "SoldierDefaultsEnum", "SoldierDefaults");
    registerEnumType(Track::staticMetaObject, "GonioVectorColumnEnum", "GonioVectorColumn");
    registerEnumType(KitModel::staticMetaObject, "KitStateStatusEnum", "KitStateStatus");
    registerEnumType(Track::staticMetaObject, "TrackEnum", "TrackIDs");
    registerEnumType(Track::staticMetaObject, "SamplingModeEnum", "SamplingMode");
    registerEnumType(OrvaniHelper::staticMetaObject, "AppEnum", "OrvaniApp");
    // RunningPlatform is not in the meta-object system; the screens use the context property
    // "runningPlatform" and only import the module.
    registerEnumType(GuiManager::staticMetaObject, "PlatFormEnum", "RunningPlatform");
}

void GuiManager::registerContextProperties(QQmlContext* context)
{
    context->setContextProperty(QStringLiteral("isFirstStart"), QVariant(firstStart));
    context->setContextProperty(QStringLiteral("notificationHub"), NotificationHub::instance());
    context->setContextProperty(QStringLiteral("helper"), OrvaniHelper::getInstance());
    context->setContextProperty(QStringLiteral("selectedApp"), QVariant(int(axHelper->getSelectedApp())));
    context->setContextProperty(QStringLiteral("runningPlatform"), QVariant(int(getRunningPlatform())));
}
