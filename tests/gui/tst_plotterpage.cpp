#include "ChartQuickSetup.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"

#include <QDateTime>
#include <QQuickWindow>

#include <atomic>
#include <cmath>

// The plot page and its charts, tested in QML (tests/gui/qml/plotter, and the rendered views in
// tests/gui/qml/plotterviews under a display) against the program's controllers, the chart feed
// on its own thread and measurements whose tracks the test writes to disk through the data
// layer. Any QML warning fails the run.
class PlotterTestSetup : public ChartQuickSetup
{
    Q_OBJECT
public:
    PlotterTestSetup()
        : ChartQuickSetup(OrvaniHelper::VANTU)
    {
        // A plot page opened for the first time finds no stored chart layout of its device.
        OrvaniTest::allowMessage(
            QRegularExpression(QStringLiteral("^Couldn't open save file\\. \\S*PlotterSettings")));
    }

    // Counts from now on the frames `window` puts on the screen (framesSwapped()) and tells
    // whether it is rendering one now (drawing()): on a software renderer one frame can take
    // longer than a test waits for quiet. A grab of the window renders without a swap, so being
    // busy is told by the render's own start and end, not by a count of frames begun (which
    // would also miss a frame begun while the counting was set up). The window renders and
    // swaps on Qt Quick's render thread, so the counts are kept there, by direct connections: a
    // handler in QML would be a call queued to the GUI thread for every frame, and Qt never
    // frees the calls of the last frames, which arrive once the window has gone.
    Q_INVOKABLE void countFrames(QQuickWindow* window)
    {
        connect(
            window, &QQuickWindow::beforeRendering, this, [this] { rendering = true; },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::afterRendering, this, [this] { rendering = false; },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this, [this] { ++swapped; }, Qt::DirectConnection);
    }

    Q_INVOKABLE int framesSwapped() const { return swapped.load(); }
    Q_INVOKABLE bool drawing() const { return rendering.load(); }

    // The most points a 3-D scatter series is given.
    Q_INVOKABLE int maxScatterPoints() const { return PlotterBackend::kMaxScatterPoints; }

    // A measurement of the session with two devices ("a1", "b2") whose tracks hold `count`
    // samples each at 100 Hz: acceleration, rotation and field on three axes, the 6-axis
    // quaternion and a flat temperature. Acceleration X stays positive and Y negative, so a
    // range that scales the extremes instead of spanning them shows. Returns the id text.
    Q_INVOKABLE QString makePlotMeasurement(int count)
    {
        const quint64 id = 0x9107 + quint64(made++);
        objects->measurements->addMeasurementOnHost(id);
        Measurement* measurement = objects->measurements->getMeasurementOnHostById(id);
        measurement->setMeasurementType(OrvaniHelper::VANTU);
        measurement->setLabel(QStringLiteral("Plot fixture %1").arg(made));
        measurement->setSamplingRate(100);
        measurement->setStartTime(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
        for (quint64 serial : {quint64(0xa1), quint64(0xb2)}) {
            measurement->addDeviceToMeasurement(serial);
            const double scale = serial == 0xa1 ? 1.0 : 2.0;
            addScalar(measurement, serial, Track::MPU9250_ACC_X_RAW, count,
                [=](int i) { return scale * (1.5 + std::sin(i * 0.01)); });
            addScalar(measurement, serial, Track::MPU9250_ACC_Y_RAW, count,
                [=](int i) { return scale * (-3.0 + 0.5 * std::cos(i * 0.02)); });
            addScalar(measurement, serial, Track::MPU9250_ACC_Z_RAW, count,
                [=](int i) { return scale * 0.002 * (i % 1000) - 1.0; });
            addScalar(measurement, serial, Track::MPU9250_GYR_X_RAW, count,
                [=](int i) { return scale * 200 * std::sin(i * 0.005); });
            addScalar(measurement, serial, Track::MPU9250_GYR_Y_RAW, count,
                [=](int i) { return scale * 100 * std::cos(i * 0.007); });
            addScalar(measurement, serial, Track::MPU9250_GYR_Z_RAW, count,
                [=](int i) { return scale * (i % 500) / 5.0; });
            addScalar(measurement, serial, Track::MPU9250_MAG_X_RAW, count,
                [=](int i) { return scale * 30 * std::cos(i * 0.003); });
            addScalar(measurement, serial, Track::MPU9250_MAG_Y_RAW, count,
                [=](int i) { return scale * 30 * std::sin(i * 0.003); });
            addScalar(measurement, serial, Track::MPU9250_MAG_Z_RAW, count,
                [=](int i) { return scale * (10 + (i % 7)); });
            addScalar(measurement, serial, Track::MS5637_TEMP, count, [](int) { return 21.5; });
            Track* quaternions = measurement->AddTrackFromID(serial, Track::MPU9250_FUS_Q_DMP, 0);
            for (int i = 0; i < count; ++i) {
                const double half = i * 0.0015;
                quaternions->AddVectorSample(
                    quint32(i), QList<double> {std::cos(half), 0.0, std::sin(half), 0.0});
            }
            quaternions->saveAndReleaseData();
        }
        measurement->saveToDisk();
        return measurement->getMeasurementIDString();
    }

private:
    template <typename Value>
    static void addScalar(
        Measurement* measurement, quint64 serial, Track::TrackIDs id, int count, Value value)
    {
        Track* track = measurement->AddTrackFromID(serial, id, 0);
        for (int i = 0; i < count; ++i)
            track->addScalarSample(quint32(i), value(i));
        track->saveAndReleaseData();
    }

    int made = 0;
    std::atomic<bool> rendering {false};
    std::atomic<int> swapped {0};
};

int main(int argc, char** argv)
{
    return runChartQuickTest<PlotterTestSetup>(argc, argv, "plotter", QUICK_TEST_SOURCE_DIR);
}

#include "tst_plotterpage.moc"
