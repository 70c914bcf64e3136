// The general processor over real tracks of measurements in the test's session folder: radio
// speed and sprints of tags moving at known speeds, the sprint table as stored, the user-tag
// counts, the ideal magnetometer sphere, the segment angles, goniometry and Euler angles, the
// dispatch by "ProcessorId" and the missing inputs; outputs are read back from disk.
#include "DSP/CommonProcessor.h"
#include "DSP/Kernels/RadioSpeed/RadioSpeed.h"
#include "DSP/TrackRangeReader.h"
#include "Controller/ProcessorController.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/OrvaniteDevice.h"
#include "DspTestSupport.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QScopeGuard>

#include <cmath>
#include <memory>

using namespace DspTest;

namespace {

constexpr double kPi = 3.141592653589793;

// Incremented before it is returned, so the ids start at 0x2601 and no two measurements made in
// this run share one.
quint64 nextMeasurementId()
{
    static quint64 id = 0x2600;
    return ++id;
}

// A measurement of its own for each case, its devices listed.
std::unique_ptr<Measurement> newMeasurement(const QList<quint64>& devices = {kSerial})
{
    auto m = std::make_unique<Measurement>(nullptr, nextMeasurementId());
    m->setSamplingRate(100);
    for (quint64 d : devices)
        m->addDeviceToMeasurement(d);
    return m;
}

// The measurement read again from its files.
std::unique_ptr<Measurement> reloaded(Measurement& m)
{
    // A new object with the same id knows nothing of what m holds in memory, so a result found in
    // it must have been saved by the processor.
    auto copy = std::make_unique<Measurement>(nullptr, m.getMeasurementID());
    copy->loadSelfFromDisk();
    copy->loadMeasurementDataFromDisk();
    return copy;
}

// Joins the rows of a vector track chunk by chunk, in the order in which the ranges are listed,
// with the sample numbers kept next to their rows.
Dsp::VectorSeries vectorSamplesOf(Measurement& m, quint64 serial, Track::TrackIDs id)
{
    Dsp::VectorSeries out;
    Track* track = trackOf(m, serial, id);
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
        const Dsp::VectorSeries part = TrackRangeReader::readVector(track, range.first, range.second);
        out.numbers += part.numbers;
        out.rows += part.rows;
    }
    return out;
}

// Runs the processor for the id over the measurement; answers how often it announced its end.
int run(Measurement& m, int processorId, CommonProcessor* processor = nullptr)
{
    CommonProcessor own;
    CommonProcessor* p = processor ? processor : &own;
    p->setInputMeasurement(&m);
    // The id selects the step to run and must be set before startProcessing().
    p->setAttribute(QStringLiteral("ProcessorId"), processorId);
    // Created before the start so that it catches the signal. The count is taken right after the
    // call returns, so the tests also rely on the work being finished by then.
    QSignalSpy done(p, &Processor::AllProcessingsDone);
    p->startProcessing();
    return done.count();
}

// Positions of a tag at 20 per second whose speed (m/s) follows speedAt(second), heading along
// the direction (dx, dy); z jumps about and must not matter.
Dsp::VectorSeries tagPositions(int count, quint32 firstNumber, double dx, double dy,
    const std::function<double(double)>& speedAt)
{
    Dsp::VectorSeries out;
    // Dividing by the length makes the speed independent of how the direction is given: (-1, 1)
    // and (2, 1) are both brought to length 1. A direction of (0, 0) would divide by 0.
    const double norm = std::hypot(dx, dy);
    double x = 3.0, y = -2.0;
    for (int i = 0; i < count; ++i) {
        out.numbers.append(firstNumber + quint32(i));
        // Appended before the step is taken, so row i is the place at i / 20 seconds and the first
        // row is the start (3, -2). The z value jumps between -5 and 5 without a pattern of
        // motion.
        out.rows.append({x, y, double((i * 37) % 11) - 5.0});
        // Metres covered in one twentieth of a second: 5 m/s gives steps of 0.25 m.
        const double step = speedAt(i / 20.0) / 20.0;
        x += step * dx / norm;
        y += step * dy / norm;
    }
    return out;
}

QQuaternion aboutAxis(float x, float y, float z, float degrees)
{
    return QQuaternion::fromAxisAndAngle(QVector3D(x, y, z), degrees);
}

// One row per quaternion in the order scalar, x, y, z, at consecutive sample numbers from first
// on.
Dsp::VectorSeries quaternionTrack(const QList<QQuaternion>& qs, quint32 first = 0)
{
    Dsp::VectorSeries out;
    for (int i = 0; i < qs.size(); ++i) {
        out.numbers.append(first + quint32(i));
        const QQuaternion& q = qs.at(i);
        out.rows.append({q.scalar(), q.x(), q.y(), q.z()});
    }
    return out;
}

// Device records with labels, listed where the processor looks labels up.
struct LabelledDevices
{
    explicit LabelledDevices(const QList<QPair<quint64, QString>>& labels)
    {
        // The records own the devices and the model gets plain pointers to them, so the records
        // have to outlive the model's use of them.
        for (const auto& l : labels) {
            records.emplace_back(new OrvaniteDevice(l.first, QStringLiteral("-")));
            records.back()->setDeviceLabel(l.second);
            model.prependItem(records.back().get());
        }
        // The model is registered globally, so this object must stay alive for as long as a
        // processor may look labels up.
        OrvaniHelper::getInstance()->setDevicesModel(&model);
    }
    // Takes the model out of the global helper before the members are destroyed; otherwise the
    // helper would keep a pointer to a model that no longer exists.
    ~LabelledDevices() { OrvaniHelper::getInstance()->setDevicesModel(nullptr); }
    // Declared before the model and therefore destroyed after it, so the model does not hold
    // pointers to deleted devices.
    std::vector<std::unique_ptr<OrvaniteDevice>> records;
    DevicesModel model;
};

} // namespace

// Most slots follow one path: build tracks with known content, run one step by its id or directly,
// and compare the output tracks with values worked out independently or by the kernel itself.
class TestCommonProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void radioSpeedOfATagAtKnownSpeeds();
    void radioSpeedFiltersEachChunkOnItsOwn();
    void sprintsOfAKnownRun();
    void sprintTableAsStored_data();
    void sprintTableAsStored();
    void tagCounts();
    void stepsWithoutInputWriteNothing();
    void idealMagnetometerSphere_data();
    void idealMagnetometerSphere();
    void segmentAngles_data();
    void segmentAngles();
    void goniometryOfALeg();
    void goniometryNeedsShinAndFoot_data();
    void goniometryNeedsShinAndFoot();
    void otherIdsRunNothing();

private:
    std::unique_ptr<Session> session;
};

void TestCommonProcessor::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestCommonProcessor::init()
{
    session->clear();
}

void TestCommonProcessor::radioSpeedOfATagAtKnownSpeeds()
{
    // 5 m/s towards -x and +y for 100 s: 18 km/h once the filters have settled.
    auto m = newMeasurement();
    // The numbers start at 40 and not at 0, so the check of the output's numbers also shows that
    // they are taken from the input and not counted anew.
    const Dsp::VectorSeries positions = tagPositions(2000, 40, -1.0, 1.0, [](double) { return 5.0; });
    addVectorTrack(*m, kSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2, positions);
    QCOMPARE(run(*m, ProcessorController::KDecaSpeed), 1);

    const std::unique_ptr<Measurement> back = reloaded(*m);
    const Dsp::ScalarSeries speed = samplesOf(*back, kSerial, Track::DW1000_SPEED);
    // Every sample number but the chunk's last.
    QCOMPARE(speed.numbers, positions.numbers.mid(0, 1999));
    // About 20 s at each end are left out, where the filters have not settled. In between, 5 m/s *
    // 3.6 must give 18 km/h.
    for (int i = 400; i < 1600; ++i)
        QVERIFY2(std::abs(speed.values.at(i) - 18.0) < 1e-3, qPrintable(QString::number(speed.values.at(i))));
    // The z coordinate plays no part.
    QVector<double> x, y;
    for (const QList<double>& row : positions.rows) {
        x.append(row.at(0));
        y.append(row.at(1));
    }
    // The kernel gets x and y only, at 20 samples per second. Equal results for all samples, the
    // unsettled ends included, show that z was not used.
    QCOMPARE(speed.values, Dsp::calculateSpeed(x, y, 20.0).speed);
}

// Filtering the whole track in one go would give other values around the border between the
// chunks. The expected series is therefore built per chunk, with the kernel started afresh each
// time.
void TestCommonProcessor::radioSpeedFiltersEachChunkOnItsOwn()
{
    auto m = newMeasurement();
    // The speed swings between 2 and 4 m/s, so the values near the border are not simply those of
    // a steady run.
    const Dsp::VectorSeries positions
        = tagPositions(kTwoChunks, 0, 2.0, 1.0, [](double t) { return 3.0 + std::sin(t / 10.0); });
    addVectorTrack(*m, kSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2, positions);
    QCOMPARE(run(*m, ProcessorController::KDecaSpeed), 1);

    Track* input = trackOf(*m, kSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2);
    const QVector<TrackRangeReader::Range> chunks = TrackRangeReader::chunkRanges(input);
    // With a single chunk the test would pass without showing anything about the border.
    QCOMPARE(chunks.size(), 2);
    Dsp::ScalarSeries expected;
    for (const TrackRangeReader::Range& chunk : chunks) {
        QVector<double> x, y;
        // The last number of a chunk is part of it. The track's numbers start at 0, so a number is
        // also the index of its row.
        for (quint32 n = chunk.first; n <= chunk.second; ++n) {
            x.append(positions.rows.at(int(n)).at(0));
            y.append(positions.rows.at(int(n)).at(1));
        }
        const QVector<double> v = Dsp::calculateSpeed(x, y, 20.0).speed;
        // The kernel returns fewer speeds than positions, so the loop follows its result; numbers
        // at the end of a chunk that have no speed are left out of the expected series.
        for (int i = 0; i < v.size(); ++i)
            expected.append(chunk.first + quint32(i), v.at(i));
    }
    const Dsp::ScalarSeries speed = samplesOf(*reloaded(*m), kSerial, Track::DW1000_SPEED);
    QVERIFY2(sameSamples(speed, expected), qPrintable(describe(speed, expected)));
}

void TestCommonProcessor::sprintsOfAKnownRun()
{
    // Jogging at 2 m/s, a sprint at 7 m/s (25.2 km/h) from second 40 to 48, a second one from
    // second 70 to 73, and a burst of 0.5 s at second 90 that is too short after smoothing.
    auto m = newMeasurement();
    // Metres per second. The start of each range is included and its end is not: at 20 samples per
    // second the first sprint covers 160 samples, from second 40 up to just before 48.
    const auto speedAt = [](double t) {
        if ((t >= 40 && t < 48) || (t >= 70 && t < 73))
            return 7.0;
        if (t >= 90 && t < 90.5)
            return 7.0;
        return 2.0;
    };
    addVectorTrack(*m, kSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2, tagPositions(2400, 0, 1.0, 0.2, speedAt));
    QCOMPARE(run(*m, ProcessorController::KDecaSpeed), 1);
    // Must follow the speed run: the detection works on the speed track that the first run has
    // written.
    QCOMPARE(run(*m, ProcessorController::KSprintsDetection), 1);

    const Dsp::ScalarSeries table = samplesOf(*reloaded(*m), kSerial, Track::DW1000_SPRINTS);
    QCOMPARE(table.size(), 10); // two sprints, five columns
    QCOMPARE(table.numbers.first(), 0u);
    QCOMPARE(table.numbers.last(), 9u);
    // The table is stored column by column with one entry per sprint: r is the start, 2 + r the
    // end, 4 + r the highest speed, 6 + r the mean and 8 + r the duration. With another number of
    // sprints these offsets would change.
    const double* rows = table.values.constData();
    const double starts[2] = {40.0, 70.0};
    const double lengths[2] = {8.0, 3.0};
    for (int r = 0; r < 2; ++r) {
        // Positions count from 1 and sample numbers from 0 here: position p is second (p - 1) / 20.
        const double from = (rows[r] - 1) / 20.0;
        const double to = (rows[2 + r] - 1) / 20.0;
        // Half a second of tolerance, since smoothing blurs the jump between 2 and 7 m/s and moves
        // the moment at which the speed crosses the limit.
        QVERIFY2(std::abs(from - starts[r]) < 0.5, qPrintable(QString::number(from)));
        QVERIFY2(std::abs(to - (starts[r] + lengths[r])) < 0.5, qPrintable(QString::number(to)));
        QVERIFY(rows[4 + r] > 15.0 && rows[4 + r] < 30.0); // highest (the low-pass overshoots)
        QVERIFY(rows[6 + r] > 15.0 && rows[6 + r] <= rows[4 + r]); // mean
        // The duration is the distance between the two positions, not the number of samples: a
        // sprint from position 2 to 22 lasts 20 / 20 = 1.0 s.
        QCOMPARE(rows[8 + r], (rows[2 + r] - rows[r]) / 20.0);
    }
}

void TestCommonProcessor::sprintTableAsStored_data()
{
    QTest::addColumn<QVector<double>>("speeds");
    QTest::addColumn<QVector<double>>("stored"); // at the speeds' first sample numbers
    // One slow value, 21 fast ones and a slow one: the fast values are at the positions 2 to 22
    // counted from 1, which gives start 2, end 22, highest and mean 16, and 1.0 s.
    QVector<double> oneSprint {10.0};
    oneSprint += QVector<double>(21, 16.0);
    oneSprint.append(10.0);
    QTest::newRow("one sprint") << oneSprint << QVector<double> {2, 22, 16, 16, 1.0};
    // A steady 12 km/h is no sprint, and the table is then empty rather than a row of zeros.
    QTest::newRow("no sprint") << QVector<double>(30, 12.0) << QVector<double> {};
    QTest::newRow("no speeds") << QVector<double> {} << QVector<double> {};
}

void TestCommonProcessor::sprintTableAsStored()
{
    QFETCH(QVector<double>, speeds);
    QFETCH(QVector<double>, stored);
    auto m = newMeasurement();
    Dsp::ScalarSeries input;
    // Numbers 500, 502, 504 and so on: neither starting at 0 nor consecutive, so they cannot be
    // confused with positions. The five values of one sprint go to 500, 502, 504, 506 and 508.
    for (int i = 0; i < speeds.size(); ++i)
        input.append(500 + quint32(i) * 2, speeds.at(i));
    addScalarTrack(*m, kSerial, Track::DW1000_SPEED, input);
    CommonProcessor p;
    p.setInputMeasurement(m.get());
    // True also for the rows without a sprint and without speeds: finding nothing in a track that
    // exists is a result.
    QVERIFY(p.detectSprints(kSerial));
    const Dsp::ScalarSeries out = samplesOf(*reloaded(*m), kSerial, Track::DW1000_SPRINTS);
    QCOMPARE(out.values, stored);
    // The table has no times of its own and borrows the first sample numbers of the speeds, as
    // many as it has values.
    QCOMPARE(out.numbers, input.numbers.mid(0, stored.size()));
}

void TestCommonProcessor::tagCounts()
{
    auto m = newMeasurement();
    Track* tags = m->AddTrackFromID(kSerial, Track::USER_TAG_ONE, 0);
    // A QVariantMap sorts by key, so the order of insertion is lost: this map and inOrder have the
    // same content and must be counted as one kind of tag.
    QVariantMap reversed;
    reversed.insert(QStringLiteral("b"), QStringLiteral("x"));
    reversed.insert(QStringLiteral("a"), QStringLiteral("y"));
    QVariantMap inOrder;
    inOrder.insert(QStringLiteral("a"), QStringLiteral("y"));
    inOrder.insert(QStringLiteral("b"), QStringLiteral("x"));
    // Six samples of four kinds: Type 1 twice, Type 2 once, the pair a and b twice, and an empty
    // map once.
    const QList<QVariantMap> samples {{{QStringLiteral("Type"), 1}}, {{QStringLiteral("Type"), 1}},
        {{QStringLiteral("Type"), 2}}, reversed, inOrder, {}};
    for (int i = 0; i < samples.size(); ++i)
        tags->AddVariantMapSample(quint32(100 + 7 * i), samples.at(i));
    tags->saveAndReleaseData();
    QCOMPARE(run(*m, ProcessorController::KCountTags), 1);

    auto back = reloaded(*m);
    Track* stat = trackOf(*back, kSerial, Track::USER_TAG_ONE_STAT);
    QVERIFY(stat);
    stat->requestData(0, Track::kAllSamples);
    const VariantMapSamplePairs out = stat->getVariantMapSamplePairs();
    stat->releaseData(0, Track::kAllSamples);
    // The counts are a single map at sample number 0, although the tags themselves start at 100.
    QCOMPARE(out.first, QVector<quint32> {0});
    const QVariantMap counts = out.second.first();
    // A kind is named by its entries, each written as key, colon, value and a trailing space. The
    // empty map gives the empty name. Sorting puts that one first and capitals before small
    // letters.
    QCOMPARE(counts.keys(), QStringList({QString(), QStringLiteral("Type: 1 "), QStringLiteral("Type: 2 "),
                                QStringLiteral("a: y b: x ")}));
    QCOMPARE(counts.value(QStringLiteral("Type: 1 ")).toUInt(), 2u);
    QCOMPARE(counts.value(QStringLiteral("Type: 2 ")).toUInt(), 1u);
    QCOMPARE(counts.value(QStringLiteral("a: y b: x ")).toUInt(), 2u);
    QCOMPARE(counts.value(QString()).toUInt(), 1u);

    // A tag track without samples: an empty map at 0.
    auto empty = newMeasurement();
    empty->AddTrackFromID(kSerial, Track::USER_TAG_ONE, 0)->saveAndReleaseData();
    CommonProcessor p;
    p.setInputMeasurement(empty.get());
    // A track without tags still succeeds and writes its result, in contrast to a missing track,
    // for which the step answers false.
    QVERIFY(p.countTagTypes(kSerial));
    Track* none = trackOf(*empty, kSerial, Track::USER_TAG_ONE_STAT);
    none->requestData(0, Track::kAllSamples);
    const VariantMapSamplePairs nothing = none->getVariantMapSamplePairs();
    QCOMPARE(nothing.first, QVector<quint32> {0});
    QVERIFY(nothing.second.first().isEmpty());
}

// A missing input track makes a step answer false. Input that exists but is too short succeeds and
// leaves an empty result.
void TestCommonProcessor::stepsWithoutInputWriteNothing()
{
    auto m = newMeasurement();
    CommonProcessor p;
    p.setInputMeasurement(m.get());
    // Sprints first: the speed step leaves an empty speed track behind.
    QVERIFY(!p.detectSprints(kSerial));
    QVERIFY(!p.calculateSpeedDeca(kSerial));
    QVERIFY(!p.countTagTypes(kSerial));
    for (Track::TrackIDs id : {Track::DW1000_SPEED, Track::DW1000_SPRINTS, Track::USER_TAG_ONE_STAT}) {
        Track* track = trackOf(*m, kSerial, id);
        // Either is accepted: no output track at all, or one that was created and stayed empty.
        QVERIFY(!track || track->getNumberOfSamples() == 0);
    }
    // A chunk of 16 positions has no speed (it needs 17).
    auto shortRun = newMeasurement();
    addVectorTrack(*shortRun, kSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2,
        tagPositions(16, 0, 1.0, 0.0, [](double) { return 4.0; }));
    CommonProcessor q;
    q.setInputMeasurement(shortRun.get());
    // True although there is no speed to store: the positions were there, just too few for a
    // value.
    QVERIFY(q.calculateSpeedDeca(kSerial));
    QVERIFY(samplesOf(*shortRun, kSerial, Track::DW1000_SPEED).isEmpty());
}

// Three different ids have to produce the same sphere, so each of these branches must include that
// step.
void TestCommonProcessor::idealMagnetometerSphere_data()
{
    QTest::addColumn<int>("processorId");
    QTest::newRow("calibration") << int(ProcessorController::KMagnetoCalibrationProcessor);
    QTest::newRow("compensation") << int(ProcessorController::KMagnetoCompensationProcessor);
    QTest::newRow("earth referenced and compensated")
        << int(ProcessorController::KEarthReferencedAndCompensated);
}

// The devices have no sensor tracks, which shows that the sphere is generated and not derived from
// readings. Every device of the measurement gets one.
void TestCommonProcessor::idealMagnetometerSphere()
{
    QFETCH(int, processorId);
    auto m = newMeasurement({kSerial, kOtherSerial});
    QCOMPARE(run(*m, processorId), 1);
    auto back = reloaded(*m);
    for (quint64 serial : {kSerial, kOtherSerial}) {
        const Dsp::ScalarSeries x = samplesOf(*back, serial, Track::MAG_X_IDEAL);
        const Dsp::ScalarSeries y = samplesOf(*back, serial, Track::MAG_Y_IDEAL);
        const Dsp::ScalarSeries z = samplesOf(*back, serial, Track::MAG_Z_IDEAL);
        // 400 points, numbered 1 to 400 and not from 0. The three axes share their numbers, since
        // a point is put together from the samples with equal number.
        QCOMPARE(x.size(), 400);
        QCOMPARE(x.numbers.first(), 1u);
        QCOMPARE(x.numbers.last(), 400u);
        QCOMPARE(y.numbers, x.numbers);
        QCOMPARE(z.numbers, x.numbers);
        // The first point lies on the x axis at (20, 0, 0).
        QVERIFY(std::abs(x.values.first() - 20.0) < 1e-5);
        QVERIFY(std::abs(y.values.first()) < 1e-5 && std::abs(z.values.first()) < 1e-5);
        for (int i = 0; i < 400; ++i) {
            // Distance from the origin: every point must lie on the radius of 20, within the
            // precision in which the tracks keep it.
            const double r = std::sqrt(x.values.at(i) * x.values.at(i) + y.values.at(i) * y.values.at(i)
                + z.values.at(i) * z.values.at(i));
            QVERIFY2(std::abs(r - 20.0) < 1e-4, qPrintable(QString::number(i)));
        }
    }
}

// A level segment reads 180 on both angles, and tilts add to that or take from it. The y angle
// grows with a turn about y, while the x angle shrinks with a turn about x.
void TestCommonProcessor::segmentAngles_data()
{
    QTest::addColumn<QQuaternion>("q");
    QTest::addColumn<double>("yAngle"); // degrees
    QTest::addColumn<double>("xAngle");
    QTest::newRow("identity") << QQuaternion() << 180.0 << 180.0;
    // Turning about the vertical tilts neither the x nor the y axis, so the heading has no
    // influence.
    QTest::newRow("turned about z only") << aboutAxis(0, 0, 1, 75) << 180.0 << 180.0;
    // x tips down by 30 degrees: the y angle is 180 + 30.
    QTest::newRow("30 degrees about y") << aboutAxis(0, 1, 0, 30) << 210.0 << 180.0;
    // Mirrors the row before it: 180 - 30.
    QTest::newRow("-30 degrees about y") << aboutAxis(0, 1, 0, -30) << 150.0 << 180.0;
    // y tips up by 20 degrees: the x angle is 180 - 20.
    QTest::newRow("20 degrees about x") << aboutAxis(1, 0, 0, 20) << 180.0 << 160.0;
    // Beyond 45 degrees the x angle comes from the z axis.
    QTest::newRow("60 degrees about x") << aboutAxis(1, 0, 0, 60) << 180.0 << 120.0;
    // Upside down about x: z points down, so no turning by pi.
    QTest::newRow("150 degrees about x") << aboutAxis(1, 0, 0, 150) << 0.0 << 30.0;
}

void TestCommonProcessor::segmentAngles()
{
    QFETCH(QQuaternion, q);
    QFETCH(double, yAngle);
    QFETCH(double, xAngle);
    const double y = CommonProcessor::absoluteYAngleFromquat(q) * 180.0 / kPi;
    const double x = CommonProcessor::absoluteXAngleFromquat(q) * 180.0 / kPi;
    // A difference of a full turn counts as equal, since the same direction can be given as 0 or
    // as 360 degrees. The row with 150 degrees about x, with an expected y angle of 0, can need
    // this.
    QVERIFY2(std::abs(y - yAngle) < 1e-3 || std::abs(std::abs(y - yAngle) - 360.0) < 1e-3, qPrintable(QString::number(y)));
    QVERIFY2(std::abs(x - xAngle) < 1e-3 || std::abs(std::abs(x - xAngle) - 360.0) < 1e-3, qPrintable(QString::number(x)));

    // Through tracks: the same in degrees, at the quaternion's sample number; Euler angles too.
    auto m = newMeasurement({kSerial});
    // One quaternion at sample number 77, so that the results must carry over the number and not
    // start at 0.
    addVectorTrack(*m, kSerial, Track::DSP_QUAT_MADGWICK, quaternionTrack({q}, 77));
    CommonProcessor p;
    p.setInputMeasurement(m.get());
    QVERIFY(p.calcAbsoluteAngles({kSerial}));
    p.eulerAnglesFromQuat({kSerial});
    auto back = reloaded(*m);
    QCOMPARE(samplesOf(*back, kSerial, Track::DSP_GONIO_Y).numbers, QVector<quint32> {77});
    // Compared with the function's own result above, not with the table, which is why the
    // tolerance can be so much tighter here.
    QVERIFY(std::abs(samplesOf(*back, kSerial, Track::DSP_GONIO_Y).values.first() - y) < 1e-9);
    QVERIFY(std::abs(samplesOf(*back, kSerial, Track::DSP_GONIO_X).values.first() - x) < 1e-9);
    float pitch = 0, yaw = 0, roll = 0;
    // Qt gives the angles as floats. The expected values are those floats widened to double, so
    // the step must take them from the same function without working on them further.
    q.getEulerAngles(&pitch, &yaw, &roll);
    QCOMPARE(samplesOf(*back, kSerial, Track::DSP_GONIO_PITCH).values, QVector<double> {pitch});
    QCOMPARE(samplesOf(*back, kSerial, Track::DSP_GONIO_YAW).values, QVector<double> {yaw});
    QCOMPARE(samplesOf(*back, kSerial, Track::DSP_GONIO_ROLL).values, QVector<double> {roll});
}

void TestCommonProcessor::goniometryOfALeg()
{
    // Foot, shin and upper leg turned about y (the leg's swing) by their own angles; a device
    // labelled "shin" (lower case) is not the shin.
    const quint64 foot = 0xF00, shin = 0x5A1, upper = 0xA9, decoy = 0xDEC;
    LabelledDevices labels({{foot, QStringLiteral("Foot")}, {shin, QStringLiteral("Shin")},
        {upper, QStringLiteral("Upperleg")}, {decoy, QStringLiteral("shin")}});
    // The decoy comes first in the list: a search that ignored case would find it before the real
    // shin.
    auto m = newMeasurement({decoy, foot, shin, upper});
    QList<QQuaternion> footQ, shinQ, upperQ;
    // The foot turns about y from -80 to -31 degrees. Shin and upper leg turn about x, the shin
    // from 10 to 34.5 and the upper leg from 30 down to 10.4 degrees.
    for (int i = 0; i < 50; ++i) {
        footQ.append(aboutAxis(0, 1, 0, -80.0f + i));
        shinQ.append(aboutAxis(1, 0, 0, 10.0f + 0.5f * i));
        upperQ.append(aboutAxis(1, 0, 0, 30.0f - 0.4f * i));
    }
    addVectorTrack(*m, foot, Track::DSP_QUAT_MADGWICK, quaternionTrack(footQ, 1000));
    addVectorTrack(*m, shin, Track::DSP_QUAT_MADGWICK, quaternionTrack(shinQ, 1000));
    // The upper leg's recording ends early: the identity stands in for its later quaternions.
    addVectorTrack(*m, upper, Track::DSP_QUAT_MADGWICK, quaternionTrack(upperQ.mid(0, 40), 1000));
    QCOMPARE(run(*m, ProcessorController::KGonioMetry), 1);

    auto back = reloaded(*m);
    // All three results are stored with the shin's device, although they combine the tracks of
    // several devices.
    const Dsp::VectorSeries vec = vectorSamplesOf(*back, shin, Track::DSP_GONIO_VEC);
    const Dsp::ScalarSeries footAngle = samplesOf(*back, shin, Track::DSP_GONIO_FOOT);
    const Dsp::ScalarSeries knee = samplesOf(*back, shin, Track::DSP_GONIO_KNEE);
    // The length follows the foot and shin with 50 samples and is not cut to the 40 of the upper
    // leg.
    QCOMPARE(vec.size(), 50);
    QCOMPARE(footAngle.size(), 50);
    QCOMPARE(knee.size(), 50);
    QVERIFY(!trackOf(*back, decoy, Track::DSP_GONIO_VEC));
    const double toDeg = 180.0 / kPi;
    for (int i = 0; i < 50; ++i) {
        const QList<double>& row = vec.rows.at(i);
        QCOMPARE(row.size(), 17);
        QCOMPARE(vec.numbers.at(i), quint32(1000 + i));
        const double alphaFoot = CommonProcessor::absoluteYAngleFromquat(footQ.at(i)) * toDeg;
        const double alphaShin = CommonProcessor::absoluteXAngleFromquat(shinQ.at(i)) * toDeg;
        QVERIFY(std::abs(row.at(Track::AlphaFootCol) - alphaFoot) < 1e-9);
        QVERIFY(std::abs(row.at(Track::AlphaShinCol) - alphaShin) < 1e-9);
        // Both angles are taken relative to a reference of their own, 270 for the shin and 180 for
        // the foot. At i = 49 the shin is at 145.5 and the foot at 149, which gives -124.5 + 31 =
        // -93.5 degrees.
        const double expectedFoot = (alphaShin - 270.0) - (alphaFoot - 180.0);
        QVERIFY(std::abs(row.at(Track::AlphaDiffFootShinCol) - expectedFoot) < 1e-9);
        QVERIFY(std::abs(footAngle.values.at(i) - expectedFoot) < 1e-9);
        // The components of a QQuaternion are floats and the row holds doubles, so the value is
        // narrowed again before the comparison.
        QCOMPARE(float(row.at(Track::QuatFootWCol)), footQ.at(i).scalar());
        QCOMPARE(float(row.at(Track::QuatShinXCol)), shinQ.at(i).x());
        // The upper leg's angle at a sample number past its end is its last one (nearest).
        const double alphaUpper = CommonProcessor::absoluteXAngleFromquat(upperQ.at(qMin(i, 39))) * toDeg;
        QVERIFY(std::abs(row.at(Track::AlphaUpperLegCol) - alphaUpper) < 1e-9);
        // The knee is the upper leg's angle minus the shin's. At i = 0 these are 150 and 170, so
        // the knee is at -20 degrees.
        QVERIFY(std::abs(knee.values.at(i) - (alphaUpper - alphaShin)) < 1e-9);
        // Past the end of the upper leg's track the two kinds of column differ: the angle stays at
        // its last value, 165.6 degrees, while the quaternion columns change to the identity 1, 0,
        // 0, 0.
        if (i < 40) {
            QCOMPARE(float(row.at(Track::QuatUpperLegXCol)), upperQ.at(i).x());
        } else {
            QCOMPARE(row.at(Track::QuatUpperLegWCol), 1.0);
            QCOMPARE(row.at(Track::QuatUpperLegXCol), 0.0);
        }
    }
}

// Two checks with a message each: first the number of devices, then the labels. The rows with two
// devices pass the first and fail at the second.
void TestCommonProcessor::goniometryNeedsShinAndFoot_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("critical");
    QTest::newRow("one device") << QStringList {QStringLiteral("Shin")}
                                << QStringLiteral(" Need at least two devices to calculate gonimetry");
    QTest::newRow("no foot") << QStringList {QStringLiteral("Shin"), QStringLiteral("Upperleg")}
                             << QStringLiteral(" Need a sensor labeled Shin and one labeled Foot, aborting!");
    QTest::newRow("labels are case-sensitive")
        << QStringList {QStringLiteral("shin"), QStringLiteral("Foot")}
        << QStringLiteral(" Need a sensor labeled Shin and one labeled Foot, aborting!");
}

void TestCommonProcessor::goniometryNeedsShinAndFoot()
{
    QFETCH(QStringList, labels);
    QFETCH(QString, critical);
    QList<QPair<quint64, QString>> devices;
    QList<quint64> serials;
    for (int i = 0; i < labels.size(); ++i) {
        // The serial numbers follow the index of the labels, so record, measurement and track of a
        // device agree.
        devices.append({quint64(0x70 + i), labels.at(i)});
        serials.append(quint64(0x70 + i));
    }
    LabelledDevices records(devices);
    auto m = newMeasurement(serials);
    for (quint64 s : serials)
        addVectorTrack(*m, s, Track::DSP_QUAT_MADGWICK, quaternionTrack({QQuaternion()}));
    // Announced before the run that logs it. The text has to match in full, including the space at
    // its start.
    OrvaniTest::expectMessage(QtCriticalMsg, critical);
    // Giving up on the goniometry does not end the run without its signal: the end is still
    // announced once.
    QCOMPARE(run(*m, ProcessorController::KGonioMetry), 1);
    // The segment and Euler angles are computed all the same.
    for (quint64 s : serials) {
        QCOMPARE(samplesOf(*m, s, Track::DSP_GONIO_X).size(), 1);
        QCOMPARE(samplesOf(*m, s, Track::DSP_GONIO_PITCH).size(), 1);
        // The combined track must be missing altogether, not just empty.
        QVERIFY(!trackOf(*m, s, Track::DSP_GONIO_VEC));
    }
}

// The positions for a speed are there, so a step started by mistake would leave a track behind.
// These ids still announce their end once, but produce neither speed nor sphere.
void TestCommonProcessor::otherIdsRunNothing()
{
    auto m = newMeasurement();
    addVectorTrack(*m, kSerial, Track::DW1000_3DPOSITION_MEDIAN_REF2,
        tagPositions(100, 0, 1.0, 0.0, [](double) { return 4.0; }));
    for (int id : {0, int(ProcessorController::KCommonProcessor), int(ProcessorController::KFootballProcessor)})
        QCOMPARE(run(*m, id), 1);
    QCOMPARE(trackOf(*m, kSerial, Track::DW1000_SPEED), nullptr);
    QCOMPARE(trackOf(*m, kSerial, Track::MAG_X_IDEAL), nullptr);
}

ORVANI_TEST_MAIN(TestCommonProcessor)
#include "tst_commonprocessor.moc"
