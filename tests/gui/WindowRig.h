#pragma once

#include "../workflow/WorkflowRig.h"

#include "Datalayer/Store.h"
#include "DefaultSettings.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <memory>

// What the window tests stand on: a session in the test's home, "TrackThread", the stand-in
// sensors' seams, and the program's default settings for a window without splash and welcome
// screen, drawn at scale 1. A test class derives from it (after QObject), calls startWindowRig()
// first in initTestCase and clearWindowRig() last in cleanup, and adds its own settings.
class WindowRig
{
protected:
    void startWindowRig()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        session = std::make_unique<MeasurementTest::Session>();
        trackThread = std::make_unique<MeasurementTest::TrackThread>();
        environment = std::make_unique<Workflow::Environment>();
        forceDefaultAppSettings();
        setupDefaultSettings();
        OrvaniHelper* helper = OrvaniHelper::getInstance();
        helper->setSetting(QStringLiteral("Gui/GuiShowSplashScreen"), false);
        helper->setSetting(QStringLiteral("Gui/GuiShowWelcomeScreen"), false);
        helper->setSetting(QStringLiteral("Gui/GuiScalingFactor"), 1.0);
        // The offscreen platform cannot pass size limits on to a window system.
        OrvaniTest::allowMessage(
            QRegularExpression(QStringLiteral("^This plugin does not support propagateSizeHints")));
    }

    // Between test functions: no sensor ports, no stored objects, an empty session, and no
    // message left unexplained.
    void clearWindowRig()
    {
        environment->ports.clear();
        trackThread->drain();
        Store::drop();
        session->clear();
        OrvaniTest::verifyExpectations();
    }

    std::unique_ptr<MeasurementTest::Session> session;
    std::unique_ptr<MeasurementTest::TrackThread> trackThread;
    std::unique_ptr<Workflow::Environment> environment;
};
