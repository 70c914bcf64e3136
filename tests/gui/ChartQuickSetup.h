#pragma once

#include "Datalayer/PlotterBackend.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Gui/Material/MaterialModule.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "ProgramObjects.h"
#include "QuickTestHome.h"
#include "QuickTestRunner.h"

#include <QApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>

// The set-up of a Qt Quick Test program whose screens draw charts: the program's controllers
// and models for an edition, the chart feed on its own thread, the engine prepared as the
// program prepares it and "testSupport" (the set-up itself, so that a derived set-up can offer
// fixtures to the QML tests). A warning nobody declared fails the test it comes in.
class ChartQuickSetup : public QObject
{
    Q_OBJECT
public:
    explicit ChartQuickSetup(OrvaniHelper::OrvaniApp edition)
        : edition(edition)
    {
    }

    // The folder the runner names for screenshots (made when missing), or "".
    Q_INVOKABLE QString screenshotDir() const
    {
        const QString dir = qEnvironmentVariable("ORVANI_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            QDir().mkpath(dir);
        return dir;
    }

    // Lets the track thread, the chunk registry's thread and the chart feed's thread run what
    // was posted to them so far: each QML test case calls it at the end of every row
    // (cleanup), so that no worker logs while the test runner moves on to the next row.
    Q_INVOKABLE void drainWorkers()
    {
        OrvaniTest::drainThread(&trackThread);
        OrvaniTest::drainThread(&backendThread);
        OrvaniTest::drainThread(&trackThread);
        OrvaniTest::drainThread(TrackChunkRegistry::getInstance()->thread());
    }

public slots:
    void applicationAvailable()
    {
        // Debug lines of the track threads reach the test runner's log while it moves between
        // test functions, which it does not guard.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        QuickTestHome::useGeneralRecordingSettings();
        OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(edition));
        prepareSettings();
        OrvaniFactory::instance()->registerWorkerThread(
            &trackThread, QStringLiteral("TrackThread"));
        trackThread.start();
        objects = std::make_unique<ProgramObjects>();
        backend = new PlotterBackend(objects->measurements.get());
        backend->registerWorkerThread(&backendThread, QStringLiteral("plotterBackendThread"));
        backendThread.start();
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        MaterialModule::initialize(engine);
        gui = std::make_unique<GuiManager>(objects->manager.get(), objects->setup.get(), nullptr,
            objects->upload.get(), objects->measurements.get(), nullptr, objects->processor,
            nullptr, objects->record.get(), nullptr, objects->kits.get(),
            objects->kitsInMeasurement.get(), objects->firmware.get(), backend, nullptr);
        gui->registerCustomTypes();
        gui->registerContextProperties(engine->rootContext());
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), this);
    }

    void cleanupTestCase()
    {
        backendThread.quit();
        backendThread.wait(30000);
        QCoreApplication::processEvents();
        delete backend;
        backend = nullptr;
        gui.reset();
        objects.reset();
        trackThread.quit();
        trackThread.wait(10000);
        OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    }

protected:
    // The edition's own settings, before the program's objects are made.
    virtual void prepareSettings() { }

    const OrvaniHelper::OrvaniApp edition;
    QThread trackThread;
    QThread backendThread;
    PlotterBackend* backend = nullptr;
    std::unique_ptr<ProgramObjects> objects;
    std::unique_ptr<GuiManager> gui;
};

// Runs the QML tests of `dir` with a set-up of type Setup in a temporary home. The charts are
// drawn through the widget module's graphics scene: they need a widget application, which the
// quick-test main takes when one exists.
template <typename Setup>
int runChartQuickTest(int argc, char** argv, const char* name, const char* dir)
{
    QuickTestHome home;
    if (!home.isValid())
        return 1;
    QApplication app(argc, argv);
    Setup setup;
    return OrvaniTest::runQuickTest(argc, argv, name, dir, &setup);
}
