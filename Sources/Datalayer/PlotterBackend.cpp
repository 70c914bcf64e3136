#include "Datalayer/PlotterBackend.h"

#include "Controller/MeasurementController.h"
#include "Datalayer/DataContext.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/TrackSettings.h"
#include "DSP/TrackRangeReader.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QVector3D>
#include <QtCharts/QAbstractAxis>
#include <QtCharts/QAbstractSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QPieSeries>
#include <QtCharts/QXYSeries>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>

#include <algorithm>
#include <limits>

using namespace QtCharts;
using namespace QtDataVisualization;

struct PlotterBackend::LineRequest
{
    quint64 measurementId = 0;
    quint64 deviceSerial = 0;
    quint32 trackId = 0;
    bool timeFormat = false;
    bool relative = false;
    qint32 rangeLeft = 0;
    qint32 rangeRight = 0;
    quint32 gapSecs = 0;
    double gapValue = 0.0;
    quint32 factor = 1;
    int columns = kDefaultColumns;
    QList<QPointer<QXYSeries>> series;
};

struct PlotterBackend::PieRequest
{
    quint64 measurementId = 0;
    quint64 deviceSerial = 0;
    quint32 trackId = 0;
    qint32 rangeLeft = 0;
    qint32 rangeRight = 0;
    QPointer<QPieSeries> series;
};

struct PlotterBackend::ScatterRequest
{
    quint64 measurementId = 0;
    quint64 deviceSerial = 0;
    quint32 trackIds[3] {0, 0, 0};
    QPointer<QScatter3DSeries> series;
    QPointer<QScatterDataProxy> proxy; // the proxy this request installed
};

struct PlotterBackend::BarValues
{
    bool change = false; // false: the bar set stays as it is
    QVector<double> values;
    QVariantList numbers; // the categories of the bars, read with them
};

namespace {

QString hexText(quint64 value)
{
    return QString::number(value, 16);
}

void logNotFound(quint64 measurementId)
{
    qCDebug(ovData).noquote() << "Measurement " + hexText(measurementId)
            + " not found in plotter backend, abort.";
}

void logTrackNotInList(quint32 trackId)
{
    qCDebug(ovData).noquote() << "Track " + hexText(trackId)
            + " not found in tracklist in PlotterBackend update.";
}

// The device's track list holding the track; null (with the message) when the device has no
// such track. The track ids of the data layer are 16 bits wide: a larger id names no track.
TrackList* listWithTrack(MeasurementController* controller, Measurement* measurement,
    quint64 measurementId, quint64 serial, quint32 trackId)
{
    if (trackId > 0xFFFF || !measurement->hasDeviceTrack(hexText(serial), int(trackId))) {
        qCDebug(ovData).noquote() << "Track " + hexText(trackId) + " not found from Device "
                + hexText(serial) + " in plotter backend, abort.";
        return nullptr;
    }
    return controller->getTrackList(measurementId, serial);
}

Track* trackInList(TrackList* list, quint32 trackId)
{
    return trackId > 0xFFFF ? nullptr : list->getTrackById(quint16(trackId), false);
}

// Hands the track to read while the device's list is locked (a missing track is only logged);
// false when the measurement or the device's list is not there.
template <typename Read>
bool readWholeTrack(MeasurementController* controller, quint64 measurementId, quint64 serial,
    const QString& measurementText, quint32 trackId, Read read)
{
    Measurement* measurement
        = controller ? controller->getMeasurementOnHostById(measurementId) : nullptr;
    if (!measurement) {
        qCDebug(ovData).noquote() << "Measurement " + measurementText
                + " not found in plotter backend, abort.";
        return false;
    }
    TrackList* list = measurement->getTrackListConst(serial);
    if (!list)
        return false;
    list->lock();
    if (Track* track = trackInList(list, trackId))
        read(track);
    else
        logTrackNotInList(trackId);
    list->unlock();
    return true;
}

// The nearest stored sample at or before number (searching back over chunk borders), or at or
// after it; false when there is none on that side. Chunks not in memory are read from their
// files without loading them.
bool nearestSample(Track* track, quint32 number, bool before, TrackChunkScratch& scratch,
    quint32* found, double* value)
{
    const QVector<TrackRangeReader::Range> ranges = TrackRangeReader::chunkRanges(track);
    bool seen = false;
    const auto scan = [&](quint32 from, quint32 to) {
        TrackRangeReader::scanScalar(track, from, to, scratch,
            [&](const quint32* numbers, const double* values, int count) {
                // Blocks come in ascending order: before, the last one seen wins; after, the
                // first.
                if (before || !seen) {
                    *found = before ? numbers[count - 1] : numbers[0];
                    *value = before ? values[count - 1] : values[0];
                }
                seen = true;
            });
    };
    if (before) {
        for (int i = ranges.size() - 1; i >= 0 && !seen; --i) {
            if (ranges.at(i).first <= number)
                scan(ranges.at(i).first, qMin(ranges.at(i).second, number));
        }
        return seen;
    }
    for (int i = 0; i < ranges.size() && !seen; ++i) {
        if (ranges.at(i).second >= number)
            scan(qMax(ranges.at(i).first, number), ranges.at(i).second);
    }
    return seen;
}

// Columns of the plot area the series is drawn in, when its chart has been laid out.
int columnsOf(QXYSeries* series)
{
    QChart* chart = series ? series->chart() : nullptr;
    const int width = chart ? int(chart->plotArea().width()) : 0;
    return width > 0 ? width : PlotterBackend::kDefaultColumns;
}

// How a line request turns samples into points: x from the sample number (relative to the
// first sample, in milliseconds since the measurement's start, or the number itself), every
// step-th sample taken, and gap marks at gapValue where the numbers jump by more than the
// threshold.
struct LineShape
{
    qint64 start = 0;
    quint16 rate = 0;
    bool timeFormat = false;
    bool relative = false;
    bool marking = false;
    quint32 gapThreshold = 0;
    double gapValue = 0.0;
    qint64 step = 1;
    quint32 leftNumber = 0; // the sample before the range, 0 when there is none
    bool hasRight = false; // whether a sample follows the range
    quint32 rightNumber = 0;

    double x(qint64 first, qint64 number) const
    {
        const qint64 d = relative ? number - first : number;
        return timeFormat ? double(start + (d * 1000) / qMax<qint64>(rate, 1)) : double(d);
    }
};

// The points of a line from its samples as they come, in order: for every taken sample a mark
// before it where the numbers jump (or where the range starts after a jump from the sample
// before it), the sample, and a mark after it where the next number jumps (or where the range
// ends before a jump). Whether a sample is followed by a jump is known only with the next sample
// or at the end, so its mark after it is given then.
template <typename Take> class LinePoints
{
public:
    LinePoints(const LineShape& shape, Take take)
        : shape(shape)
        , take(std::move(take))
    {
    }

    void add(const quint32* numbers, const double* values, int count)
    {
        for (int j = 0; j < count; ++j) {
            const quint32 s = numbers[j];
            if (index == 0) {
                first = s;
                startMark = shape.marking && s - shape.leftNumber > shape.gapThreshold;
            }
            if (pending) {
                if (shape.marking && s - previous > shape.gapThreshold)
                    take(QPointF(shape.x(first, previous) + 1, shape.gapValue));
                pending = false;
            }
            // Every step-th sample from the first on; counted down rather than divided.
            if (--untilTaken == 0) {
                untilTaken = shape.step;
                if (shape.marking && (index == 0 ? startMark : s - previous > shape.gapThreshold))
                    take(QPointF(shape.x(first, s) - 1, shape.gapValue));
                take(QPointF(shape.x(first, s), values[j]));
                pending = true;
            }
            previous = s;
            ++index;
        }
    }

    // The end of the samples: the last one's mark after it.
    void finish()
    {
        endMark = shape.marking && index > 0 && (index - 1) % shape.step == 0
            && (!shape.hasRight || shape.rightNumber - previous > shape.gapThreshold);
        if (pending && endMark)
            take(QPointF(shape.x(first, previous) + 1, shape.gapValue));
        pending = false;
    }

    qint64 samples() const { return index; }
    quint32 firstNumber() const { return first; }
    bool marksStart() const { return startMark; }
    bool marksEnd() const { return endMark; }

private:
    const LineShape& shape;
    Take take;
    qint64 index = 0;
    qint64 untilTaken = 1;
    quint32 first = 0;
    quint32 previous = 0;
    bool pending = false;
    bool startMark = false;
    bool endMark = false;
};

// The reduction to columns for points that arrive one after the other, so that a long track is
// reduced without a list of all its points: each run of consecutive points in one column of
// [low, high] leaves its first, lowest, highest and last point, in their order (the lowest or
// highest is the first of equal ones; a point that is several of them is kept once).
class ColumnReducer
{
public:
    ColumnReducer(double low, double high, int columns)
        : low(low)
        , width(high - low)
        , columns(columns)
    {
        out.reserve(4 * columns + 4);
    }

    Q_ALWAYS_INLINE void add(const QPointF& p)
    {
        const int column = qBound(0, int((p.x() - low) / width * columns), columns - 1);
        if (index == 0 || column != runColumn) {
            flush();
            runColumn = column;
            first = lowest = highest = Pick {index, p};
        } else {
            if (p.y() < lowest.point.y())
                lowest = Pick {index, p};
            if (p.y() > highest.point.y())
                highest = Pick {index, p};
        }
        last = Pick {index, p};
        ++index;
    }

    QVector<QPointF> finish()
    {
        flush();
        return std::move(out);
    }

private:
    struct Pick
    {
        qint64 at = -1;
        QPointF point;
    };

    void flush()
    {
        if (index == 0)
            return;
        const bool lowestFirst = lowest.at <= highest.at;
        const Pick picks[4] {
            first, lowestFirst ? lowest : highest, lowestFirst ? highest : lowest, last};
        qint64 previous = -1;
        for (const Pick& pick : picks) {
            if (pick.at != previous)
                out.append(pick.point);
            previous = pick.at;
        }
    }

    double low;
    double width;
    int columns;
    qint64 index = 0;
    int runColumn = -1;
    Pick first, lowest, highest, last;
    QVector<QPointF> out;
};

} // namespace

PlotterBackend::PlotterBackend(MeasurementController* controller)
    : measurementcontroller(controller)
    , lineScratch(std::make_unique<TrackChunkScratch>())
{
    static const bool registered = [] {
        qRegisterMetaType<QAbstractSeries*>("QAbstractSeries *");
        qRegisterMetaType<QAbstractAxis*>("QAbstractAxis *");
        return true;
    }();
    Q_UNUSED(registered)
}

PlotterBackend::~PlotterBackend()
{
    delete externalPlotterUpdateTimer;
}

void PlotterBackend::registerWorkerThread(QThread* thread, const QString& name)
{
    workerThread = thread;
    WorkerThread::attach(this, thread, name, &PlotterBackend::init);
}

void PlotterBackend::init()
{
    if (externalPlotterUpdateTimer)
        return;
    externalPlotterUpdateTimer = new QTimer;
    connect(externalPlotterUpdateTimer, &QTimer::timeout, this,
        &PlotterBackend::updateExternalPlotters);
    // The buffer a line's chunk files are decoded into, with its pages mapped now rather than on
    // the first chart request.
    lineScratch->numbers.resize(TrackSettings::kSamplesPerChunk);
    lineScratch->values.resize(TrackSettings::kSamplesPerChunk);
}

template <typename Work> void PlotterBackend::runOnBackendThread(Work work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

PlotterBackendParameters* PlotterBackend::getParams()
{
    // No parent and C++ ownership: the update that takes the request deletes it.
    auto* params = new PlotterBackendParameters;
    DataContext::current().keepWithCpp(params);
    return params;
}

bool PlotterBackend::checkParams(PlotterBackendParameters* params)
{
    if (!params)
        return false;
    if (params->getTrackId() == 0 && params->getXTrackId() == 0 && params->getYTrackId() == 0
        && params->getZTrackId() == 0) {
        qCDebug(ovData) << "invalid track id, abort";
        return false;
    }
    if (params->getDeviceId() == 0) {
        qCDebug(ovData) << "invalid device id, abort";
        return false;
    }
    if (params->getSeries2D().isEmpty() && !params->getSeries3D() && !params->getSeriesPie()) {
        qCDebug(ovData) << "invalid series passed to plotterbackend update, abort";
        return false;
    }
    return true;
}

QVector<QPointF> PlotterBackend::reduceToColumns(const QVector<QPointF>& points, int columns)
{
    if (columns < 1 || points.size() <= 4 * columns)
        return points;
    double low = points.constFirst().x();
    double high = low;
    for (const QPointF& p : points) {
        low = qMin(low, p.x());
        high = qMax(high, p.x());
    }
    if (!(high - low > 0.0))
        return points;
    ColumnReducer reducer(low, high, columns);
    for (const QPointF& p : points)
        reducer.add(p);
    return reducer.finish();
}

void PlotterBackend::updateXY(PlotterBackendParameters* params)
{
    if (!params)
        return;
    params->deleteLater();
    if (params->getTrackId() == 0) {
        qCDebug(ovData) << "invalid track id, abort";
        return;
    }
    if (!checkParams(params))
        return;
    if (params->getSeries2D().isEmpty()) {
        qCDebug(ovData) << "invalid series passed to plotterbackend update, abort";
        return;
    }
    LineRequest request;
    request.measurementId = params->getMeasurementId();
    request.deviceSerial = params->getDeviceId();
    request.trackId = params->getTrackId();
    request.timeFormat = params->getxAxisTimeFormat();
    request.relative = params->getXAxisRelative();
    request.rangeLeft = params->getRangeLeft();
    request.rangeRight = params->getRangeRight();
    request.gapSecs = params->getCorrectGapsAfterSecs();
    request.gapValue = params->getGapCorrectionValue();
    request.factor = qMax(1u, params->getDownsamplingFactor());
    request.columns = 0;
    for (const QVariant& element : params->getSeries2D()) {
        // Elements of another kind than an XY series are skipped.
        auto* series = qobject_cast<QXYSeries*>(element.value<QObject*>());
        if (!series)
            continue;
        request.series.append(series);
        request.columns = qMax(request.columns, columnsOf(series));
    }
    if (request.series.isEmpty())
        return;
    runOnBackendThread([this, request] { fillLine(request); });
}

TrackList* PlotterBackend::lockListWithTrack(
    quint64 measurementId, quint64 serial, quint32 trackId, Measurement** measurement)
{
    *measurement = measurementcontroller
        ? measurementcontroller->getMeasurementOnHostById(measurementId)
        : nullptr;
    if (!*measurement) {
        logNotFound(measurementId);
        return nullptr;
    }
    TrackList* list
        = listWithTrack(measurementcontroller, *measurement, measurementId, serial, trackId);
    if (list)
        list->lock();
    return list;
}

void PlotterBackend::fillLine(const LineRequest& request)
{
    Measurement* measurement = nullptr;
    TrackList* list = lockListWithTrack(
        request.measurementId, request.deviceSerial, request.trackId, &measurement);
    if (!list)
        return;
    Track* track = trackInList(list, request.trackId);
    if (!track) {
        logTrackNotInList(request.trackId);
        list->unlock();
        installLine(request.series, {});
        return;
    }
    const qint64 first = track->getMinSampleNumber();
    const qint64 last = track->getMaxSampleNumber();
    qint64 left = first;
    qint64 right = last;
    if (request.rangeLeft != 0 || request.rangeRight != 0) {
        left = request.rangeLeft;
        right = request.rangeRight;
    }
    const qint64 readFrom = qMax<qint64>(left, 0);
    if (right < readFrom) {
        list->unlock();
        return;
    }
    const quint32 from = quint32(readFrom);
    const quint32 to = quint32(qMin<qint64>(right, 0xFFFFFFFF));
    TrackChunkScratch& scratch = *lineScratch;

    // The samples next to the range, for its edges and gap marks.
    bool hasLeft = false;
    quint32 leftNumber = 0;
    double leftValue = 0.0;
    if (first < left)
        hasLeft = nearestSample(track, quint32(left - 1), true, scratch, &leftNumber, &leftValue);
    bool hasRight = false;
    quint32 rightNumber = 0;
    double rightValue = 0.0;
    if (right < last)
        hasRight
            = nearestSample(track, quint32(right + 1), false, scratch, &rightNumber, &rightValue);

    LineShape shape;
    shape.start = measurement->getStartTime().toMSecsSinceEpoch();
    shape.rate = measurement->getSamplingRateOf(request.deviceSerial);
    shape.timeFormat = request.timeFormat;
    shape.relative = request.relative;
    shape.marking = request.gapSecs > 0;
    shape.gapThreshold = quint32(shape.rate) * request.gapSecs;
    shape.gapValue = request.gapValue;
    shape.step = request.factor;
    shape.leftNumber = leftNumber;
    shape.hasRight = hasRight;
    shape.rightNumber = rightNumber;

    // The samples are walked twice, straight from the chunks (from their files when they are not
    // in memory): first for the x range and the count, then into the reduction. A list of all
    // points, or the track's arrays, would cost more than the reduction itself. The list stays
    // locked, so both walks see the same samples.
    int count = 0;
    double low = 0.0;
    double high = 0.0;
    LinePoints measure(shape, [&](const QPointF& p) {
        low = count == 0 ? p.x() : qMin(low, p.x());
        high = count == 0 ? p.x() : qMax(high, p.x());
        ++count;
    });
    TrackRangeReader::scanScalar(track, from, to, scratch,
        [&](const quint32* numbers, const double* values, int size) {
            measure.add(numbers, values, size);
        });
    measure.finish();
    if (measure.samples() == 0) {
        list->unlock();
        return;
    }
    QVector<QPointF> points;
    const bool reduce = request.columns >= 1 && count > 4 * request.columns && high - low > 0.0;
    if (!reduce) {
        points.reserve(count + 2);
        LinePoints all(shape, [&](const QPointF& p) { points.append(p); });
        TrackRangeReader::scanScalar(track, from, to, scratch,
            [&](const quint32* numbers, const double* values, int size) {
                all.add(numbers, values, size);
            });
        all.finish();
    } else {
        ColumnReducer reducer(low, high, request.columns);
        LinePoints reduced(shape, [&](const QPointF& p) { reducer.add(p); });
        TrackRangeReader::scanScalar(track, from, to, scratch,
            [&](const quint32* numbers, const double* values, int size) {
                reduced.add(numbers, values, size);
            });
        reduced.finish();
        points = reducer.finish();
    }
    list->unlock();

    QPointF leftPoint(shape.x(measure.firstNumber(), leftNumber), leftValue);
    QPointF rightPoint(shape.x(measure.firstNumber(), rightNumber), rightValue);
    if (measure.marksStart()) {
        hasLeft = true;
        leftPoint = QPointF(shape.x(measure.firstNumber(), left), shape.gapValue);
    }
    if (measure.marksEnd()) {
        hasRight = true;
        rightPoint = QPointF(shape.x(measure.firstNumber(), right), shape.gapValue);
    }
    // An edge point at the origin counts as absent.
    if (hasLeft && !(leftPoint.x() == 0.0 && leftPoint.y() == 0.0))
        points.prepend(leftPoint);
    if (hasRight && !(rightPoint.x() == 0.0 && rightPoint.y() == 0.0))
        points.append(rightPoint);
    installLine(request.series, points);
}

void PlotterBackend::installLine(
    const QList<QPointer<QXYSeries>>& series, const QVector<QPointF>& points)
{
    QObject* target = nullptr;
    for (const QPointer<QXYSeries>& s : series) {
        if (s) {
            target = s;
            break;
        }
    }
    if (!target)
        return;
    QMetaObject::invokeMethod(
        target,
        [this, series, points] {
            QMutexLocker locker(&seriesMutex);
            for (const QPointer<QXYSeries>& s : series) {
                if (!s)
                    continue;
                if (points.isEmpty())
                    s->clear();
                else
                    s->replace(points);
            }
        },
        Qt::QueuedConnection);
}

void PlotterBackend::updateXYZ(PlotterBackendParameters* params)
{
    if (!params)
        return;
    params->deleteLater();
    if (!checkParams(params))
        return;
    QScatter3DSeries* series = params->getSeries3D();
    if (!series) {
        qCDebug(ovData) << "invalid series passed to plotterbackend update, abort";
        return;
    }
    const quint64 measurementId = params->getMeasurementId();
    if (!measurementcontroller || !measurementcontroller->getMeasurementOnHostById(measurementId)) {
        logNotFound(measurementId);
        return;
    }
    // A new empty proxy at once: a request that fails later leaves the series empty.
    ScatterRequest request;
    request.proxy = new QScatterDataProxy;
    series->setDataProxy(request.proxy);
    request.series = series;
    request.measurementId = measurementId;
    request.deviceSerial = params->getDeviceId();
    request.trackIds[0] = params->getXTrackId();
    request.trackIds[1] = params->getYTrackId();
    request.trackIds[2] = params->getZTrackId();
    runOnBackendThread([this, request] { fillScatter(request); });
}

void PlotterBackend::fillScatter(const ScatterRequest& request)
{
    Measurement* measurement
        = measurementcontroller->getMeasurementOnHostById(request.measurementId);
    TrackList* list = measurement ? measurement->getTrackListConst(request.deviceSerial) : nullptr;
    Track* tracks[3] {nullptr, nullptr, nullptr};
    if (list) {
        list->lock();
        for (int axis = 0; axis < 3; ++axis)
            tracks[axis] = trackInList(list, request.trackIds[axis]);
    }
    if (!tracks[0] || !tracks[1] || !tracks[2]) {
        if (list)
            list->unlock();
        qCDebug(ovData).noquote() << "Measurement " + hexText(request.measurementId)
                + " has not all required tracks for updateXYZ.";
        return;
    }
    QVector<double> values[3];
    for (int axis = 0; axis < 3; ++axis)
        values[axis] = TrackRangeReader::readScalar(tracks[axis], 0, Track::kAllSamples).values;
    list->unlock();
    // Items pair the samples by their position in each track.
    const int count = qMin(values[0].size(), qMin(values[1].size(), values[2].size()));
    if (count == 0)
        return;
    const QVector<int> picked = scatterSampleIndexes(count);
    QScatterDataArray items(picked.size());
    for (int i = 0; i < picked.size(); ++i) {
        const int j = picked.at(i);
        items[i].setPosition(
            QVector3D(float(values[0].at(j)), float(values[1].at(j)), float(values[2].at(j))));
    }
    if (!request.proxy)
        return;
    QPointer<QScatter3DSeries> series = request.series;
    QPointer<QScatterDataProxy> proxy = request.proxy;
    QMetaObject::invokeMethod(
        proxy,
        [series, proxy, items] {
            // A newer request has installed a proxy of its own: this result is stale.
            if (!series || !proxy || series->dataProxy() != proxy)
                return;
            proxy->resetArray(new QScatterDataArray(items));
        },
        Qt::QueuedConnection);
}

QVector<int> PlotterBackend::scatterSampleIndexes(int count, int bound)
{
    QVector<int> picked;
    if (count <= 0 || bound <= 0)
        return picked;
    const int kept = qMin(count, bound);
    picked.reserve(kept);
    if (kept == 1) {
        picked.append(0);
        return picked;
    }
    // Evenly spaced over 0 ... count - 1; with kept < count every step is at least 1, so no
    // index repeats.
    for (int i = 0; i < kept; ++i)
        picked.append(int((qint64(i) * (count - 1)) / (kept - 1)));
    return picked;
}

void PlotterBackend::updatePieSeries(PlotterBackendParameters* params)
{
    if (!params)
        return;
    params->deleteLater();
    if (params->getTrackId() == 0) {
        qCDebug(ovData) << "invalid track id, abort";
        return;
    }
    if (!checkParams(params))
        return;
    if (!params->getSeriesPie()) {
        qCDebug(ovData) << "invalid series passed to plotterbackend update, abort";
        return;
    }
    PieRequest request;
    request.measurementId = params->getMeasurementId();
    request.deviceSerial = params->getDeviceId();
    request.trackId = params->getTrackId();
    request.rangeLeft = params->getRangeLeft();
    request.rangeRight = params->getRangeRight();
    request.series = params->getSeriesPie();
    runOnBackendThread([this, request] { fillPie(request); });
}

void PlotterBackend::fillPie(const PieRequest& request)
{
    Measurement* measurement = nullptr;
    TrackList* list = lockListWithTrack(
        request.measurementId, request.deviceSerial, request.trackId, &measurement);
    if (!list)
        return;
    Track* track = trackInList(list, request.trackId);
    const bool found = track != nullptr;
    // Slices in the order the series shows them: the last key of the last sample first.
    QVector<QPair<QString, double>> slices;
    if (!found) {
        logTrackNotInList(request.trackId);
    } else {
        qint64 left = track->getMinSampleNumber();
        qint64 right = track->getMaxSampleNumber();
        if (request.rangeLeft != 0 || request.rangeRight != 0) {
            left = request.rangeLeft;
            right = request.rangeRight;
        }
        const qint64 readFrom = qMax<qint64>(left, 0);
        if (right >= readFrom) {
            const quint32 from = quint32(readFrom);
            const quint32 to = quint32(qMin<qint64>(right, 0xFFFFFFFF));
            track->requestData(from, to);
            const VariantMapSamplePairs pairs = track->getVariantMapSamplePairs(from, to);
            track->releaseData(from, to);
            for (const QVariantMap& map : pairs.second) {
                for (auto it = map.cbegin(); it != map.cend(); ++it)
                    slices.prepend({it.key(), it.value().toDouble()});
            }
        }
    }
    list->unlock();
    QPointer<QPieSeries> series = request.series;
    if (!series)
        return;
    QMetaObject::invokeMethod(
        series,
        [this, series, slices, found] {
            if (!series)
                return;
            {
                QMutexLocker locker(&seriesMutex);
                series->clear();
                for (const auto& slice : slices)
                    series->append(slice.first, slice.second);
            }
            if (found)
                emit pieSeriesUpdateComplete();
        },
        Qt::QueuedConnection);
}

PlotterBackend::BarValues PlotterBackend::readBarValues(
    quint64 measurementId, quint64 deviceSerial, const QString& measurementText, quint32 trackId)
{
    BarValues result;
    result.change = readWholeTrack(measurementcontroller, measurementId, deviceSerial,
        measurementText, trackId, [&result](Track* track) {
            const Dsp::ScalarSeries samples
                = TrackRangeReader::readScalar(track, 0, Track::kAllSamples);
            result.values = samples.values;
            for (quint32 number : samples.numbers)
                result.numbers.append(QVariant::fromValue(number));
        });
    return result;
}

void PlotterBackend::applyBarValues(QObject* barSet, const BarValues& values)
{
    if (!values.change || !barSet)
        return;
    QPointer<QObject> target = barSet;
    QMetaObject::invokeMethod(
        barSet,
        [this, target, values] {
            auto* set = qobject_cast<QBarSet*>(target.data());
            if (!set)
                return;
            QMutexLocker locker(&seriesMutex);
            set->remove(0, set->count());
            QList<qreal> bars;
            bars.reserve(values.values.size());
            for (double v : values.values)
                bars.append(v);
            set->append(bars);
        },
        Qt::QueuedConnection);
}

void PlotterBackend::updateBarSet(
    QObject* barSet, QString measurementId, QString deviceId, quint32 trackId)
{
    qCDebug(ovData) << " update bar set " << barSet << " Measurement: " << measurementId
                    << " Device: " << deviceId << " track: " << trackId;
    const quint64 serial = Helper::quint64FromHexString(deviceId);
    if (serial == 0) {
        qCDebug(ovData) << "invalid device id, abort";
        return;
    }
    if (!barSet) {
        qCDebug(ovData) << "invalid series passed to plotterbackend updateBarSet, abort";
        return;
    }
    const quint64 id = Helper::quint64FromHexString(measurementId);
    QPointer<QObject> target = barSet;
    runOnBackendThread([this, target, id, serial, measurementId, deviceId, trackId] {
        const BarValues values = readBarValues(id, serial, measurementId, trackId);
        if (values.change)
            storeCategories(id, serial, trackId, values.numbers, measurementId, deviceId);
        applyBarValues(target, values);
    });
}

void PlotterBackend::updateBarSetParallel(
    QObject* barSet, QString measurementId, QString deviceId, quint32 trackId)
{
    const quint64 serial = Helper::quint64FromHexString(deviceId);
    if (serial == 0 || !barSet) {
        updateBarSet(barSet, measurementId, deviceId, trackId); // reports the fault
        return;
    }
    const quint64 id = Helper::quint64FromHexString(measurementId);
    QPointer<QObject> target = barSet;
    // The pool thread only reads; the bar set is changed in its own thread.
    QThreadPool::globalInstance()->start(
        [this, target, id, serial, measurementId, deviceId, trackId] {
            const BarValues values = readBarValues(id, serial, measurementId, trackId);
            if (values.change)
                storeCategories(id, serial, trackId, values.numbers, measurementId, deviceId);
            applyBarValues(target, values);
        });
}

namespace {

QString categoriesKey(quint64 measurementId, quint64 deviceSerial, quint32 trackId)
{
    return QStringLiteral("%1/%2/%3")
        .arg(measurementId, 0, 16)
        .arg(deviceSerial, 0, 16)
        .arg(trackId);
}

} // namespace

QVariantList PlotterBackend::readCategories(
    quint64 measurementId, quint64 deviceSerial, const QString& measurementText, quint32 trackId)
{
    QVariantList result;
    readWholeTrack(measurementcontroller, measurementId, deviceSerial, measurementText, trackId,
        [&result](Track* track) {
            for (quint32 number : TrackRangeReader::readNumbers(track, 0, Track::kAllSamples))
                result.append(QVariant::fromValue(number));
        });
    return result;
}

void PlotterBackend::storeCategories(quint64 measurementId, quint64 deviceSerial, quint32 trackId,
    const QVariantList& numbers, const QString& measurementText, const QString& deviceText)
{
    const QString key = categoriesKey(measurementId, deviceSerial, trackId);
    {
        QMutexLocker locker(&categoriesMutex);
        auto it = categories.find(key);
        if (it != categories.end() && *it == numbers)
            return;
        if (it == categories.end() && numbers.isEmpty())
            return; // an unread entry is empty already
        categories.insert(key, numbers);
    }
    emit barSeriesXAxisChanged(measurementText, deviceText, trackId);
}

QVariantList PlotterBackend::getBarSeriesXAxis(
    QString measurementId, QString deviceId, quint32 trackId)
{
    qCDebug(ovData) << " update bar series x-axis for measurement: " << measurementId
                    << " Device: " << deviceId << " track: " << trackId;
    const quint64 serial = Helper::quint64FromHexString(deviceId);
    if (serial == 0) {
        qCDebug(ovData) << "invalid device id, abort";
        return {};
    }
    const quint64 id = Helper::quint64FromHexString(measurementId);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        const QVariantList numbers = readCategories(id, serial, measurementId, trackId);
        storeCategories(id, serial, trackId, numbers, measurementId, deviceId);
        return numbers;
    }
    // The GUI thread must not wait for a track list that a processor or an upload holds.
    runOnBackendThread([this, id, serial, measurementId, deviceId, trackId] {
        storeCategories(id, serial, trackId, readCategories(id, serial, measurementId, trackId),
            measurementId, deviceId);
    });
    QMutexLocker locker(&categoriesMutex);
    return categories.value(categoriesKey(id, serial, trackId));
}

void PlotterBackend::startUpdateExternalPlottersQml(QString measurementId, quint32 intervalMs)
{
    {
        QMutexLocker locker(&idMutex);
        measurementIdString = measurementId;
    }
    runOnBackendThread([this, intervalMs] {
        init();
        externalPlotterUpdateTimer->start(int(intervalMs));
    });
}

void PlotterBackend::stopUpdateExternalPlotters()
{
    runOnBackendThread([this] {
        if (externalPlotterUpdateTimer)
            externalPlotterUpdateTimer->stop();
    });
}

void PlotterBackend::updateExternalPlotters()
{
    QString id;
    {
        QMutexLocker locker(&idMutex);
        id = measurementIdString;
    }
    updateExternalPlottersQml(id, 0);
}

void PlotterBackend::updateExternalPlottersQml(QString measurementId, quint32 sampleNumber)
{
    // Screens call this from the GUI thread; the tracks are read on the backend's thread.
    if (QThread::currentThread() != thread()) {
        runOnBackendThread([this, measurementId, sampleNumber] {
            updateExternalPlottersQml(measurementId, sampleNumber);
        });
        return;
    }
    Measurement* measurement = measurementcontroller
        ? measurementcontroller->getMeasurementOnHostById(
            Helper::quint64FromHexString(measurementId))
        : nullptr;
    if (!measurement)
        return;
    for (quint64 serial : measurement->getDeviceSerialsInMeasurement()) {
        TrackList* list = measurement->getTrackListConst(serial);
        if (!list)
            continue;
        for (Track* track : list->getAllTracks()) {
            if (track->getType() != Vector)
                continue;
            if (sampleNumber == 0)
                sampleNumber = track->getMaxSampleNumber();
            track->requestData(sampleNumber, sampleNumber);
            const QList<double> vector = track->getVectorSample(sampleNumber, nullptr, nullptr,
                std::numeric_limits<quint32>::max(), QList<double>());
            track->releaseData(sampleNumber, sampleNumber);
            emit vectorSample(serial, track->getTrackId(), sampleNumber, vector);
            qCDebug(ovData) << "Vector value for device:" << serial;
        }
    }
}
