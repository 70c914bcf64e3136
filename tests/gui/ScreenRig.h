#pragma once

#include "../devices/DeviceTestSupport.h"

#include "Controller/MeasurementController.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "ItemSearch.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "ProgramObjects.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThreadPool>

#include <memory>

// What the screen tests stand on: an edition's window over the program's own models and
// controllers (no sensor link), in an empty session with the program's default settings, drawn
// without splash and welcome screen at scale 1. A test class derives from it (after QObject),
// calls startScreenRig() in initTestCase, resetScreenSettings() in init and clearScreenRig() last
// in cleanup.
class ScreenRig
{
protected:
    void startScreenRig()
    {
        helper = OrvaniTest::useProgramSettings();
        session = std::make_unique<DeviceTest::Session>();
        OrvaniTest::allowMessage(
            QRegularExpression(QStringLiteral("^This plugin does not support propagateSizeHints")));
        OrvaniTest::allowMessage(
            QRegularExpression(QStringLiteral("KitModel for selected app not defined")));
        forceDefaultAppSettings();
        setupDefaultSettings();
        OrvaniHelper::assureAllDirectoriesExist();
    }

    void resetScreenSettings()
    {
        helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), false);
        helper->setSetting(QStringLiteral("Gui/GuiShowSplashScreen"), false);
        helper->setSetting(QStringLiteral("Gui/GuiScalingFactor"), 1.0);
        helper->setSetting(QStringLiteral("ExpertMode"), false);
    }

    // The window goes before the objects it shows, what the pool still does for it before the
    // session is emptied; every test starts from an empty session.
    void clearScreenRig()
    {
        // A test may end while a tab's screen is still being made in the background (on a busy
        // machine); the engine goes only once it is made, as a user's window would.
        if (window && !ItemSearch::screensMade(window))
            qWarning("A screen was still being made when the test ended");
        window = nullptr;
        gui.reset();
        QThreadPool::globalInstance()->waitForDone(30000);
        QCoreApplication::processEvents();
        objects.reset();
        session->clear();
        OrvaniHelper::assureAllDirectoriesExist();
        OrvaniTest::verifyExpectations();
    }

    // The edition's window over new program objects, once the start-up reload of the measurement
    // list has filled it again (the device-testing edition lists none); null when it did not.
    QQuickWindow* loadWindow(OrvaniHelper::OrvaniApp edition, bool expert)
    {
        helper->setSetting(QStringLiteral("selectedApp"), int(edition));
        helper->setSetting(QStringLiteral("ExpertMode"), expert);
        objects = std::make_unique<ProgramObjects>();
        QSignalSpy reloaded(
            objects->measurements.get(), &MeasurementController::measurementsChanged);
        gui = objects->guiManager();
        gui->InitGui();
        const QList<QObject*> roots = gui->qmlEngine()->rootObjects();
        if (roots.isEmpty())
            return nullptr;
        window = qobject_cast<QQuickWindow*>(roots.first());
        // The start-up reload empties the list and fills it again in the background.
        if (window && edition != OrvaniHelper::NYVOK && reloaded.isEmpty() && !reloaded.wait(30000))
            return nullptr;
        return window;
    }

    // The screen of a tab, once its loader has made it in the background; objectName is one of
    // its parts. With the drawer (a small window, or a mobile device for the running edition)
    // the chosen section shows in the one area.
    QObject* showTab(int index, const char* objectName)
    {
        QObject* page = find("editionPage");
        if (!page)
            return nullptr;
        if (page->property("drawerEnabled").toBool()
            && ItemSearch::evaluate(window,
                QStringLiteral("typeof mainWindow.basicComponents !== 'undefined'"))
                   .toBool())
            ItemSearch::evaluate(window,
                QStringLiteral("mainWindow.selectedComponent = mainWindow.basicComponents[%1]")
                    .arg(index));
        else if (page->property("drawerEnabled").toBool())
            // What a click on that entry of the drawer does in a window without the sections.
            ItemSearch::evaluate(
                page, QStringLiteral("sectionChosen(basicComponents[%1])").arg(index));
        else
            page->setProperty("selectedTabIndex", index);
        (void)QTest::qWaitFor([&] { return find(objectName) != nullptr; }, 20000);
        QObject* screen = find(objectName);
        auto* item = qobject_cast<QQuickItem*>(screen);
        while (item && !item->inherits("QQuickLoader"))
            item = item->parentItem();
        if (item && !QTest::qWaitFor([&] { return item->property("status").toInt() == 1; }, 20000))
            return nullptr;
        return screen;
    }

    QObject* find(const char* objectName) const { return ItemSearch::find(window, objectName); }

    OrvaniHelper* helper = nullptr;
    std::unique_ptr<DeviceTest::Session> session;
    std::unique_ptr<ProgramObjects> objects;
    std::unique_ptr<GuiManager> gui;
    QQuickWindow* window = nullptr;
};
