#pragma once

#include <QObject>
#include <QUrl>

class OrvaniHelper;
class QQmlApplicationEngine;
class QQmlContext;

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
// published under its context-property name; the GUI manager owns none of them.
class GuiManager : public QObject
{
    Q_OBJECT
public:
    explicit GuiManager(QObject* parent = nullptr);
    ~GuiManager() override;

    static RunningPlatform getRunningPlatform() { return PLATFORM_PC_LINUX; }

    // The edition's main screen: "qrc:/qml/Screens/" + edition code + "/main.qml".
    static QUrl mainScreenUrl(const QString& appCodeName);

    void InitGui();

    // The engine that shows the screens; null before InitGui.
    QQmlApplicationEngine* qmlEngine() const { return engine; }

    void registerCustomTypes();
    void registerContextProperties(QQmlContext* context);

private:
    OrvaniHelper* axHelper = nullptr;
    bool firstStart = false;
    QQmlApplicationEngine* engine = nullptr;
};
