// The 3-D views of the plot page on a real display (run it under xvfb-run; with Mesa that is the
// software renderer): the window's frames and the process's CPU while the orientation views sit
// idle, and how long a click into the magnetometer scatter takes to be answered with a frame.
// Each figure stands next to its baseline measured in the same run: an empty window, the
// orientation views never let asleep (the Scene3D asks for a frame in every frame), and the
// scatter given every sample of the recording.
// Usage: xvfb-run -a -s "-screen 0 1600x1200x24" bench_views3d [minutes of 100 Hz samples (10)]
#include "../tests/gui/ProgramObjects.h"
#include "BenchSupport.h"
#include "Datalayer/PlotterBackend.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "Gui/Material/MaterialModule.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace QtDataVisualization;

namespace {

constexpr int kIdleMs = 4000;
constexpr int kSettleMs = 3000;
constexpr int kClicks = 5;

// Runs the event loop for a while without spinning, so that the process's CPU is what the
// window costs.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the window has shown a frame after `frames`, at most `ms`.
void untilFrame(const int& counter, int frames, int ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (counter != frames)
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Shown
{
    std::unique_ptr<QQuickWindow> window;
    QObject* chart = nullptr;
    int frames = 0;
};

// A window of the plot page's width with the chart file in it; `text` replaces the file's own
// text when given (the file's address stays, so its relative imports still resolve).
std::unique_ptr<Shown> show(QQmlEngine& engine, const QString& file, const QByteArray& text = {})
{
    auto shown = std::make_unique<Shown>();
    shown->window = std::make_unique<QQuickWindow>();
    shown->window->resize(900, 700);
    QObject::connect(shown->window.get(), &QQuickWindow::frameSwapped, [s = shown.get()] { ++s->frames; });
    shown->window->show();
    if (!file.isEmpty()) {
        QQmlComponent component(&engine);
        const QUrl url(QStringLiteral("qrc:/qml/Screens/Plotters/") + file);
        if (text.isEmpty())
            component.loadUrl(url);
        else
            component.setData(text, url);
        QObject* chart = component.beginCreate(engine.rootContext());
        if (!chart) {
            std::fprintf(stderr, "%s did not load: %s\n", qPrintable(file), qPrintable(component.errorString()));
            return nullptr;
        }
        auto* item = qobject_cast<QQuickItem*>(chart);
        item->setParentItem(shown->window->contentItem());
        item->setWidth(900);
        component.completeCreate();
        shown->chart = chart;
    }
    return shown;
}

QByteArray fileText(const QString& file)
{
    QFile f(QStringLiteral(":/qml/Screens/Plotters/") + file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Frames per second and share of one core the process uses while nothing changes.
void idle(const char* what, Shown* shown)
{
    if (!shown) {
        std::printf("%-58s did not load\n", what);
        return;
    }
    runFor(kSettleMs);
    const int frames = shown->frames;
    const double cpu = Bench::cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runFor(kIdleMs);
    const double secs = Bench::seconds(clock);
    std::printf("%-58s %6.1f frames/s  %5.1f %% of a core\n", what,
        double(shown->frames - frames) / secs, 100.0 * (Bench::cpuSeconds() - cpu) / secs);
}

QScatterDataArray* points(int count, const QVector<int>& picked, double radius)
{
    auto* array = new QScatterDataArray;
    const auto at = [&](int i) {
        const double t = i * 0.0007;
        const double u = i * 0.00011;
        return QVector3D(float(radius * std::cos(t) * std::cos(u)),
            float(radius * std::sin(t) * std::cos(u)), float(radius * std::sin(u)));
    };
    if (picked.isEmpty()) {
        array->reserve(count);
        for (int i = 0; i < count; ++i)
            array->append(QScatterDataItem(at(i)));
    } else {
        array->reserve(picked.size());
        for (int i : picked)
            array->append(QScatterDataItem(at(i)));
    }
    return array;
}

// Clicks into the middle of the scatter and waits for the frame that answers each click.
void clicks(const char* what, Shown* shown, int count, int bound)
{
    if (!shown) {
        std::printf("%-58s did not load\n", what);
        return;
    }
    const QVector<int> picked = bound > 0 ? PlotterBackend::scatterSampleIndexes(count, bound) : QVector<int>();
    const char* names[3] = {"rawSeries", "idealSeries", "calibratedSeries"};
    for (int s = 0; s < 3; ++s) {
        auto* series = shown->chart->property(names[s]).value<QScatter3DSeries*>();
        if (series)
            series->dataProxy()->resetArray(points(count, picked, 30.0 + 10 * s));
    }
    QElapsedTimer clock;
    clock.start();
    int frames = shown->frames;
    // The first frame with the points, then quiet.
    untilFrame(shown->frames, frames, 600000);
    const double firstMs = double(clock.nsecsElapsed()) / 1e6;
    runFor(1000);
    auto* graph = shown->chart->property("graph").value<QQuickItem*>();
    const QPointF middle = graph->mapToScene(QPointF(graph->width() / 2, graph->height() / 2));
    QVector<double> answers;
    for (int i = 0; i < kClicks; ++i) {
        frames = shown->frames;
        clock.restart();
        QTest::mouseClick(shown->window.get(), Qt::LeftButton, Qt::NoModifier,
            (middle + QPointF(7 * i, -5 * i)).toPoint());
        untilFrame(shown->frames, frames, 600000);
        answers.append(double(clock.nsecsElapsed()) / 1e6);
        runFor(300);
    }
    std::sort(answers.begin(), answers.end());
    std::printf("%-58s first frame %8.1f ms; click answered: median %8.1f ms, longest %8.1f ms\n",
        what, firstMs, answers.at(answers.size() / 2), answers.last());
}

} // namespace

int main(int argc, char** argv)
{
    // Figures appear as they are measured, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")
        || QGuiApplication::platformName() == QLatin1String("minimal")) {
        std::fprintf(stderr, "Needs a display: run it under xvfb-run.\n");
        return 2;
    }
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    Bench::selectSession(home.path());
    forceDefaultAppSettings(OrvaniHelper::VANTU);
    setupDefaultSettings();
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("selectedApp"), int(OrvaniHelper::VANTU));
    OrvaniHelper::assureAllDirectoriesExist();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const int minutes = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 10;
    const int samples = minutes * 60 * 100;

    int result = 0;
    {
        ProgramObjects objects;
        QQmlEngine engine;
        MaterialModule::initialize(&engine);
        GuiManager gui(objects.manager.get(), objects.setup.get(), nullptr, objects.upload.get(),
            objects.measurements.get(), nullptr, objects.processor, nullptr, objects.record.get(),
            nullptr, objects.kits.get(), objects.kitsInMeasurement.get(), objects.firmware.get(),
            nullptr, nullptr);
        gui.registerCustomTypes();
        gui.registerContextProperties(engine.rootContext());
        std::printf("3-D views on %s (%s); load average %s\n", qPrintable(QGuiApplication::platformName()),
            qgetenv("DISPLAY").constData(), qPrintable(Bench::loadAverage()));

        std::printf("Idle, %d s after %d s to settle:\n", kIdleMs / 1000, kSettleMs / 1000);
        idle("  empty window (baseline)", show(engine, QString()).get());
        for (const char* file : {"OrientationOrvanitePlot3D.qml", "OrientationProjection.qml"}) {
            // The view as it was: its scene rendered on demand, but the Scene3D still asking the
            // window for a frame in every frame.
            QByteArray awake = fileText(QString::fromLatin1(file));
            awake.replace("scene: scene3d", "scene: null");
            idle(qPrintable(QStringLiteral("  %1, never asleep (before)").arg(file)),
                show(engine, QString::fromLatin1(file), awake).get());
            idle(qPrintable(QStringLiteral("  %1, asleep while unchanged (now)").arg(file)),
                show(engine, QString::fromLatin1(file)).get());
        }
        std::printf("Magnetometer scatter, three series of %d minutes at 100 Hz (%d samples each):\n",
            minutes, samples);
        // The graph as it was: every point drawn on its own in every frame, as a sphere.
        QByteArray before = fileText(QStringLiteral("MagnetoCalibration.qml"));
        before.replace("optimizationHints: AbstractGraph3D.OptimizationStatic", "");
        before.replace("mesh: Abstract3DSeries.MeshPoint", "");
        clicks("  every sample, spheres one by one (before)",
            show(engine, QStringLiteral("MagnetoCalibration.qml"), before).get(), samples, 0);
        const QByteArray variant = qgetenv("BENCH_VARIANT");
        if (!variant.isEmpty()) {
            QByteArray text = fileText(QStringLiteral("MagnetoCalibration.qml"));
            for (const QByteArray& line : variant.split(';')) {
                const QList<QByteArray> pair = line.split('=');
                text.replace(pair.value(0), pair.value(1));
            }
            for (int bound : {1000, 2000, 5000})
                clicks(qPrintable(QStringLiteral("  variant %1, bounded to %2").arg(QString::fromLatin1(variant)).arg(bound)),
                    show(engine, QStringLiteral("MagnetoCalibration.qml"), text).get(), samples, bound);
        }
        clicks(qPrintable(QStringLiteral("  bounded to %1, as now").arg(PlotterBackend::kMaxScatterPoints)),
            show(engine, QStringLiteral("MagnetoCalibration.qml")).get(), samples, PlotterBackend::kMaxScatterPoints);
        std::printf("load average after: %s\n", qPrintable(Bench::loadAverage()));
    }
    return result;
}
