/*
 * Runs PlotterBackend against a measurement built for the test and compares what arrives in the
 * chart series with points worked out by hand or by a plain second algorithm. Before each test
 * function init() builds a measurement controller, one device and a worker thread for the backend;
 * cleanup() takes them down again in a fixed order. A test adds tracks, sends a request object and
 * then waits with a timeout, because results reach the series later through the event loop.
 * Requests that should change nothing give no sign, so flush() sends one more and waits for that.
 */
#include "../dsp/DspTestSupport.h"
#include "Controller/MeasurementController.h"
#include "Datalayer/PlotterBackend.h"
#include "Datalayer/PlotterBackendParameters.h"
#include "Datalayer/TrackChunk.h"

#include <QSemaphore>
#include <QThread>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QScatterSeries>
#include <QtDataVisualization/QScatter3DSeries>
#include <QtDataVisualization/QScatterDataProxy>

#include <atomic>
#include <memory>

using namespace DspTest;
using namespace QtCharts;
using namespace QtDataVisualization;

namespace {

using Points = QVector<QPointF>;

constexpr quint64 kPlotMeasurement = 0x5a5a;

// The values count up from the base by position, not by sample number: numbers {10, 11, 40} with
// base 1 give 1, 2, 3. An expected point therefore shows which sample it came from.
Dsp::ScalarSeries samplesAt(const QVector<quint32>& numbers, double base = 1.0)
{
    Dsp::ScalarSeries out;
    for (int i = 0; i < numbers.size(); ++i)
        out.append(numbers.at(i), base + i);
    return out;
}

// A track without gaps: run(5, 90, 3000.0) has the numbers 5 to 94 and the values 3000 to 3089.
Dsp::ScalarSeries run(quint32 first, int count, double base = 1.0)
{
    QVector<quint32> numbers;
    for (int i = 0; i < count; ++i)
        numbers.append(first + quint32(i));
    return samplesAt(numbers, base);
}

// What a line request sets beyond ids and series; the defaults of a fresh request.
struct LineSettings
{
    // Sample numbers, both included in the range. Left and right both 0 stand for the whole track.
    qint32 left = 0;
    qint32 right = 0;
    bool timeFormat = false;
    bool relative = false;
    // 0 turns gap marking off. Otherwise a pause longer than this many seconds is drawn as a drop
    // to gapValue.
    quint32 gapSecs = 0;
    double gapValue = 0.0;
    // With a factor of 3, a track numbered from 0 gives samples 0, 3, 6 and so on.
    quint32 factor = 1;
};

} // namespace

// Lets both types travel in a QVariant, which the data columns and QFETCH need.
Q_DECLARE_METATYPE(Dsp::ScalarSeries)
Q_DECLARE_METATYPE(LineSettings)

class TestPlotterBackend : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void parameters();
    void linePoints_data();
    void linePoints();
    void longTrackKeepsItsExtremes();
    void reductionOfGappyTrackMatchesTheWholeList_data();
    void reductionOfGappyTrackMatchesTheWholeList();
    void lineFromFilesIsLineFromMemory_data();
    void lineFromFilesIsLineFromMemory();
    void lineFailuresLeaveTheSeries();
    void guiThreadNeverWaitsForTheTrackList();
    void requestObjectsAreDeleted();
    void pieSlicesFromVariantMaps();
    void scatterPairsTracksByPosition();
    void longScatterIsSpreadWithinTheBound();
    void barSetAndCategories();
    void externalPlottersReadTheNewestVectorSample();

private:
    // Looks the measurement up anew at each call, so it works between init() and the removal in
    // cleanup() and no pointer has to be kept.
    Measurement* measurement() { return measurements->getMeasurementOnHostById(kPlotMeasurement); }
    PlotterBackendParameters* lineRequest(quint32 trackId, QObject* series, const LineSettings& settings = {});
    // Waits until every request sent so far has been served: a later request into a series of
    // its own must have filled it.
    void flush();

    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<MeasurementController> measurements;
    std::unique_ptr<QThread> worker;
    // Owned by hand: cleanup() deletes it after the worker thread has ended and the last results
    // have been delivered.
    PlotterBackend* backend = nullptr;
};

void TestPlotterBackend::initTestCase()
{
    // Debug lines of the track threads reach the test runner's log while it moves to the next
    // test function, which the runner does not guard: keep them off.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
}

void TestPlotterBackend::init()
{
    session->clear();
    measurements = std::make_unique<MeasurementController>();
    measurements->addMeasurementOnHost(kPlotMeasurement);
    measurement()->addDeviceToMeasurement(kSerial);
    // At one sample a second, sample numbers and seconds are the same, so gap lengths and axis
    // positions can be read straight off the numbers. The start time of 1000000 ms is the zero of
    // the expected time axis values.
    measurement()->setSamplingRate(1);
    measurement()->setStartTime(QDateTime::fromMSecsSinceEpoch(1000000, Qt::UTC));
    worker = std::make_unique<QThread>();
    backend = new PlotterBackend(measurements.get());
    backend->registerWorkerThread(worker.get(), QStringLiteral("plotterBackendThread"));
    worker->start();
}

void TestPlotterBackend::cleanup()
{
    // Work that may still use the backend ends first: the thread pool, then the worker thread.
    // After that its posted results are delivered and the backend is deleted.
    QThreadPool::globalInstance()->waitForDone(30000);
    worker->quit();
    QVERIFY(worker->wait(30000));
    // Results on their way to the series still name the backend.
    QCoreApplication::processEvents();
    delete backend;
    backend = nullptr;
    for (Measurement* m : measurements->getMeasurementsOnHost()) {
        m->unloadAllData();
        delete m;
    }
    measurements.reset();
    // Their track lists and tracks are deleted on "TrackThread", each level posting the next:
    // let it finish before the next test function starts.
    trackThread->drain();
}

void TestPlotterBackend::cleanupTestCase()
{
    trackThread.reset();
}

// Builds a request with the ids filled in and hands it to the caller; passing it to the backend
// also gives up its ownership, as requestObjectsAreDeleted() checks. Callers that pass a null
// series replace the list with setSeries2D({}) afterwards.
PlotterBackendParameters* TestPlotterBackend::lineRequest(
    quint32 trackId, QObject* series, const LineSettings& settings)
{
    PlotterBackendParameters* params = backend->getParams();
    params->setSeries2D({QVariant::fromValue(series)});
    params->setMeasurementIdStr(hex(kPlotMeasurement));
    params->setDeviceIdStr(hex(kSerial));
    params->setTrackId(trackId);
    params->setRangeLeft(settings.left);
    params->setRangeRight(settings.right);
    params->setxAxisTimeFormat(settings.timeFormat);
    params->setXAxisRelative(settings.relative);
    params->setCorrectGapsAfterSecs(settings.gapSecs);
    params->setGapCorrectionValue(settings.gapValue);
    params->setDownsamplingFactor(settings.factor);
    return params;
}

void TestPlotterBackend::flush()
{
    static const Track::TrackIDs kFlushTrack = Track::MS5637_PRESS;
    // The marker track is added once per test function, since init() starts with a new
    // measurement. The marker series lives until its one point has arrived. This relies on the
    // backend serving line requests in the order they were sent.
    if (!trackOf(*measurement(), kSerial, kFlushTrack))
        addScalarTrack(*measurement(), kSerial, kFlushTrack, run(0, 1));
    QLineSeries marker;
    backend->updateXY(lineRequest(kFlushTrack, &marker));
    QTRY_COMPARE_WITH_TIMEOUT(marker.count(), 1, 20000);
}

void TestPlotterBackend::parameters()
{
    PlotterBackendParameters params;
    params.setDownsamplingFactor(0);
    QCOMPARE(params.getDownsamplingFactor(), 1u);
    params.setDownsamplingFactor(3);
    QCOMPARE(params.getDownsamplingFactor(), 3u);

    // Ids are hexadecimal text in either case; text that is no number reads as id 0.
    params.setMeasurementIdStr(QStringLiteral("1a2B"));
    params.setDeviceIdStr(QStringLiteral("xyz"));
    QCOMPARE(params.getMeasurementId(), quint64(0x1a2b));
    QCOMPARE(params.getDeviceId(), quint64(0));

    QLineSeries line;
    params.setSeries2D({QVariant::fromValue<QObject*>(&line)});
    params.setTrackId(7);
    params.setXTrackId(8);
    params.setRangeLeft(-4);
    params.setRangeRight(40);
    params.setxAxisTimeFormat(true);
    params.setXAxisRelative(true);
    params.setCorrectGapsAfterSecs(5);
    // A copy takes the series, track id, time format, range and ids only.
    PlotterBackendParameters copy(params);
    QCOMPARE(copy.getSeries2D(), params.getSeries2D());
    QCOMPARE(copy.getTrackId(), 7u);
    QCOMPARE(copy.getXTrackId(), 0u);
    QCOMPARE(copy.getRangeLeft(), -4);
    QCOMPARE(copy.getRangeRight(), 40);
    QVERIFY(copy.getxAxisTimeFormat());
    QVERIFY(!copy.getXAxisRelative());
    QCOMPARE(copy.getCorrectGapsAfterSecs(), 0u);
    QCOMPARE(copy.getMeasurementIdStr(), QStringLiteral("1a2B"));
    QCOMPARE(copy.getDownsamplingFactor(), 1u);
}

// Each row names the samples, the rate, the request and the exact list of points. Where the
// samples count from 0 with base 1, sample n has the value n + 1.
void TestPlotterBackend::linePoints_data()
{
    QTest::addColumn<Dsp::ScalarSeries>("samples");
    QTest::addColumn<int>("rate");
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<Points>("expected");

    // The pause from 12 to 40 exceeds 5 s, so the line drops to 0 one step after 12 and one before
    // 40, at 13 and 39. The marks at 10 and 9 open the line and those at 42 and 41 close it.
    const Dsp::ScalarSeries gappy = samplesAt({10, 11, 12, 40, 41});
    LineSettings marking;
    marking.gapSecs = 5;
    QTest::newRow("gaps marked over the whole track")
        << gappy << 1 << marking
        << Points {{10, 0}, {9, 0}, {10, 1}, {11, 2}, {12, 3}, {13, 0}, {39, 0}, {40, 4}, {41, 5}, {42, 0}, {41, 0}};
    QTest::newRow("no marking: the samples as they are")
        << gappy << 1 << LineSettings {} << Points {{10, 1}, {11, 2}, {12, 3}, {40, 4}, {41, 5}};

    // Samples 4 to 6 lie in the range; 3 and 7 are added as neighbours so that the line runs on to
    // the edges of the chart.
    LineSettings zoom;
    zoom.left = 4;
    zoom.right = 6;
    QTest::newRow("edges are the neighbours outside the range")
        << run(0, 10) << 1 << zoom << Points {{3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}};
    LineSettings overChunkGap = zoom;
    // Just sample 25 lies inside 20 to 30, yet 2 and 90 still come along as its neighbours.
    overChunkGap.left = 20;
    overChunkGap.right = 30;
    QTest::newRow("edges found however far away")
        << samplesAt({2, 25, 90}) << 1 << overChunkGap << Points {{2, 1}, {25, 2}, {90, 3}};
    // The first sample inside the range, 4, becomes 0; its left neighbour 3 therefore lands on -1.
    LineSettings relative = zoom;
    relative.relative = true;
    QTest::newRow("relative axis: left edge below zero")
        << run(0, 10) << 1 << relative << Points {{-1, 4}, {0, 5}, {1, 6}, {2, 7}, {3, 8}};
    LineSettings negative;
    negative.left = -5;
    negative.right = 3;
    QTest::newRow("negative left reads from zero, no left edge")
        << run(0, 10) << 1 << negative << Points {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}};
    LineSettings origin;
    origin.left = 1;
    origin.right = 2;
    // With its value set to 0, the left neighbour would be the point (0, 0), which is not drawn;
    // the right neighbour 3 stays.
    Dsp::ScalarSeries zeroFirst = run(0, 4);
    zeroFirst.values[0] = 0.0;
    QTest::newRow("edge point at the origin is left out")
        << zeroFirst << 1 << origin << Points {{1, 2}, {2, 3}, {3, 4}};

    // Sample 150 at 100 samples a second is 1500 ms after the start time of 1000000, hence
    // 1001500; the next one follows 10 ms later.
    LineSettings time;
    time.timeFormat = true;
    QTest::newRow("time axis in whole milliseconds")
        << samplesAt({150, 151}) << 100 << time << Points {{1001500, 1}, {1001510, 2}};
    // At 3 samples a second, 150 and 153 lie at 50 s and 51 s. The first moves to the start time
    // and the second keeps its distance of 1000 ms.
    LineSettings timeRelative = time;
    timeRelative.relative = true;
    QTest::newRow("relative time axis starts at the start time")
        << samplesAt({150, 153}) << 3 << timeRelative << Points {{1000000, 1}, {1001000, 2}};

    // The samples end at 2 while the range goes on to 10, so the gap value -1 is drawn from 3 to
    // 10.
    LineSettings tail;
    tail.right = 10;
    tail.gapSecs = 1;
    tail.gapValue = -1;
    QTest::newRow("range beyond the last sample drops to the gap value")
        << run(0, 3) << 1 << tail << Points {{0, 1}, {1, 2}, {2, 3}, {3, -1}, {10, -1}};

    // Samples 0, 3, 6 and 9 are taken. Sample 9 is also the last of the ten, so the closing marks
    // at 10 and 9 follow it. With eleven samples the last is 10, which is skipped, and the closing
    // marks stay away.
    LineSettings every3;
    every3.factor = 3;
    every3.gapSecs = 100;
    QTest::newRow("every third of 10: the last is drawn and ends the line")
        << run(0, 10) << 1 << every3 << Points {{0, 1}, {3, 4}, {6, 7}, {9, 10}, {10, 0}, {9, 0}};
    QTest::newRow("every third of 11: the end rule does not apply")
        << run(0, 11) << 1 << every3 << Points {{0, 1}, {3, 4}, {6, 7}, {9, 10}};
}

void TestPlotterBackend::linePoints()
{
    QFETCH(Dsp::ScalarSeries, samples);
    QFETCH(int, rate);
    QFETCH(LineSettings, settings);
    QFETCH(Points, expected);
    measurement()->setSamplingRate(quint16(rate));
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, samples);

    QLineSeries line;
    QScatterSeries dots;
    line.append(-7, -7); // replaced, not added to
    PlotterBackendParameters* params = lineRequest(Track::MPU9250_ACC_X_RAW, &line, settings);
    // The test object itself is in the list as something that is no chart series and must be
    // passed over. The dots come last, so once they hold points the line before them is filled
    // too.
    params->setSeries2D({QVariant::fromValue<QObject*>(&line), QVariant::fromValue<QObject*>(this),
        QVariant::fromValue<QObject*>(&dots)});
    backend->updateXY(params);
    QTRY_VERIFY_WITH_TIMEOUT(dots.count() > 0, 20000);
    QCOMPARE(dots.pointsVector(), expected);
    QCOMPARE(line.pointsVector(), expected);
}

void TestPlotterBackend::longTrackKeepsItsExtremes()
{
    // Five hours at one sample a second, spread over two chunks, with one spike each way.
    Dsp::ScalarSeries samples = wave(kTwoChunks, 0.3);
    // One spike in each chunk: 31337 lies in the first, 99990 beyond its 99968 samples in the
    // second.
    samples.values[31337] = 500.0;
    samples.values[99990] = -400.0;
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, samples);

    QLineSeries line;
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &line));
    QTRY_VERIFY_WITH_TIMEOUT(line.count() > 0, 30000);
    const Points points = line.pointsVector();
    QVERIFY2(points.size() <= 4 * PlotterBackend::kDefaultColumns, qPrintable(QString::number(points.size())));
    QCOMPARE(points.constFirst(), QPointF(0, samples.values.constFirst()));
    QCOMPARE(points.constLast(), QPointF(kTwoChunks - 1, samples.values.constLast()));
    QVERIFY(points.contains(QPointF(31337, 500.0)));
    QVERIFY(points.contains(QPointF(99990, -400.0)));
    // Every point is a sample of the track, in ascending order.
    for (int i = 1; i < points.size(); ++i)
        QVERIFY(points.at(i).x() > points.at(i - 1).x());
    for (const QPointF& p : points)
        QCOMPARE(p.y(), samples.values.at(int(p.x())));

    // The column count decides: wider columns keep fewer points, the same extremes.
    const Points reduced = PlotterBackend::reduceToColumns(points, 10);
    QVERIFY(reduced.size() <= 40);
    QVERIFY(reduced.contains(QPointF(31337, 500.0)));
    QVERIFY(reduced.contains(QPointF(99990, -400.0)));
    // In a single column the first point is also the lowest, 5 is the highest and 3 the last, so
    // all three stay.
    const Points few {{0, 1}, {1, 5}, {2, 3}};
    QCOMPARE(PlotterBackend::reduceToColumns(few, 1), few);
}

namespace {

// The reduction as a list operation, written out plainly: runs of consecutive points in one of
// `columns` equal columns of the points' x range, each leaving its first, lowest, highest (first
// of equals) and last point in their order, a point that is several of them once.
Points reducedList(const Points& points, int columns)
{
    // The list must not be empty, and its x values must not all be equal, or the division below is
    // by zero. The bounds are searched for, because gap marks can step back in x, as 10 then 9
    // does.
    double low = points.constFirst().x(), high = low;
    for (const QPointF& p : points) {
        low = qMin(low, p.x());
        high = qMax(high, p.x());
    }
    // The highest x would fall in a column past the end and is held in the last one: from 0 to 100
    // in 10 columns, 25 gives column 2 and 100 gives 10, held to 9.
    auto columnOf
        = [&](double x) { return qBound(0, int((x - low) / (high - low) * columns), columns - 1); };
    Points out;
    for (int i = 0; i < points.size();) {
        int lowest = i, highest = i, end = i + 1;
        while (end < points.size() && columnOf(points.at(end).x()) == columnOf(points.at(i).x())) {
            if (points.at(end).y() < points.at(lowest).y())
                lowest = end;
            if (points.at(end).y() > points.at(highest).y())
                highest = end;
            ++end;
        }
        // The four indexes are already in ascending order, so equal ones stand side by side and
        // one unique() pass removes them. For a run from 4 to 8 with its highest at 4 and lowest
        // at 8, {4, 4, 8, 8} becomes {4, 8}.
        QVector<int> picks {i, qMin(lowest, highest), qMax(lowest, highest), end - 1};
        picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        for (int pick : picks)
            out.append(points.at(pick));
        i = end;
    }
    return out;
}

} // namespace

void TestPlotterBackend::reductionOfGappyTrackMatchesTheWholeList_data()
{
    QTest::addColumn<quint32>("factor");
    QTest::newRow("every sample") << 1u;
    QTest::newRow("every third sample") << 3u;
}

// A long track with gaps, marked: the feed reduces it while it walks the samples. A chart wide
// enough to take every point gets the whole list; the default width must get exactly that list
// reduced (the end mark stays outside the reduction), ties and spikes included.
void TestPlotterBackend::reductionOfGappyTrackMatchesTheWholeList()
{
    QFETCH(quint32, factor);
    // The last index, 29997, is divisible by 3. Its number is 29997 + 30 * 20 = 30597, and index
    // 997 gets 1017 right after 996.
    QVector<quint32> numbers;
    // 29998 samples: the last is one of every third, so both rows end with the end mark.
    for (quint32 i = 0; i < 29998; ++i)
        numbers.append(i + (i / 997) * 20); // a 20 s gap after every 997 samples
    Dsp::ScalarSeries samples = samplesAt(numbers);
    for (int i = 0; i < samples.size(); ++i)
        samples.values[i] = std::round(std::sin(i * 0.01) * 4) / 2; // many equal values
    samples.values[12345] = 90.0;
    samples.values[23456] = -90.0;
    measurement()->setSamplingRate(1);
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, samples);
    LineSettings settings;
    settings.gapSecs = 5;
    // -3 lies below the wave, which stays between -2 and 2, so gap marks compete as the lowest
    // points of their columns.
    settings.gapValue = -3;
    settings.factor = factor;

    QChart wideChart;
    QLineSeries whole;
    wideChart.addSeries(&whole);
    // The x values run to 30597 and the chart is 40000 wide, so a column is narrower than one
    // sample and no two samples share one.
    wideChart.setPlotArea(QRectF(0, 0, 40000, 100));
    QLineSeries reduced; // no chart: the default width
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &whole, settings));
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &reduced, settings));
    QTRY_VERIFY_WITH_TIMEOUT(whole.count() > 0 && reduced.count() > 0, 30000);

    Points list = whole.pointsVector();
    QVERIFY2(list.size() > 4 * PlotterBackend::kDefaultColumns,
        qPrintable(QString::number(list.size())));
    // Two marks close the line, at one past the last sample and then at the last sample. The
    // second is taken off here and put back after the reference has reduced the rest.
    const QPointF endMark = list.takeLast();
    QCOMPARE(endMark, QPointF(numbers.constLast(), -3));
    Points expected = reducedList(list, PlotterBackend::kDefaultColumns);
    expected.append(endMark);
    QCOMPARE(reduced.pointsVector(), expected);
    QCOMPARE(PlotterBackend::reduceToColumns(list, PlotterBackend::kDefaultColumns),
        reducedList(list, PlotterBackend::kDefaultColumns));
}

void TestPlotterBackend::lineFromFilesIsLineFromMemory_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<bool>("wide"); // a chart wide enough for every point
    QTest::addColumn<bool>("borderMarks"); // the points include the gap at the chunk border

    LineSettings marked;
    marked.gapSecs = 5;
    marked.gapValue = -7;
    LineSettings everyThird = marked;
    everyThird.factor = 3;
    // The first chunk ends at sample number 100003 and the second begins at 100054, so this range
    // takes in both sides of the border.
    LineSettings overBorder = marked;
    overBorder.left = 99990;
    overBorder.right = 100070;
    LineSettings inSecond = marked;
    inSecond.left = 100060;
    inSecond.right = 100100;
    LineSettings time = marked;
    time.timeFormat = true;
    time.relative = true;
    QTest::newRow("whole track, reduced") << LineSettings {} << false << false;
    QTest::newRow("gaps marked, reduced") << marked << false << false;
    QTest::newRow("gaps marked, every point") << marked << true << true;
    QTest::newRow("every third, gaps marked, reduced") << everyThird << false << false;
    QTest::newRow("range over the chunk border") << overBorder << true << true;
    QTest::newRow("range inside the second chunk") << inSecond << true << false;
    QTest::newRow("relative time axis, reduced") << time << false << false;
}

// Chunks that are not in memory are read from their files without loading them, chunk by chunk
// through one reused buffer; the points must be those of the same chunks read in memory, at
// chunk borders and gaps too, and the files' chunks stay out of memory.
void TestPlotterBackend::lineFromFilesIsLineFromMemory()
{
    QFETCH(LineSettings, settings);
    QFETCH(bool, wide);
    QFETCH(bool, borderMarks);
    // Two chunks (99968 samples, then 132), a jump of 9 after every 20011 samples and one of 50
    // right at the chunk border.
    Dsp::ScalarSeries samples = wave(kTwoChunks, 0.7);
    // Index 99967 has passed four jumps of 9 and gets 99967 + 36 = 100003; index 99968 gets 50
    // more on top and becomes 100054.
    for (int i = 0; i < samples.size(); ++i)
        samples.numbers[i] = quint32(i + (i / 20011) * 9 + (i >= 99968 ? 50 : 0));
    samples.values[4321] = 77.0;
    samples.values[99967] = -66.0;
    measurement()->setSamplingRate(1);
    Track* track = addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, samples);
    QCOMPARE(track->getTrackChunks().size(), 2);

    QChart chart;
    if (wide)
        chart.setPlotArea(QRectF(0, 0, 40000, 100));
    QLineSeries asUploaded; // the full first chunk released, the last one still in memory
    QLineSeries fromFiles;
    QLineSeries fromMemory;
    for (QLineSeries* series : {&asUploaded, &fromFiles, &fromMemory})
        chart.addSeries(series);
    // Adding the track has already released the full first chunk, so the first request reads one
    // chunk from its file and the other from memory.
    QVERIFY(!track->getTrackChunks().constFirst()->hasSamplesInMemory());
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &asUploaded, settings));
    QTRY_VERIFY_WITH_TIMEOUT(asUploaded.count() > 0, 30000);

    // Now both chunks have to come from their files. The check after the request shows that
    // drawing did not load them as a side effect.
    track->unloadData();
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &fromFiles, settings));
    QTRY_VERIFY_WITH_TIMEOUT(fromFiles.count() > 0, 30000);
    for (TrackChunk* chunk : track->getTrackChunks())
        QVERIFY(!chunk->hasSamplesInMemory());

    // The request for the data stays open until the points have arrived, and releaseData() with
    // the same range closes it; the third line is thus read from memory alone.
    track->requestData(0, Track::kAllSamples);
    for (TrackChunk* chunk : track->getTrackChunks())
        QVERIFY(chunk->hasSamplesInMemory());
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &fromMemory, settings));
    QTRY_VERIFY_WITH_TIMEOUT(fromMemory.count() > 0, 30000);
    track->releaseData(0, Track::kAllSamples);

    QCOMPARE(asUploaded.pointsVector(), fromMemory.pointsVector());
    const Points points = fromFiles.pointsVector();
    QCOMPARE(points, fromMemory.pointsVector());
    // Counts the samples a wide chart has to show. Neighbours and gap marks come on top, so the
    // size is checked as a lower bound.
    int inRange = 0;
    for (quint32 number : qAsConst(samples.numbers)) {
        const bool whole = settings.left == 0 && settings.right == 0;
        inRange += whole || (qint64(number) >= settings.left && qint64(number) <= settings.right);
    }
    if (wide)
        QVERIFY2(points.size() >= inRange, qPrintable(QString::number(points.size())));
    else
        QVERIFY2(points.size() <= 4 * PlotterBackend::kDefaultColumns + 2 && points.size() > 1000,
            qPrintable(QString::number(points.size())));
    // The last sample of the first chunk ends its line, the first of the second starts one.
    const int end = points.indexOf(QPointF(samples.numbers.at(99967), -66.0));
    const int markAfter = points.indexOf(QPointF(samples.numbers.at(99967) + 1, -7));
    const int markBefore = points.indexOf(QPointF(samples.numbers.at(99968) - 1, -7));
    const int start = points.indexOf(QPointF(samples.numbers.at(99968), samples.values.at(99968)));
    // At the border the line must read 100003 with -66, 100004 with -7, 100053 with -7 and 100054
    // with its own value, with nothing in between.
    if (borderMarks) {
        QVERIFY(end >= 0);
        QCOMPARE(markAfter, end + 1);
        QCOMPARE(markBefore, end + 2);
        QCOMPARE(start, end + 3);
    }
}

void TestPlotterBackend::lineFailuresLeaveTheSeries()
{
    // The samples are 100 to 104. The range 10 to 20 further down holds none, and having 100 as a
    // right neighbour is not enough to draw a line.
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, run(100, 5));
    const Points before {{1, 1}, {2, 2}};
    QLineSeries line;
    line.replace(before);

    PlotterBackendParameters* otherMeasurement = lineRequest(Track::MPU9250_ACC_X_RAW, &line);
    otherMeasurement->setMeasurementIdStr(QStringLiteral("77"));
    backend->updateXY(otherMeasurement);
    PlotterBackendParameters* otherDevice = lineRequest(Track::MPU9250_ACC_X_RAW, &line);
    otherDevice->setDeviceIdStr(hex(kOtherSerial));
    backend->updateXY(otherDevice);
    backend->updateXY(lineRequest(Track::MPU9250_ACC_Y_RAW, &line)); // no such track
    LineSettings empty;
    empty.left = 10;
    empty.right = 20;
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &line, empty)); // no sample in range
    PlotterBackendParameters* noDevice = lineRequest(Track::MPU9250_ACC_X_RAW, &line);
    noDevice->setDeviceIdStr(QString());
    backend->updateXY(noDevice);
    // Track id 0, an empty series list and a null request must be turned away without a crash.
    backend->updateXY(lineRequest(0, &line));
    PlotterBackendParameters* noSeries = lineRequest(Track::MPU9250_ACC_X_RAW, &line);
    noSeries->setSeries2D({});
    backend->updateXY(noSeries);
    backend->updateXY(nullptr);
    // A refused request sends no signal; once the flush has been served, the ones sent before it
    // are done as well.
    flush();
    QCOMPARE(line.pointsVector(), before);
}

void TestPlotterBackend::guiThreadNeverWaitsForTheTrackList()
{
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, run(0, 5));
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_Y_RAW, run(0, 5));
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_Z_RAW, run(0, 5));
    addScalarTrack(*measurement(), kSerial, Track::DSP_MEREL_HR_HISTOGRAMM, run(0, 5));
    TrackList* list = measurement()->getTrackListConst(kSerial);

    // A processing step holds the device's track list; it lets go when told, or after a long
    // bound so that a blocked GUI thread shows as a failure instead of a hang.
    QSemaphore held;
    QSemaphore release;
    std::atomic<bool> released {false};
    // released is set while the lock is still held, so an update that had to wait for the lock
    // would return with the flag already true.
    std::unique_ptr<QThread> step(QThread::create([&] {
        list->lock();
        held.release();
        release.tryAcquire(1, 30000);
        released = true;
        list->unlock();
    }));
    step->start();
    // Without this wait the updates could run before the lock is taken, and the test would pass
    // without testing anything.
    QVERIFY(held.tryAcquire(1, 20000));

    QLineSeries line;
    QPieSeries pie;
    QScatter3DSeries scatter;
    QBarSet bars(QStringLiteral("bars"));
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &line));
    PlotterBackendParameters* xyz = backend->getParams();
    xyz->setMeasurementIdStr(hex(kPlotMeasurement));
    xyz->setDeviceIdStr(hex(kSerial));
    xyz->setXTrackId(Track::MPU9250_ACC_X_RAW);
    xyz->setYTrackId(Track::MPU9250_ACC_Y_RAW);
    xyz->setZTrackId(Track::MPU9250_ACC_Z_RAW);
    xyz->setSeries3D(&scatter);
    backend->updateXYZ(xyz);
    backend->updateBarSet(&bars, hex(kPlotMeasurement), hex(kSerial), Track::DSP_MEREL_HR_HISTOGRAMM);
    backend->updateBarSetParallel(&bars, hex(kPlotMeasurement), hex(kSerial), Track::DSP_MEREL_HR_HISTOGRAMM);
    backend->updateExternalPlottersQml(hex(kPlotMeasurement), 0);
    QSignalSpy categoriesReady(backend, &PlotterBackend::barSeriesXAxisChanged);
    // The categories cannot have been read yet, so an empty list is the answer; the signal
    // announces them later.
    QVERIFY(
        backend
            ->getBarSeriesXAxis(hex(kPlotMeasurement), hex(kSerial), Track::DSP_MEREL_HR_HISTOGRAMM)
            .isEmpty());
    QVERIFY2(!released, "an update waited in the GUI thread for the held track list");
    QCoreApplication::processEvents();
    QCOMPARE(line.count(), 0);

    release.release();
    QVERIFY(step->wait(30000));
    // Once the lock is gone, the delayed updates must still arrive in full, five entries each;
    // none may have been dropped because the list was busy.
    QTRY_COMPARE_WITH_TIMEOUT(line.count(), 5, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(scatter.dataProxy()->itemCount(), 5, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(bars.count(), 5, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!categoriesReady.isEmpty(), 20000);
    QCOMPARE(
        backend
            ->getBarSeriesXAxis(hex(kPlotMeasurement), hex(kSerial), Track::DSP_MEREL_HR_HISTOGRAMM)
            .size(),
        5);
}

void TestPlotterBackend::requestObjectsAreDeleted()
{
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, run(0, 5));
    const int before = PlotterBackendParameters::liveCount();
    QLineSeries line;
    QPieSeries pie;
    QScatter3DSeries scatter;
    backend->updateXY(lineRequest(Track::MPU9250_ACC_X_RAW, &line)); // filled
    backend->updateXY(lineRequest(Track::MPU9250_ACC_Y_RAW, &line)); // no such track
    backend->updateXY(lineRequest(0, &line)); // refused at once
    PlotterBackendParameters* pieRequest = lineRequest(Track::USER_TAG_ONE_STAT, nullptr);
    pieRequest->setSeries2D({});
    pieRequest->setSeriesPie(&pie);
    backend->updatePieSeries(pieRequest); // no such track
    PlotterBackendParameters* xyz = lineRequest(0, nullptr);
    xyz->setSeries2D({});
    xyz->setXTrackId(Track::MPU9250_ACC_X_RAW);
    xyz->setYTrackId(Track::MPU9250_ACC_X_RAW);
    xyz->setZTrackId(Track::MPU9250_ACC_X_RAW);
    xyz->setSeries3D(&scatter);
    backend->updateXYZ(xyz); // filled
    // No events are processed between the calls, so the five requests, even the one refused at
    // once, are all still there. Deletion waits for the event loop.
    QCOMPARE(PlotterBackendParameters::liveCount(), before + 5);
    flush();
    QTRY_COMPARE_WITH_TIMEOUT(PlotterBackendParameters::liveCount(), before, 20000);
    QCOMPARE(line.count(), 5);
    QTRY_COMPARE_WITH_TIMEOUT(scatter.dataProxy()->itemCount(), 5, 20000);
}

void TestPlotterBackend::pieSlicesFromVariantMaps()
{
    // Two samples: number 3 holds a and b, number 9 holds c as text, which must be read as 4.5.
    Track* track = measurement()->AddTrackFromID(kSerial, Track::USER_TAG_ONE_STAT, 0);
    track->AddVariantMapSample(3, {{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}});
    track->AddVariantMapSample(9, {{QStringLiteral("c"), QStringLiteral("4.5")}});
    track->saveAndReleaseData();

    // Reuses the line request for its ids and then swaps the series list for the pie. A range of 0
    // to 5 takes in sample 3 alone.
    auto pieRequest = [&](QPieSeries* series, quint32 trackId, qint32 left, qint32 right) {
        PlotterBackendParameters* params = lineRequest(trackId, nullptr);
        params->setSeries2D({});
        params->setSeriesPie(series);
        params->setRangeLeft(left);
        params->setRangeRight(right);
        return params;
    };
    auto slices = [](QPieSeries& series) {
        QList<QPair<QString, double>> out;
        for (QPieSlice* slice : series.slices())
            out.append({slice->label(), slice->value()});
        return out;
    };
    QSignalSpy done(backend, &PlotterBackend::pieSeriesUpdateComplete);

    QPieSeries first;
    backend->updatePieSeries(pieRequest(&first, Track::USER_TAG_ONE_STAT, 0, 5));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QCOMPARE(slices(first), (QList<QPair<QString, double>> {{"b", 2.0}, {"a", 1.0}}));

    QPieSeries whole;
    whole.append(QStringLiteral("old"), 9);
    backend->updatePieSeries(pieRequest(&whole, Track::USER_TAG_ONE_STAT, 0, 0));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 20000);
    QCOMPARE(slices(whole), (QList<QPair<QString, double>> {{"c", 4.5}, {"b", 2.0}, {"a", 1.0}}));

    // A range without samples empties the pie; a refused request leaves it.
    backend->updatePieSeries(pieRequest(&whole, Track::USER_TAG_ONE_STAT, 20, 30));
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 3, 20000);
    QCOMPARE(whole.count(), 0);
    // The track does not exist, so the request is refused: the first pie keeps its two slices and
    // the signal count stays at 3.
    backend->updatePieSeries(pieRequest(&first, Track::MPU9250_ACC_X_RAW, 0, 0));
    flush();
    QCOMPARE(first.count(), 2);
    QCOMPARE(done.count(), 3);
}

void TestPlotterBackend::scatterPairsTracksByPosition()
{
    // The shortest track has 80 samples, so 80 points come out. Point j takes the j-th sample of
    // each track although their numbers are j, 30 + j and 5 + j; the bases 1000, 2000 and 3000
    // show the origin of each coordinate.
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_X_RAW, run(0, 100, 1000.0));
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_Y_RAW, run(30, 80, 2000.0));
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_ACC_Z_RAW, run(5, 90, 3000.0));
    auto request = [&](QScatter3DSeries* series, quint32 z) {
        PlotterBackendParameters* params = backend->getParams();
        params->setMeasurementIdStr(hex(kPlotMeasurement));
        params->setDeviceIdStr(hex(kSerial));
        params->setXTrackId(Track::MPU9250_ACC_X_RAW);
        params->setYTrackId(Track::MPU9250_ACC_Y_RAW);
        params->setZTrackId(z);
        params->setSeries3D(series);
        return params;
    };
    QScatter3DSeries series;
    backend->updateXYZ(request(&series, Track::MPU9250_ACC_Z_RAW));
    QTRY_COMPARE_WITH_TIMEOUT(series.dataProxy()->itemCount(), 80, 20000);
    for (int j : {0, 42, 79}) {
        const QVector3D p = series.dataProxy()->itemAt(j)->position();
        QCOMPARE(p, QVector3D(float(1000 + j), float(2000 + j), float(3000 + j)));
    }
    // Missing tracks: the series is left empty.
    backend->updateXYZ(request(&series, Track::MPU9250_MAG_X_RAW));
    flush();
    QCOMPARE(series.dataProxy()->itemCount(), 0);
}

// A long recording reaches the 3-D scatter as at most the bound's points, spread over the whole
// recording (its first and last sample included), still paired by position.
void TestPlotterBackend::longScatterIsSpreadWithinTheBound()
{
    const int count = 3 * PlotterBackend::kMaxScatterPoints + 17;
    // Offsets of 100000 and 200000 let each point prove its pairing: y - x and z - x must be the
    // same at all of them.
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_MAG_X_RAW, run(0, count, 0.0));
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_MAG_Y_RAW, run(0, count, 100000.0));
    addScalarTrack(*measurement(), kSerial, Track::MPU9250_MAG_Z_RAW, run(0, count, 200000.0));
    PlotterBackendParameters* params = backend->getParams();
    params->setMeasurementIdStr(hex(kPlotMeasurement));
    params->setDeviceIdStr(hex(kSerial));
    params->setXTrackId(Track::MPU9250_MAG_X_RAW);
    params->setYTrackId(Track::MPU9250_MAG_Y_RAW);
    params->setZTrackId(Track::MPU9250_MAG_Z_RAW);
    QScatter3DSeries series;
    params->setSeries3D(&series);
    backend->updateXYZ(params);
    QTRY_VERIFY_WITH_TIMEOUT(series.dataProxy()->itemCount() > 0, 20000);
    const int shown = series.dataProxy()->itemCount();
    QCOMPARE(shown, PlotterBackend::kMaxScatterPoints);
    // -1 lets sample 0 pass the test for ascending order.
    float previous = -1;
    for (int i = 0; i < shown; ++i) {
        const QVector3D p = series.dataProxy()->itemAt(i)->position();
        QCOMPARE(p.y(), p.x() + 100000.0f);
        QCOMPARE(p.z(), p.x() + 200000.0f);
        QVERIFY2(p.x() > previous, "points out of order or repeated");
        // No gap wider than an even spread leaves.
        QVERIFY(p.x() - previous <= float(count) / float(shown - 1) + 1);
        previous = p.x();
    }
    QCOMPARE(series.dataProxy()->itemAt(0)->position().x(), 0.0f);
    QCOMPARE(series.dataProxy()->itemAt(shown - 1)->position().x(), float(count - 1));
}

void TestPlotterBackend::barSetAndCategories()
{
    // The sample numbers 40, 45 and 50 are the categories and the values 7, 8 and 9 the bars.
    addScalarTrack(*measurement(), kSerial, Track::DSP_MEREL_HR_HISTOGRAMM, samplesAt({40, 45, 50}, 7.0));
    const QString id = hex(kPlotMeasurement);
    const QString serial = hex(kSerial);
    // On the GUI thread the categories come from the backend's thread: the first call has
    // none yet (unless the backend was quicker than the call's return), the signal tells when
    // they are there.
    QSignalSpy categoriesReady(backend, &PlotterBackend::barSeriesXAxisChanged);
    const QVariantList first = backend->getBarSeriesXAxis(id, serial, Track::DSP_MEREL_HR_HISTOGRAMM);
    QVERIFY(first.isEmpty() || first == (QVariantList {40u, 45u, 50u}));
    QTRY_COMPARE_WITH_TIMEOUT(categoriesReady.size(), 1, 20000);
    QCOMPARE(categoriesReady.first(),
        (QVariantList {id, serial, quint32(Track::DSP_MEREL_HR_HISTOGRAMM)}));
    QCOMPARE(backend->getBarSeriesXAxis(id, serial, Track::DSP_MEREL_HR_HISTOGRAMM),
        (QVariantList {40u, 45u, 50u}));
    QVERIFY(backend->getBarSeriesXAxis(id, serial, Track::MPU9250_ACC_X_RAW).isEmpty());
    QVERIFY(backend->getBarSeriesXAxis(QStringLiteral("77"), serial, Track::DSP_MEREL_HR_HISTOGRAMM).isEmpty());
    flush();
    QCOMPARE(categoriesReady.size(), 1); // nothing new for the missing track and measurement
    // Off the GUI thread they are read at once.
    QVariantList read;
    std::unique_ptr<QThread> reader(QThread::create(
        [&] { read = backend->getBarSeriesXAxis(id, serial, Track::DSP_MEREL_HR_HISTOGRAMM); }));
    reader->start();
    QVERIFY(reader->wait(20000));
    QCOMPARE(read, (QVariantList {40u, 45u, 50u}));

    QBarSet bars(QStringLiteral("bars"));
    bars.append(99);
    backend->updateBarSet(&bars, id, serial, Track::DSP_MEREL_HR_HISTOGRAMM);
    QTRY_COMPARE_WITH_TIMEOUT(bars.count(), 3, 20000);
    QCOMPARE((QList<qreal> {bars.at(0), bars.at(1), bars.at(2)}), (QList<qreal> {7, 8, 9}));

    QBarSet pooled(QStringLiteral("pooled"));
    backend->updateBarSetParallel(&pooled, id, serial, Track::DSP_MEREL_HR_HISTOGRAMM);
    QTRY_COMPARE_WITH_TIMEOUT(pooled.count(), 3, 20000);

    // Track not in the list: emptied; unknown measurement: left as it is.
    backend->updateBarSet(&pooled, id, serial, Track::MPU9250_ACC_X_RAW);
    QTRY_COMPARE_WITH_TIMEOUT(pooled.count(), 0, 20000);
    backend->updateBarSet(&bars, QStringLiteral("77"), serial, Track::DSP_MEREL_HR_HISTOGRAMM);
    flush();
    QCOMPARE(bars.count(), 3);

    // A bar set update reads the categories with its bars, so both follow a changed track.
    Track* histogram = trackOf(*measurement(), kSerial, Track::DSP_MEREL_HR_HISTOGRAMM);
    histogram->addScalarSample(55, 10.0);
    // Emptied first, so that the one signal counted below belongs to this update.
    categoriesReady.clear();
    backend->updateBarSet(&bars, id, serial, Track::DSP_MEREL_HR_HISTOGRAMM);
    QTRY_COMPARE_WITH_TIMEOUT(bars.count(), 4, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(categoriesReady.size(), 1, 20000);
    QCOMPARE(backend->getBarSeriesXAxis(id, serial, Track::DSP_MEREL_HR_HISTOGRAMM),
        (QVariantList {40u, 45u, 50u, 55u}));
}

void TestPlotterBackend::externalPlottersReadTheNewestVectorSample()
{
    measurement()->addDeviceToMeasurement(kOtherSerial);
    Dsp::VectorSeries first, second;
    // Numbers go up in tens, to 500 for the first device and to 520 for the second. Each vector
    // begins with its own sample number, which shows where it was read.
    for (quint32 n = 0; n <= 520; n += 10) {
        if (n <= 500)
            first.numbers.append(n), first.rows.append({double(n), 1.0, 2.0});
        second.numbers.append(n), second.rows.append({double(n), -1.0, -2.0});
    }
    addVectorTrack(*measurement(), kSerial, Track::MPU9250_ACC_XYZ_RAW, first);
    addVectorTrack(*measurement(), kOtherSerial, Track::MPU9250_ACC_XYZ_RAW, second);
    // The order of the devices is asked for and not assumed, because the device met first decides
    // the number at which both are read.
    const QList<quint64> order = measurement()->getDeviceSerialsInMeasurement();
    QCOMPARE(order.size(), 2);

    QSignalSpy samples(backend, &PlotterBackend::vectorSample);
    backend->updateExternalPlottersQml(hex(kPlotMeasurement), 0);
    QTRY_COMPARE_WITH_TIMEOUT(samples.count(), 2, 20000);
    // Both devices are read at the newest sample number of the first vector track met.
    const quint32 newest = order.first() == kSerial ? 500 : 520;
    // If the first device leads, both are read at 500 and give a vector. If the other leads, both
    // are read at 520, where the first device has no sample.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(samples.at(i).at(0).toULongLong(), order.at(i));
        QCOMPARE(samples.at(i).at(1).toUInt(), quint32(Track::MPU9250_ACC_XYZ_RAW));
        QCOMPARE(samples.at(i).at(2).toUInt(), newest);
        // A track that ends before that number has no sample there: an empty vector.
        const QList<double> vector = samples.at(i).at(3).value<QList<double>>();
        if (order.at(i) == kSerial && newest > 500)
            QVERIFY(vector.isEmpty());
        else
            QCOMPARE(vector.value(0), double(newest));
    }
    samples.clear();
    backend->updateExternalPlottersQml(QStringLiteral("77"), 0);

    // The timer repeats the update until stopped.
    backend->startUpdateExternalPlottersQml(hex(kPlotMeasurement), 20);
    // Four signals are two rounds of two devices, so at least one repeat has taken place.
    QTRY_VERIFY_WITH_TIMEOUT(samples.count() >= 4, 20000);
    backend->stopUpdateExternalPlotters();
    flush();
    // Taken after the flush, so that an update already under way is counted. The 200 ms that
    // follow are ten periods of the 20 ms timer.
    const int stopped = samples.count();
    QTest::qWait(200);
    QCOMPARE(samples.count(), stopped);
}

ORVANI_WIDGETS_TEST_MAIN(TestPlotterBackend)
#include "tst_plotterbackend.moc"
