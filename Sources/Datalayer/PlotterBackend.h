#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantList>
#include <QVector>

#include <memory>

class Measurement;
class MeasurementController;
class PlotterBackendParameters;
class QThread;
class QTimer;
class TrackList;
struct TrackChunkScratch;

namespace QtCharts {
class QXYSeries;
}

// The chart feed: fills the chart series of the screens (line, 3-D scatter, pie and bar series)
// with the samples of measurement tracks, and pushes the newest vector samples of a measurement
// to external plotters on a timer.
//
// Threads: the screens call every entry from the GUI thread, but no track is read there. An
// update takes what it needs from its request, queues the reading to "plotterBackendThread"
// (where this object lives) and returns at once; the finished point list comes back to the
// series' own thread and is installed there in one operation. So the GUI thread never waits for
// a track list or chunk that a processor or an upload holds, and a long track reaches the GUI
// thread already reduced to a few points per pixel column. Requests on one thread are served
// in order, so the newest request of a series is the one it shows.
class PlotterBackend : public QObject
{
    Q_OBJECT

public:
    enum PlotterTypes {
        KLineSeriesType = 1,
        KVideoPlotterType = 2,
        KScatter3DType = 3,
        K3DScene = 4,
        KPieChart = 5,
        KBarSet = 6,
    };
    Q_ENUM(PlotterTypes)

    // Identifiers of the plots the screens offer; the feed itself does not branch on them.
    enum AvailablePlotters {
        KDummyPlot = 0,
        KxyzAccLineSeries = 1,
        KxyzGyrLineSeries = 2,
        KxyzMagLineSeries = 3,
        KorientationOrvanit6axis = 4,
        KorientationOrvanit9axis = 5,
        KxyzMagScatter3D = 6,
        KaccXYZrotationEarthReference = 7,
        KmagXYZrotationEarthReference = 8,
        KmaxAvailablePlotters = 9,
        KBallDetection = 10,
        KVideoPlotter = 11,
        KAirPressureSeries = 12,
        KOrientationProjection = 13,
        KlegPlot6axis = 14,
        KBallContact3D = 15,
        KTemperature = 16,
        KSpeedEstimation = 17,
        KBallDetectionUnified = 18,
        KxyzAccLineSeriesEarthRef = 19,
        KTagPieChart = 20,
        KGctBarPlot = 21,
        KGonioMetry = 22,
        KorientationOrvanit6axisMAD = 23,
        KGonioLineSeries = 24,
        KAbsoluteAngleLineSeries = 25,
    };
    Q_ENUM(AvailablePlotters)

    // Pixel columns a line series is reduced to when its chart has no laid-out plot area yet.
    static constexpr int kDefaultColumns = 2000;

    explicit PlotterBackend(MeasurementController* controller = nullptr);
    ~PlotterBackend() override;

    // Names the thread, runs init() when it starts and moves the backend onto it.
    void registerWorkerThread(QThread* thread, const QString& name);

    // The common request check: a track id, a device id and a series to fill.
    bool checkParams(PlotterBackendParameters* params);

    // At most four points per column (the first, lowest, highest and last of the points that
    // fall into it, in their order) of `columns` equal columns over the points' x range; the
    // extremes of every column survive. Fewer points than four per column come back unchanged.
    static QVector<QPointF> reduceToColumns(const QVector<QPointF>& points, int columns);

    // Points a 3-D scatter series holds at most. The graph draws every point again on each change
    // of view and for each click's selection pass; on a software renderer an hour of samples kept
    // the window from answering for seconds (bench/bench_views3d).
    static constexpr int kMaxScatterPoints = 1000;
    // Which of `count` paired samples a scatter series shows: all of them up to `bound`, else
    // that many spread evenly over the whole range, the first and the last included, in their
    // order.
    static QVector<int> scatterSampleIndexes(int count, int bound = kMaxScatterPoints);

    // A new request with defaults, owned by nobody (the script engine never deletes it).
    Q_INVOKABLE PlotterBackendParameters* getParams();
    Q_INVOKABLE void updateBarSet(
        QObject* barSet, QString measurementId, QString deviceId, quint32 trackId);
    Q_INVOKABLE void updateBarSetParallel(
        QObject* barSet, QString measurementId, QString deviceId, quint32 trackId);
    // The categories of a bar chart: the track's sample numbers, ascending. Off the GUI thread
    // they are read at once. On the GUI thread nothing is read: the call returns the categories
    // this backend last read for that track (empty the first time; a bar set update reads them
    // along with its bars) and has them read again on the backend's thread;
    // barSeriesXAxisChanged() tells when they differ from what was returned.
    Q_INVOKABLE QVariantList getBarSeriesXAxis(QString measurementId, QString deviceId, quint32 trackId);

public slots:
    void init();
    // Each update deletes its request (later, in the request's thread) whatever its outcome.
    void updateXY(PlotterBackendParameters* params);
    void updateXYZ(PlotterBackendParameters* params);
    void updatePieSeries(PlotterBackendParameters* params);
    void startUpdateExternalPlottersQml(QString measurementId, quint32 intervalMs);
    void stopUpdateExternalPlotters();
    void updateExternalPlotters();
    // Sample number 0 means the newest sample of the first vector track met.
    void updateExternalPlottersQml(QString measurementId, quint32 sampleNumber);

signals:
    void pieSeriesUpdateComplete();
    // New categories of a bar chart are ready; getBarSeriesXAxis returns them now.
    void barSeriesXAxisChanged(QString measurementId, QString deviceId, quint32 trackId);
    void vectorSample(qulonglong deviceSerial, quint32 trackId, quint32 sampleNumber, QList<double> vector);

private:
    struct LineRequest;
    struct PieRequest;
    struct ScatterRequest;
    struct BarValues;

    // The device's track list, locked, for a line or pie request; null (with the message) when the
    // measurement or the device's track is missing.
    TrackList* lockListWithTrack(quint64 measurementId, quint64 serial, quint32 trackId, Measurement** measurement);
    void fillLine(const LineRequest& request);
    void fillPie(const PieRequest& request);
    void fillScatter(const ScatterRequest& request);
    BarValues readBarValues(quint64 measurementId, quint64 deviceSerial, const QString& measurementText,
        quint32 trackId);
    void applyBarValues(QObject* barSet, const BarValues& values);
    // The sample numbers of the track, read under its track list's lock.
    QVariantList readCategories(quint64 measurementId, quint64 deviceSerial,
        const QString& measurementText, quint32 trackId);
    // Keeps the categories a read found; tells the screens when they changed.
    void storeCategories(quint64 measurementId, quint64 deviceSerial, quint32 trackId,
        const QVariantList& categories, const QString& measurementText, const QString& deviceText);
    void installLine(const QList<QPointer<QtCharts::QXYSeries>>& series, const QVector<QPointF>& points);
    // Runs work on the backend's thread (at once when already there).
    template <typename Work> void runOnBackendThread(Work work);

    MeasurementController* measurementcontroller = nullptr;
    QMutex seriesMutex;
    QThread* workerThread = nullptr;
    QTimer* externalPlotterUpdateTimer = nullptr;
    QMutex idMutex; // guards measurementIdString, written by the GUI thread, read by the timer's
    QString measurementIdString;
    // The last categories read per (measurement, device, track); the lock is held only to copy.
    QMutex categoriesMutex;
    QHash<QString, QVariantList> categories;
    // The arrays line requests decode chunk files into, used on the backend's thread only.
    std::unique_ptr<TrackChunkScratch> lineScratch;
};
