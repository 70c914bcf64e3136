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
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <functional>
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

    // What the visible charts under root show as text, as drawn: each chart lays its title, its
    // axes' titles and labels and its legend out in a graphics scene of its own and ends a text
    // that has no room with "...", which a chart's properties do not tell. One entry per chart,
    // {chart: its title or object name, texts: [its visible texts]}.
    Q_INVOKABLE QVariantList chartTexts(QQuickItem* root) const
    {
        QVariantList charts;
        std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            if (auto* scene
                = item->findChild<QGraphicsScene*>(QString(), Qt::FindDirectChildrenOnly)) {
                QStringList texts;
                for (QGraphicsItem* part : scene->items(Qt::AscendingOrder)) {
                    if (!part->isVisible())
                        continue;
                    QString text;
                    if (auto* rich = qgraphicsitem_cast<QGraphicsTextItem*>(part))
                        text = rich->toPlainText();
                    else if (auto* plain = qgraphicsitem_cast<QGraphicsSimpleTextItem*>(part))
                        text = plain->text();
                    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
                    if (!text.isEmpty())
                        texts.append(text);
                }
                const QString title = item->property("title").toString();
                charts.append(QVariantMap {
                    {QStringLiteral("chart"), title.isEmpty() ? item->objectName() : title},
                    {QStringLiteral("texts"), texts}});
            }
            for (QQuickItem* child : item->childItems())
                visit(child);
        };
        if (root)
            visit(root);
        return charts;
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
