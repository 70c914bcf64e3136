// Dashboard figures for a week-long activity kit: how long a click on a row of the weekly table
// (a day or the total) takes to answer, that is, until the hourly chart, the heart-rate
// histogram, the zone pie and the activity pies show the range, measured on the real plot
// window (offscreen) with the real kit models. Next to it, in the same run, the baseline: reading
// the processed tracks those cards show for that range, and nothing else.
// Usage: bench_merelkitselect [rounds]
#include "../tests/gui/ProgramObjects.h"
#include "BenchSupport.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "DefaultSettings.h"
#include "Gui/GuiManager.h"
#include "Gui/Material/MaterialModule.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Writes a finished week into a measurement, opens the plot window on it and times its dashboard
// row by row. writeProcessedWeek fills the tracks directly, so no processor runs; main then builds
// the window and calls selectRange for each row. After each selection main takes the sample range
// from the dashboard and hands it to readRange, which times the same span without the window. Both
// sides share one measurement and one clock, restarted before each figure. The order of setup and
// teardown in main matters, because objects, window and backend depend on threads that have to
// outlive them.
constexpr quint64 kMeasurement = 0x7d4e;
constexpr quint64 kHip = 0x41;
constexpr quint64 kKit = 0x51;
constexpr int kRate = 64;
constexpr int kDays = 7;
// Sample numbers count at 64 Hz: two seconds are 128, a minute 3840, a day 5,529,600. A week ends
// at 38,707,200, well within quint32.
constexpr quint32 kTwoSeconds = 2 * kRate;
constexpr quint32 kMinute = 60 * kRate;
constexpr quint32 kDay = 86400u * kRate;

// The processing's outputs for a week, as the activity processor leaves them: heart rate and
// zones every 2 s, classes and energy every minute, the hourly tracks numbered from 1 and one
// statistics vector at the end of every day.
void writeProcessedWeek(Measurement* measurement)
{
    Track* heartRate = measurement->AddTrackFromID(kHip, Track::DSP_MEREL_HEARTRATE_AVG_2s, 0);
    Track* zones = measurement->AddTrackFromID(kHip, Track::DSP_MEREL_HR_ZONES, 0);
    for (quint32 n = 0; n < kDays * kDay; n += kTwoSeconds) {
        // The pulse stays between 30 and 130: a slow wave of 45 around 75, plus a step of 0 to 10
        // that changes with every sample.
        const double bpm = 75 + 45 * std::sin(n * 1e-6) + (n / kTwoSeconds) % 11;
        heartRate->addScalarSample(n, bpm);
        // Zones are 15 beats wide from 60 up, clamped to 0 to 5. The first sample has 75 bpm and
        // so zone 1; 130 bpm gives floor(4.67) = 4, and anything below 60 gives 0.
        zones->addScalarSample(n, std::min(5.0, std::max(0.0, std::floor((bpm - 60) / 15))));
    }
    heartRate->saveAndReleaseData();
    zones->saveAndReleaseData();
    Track* classes = measurement->AddTrackFromID(kHip, Track::DSP_MEREL_CLASS_60s, 0);
    Track* energy = measurement->AddTrackFromID(kHip, Track::DSP_MEREL_TOTAL_EE, 0);
    for (quint32 n = 0; n < kDays * kDay; n += kMinute) {
        classes->addScalarSample(n, double((n / kMinute) % 9));
        energy->addScalarSample(n, 5 + 20 * std::fabs(std::sin(n * 1e-7)));
    }
    classes->saveAndReleaseData();
    energy->saveAndReleaseData();
    const Track::TrackIDs hourly[] = {Track::DSP_MEREL_DISTANCE_PER_HOUR,
        Track::DSP_MEREL_VALID_HR_PER_HOUR, Track::DSP_MEREL_ACTIVITY_PER_HOUR};
    for (Track::TrackIDs id : hourly) {
        Track* track = measurement->AddTrackFromID(kHip, id, 0);
        // These tracks use the hour as sample number, 1 to 168, not a position at 64 Hz. readRange
        // relies on this numbering when it turns a day into hours. Distance runs from 0 to 2300
        // within a day, the other two from 0 to 1 in steps of a quarter.
        for (int hour = 1; hour <= kDays * 24; ++hour)
            track->addScalarSample(quint32(hour),
                id == Track::DSP_MEREL_DISTANCE_PER_HOUR ? 100.0 * (hour % 24) : (hour % 5) / 4.0);
        track->saveAndReleaseData();
    }
    Track* daily = measurement->AddTrackFromID(kHip, Track::DSP_MEREL_DAILY_STAT, 0);
    for (int day = 1; day <= kDays; ++day) {
        QList<double> row;
        // The row takes its length from the track itself, so it fits whatever vector length the
        // track has. Day 3 gets 30, 31, 32 and so on.
        for (int column = 0; column < daily->getVectorLength(); ++column)
            row.append(10.0 * day + column);
        // The vector sits on the first sample number after its day: day 1 at 5,529,600, day 7 at
        // 38,707,200, one past the week's last 64 Hz sample.
        daily->AddVectorSample(quint32(day) * kDay, row);
    }
    daily->saveAndReleaseData();
}

// What the cards of a range show, read straight from the tracks.
int readRange(Measurement* measurement, quint32 from, quint32 to, int dayNumber)
{
    // Counts the values read, so that the printed line can tell how much data a baseline time
    // stands for.
    int values = 0;
    for (Track::TrackIDs id : {Track::DSP_MEREL_HEARTRATE_AVG_2s, Track::DSP_MEREL_HR_ZONES}) {
        Track* track = measurement->getDeviceTrack(kHip, id);
        // Each requestData is paired with a releaseData over the same bounds; keep the two in step
        // when changing a range.
        track->requestData(from, to);
        values += track->getScalarSamplePairs(from, to).second.size();
        track->releaseData(from, to);
    }
    // Hours count from 1, so day 1 covers 1 to 24 and day 3 covers 49 to 72. Day number 0 stands
    // for the total and takes the whole track. The bounds from and to cannot be used here, as they
    // are 64 Hz sample numbers.
    const quint32 first = dayNumber > 0 ? quint32(24 * dayNumber - 23) : 0;
    const quint32 last = dayNumber > 0 ? quint32(24 * dayNumber) : Track::kAllSamples;
    for (Track::TrackIDs id : {Track::DSP_MEREL_DISTANCE_PER_HOUR,
             Track::DSP_MEREL_VALID_HR_PER_HOUR, Track::DSP_MEREL_ACTIVITY_PER_HOUR}) {
        Track* track = measurement->getDeviceTrack(kHip, id);
        track->requestData(first, last);
        values += track->getScalarSamplePairs(first, last).second.size();
        track->releaseData(first, last);
    }
    return values;
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// of 8 it is the fifth smallest.
double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double highest(const QVector<double>& values)
{
    // max_element gives the end iterator for an empty vector, which must not be dereferenced,
    // hence the 0.
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-merelkitselect-XXXXXX"));
    if (!home.isValid())
        return 1;
    Bench::useHome(home.path());
    // Offscreen without OpenGL: the scene is drawn in software, as in the tests.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both variables are set only when empty, so the caller's environment can choose another
    // platform or renderer. They have to be in place before QApplication is constructed, which
    // loads the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    Bench::selectSession(home.path());
    forceDefaultAppSettings(OrvaniHelper::MEREL);
    setupDefaultSettings();
    OrvaniHelper::getInstance()->setSetting(
        QStringLiteral("selectedApp"), int(OrvaniHelper::MEREL));
    OrvaniHelper::assureAllDirectoriesExist();
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // Read after QApplication has taken its own options out of argv. Without an argument there are
    // 3 rounds; zero, a negative number or text that is no number gives 1.
    const int rounds = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 3;

    QThread registryThread;
    TrackChunkRegistry::getInstance()->registerWorkerThread(
        &registryThread, QStringLiteral("TrackChunkRegistry"));
    registryThread.start();
    QThread trackThread;
    OrvaniFactory::instance()->registerWorkerThread(&trackThread, QStringLiteral("TrackThread"));
    trackThread.start();

    // A window that fails to load only sets this, so the teardown below still runs in full.
    int result = 0;
    {
        // The inner block makes these objects go away while the track and registry threads are
        // still running; both are stopped only after it.
        ProgramObjects objects;
        QThread plotterThread;
        auto* backend = new PlotterBackend(objects.measurements.get());
        backend->registerWorkerThread(&plotterThread, QStringLiteral("plotterBackendThread"));
        plotterThread.start();

        objects.measurements->addMeasurementOnHost(kMeasurement);
        Measurement* measurement = objects.measurements->getMeasurementOnHostById(kMeasurement);
        // Starting at midnight lets each day of the kit, and its hours 1 to 24, fall on one
        // calendar day.
        const QDateTime start(QDate(2026, 6, 1), QTime(0, 0));
        measurement->setMeasurementType(OrvaniHelper::MEREL);
        measurement->setLabel(QStringLiteral("Week"));
        measurement->setSamplingRate(kRate);
        measurement->setStartTime(start);
        measurement->setStopTime(start.addDays(kDays));
        measurement->addDeviceToMeasurement(kHip);
        MerelKit original(kKit);
        original.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Week"));
        // The serial is stored as hexadecimal text, here "41", and names the device that owns all
        // the tracks written below.
        original.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
        // The state is set by hand, since the results are written directly and nothing is
        // processed here.
        original.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_PROCESSED));
        measurement->copyKitToMeasurement(&original);
        writeProcessedWeek(measurement);
        measurement->saveToDisk();
        objects.kitsInMeasurement->loadKitsForMeasurement(measurement);

        QQmlEngine engine;
        MaterialModule::initialize(&engine);
        GuiManager gui(objects.manager.get(), objects.setup.get(), nullptr, objects.upload.get(),
            objects.measurements.get(), nullptr, objects.processor, nullptr, objects.record.get(),
            nullptr, objects.kits.get(), objects.kitsInMeasurement.get(), objects.firmware.get(),
            backend, nullptr);
        // Types and context properties have to be registered before the component is created,
        // because its bindings look them up then.
        gui.registerCustomTypes();
        gui.registerContextProperties(engine.rootContext());

        std::printf("Dashboard of a %d-day activity kit (heart rate every 2 s: %u samples); "
                    "load average %s\n",
            kDays, kDays * kDay / kTwoSeconds, qPrintable(Bench::loadAverage()));
        QElapsedTimer clock;
        // Started before the component exists, so the opening figure includes compiling the QML as
        // well as filling the summary.
        clock.start();
        QQmlComponent component(
            &engine, QUrl(QStringLiteral("qrc:/qml/Screens/MEREL/PlotterWindow.qml")));
        QObject* window = component.createWithInitialProperties(
            {{QStringLiteral("measurementObj"), QVariant::fromValue<QObject*>(measurement)},
                {QStringLiteral("selectedKitID"), QString::number(kKit, 16)}});
        QObject* dashboard = window ? window->property("dashboard").value<QObject*>() : nullptr;
        // Covers both a window that could not be created and one without a dashboard object.
        if (!dashboard) {
            std::fprintf(
                stderr, "The plot window did not load: %s\n", qPrintable(component.errorString()));
            result = 1;
        } else {
            // The summary is complete with 8 rows, seven days and the total. Events are processed
            // meanwhile so that queued results can arrive; after 120 s the wait ends regardless.
            while (dashboard->property("rows").toList().size() != kDays + 1
                && clock.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::printf(
                "window opened, summary shown: %8.1f ms\n", double(clock.nsecsElapsed()) / 1e6);
            QVector<double> first;
            QVector<double> selections;
            QVector<double> baselines;
            for (int round = 0; round < rounds; ++round) {
                // Rows 0 to 6 are the days and row 7 is the total.
                for (int row = 0; row <= kDays; ++row) {
                    clock.restart();
                    // Dashboard and caller share a thread, so the call runs directly and returns
                    // when selectRange is done. Events it leaves queued are handled after the time
                    // is taken.
                    QMetaObject::invokeMethod(dashboard, "selectRange", Q_ARG(QVariant, row));
                    const double selectMs = double(clock.nsecsElapsed()) / 1e6;
                    (round == 0 ? first : selections).append(selectMs);
                    QCoreApplication::processEvents();
                    const quint32 from = dashboard->property("rangeFrom").toUInt();
                    const quint32 to = dashboard->property("rangeTo").toUInt();
                    clock.restart();
                    // Rows count from 0 but days from 1, so row 2 asks for day 3, and the total
                    // row passes 0.
                    const int values = readRange(measurement, from, to, row < kDays ? row + 1 : 0);
                    baselines.append(double(clock.nsecsElapsed()) / 1e6);
                    if (round == 0)
                        std::printf(
                            "row %d (%s): selected in %7.1f ms; reading its %d values %7.1f ms\n",
                            row, row < kDays ? "a day" : "total", selectMs, values,
                            baselines.last());
                }
            }
            std::printf(
                "first selection of each row: median %7.1f ms, longest %7.1f ms (aim 200 ms)\n",
                median(first), highest(first));
            // With a single round every time went into the first list, so there is nothing to
            // print here.
            if (!selections.isEmpty())
                std::printf("later selections:            median %7.1f ms, longest %7.1f ms\n",
                    median(selections), highest(selections));
            std::printf(
                "baseline (reading the range's tracks alone): median %7.1f ms, longest %7.1f ms\n",
                median(baselines), highest(baselines));
            std::printf("load average after: %s\n", qPrintable(Bench::loadAverage()));
            QMetaObject::invokeMethod(window, "leavePages");
            // The caller owns what the component created. It goes before the GuiManager, the
            // engine and the backend, all of which still exist at this point.
            delete window;
        }
        QCoreApplication::processEvents();
        plotterThread.quit();
        // The backend is deleted only once its thread has ended, so nothing on that thread can
        // still be running in it.
        plotterThread.wait();
        delete backend;
        measurement->unloadAllData();
    }
    trackThread.quit();
    trackThread.wait();
    // trackThread is a local of main, so the factory, which outlives this block, is given a null
    // thread in its place before it goes.
    OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    registryThread.quit();
    registryThread.wait();
    return result;
}
