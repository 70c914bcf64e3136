/*
 * Takes one recording from the sensors through upload, orientation and ten processor ids, then
 * checks that the results survive a reload. The order matters: the upload supplies the raw tracks,
 * the orientation run supplies the quaternions that are copied as the fused ones, and positions
 * and tags are added before the processors that read them. Each id gets a fresh CommonProcessor,
 * and its output tracks are turned into text and kept in a map by serial and track id. At the end
 * a second Measurement, loaded from disk by the same id, must give the same text for each entry of
 * that map.
 */
#include "WorkflowRig.h"

#include "Controller/ProcessorController.h"
#include "DSP/CommonProcessor.h"
#include "DSP/QuaternionProcessor.h"
#include "DSP/TrackRangeReader.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/Store.h"

#include <QSignalSpy>

#include <cmath>

using namespace MeasurementTest;
using namespace Workflow;

// The general processor on a measurement recorded by two stand-in sensors (foot and shin) and
// uploaded: every processor id it serves runs, and what each writes reads back from disk the
// same. The stand-in records no fused quaternion, radio positions or user tags; the test adds
// them to the uploaded measurement (the fused quaternion is the orientation processor's output).
class TestProcessingWorkflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void everyGeneralIdOnAnUploadedRecording();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Environment> environment;
};

namespace {

constexpr quint64 kFoot = 0xE2E0000000000031ULL;
constexpr quint64 kShin = 0xE2E0000000000032ULL;

// Tracks that must hold samples after a run of the id: everyDevice for foot and shin alike,
// shinOnly for the shin in addition. With both lists empty, as for KMagnetometerEarthReferenced,
// the test checks just that the run completes.
struct Output
{
    int processorId;
    QList<Track::TrackIDs> everyDevice;
    QList<Track::TrackIDs> shinOnly;
};

// Every sample of a track as text, so that scalar, vector and map tracks compare alike.
QStringList contentOf(Track* track)
{
    QStringList out;
    // A missing track gives the same empty list as one without samples, so the checks for
    // emptiness cover both cases.
    if (!track)
        return out;
    for (const TrackRangeReader::Range& range : TrackRangeReader::chunkRanges(track)) {
        if (track->getType() == Vector) {
            const Dsp::VectorSeries v = TrackRangeReader::readVector(track, range.first, range.second);
            for (int i = 0; i < v.size(); ++i) {
                QStringList row;
                // Seventeen significant digits identify a double exactly, so equal text means
                // equal value, and a NaN matches a NaN, which comparing the numbers would not
                // allow.
                for (double d : v.rows.at(i))
                    row << QString::number(d, 'g', 17);
                out << QString::number(v.numbers.at(i)) + QLatin1Char(':') + row.join(QLatin1Char(','));
            }
        } else if (track->getType() == VariantMap) {
            const auto maps = TrackRangeReader::readVariantMaps(track, range.first, range.second);
            for (int i = 0; i < maps.first.size(); ++i) {
                QStringList row;
                // Values are compared by their text, so a count of 2 matches whether it comes back
                // as a number or as a string.
                for (auto it = maps.second.at(i).cbegin(); it != maps.second.at(i).cend(); ++it)
                    row << it.key() + QLatin1Char('=') + it.value().toString();
                out << QString::number(maps.first.at(i)) + QLatin1Char(':') + row.join(QLatin1Char(','));
            }
        } else {
            const Dsp::ScalarSeries s = TrackRangeReader::readScalar(track, range.first, range.second);
            for (int i = 0; i < s.size(); ++i)
                out << QString::number(s.numbers.at(i)) + QLatin1Char(':') + QString::number(s.values.at(i), 'g', 17);
        }
    }
    return out;
}

// A tag jogging along x with a sprint of 6 s from second 30, 20 positions a second.
Track* addRadioPositions(Measurement* m, quint64 serial)
{
    Track* track = m->AddTrackFromID(serial, Track::DW1000_3DPOSITION_MEDIAN_REF2, 0);
    double x = 0.0;
    // 1600 positions at 20 a second make 80 s. The sprint covers i = 600 to 719, 120 steps of 7.5
    // / 20 = 0.375, while the other steps are 0.1. Since x moves after the sample is added, sample
    // 600 still stands at 60 and sample 720 at 105.
    for (int i = 0; i < 1600; ++i) {
        const double t = i / 20.0;
        track->AddVectorSample(quint32(i), QList<double> {x, 0.3 * std::sin(t / 5.0), 0.1});
        x += (t >= 30 && t < 36 ? 7.5 : 2.0) / 20.0;
    }
    track->saveAndReleaseData();
    return track;
}

} // namespace

void TestProcessingWorkflow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    environment = std::make_unique<Environment>();
}

void TestProcessingWorkflow::cleanup()
{
    environment->ports.clear();
    trackThread->drain();
    Store::drop();
    session->clear();
    OrvaniTest::verifyExpectations();
}

void TestProcessingWorkflow::everyGeneralIdOnAnUploadedRecording()
{
    PtySensor foot(kFoot);
    PtySensor shin(kShin);
    Host host;
    // 20 s of sensor time: enough for the orientation, yet below the 30 s the magnetometer
    // calibration asks for, which the expected messages further down depend on.
    Measurement* measurement = recordFor(host, *environment, {&foot, &shin}, 20000);
    QVERIFY(measurement);
    UploadReports reports;
    host.upload->uploadMeasurement(measurement);
    QTRY_VERIFY_WITH_TIMEOUT(reports.finished(), 60000);
    QCOMPARE(reports.lastText(), QStringLiteral("all uploads done"));

    // Set before any processor runs. No sensor is labelled as an upper leg, which is what the
    // check for an absent knee angle at the end relies on.
    host.devices->getDeviceBySerial(kFoot)->setDeviceLabel(QStringLiteral("Foot"));
    host.devices->getDeviceBySerial(kShin)->setDeviceLabel(QStringLiteral("Shin"));
    {
        // Processing is synchronous: the quaternion tracks are read right after this block, with
        // no wait, and the processor is gone by then.
        QuaternionProcessor orientation;
        orientation.setInputMeasurement(measurement);
        orientation.startProcessing();
    }
    for (quint64 serial : {kFoot, kShin}) {
        Track* quat = measurement->getDeviceTrack(serial, Track::DSP_QUAT_MADGWICK);
        QVERIFY(quat);
        // 20 s at 100 Hz give about 2000 samples; the bound leaves room for some 100 missing at
        // the edges.
        QVERIFY2(quat->getNumberOfSamples() >= 1900, qPrintable(QString::number(quat->getNumberOfSamples())));
        // The sensor's fused quaternion, as a recording with it would carry.
        Track* fused = measurement->AddTrackFromID(serial, Track::MPU9250_FUS_Q_DMP, 0);
        const Dsp::VectorSeries rows = TrackRangeReader::readVector(quat, 0, Track::kAllSamples);
        // The sample numbers are copied along with the values, so the fused track stays aligned
        // with the recording.
        for (int i = 0; i < rows.size(); ++i)
            fused->AddVectorSample(rows.numbers.at(i), rows.rows.at(i));
        fused->saveAndReleaseData();
        addRadioPositions(measurement, serial);
        Track* tags = measurement->AddTrackFromID(serial, Track::USER_TAG_ONE, 0);
        // Lap 1 is tagged twice and Lap 2 once, which must come out of the tag count as "Lap: 1
        // =2,Lap: 2 =1".
        tags->AddVariantMapSample(100, {{QStringLiteral("Lap"), 1}});
        tags->AddVariantMapSample(900, {{QStringLiteral("Lap"), 2}});
        tags->AddVariantMapSample(1500, {{QStringLiteral("Lap"), 1}});
        tags->saveAndReleaseData();
    }

    const QList<Track::TrackIDs> sphere {Track::MAG_X_IDEAL, Track::MAG_Y_IDEAL, Track::MAG_Z_IDEAL};
    const QList<Track::TrackIDs> accEarth {Track::ACC_X_EARTH_REF, Track::ACC_Y_EARTH_REF, Track::ACC_Z_EARTH_REF};
    // The magnetometer calibration needs 30 s of samples (this recording is shorter, so it stores
    // nothing and says so); the ids that start with it go on with their other steps.
    const QList<Output> outputs {
        {ProcessorController::KMagnetoCalibrationProcessor, sphere, {}},
        {ProcessorController::KMagnetoCompensationProcessor, sphere, {}},
        {ProcessorController::KMagnetoMagnitudeProcessor, {Track::DSP_VEC_MAG_MAGNETOMETER}, {}},
        {ProcessorController::KAccelerometerEarthReferenced, accEarth, {}},
        {ProcessorController::KMagnetometerEarthReferenced, {}, {}},
        {ProcessorController::KEarthReferencedAndCompensated,
            sphere + accEarth + QList<Track::TrackIDs> {Track::DSP_VEC_MAG_MAGNETOMETER}, {}},
        {ProcessorController::KCountTags, {Track::USER_TAG_ONE_STAT}, {}},
        {ProcessorController::KDecaSpeed, {Track::DW1000_SPEED}, {}},
        {ProcessorController::KSprintsDetection, {Track::DW1000_SPRINTS}, {}},
        {ProcessorController::KGonioMetry,
            {Track::DSP_GONIO_X, Track::DSP_GONIO_Y, Track::DSP_GONIO_PITCH, Track::DSP_GONIO_YAW,
                Track::DSP_GONIO_ROLL},
            {Track::DSP_GONIO_VEC, Track::DSP_GONIO_FOOT}},
    };
    // Pins the length of the table, so an entry added or dropped has to be matched by a deliberate
    // change here.
    QCOMPARE(outputs.size(), 10);
    // Several ids write the same track, such as the ideal sphere. A later insert replaces the
    // earlier text, so the map ends with the content that the disk should hold.
    QMap<QPair<quint64, int>, QStringList> written;
    for (const Output& o : outputs) {
        CommonProcessor processor;
        processor.setInputMeasurement(measurement);
        processor.setAttribute(QStringLiteral("ProcessorId"), o.processorId);
        QSignalSpy done(&processor, &Processor::AllProcessingsDone);
        if (o.processorId == ProcessorController::KMagnetoCalibrationProcessor) {
            // One message for each of the two sensors, announced before the run because it is
            // logged while startProcessing() is working.
            for (int device = 0; device < 2; ++device) {
                OrvaniTest::expectMessage(QtCriticalMsg,
                    QStringLiteral(" we need at least 30 seconds of data at 100Hz for the magnetometer calibration"));
            }
        }
        processor.startProcessing();
        // Checked without an event loop: the signal has to come exactly once before
        // startProcessing() returns.
        QCOMPARE(done.count(), 1);
        for (quint64 serial : {kFoot, kShin}) {
            QList<Track::TrackIDs> ids = o.everyDevice;
            if (serial == kShin)
                ids += o.shinOnly;
            for (Track::TrackIDs id : ids) {
                const QStringList content = contentOf(measurement->getDeviceTrack(serial, id));
                QVERIFY2(!content.isEmpty(), qPrintable(QStringLiteral("id %1: track %2 of %3 is empty")
                                                            .arg(o.processorId).arg(id, 0, 16).arg(serial, 0, 16)));
                written.insert({serial, int(id)}, content);
            }
        }
    }
    // Known results on the recording: the ideal sphere, a sprint of about 6 s (27 km/h), the
    // tag counts.
    QCOMPARE(written.value({kFoot, int(Track::MAG_X_IDEAL)}).size(), 400);
    const QStringList sprints = written.value({kShin, int(Track::DW1000_SPRINTS)});
    QCOMPARE(sprints.size(), 5);
    // The fifth value is the duration in seconds; section() cuts off the sample number before the
    // colon. The synthetic sprint lasts 120 / 20 = 6 s, and anything strictly between 5 and 7
    // passes.
    const double sprintSeconds = sprints.at(4).section(QLatin1Char(':'), 1).toDouble();
    QVERIFY2(std::abs(sprintSeconds - 6.0) < 1.0, qPrintable(sprints.join(QLatin1Char(' '))));
    QCOMPARE(written.value({kFoot, int(Track::USER_TAG_ONE_STAT)}), QStringList {QStringLiteral("0:Lap: 1 =2,Lap: 2 =1")});

    // Without an upper leg there is no knee angle.
    QVERIFY(contentOf(measurement->getDeviceTrack(kShin, Track::DSP_GONIO_KNEE)).isEmpty());

    // A separate object, so that tracks still held in memory by the first measurement cannot
    // satisfy the comparison.
    Measurement reloaded(nullptr, measurement->getMeasurementID());
    QVERIFY(reloaded.loadSelfFromDisk());
    reloaded.loadMeasurementDataFromDisk();
    // Each stored text was checked to be non-empty, so a track lost on disk reads as an empty list
    // and fails here instead of matching.
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        Track* track = reloaded.getDeviceTrack(it.key().first, Track::TrackIDs(it.key().second));
        QVERIFY2(contentOf(track) == it.value(),
            qPrintable(QStringLiteral("track %1 of %2").arg(it.key().second, 0, 16).arg(it.key().first, 0, 16)));
    }
}

ORVANI_TEST_MAIN(TestProcessingWorkflow)
#include "tst_processingworkflow.moc"
