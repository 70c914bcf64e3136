/*
 * Checks what a stored measurement answers when asked for samples, extremes, times, track lists,
 * annotations, video links and plotter settings. A fixture is written once, unloaded and loaded
 * again in initTestCase, so the query tests read what went through the files. Tests that store
 * something of their own use a separate measurement id and mostly read it back into a second
 * Measurement. Devices are named by hex text, and text that names nothing yields an empty or zero
 * answer instead of an error. The fixture must be released before the track thread it is used
 * with.
 */
#include "Datalayer/AnnotationLists.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "Datalayer/TrackSettings.h"
#include "Datalayer/VideoMapping.h"
#include "MeasurementTestSupport.h"

#include <QDir>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

using namespace MeasurementTest;

namespace {

// The tracks used throughout: two with scalar samples, one with vectors and one for user
// annotations. kSerial has no pressure track and kOtherSerial has nothing else, which supplies the
// \"track is missing\" cases.
constexpr Track::TrackIDs kAccX = Track::MPU9250_ACC_X_RAW;
constexpr Track::TrackIDs kPressure = Track::MS5637_PRESS;
constexpr Track::TrackIDs kQuat = Track::DSP_QUAT_MADGWICK;
constexpr Track::TrackIDs kTag = Track::USER_TAG_ONE;
constexpr quint16 kRate = 64;

// The scalar track holds the even sample numbers 0, 2, 4, ... with the value n / 4, one chunk
// and fifty samples more: the first chunk ends at kLastOfFirst, the second starts two later.
constexpr quint32 kSamples = TrackSettings::kSamplesPerChunk + 50;
// The sample at index i has the number 2 * i, so the last index of a full chunk, kSamplesPerChunk
// - 1, is doubled.
constexpr quint32 kLastOfFirst = 2 * (TrackSettings::kSamplesPerChunk - 1);
// The number in between, kLastOfFirst + 1, belongs to no sample and lies exactly between the
// chunks; the range tests make use of that gap.
constexpr quint32 kFirstOfSecond = kLastOfFirst + 2;
// The second chunk holds 50 samples, so this is kFirstOfSecond + 98.
constexpr quint32 kLastSample = 2 * (kSamples - 1);

// Quarters are exact in binary floating point, so the tests can compare without rounding trouble.
// Sample 8 gives 2.0. Odd numbers are not stored; the expected value for one has to be computed
// from the even number below it.
double accValue(quint32 sampleNumber)
{
    return sampleNumber / 4.0;
}

// One fixed start, so the expected dates can be written as offsets from it.
const QDateTime kStart(QDate(2020, 3, 1), QTime(10, 0, 0));

// The fixture measurement: kSerial with the long scalar track and a vector track, kOtherSerial
// with three pressure samples -3, -1, -2 at 1, 2, 3.
void writeFixture()
{
    // Built in its own scope and gone when the function returns, so the tests work on a
    // measurement that was read from disk.
    Measurement measurement(nullptr, kMeasurement);
    measurement.setLabel(QStringLiteral("queries"));
    measurement.setStartTime(kStart);
    measurement.setStopTime(kStart.addSecs(3600));
    measurement.setSamplingRate(kRate);
    measurement.addDeviceToMeasurement(kSerial);
    measurement.addDeviceToMeasurement(kOtherSerial);
    Track* acc = measurement.AddTrackFromID(kSerial, kAccX, Track::MODE_LOSPEED_LORANGE);
    // Goes past the chunk size on purpose, so that lookups have to find the right chunk and ranges
    // have to join two of them.
    for (quint32 n = 0; n < kSamples; ++n)
        acc->addScalarSample(2 * n, accValue(2 * n));
    Track* quat = measurement.AddTrackFromID(kSerial, kQuat, 0);
    // Two vectors with a gap between them: asking for 15 tells the nearest lower sample from
    // interpolation.
    quat->AddVectorSample(10, QList<double> {1, 0, 0, 0});
    quat->AddVectorSample(20, QList<double> {0, 1, 0, 0});
    Track* pressure = measurement.AddTrackFromID(kOtherSerial, kPressure, 0);
    // All values are negative and neither first nor last is the largest. A search for the maximum
    // that started from 0, or that looked at the ends only, would give a wrong answer.
    pressure->addScalarSample(1, -3);
    pressure->addScalarSample(2, -1);
    pressure->addScalarSample(3, -2);
    // Saving has to come before unloading, which drops the track data from memory; the Track
    // pointers above must not be used after it.
    measurement.saveAllTrackLists();
    measurement.unloadAllData();
}

// Reads the record first and the track data second. Returns null if the record cannot be read,
// which initTestCase turns into a failure.
std::unique_ptr<Measurement> loadFixture()
{
    auto measurement = std::make_unique<Measurement>(nullptr, 0);
    if (!measurement->loadManualFromDisk(recordFile()))
        return nullptr;
    measurement->loadMeasurementDataFromDisk();
    return measurement;
}

} // namespace

// The session, the thread and the fixture are shared by all tests. Queries may leave traces in the
// fixture, such as empty track lists, so checks on it must not depend on how many lists there are.
class TestMeasurementQueries : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void scalarSamples_data();
    void scalarSamples();
    void vectorSamples_data();
    void vectorSamples();
    void rangeExtremes_data();
    void rangeExtremes();
    void rangeExtremesOfAnEmptyTrack();
    void sampleRanges();
    void times();
    void dayRanges_data();
    void dayRanges();
    void trackAndDeviceLists();
    void propertiesReachTheScreens();
    void annotationsSurviveReload();
    void annotationListReplacedWhole();
    void videoMappings();
    void plotterSettings();

private:
    // Members are destroyed in reverse order, so even without cleanupTestCase the fixture would go
    // first, then the thread, then the session.
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<Measurement> fixture;
};

// The order matters: session and track thread are in place before the fixture is written and read.
// The tests use the fixture pointer unchecked, which holds because Qt Test runs no test function
// once this one has failed.
void TestMeasurementQueries::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    // Called only so that the instance exists before any track data is written; the result is not
    // needed.
    TrackChunkRegistry::getInstance();
    writeFixture();
    fixture = loadFixture();
    QVERIFY(fixture);
}

// Runs after each test function and each data row, so the thread is drained between tests and not
// just at the end.
void TestMeasurementQueries::cleanup()
{
    trackThread->drain();
}

// The fixture goes while the track thread still exists; the other way round it would be torn down
// without it.
void TestMeasurementQueries::cleanupTestCase()
{
    fixture.reset();
    trackThread.reset();
}

// Covers both sides of the chunk border, numbers between two samples, and requests that name
// nothing. A number without a sample takes the value of the next lower one: 7 would give the value
// of sample 6, that is 1.5.
void TestMeasurementQueries::scalarSamples_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("trackId");
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<double>("value");

    const QString dev = hex(kSerial);
    QTest::newRow("first sample") << dev << int(kAccX) << 0u << 0.0;
    QTest::newRow("last of the first chunk") << dev << int(kAccX) << kLastOfFirst
                                             << accValue(kLastOfFirst);
    // The number is odd, so the answer is the sample below it, kLastOfFirst - 2, still inside the
    // first chunk.
    QTest::newRow("odd number in the first chunk") << dev << int(kAccX) << kLastOfFirst - 1
                                                   << accValue(kLastOfFirst - 2);
    QTest::newRow("first of the second chunk") << dev << int(kAccX) << kFirstOfSecond
                                               << accValue(kFirstOfSecond);
    // Offset 31 is odd and falls back to offset 30, which must be found in the second chunk.
    QTest::newRow("odd number in the second chunk") << dev << int(kAccX) << kFirstOfSecond + 31
                                                    << accValue(kFirstOfSecond + 30);
    // kAllSamples is not looked up as a number here; it asks for the last value of the track,
    // which lies in the second chunk.
    QTest::newRow("no number: the last sample") << dev << int(kAccX) << Track::kAllSamples
                                                << accValue(kLastSample);
    // The device text is parsed as a hex number, so its case makes no difference. Sample 4 has the
    // value 4 / 4 = 1.
    QTest::newRow("upper-case device text") << dev.toUpper() << int(kAccX) << 4u << 1.0;
    QTest::newRow("negative values") << hex(kOtherSerial) << int(kPressure) << 3u << -2.0;
    // A missing track gives 0.0, the same as the genuine value of the first sample. A caller who
    // has to tell them apart needs hasDeviceTrack.
    QTest::newRow("track the device lacks") << dev << int(kPressure) << 1u << 0.0;
    // Valid hex for a device the measurement does not have, while the next row is not hex at all;
    // both end in 0.0.
    QTest::newRow("device without list") << QStringLiteral("abc") << int(kAccX) << 4u << 0.0;
    QTest::newRow("text that is no serial") << QStringLiteral("xyz") << int(kAccX) << 4u << 0.0;
}

void TestMeasurementQueries::scalarSamples()
{
    QFETCH(QString, device);
    QFETCH(int, trackId);
    QFETCH(quint32, sample);
    QFETCH(double, value);
    QCOMPARE(fixture->getScalarSampleQML(device, quint16(trackId), sample), value);
}

// The same lookup rule as for scalars, but with a clearer failure: a missing track gives an empty
// list, which no stored vector of four values can be mistaken for.
void TestMeasurementQueries::vectorSamples_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<quint32>("sample");
    QTest::addColumn<QList<double>>("value");

    const QString dev = hex(kSerial);
    QTest::newRow("exact") << dev << 10u << QList<double> {1, 0, 0, 0};
    // 15 is just as far from 10 as from 20, and the lower sample is returned unchanged, with no
    // blending of the two.
    QTest::newRow("nearest lower") << dev << 15u << QList<double> {1, 0, 0, 0};
    QTest::newRow("no number: the last sample") << dev << Track::kAllSamples
                                                << QList<double> {0, 1, 0, 0};
    QTest::newRow("other device") << hex(kOtherSerial) << 10u << QList<double>();
}

void TestMeasurementQueries::vectorSamples()
{
    QFETCH(QString, device);
    QFETCH(quint32, sample);
    QFETCH(QList<double>, value);
    QCOMPARE(fixture->getVectorSampleQML(device, kQuat, sample), value);
}

// Both ends of a range are included. The expected maximum and minimum are given even if nothing is
// found, as both must then be 0.
void TestMeasurementQueries::rangeExtremes_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("trackId");
    QTest::addColumn<quint32>("from");
    QTest::addColumn<quint32>("to");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("minimum");

    const QString dev = hex(kSerial);
    // The values rise with the sample number, so the minimum sits at the lower end in the first
    // chunk and the maximum at the upper end in the second. Searching one chunk only would miss
    // one of them.
    QTest::newRow("across the chunk border")
        << dev << int(kAccX) << kLastOfFirst - 10 << kFirstOfSecond + 10 << true
        << accValue(kFirstOfSecond + 10) << accValue(kLastOfFirst - 10);
    // From 8 to 8 holds exactly one sample, and 8 / 4 = 2 is both extremes.
    QTest::newRow("one sample") << dev << int(kAccX) << 8u << 8u << true << 2.0 << 2.0;
    // The range holds only the odd number between the chunks. Unlike a single lookup, a range does
    // not fall back to the sample below it.
    QTest::newRow("no sample in the range") << dev << int(kAccX) << kLastOfFirst + 1
                                            << kLastOfFirst + 1 << false << 0.0 << 0.0;
    QTest::newRow("beyond the last sample") << dev << int(kAccX) << kLastSample + 1
                                            << kLastSample + 100 << false << 0.0 << 0.0;
    // The range reaches past the stored numbers 1 to 3 on both sides; the largest of -3, -1 and -2
    // is -1, not 0.
    QTest::newRow("negative values") << hex(kOtherSerial) << int(kPressure) << 0u << 10u << true
                                     << -1.0 << -3.0;
    QTest::newRow("missing track") << dev << int(kPressure) << 0u << 10u << false << 0.0 << 0.0;
    QTest::newRow("empty device text") << QString() << int(kAccX) << 0u << 10u << false << 0.0
                                       << 0.0;
}

void TestMeasurementQueries::rangeExtremes()
{
    QFETCH(QString, device);
    QFETCH(int, trackId);
    QFETCH(quint32, from);
    QFETCH(quint32, to);
    QFETCH(bool, found);
    QFETCH(double, maximum);
    QFETCH(double, minimum);

    // Each answer is a map with \"found\" and \"value\", so that a real extreme of 0 can be told
    // from no sample.
    const QVariantMap largest = fixture->getMaxSampleValue(device, trackId, from, to);
    const QVariantMap smallest = fixture->getMinSampleValue(device, trackId, from, to);
    QCOMPARE(largest.value("found").toBool(), found);
    QCOMPARE(smallest.value("found").toBool(), found);
    QCOMPARE(largest.value("value").toDouble(), maximum);
    QCOMPARE(smallest.value("value").toDouble(), minimum);
    if (!found)
        QCOMPARE(largest.value("value").type(), QVariant::Int);
}

// A run so short that one foot made no contact between its marks leaves that foot's processed
// track without samples; the plot page asks for its extremes like any other. Not found, and
// nothing to report: the test base fails on any warning or critical line.
void TestMeasurementQueries::rangeExtremesOfAnEmptyTrack()
{
    // Uses an id next to the fixture's, so the fixture and its files stay as they are.
    Measurement run(nullptr, kMeasurement + 1);
    run.addDeviceToMeasurement(kOtherSerial);
    // The track exists but gets no samples, which is a different case from the missing track in
    // the table above.
    QVERIFY(run.AddTrackFromID(kOtherSerial, Track::DSP_GROUND_CONTACT_TIME_LEFT, 0));
    const QString dev = hex(kOtherSerial);
    // Both maps are made before the loop starts, so the two queries run even if the first check
    // fails.
    for (const QVariantMap& extreme :
        {run.getMaxSampleValue(dev, Track::DSP_GROUND_CONTACT_TIME_LEFT, 0, 1000),
            run.getMinSampleValue(dev, Track::DSP_GROUND_CONTACT_TIME_LEFT, 0, 1000)}) {
        QCOMPARE(extreme.value("found").toBool(), false);
        QCOMPARE(extreme.value("value"), QVariant(0));
    }
}

void TestMeasurementQueries::sampleRanges()
{
    // Every track of every list: the empty annotation lists made by other tests do not count,
    // they hold no tracks.
    QCOMPARE(fixture->getMinSample(), 0u);
    // Taken over all tracks: the scalar track reaches furthest, ahead of 3 for pressure and 20 for
    // the vectors.
    QCOMPARE(fixture->getMaxSample(), kLastSample);
    // With a track id only that track counts, on whichever device it is; the pressure track is on
    // kOtherSerial and starts at 1.
    QCOMPARE(fixture->getMinSample(kPressure), 1u);
    QCOMPARE(fixture->getMaxSample(kPressure), 3u);
    QCOMPARE(fixture->getMaxSample(kQuat), 20u);
    QCOMPARE(fixture->property("MaxSample").toUInt(), kLastSample);

    // Counts stored samples, not numbers: kSamples entries although the highest number is almost
    // twice that.
    QCOMPARE(fixture->getNumberOfSamplesQML(hex(kSerial), kAccX), kSamples);
    QCOMPARE(fixture->getNumberOfSamplesQML(hex(kSerial), kPressure), 0u);

    // Without samples the minimum is the largest quint32 and the maximum is 0, so the minimum
    // exceeds the maximum. Code that computes a span from the two has to test for this first. The
    // end time falls back to the start time.
    Measurement empty(nullptr, 0x77);
    QCOMPARE(empty.getMinSample(), 0xFFFFFFFFu);
    QCOMPARE(empty.getMaxSample(), 0u);
    QCOMPARE(empty.getMaxTime(), empty.getStartTime());
}

void TestMeasurementQueries::times()
{
    // With true the time counts from the epoch, with false from the start of the measurement.
    // Sample 64 at 64 per second is one second in either case.
    QCOMPARE(fixture->getSampleDateTime(kRate, true), QDateTime::fromMSecsSinceEpoch(1000));
    QCOMPARE(fixture->getSampleDateTime(kRate, false), kStart.addSecs(1));
    // Parts of a second are kept: 32 / 64 gives 500 ms.
    QCOMPARE(fixture->getSampleDateTime(kRate / 2, false), kStart.addMSecs(500));
    // An integer division, so the expected end time lies a whole number of seconds after the
    // start.
    QCOMPARE(fixture->getMaxTime(), kStart.addSecs(kLastSample / kRate));
    QCOMPARE(fixture->property("MaxTime").toDateTime(), kStart.addSecs(kLastSample / kRate));

    // A stored rate of 0 divides by 1.
    Measurement noRate(nullptr, 0x78);
    noRate.setStartTime(kStart);
    // Sample 3 divided by 1 is 3 seconds, or 3000 ms.
    QCOMPARE(noRate.getSampleDateTime(3, false), kStart.addMSecs(3000));
}

// The recording runs from 22:00 on 1 March to 06:00 on 3 March, 32 hours, so it has a partial
// first day, one whole day and a partial last day. Sample numbers are the seconds since the start
// times 64.
void TestMeasurementQueries::dayRanges_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("stop");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("last");

    // Midnight comes 2 hours after the start. With the extra second the first border is 7201 * 64
    // = 460864.
    const QDateTime start(QDate(2020, 3, 1), QTime(22, 0, 0));
    const QDateTime stop(QDate(2020, 3, 3), QTime(6, 0, 0));
    // From the start to one second after the next midnight.
    QTest::newRow("first day") << start << stop << QDate(2020, 3, 1) << 0u
                               << quint32((2 * 3600 + 1) * kRate);
    // A day before the recording is not an error and gives no empty range; it is answered like the
    // first day.
    QTest::newRow("day before the recording") << start << stop << QDate(2020, 2, 20) << 0u
                                              << quint32((2 * 3600 + 1) * kRate);
    // Begins at 460864, the very number where the first day ends, so neighbouring days share their
    // border sample. It ends a second after the next midnight: 93601 * 64 = 5990464.
    QTest::newRow("whole day") << start << stop << QDate(2020, 3, 2)
                               << quint32((2 * 3600 + 1) * kRate)
                               << quint32((26 * 3600 + 1) * kRate);
    // The stop comes before the next midnight and limits the range, with no second added: 115200 *
    // 64 = 7372800.
    QTest::newRow("last day ends at the stop") << start << stop << QDate(2020, 3, 3)
                                               << quint32((26 * 3600 + 1) * kRate)
                                               << quint32(32 * 3600 * kRate);
}

void TestMeasurementQueries::dayRanges()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, stop);
    QFETCH(QDate, day);
    QFETCH(quint32, first);
    QFETCH(quint32, last);
    // Needs no tracks: the ranges follow from the rate, the start and the stop alone.
    Measurement measurement(nullptr, 0x79);
    measurement.setSamplingRate(kRate);
    measurement.setStartTime(start);
    measurement.setStopTime(stop);
    // The time of day, 15:00, plays no part in the answer. On the first day it even lies before
    // the start.
    QCOMPARE(measurement.getMinMaxSampleNumbersForDay(QDateTime(day, QTime(15, 0))),
        (QList<quint32> {first, last}));
}

void TestMeasurementQueries::trackAndDeviceLists()
{
    // kOtherSerial comes first although writeFixture added kSerial first, so the order is not that
    // of adding.
    QCOMPARE(fixture->getDeviceSerialsStringInMeasurement(),
        (QStringList {hex(kOtherSerial), hex(kSerial)}));
    QCOMPARE(fixture->getTrackIDsForDevice(hex(kSerial)),
        (QStringList {QString::number(kAccX), QString::number(kQuat)}));
    // Grouped by device in the same device order, so the pressure track of kOtherSerial comes
    // before the two of kSerial.
    QCOMPARE(fixture->getTrackIDsForMeasurement(),
        (QStringList {QString::number(kPressure), QString::number(kAccX), QString::number(kQuat)}));
    QCOMPARE(fixture->getTrackIDsForDevice(QStringLiteral("nonsense")), QStringList());

    QVERIFY(fixture->hasDeviceTrack(hex(kSerial), kAccX));
    QVERIFY(!fixture->hasDeviceTrack(hex(kSerial), kPressure));
    QVERIFY(!fixture->hasDeviceTrack(QString(), kAccX));
    QVERIFY(fixture->hasDeviceTracks(hex(kSerial), {kAccX, kQuat}));
    QVERIFY(!fixture->hasDeviceTracks(hex(kSerial), {kAccX, kPressure}));
    // An empty list of wanted tracks is met by any device that is there, as nothing is missing.
    QVERIFY(fixture->hasDeviceTracks(hex(kSerial), {}));

    // Asking for a device without list makes an empty one, which is announced.
    QSignalSpy trackIds(fixture.get(), &Measurement::trackIDsChanged);
    QCOMPARE(fixture->getTrackIDsForDevice(QStringLiteral("d00d")), QStringList());
    QCOMPARE(trackIds.count(), 1);
    // The question leaves its mark: the empty list for 0xd00d stays in the shared fixture. It has
    // no tracks, so the sample ranges are not affected.
    QVERIFY(fixture->getTrackListConst(0xd00d));
}

// The screens find properties and methods by their names at run time, so a rename would still
// compile. Reading them by name here makes such a change fail in a test.
void TestMeasurementQueries::propertiesReachTheScreens()
{
    const QObject* object = fixture.get();
    QCOMPARE(object->property("LabelText").toString(), QStringLiteral("queries"));
    QCOMPARE(object->property("StartTime").toDateTime(), kStart);
    QCOMPARE(object->property("StopTime").toDateTime(), kStart.addSecs(3600));
    QCOMPARE(object->property("SamplingRate").toUInt(), uint(kRate));
    QCOMPARE(object->property("id").toULongLong(), kMeasurement);
    QCOMPARE(object->property("MeasurementIdString").toString(), hex(kMeasurement));
    QCOMPARE(object->property("MeasurementType").toInt(), 0);
    QCOMPARE(object->property("NumberOfKits").toInt(), 0);
    QCOMPARE(object->property("MeasurementStatus").toUInt(), 0u);
    QCOMPARE(object->property("MinSample").toUInt(), 0u);
    QVERIFY(object->property("MeasurementTrackIDs").toStringList().contains(
        QString::number(kAccX)));

    // What the screens call by name.
    QString fileName;
    // Returns false if the method is not known to the meta-object system or its parameter types do
    // not match, so the call itself is also a check on the signature.
    QVERIFY(QMetaObject::invokeMethod(
        fixture.get(), "generateFileName", Q_RETURN_ARG(QString, fileName)));
    // The file name comes from the measurement's id and not from its label, \"queries\".
    QCOMPARE(fileName, hex(kMeasurement));
    // Starts at a value the track does not hold, so a result that was not written would be
    // noticed.
    double value = -1;
    QVERIFY(QMetaObject::invokeMethod(fixture.get(), "getScalarSampleQML",
        Q_RETURN_ARG(double, value), Q_ARG(QString, hex(kSerial)), Q_ARG(quint16, kAccX),
        Q_ARG(quint32, 8)));
    QCOMPARE(value, 2.0);
}

void TestMeasurementQueries::annotationsSurviveReload()
{
    constexpr quint64 kAnnotated = 0x5eed;
    // The annotations are filed under the measurement's own id instead of a device serial.
    const QString key = hex(kAnnotated);
    {
        Measurement measurement(nullptr, kAnnotated);
        QVERIFY(measurement.saveToDisk());
        QCOMPARE(measurement.getAnnotationsQml(key, kTag), QVariantList());
        measurement.insertUserAnnotationQml(key, kTag, 10, {{"text", "ten"}});
        // The sample number passed as an argument wins over the one in the map: the entry is
        // stored and read back at 5, not 99.
        measurement.insertUserAnnotationQml(key, kTag, 5, {{"text", "five"}, {"sampleNumber", 99}});
        measurement.insertUserAnnotationQml(key, kTag, 7, {{"text", "seven"}});
        // Removes by sample number; the entries 10 and 5 stay.
        measurement.deleteUserAnnotationQml(key, kTag, 7);
        // Key 0 names nothing.
        measurement.insertUserAnnotationQml(QStringLiteral("0"), kTag, 1, {{"text", "none"}});
        QCOMPARE(measurement.getAnnotationsQml(QStringLiteral("0"), kTag), QVariantList());
        // Neither the insert nor the read under key 0 may leave a list behind.
        QCOMPARE(measurement.getTrackListConst(0), nullptr);
    }

    Measurement reloaded(nullptr, 0);
    QVERIFY(reloaded.loadManualFromDisk(recordFile(kAnnotated)));
    reloaded.loadMeasurementDataFromDisk();
    // Entries come back sorted by sample number, 5 before 10, though they were added the other way
    // round. The upper-case key finds the same list.
    const QVariantList annotations = reloaded.getAnnotationsQml(key.toUpper(), kTag);
    const QVariantList expected {
        QVariantMap {{"text", "five"}, {"sampleNumber", 5u}},
        QVariantMap {{"text", "ten"}, {"sampleNumber", 10u}},
    };
    // Checked before the loop, which indexes the list by the number of expected entries.
    QCOMPARE(annotations.size(), 2);
    for (int i = 0; i < expected.size(); ++i) {
        const QVariantMap got = annotations.at(i).toMap();
        const QVariantMap want = expected.at(i).toMap();
        QCOMPARE(got.value("text"), want.value("text"));
        QCOMPARE(got.value("sampleNumber").toUInt(), want.value("sampleNumber").toUInt());
    }

    reloaded.deleteAllUserAnnotations(key, kTag);
    // Unloading and loading again makes the next answer come from disk, which proves that the
    // deletion was stored without an explicit save.
    reloaded.unloadAllData();
    reloaded.loadMeasurementDataFromDisk();
    QCOMPARE(reloaded.getAnnotationsQml(key, kTag), QVariantList());
}

// A list of annotations (the sports lessons of a measurement) takes the place of the old list
// only once it is stored: a write that fails in between, here at a folder standing where the
// new chunk file must go, keeps every old entry, in memory and on disk.
void TestMeasurementQueries::annotationListReplacedWhole()
{
    constexpr quint64 kLessons = 0x1e55;
    const QString key = hex(kLessons);
    // The chunk files of a track lie in a folder per key and track id, both in hex, below the
    // measurement's folder.
    const QString chunks
        = measurementFolder(kLessons) + QLatin1Char('/') + key + QLatin1Char('/') + hex(kTag);
    // Each lesson has the same kits and duration and differs only in sample number and title, the
    // fields the checks compare, together with the nested kit list.
    const auto lesson = [](quint32 sample, const QString& title) {
        return QVariantMap {{"sampleNumber", sample}, {"title", title}, {"tagID", 0},
            {"duration", 640}, {"kitIDs", QVariantList {"a1", "b2"}}};
    };
    // Turns each annotation into one text such as \"march@64/a1,b2\", so a whole list can be
    // compared at once and a failure is easy to read.
    const auto entries = [&](Measurement& m) {
        QStringList found;
        for (const QVariant& entry : m.getAnnotationsQml(key, kTag)) {
            const QVariantMap map = entry.toMap();
            found << map.value("title").toString() + QLatin1Char('@')
                    + QString::number(map.value("sampleNumber").toUInt()) + QLatin1Char('/')
                    + map.value("kitIDs").toStringList().join(QLatin1Char(','));
        }
        return found;
    };
    const auto chunkFiles = [&] {
        // Lists files only, so the folders put in the way further down are not counted as chunks.
        return QDir(chunks).entryList({QStringLiteral("*.bxtc")}, QDir::Files, QDir::Name);
    };
    // Sorted by sample number, although the lessons are handed over with 6400 before 64.
    const QStringList before {"march@64/a1,b2", "sport@6400/a1,b2"};
    const AnnotationLists lists;
    QStringList blockers;
    {
        Measurement measurement(nullptr, kLessons);
        QVERIFY(measurement.saveToDisk());
        QVERIFY(
            lists.replace(&measurement, key, kTag, {lesson(6400, "sport"), lesson(64, "march")}));
        QCOMPARE(entries(measurement), before);
        QCOMPARE(chunkFiles().size(), 1);

        // The next chunk numbers of the track cannot be written.
        const QString written = chunkFiles().first();
        // Cuts the chunk number out of the file name: the part after the last underscore, up to
        // the first dot. A name ending in _7.bxtc gives 7.
        const int number
            = written.section(QLatin1Char('_'), -1).section(QLatin1Char('.'), 0, 0).toInt();
        // Blocks three numbers, so the test does not depend on exactly which one the next write
        // takes.
        for (int next = number + 1; next <= number + 3; ++next) {
            blockers << chunks + QLatin1Char('/') + written.section(QLatin1Char('_'), 0, -2)
                    + QLatin1Char('_') + QString::number(next) + QStringLiteral(".bxtc");
            // A folder with the name of the chunk file makes the write fail, with no need to
            // change permissions.
            QVERIFY(QDir().mkpath(blockers.last()));
        }
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Samples of .* not replaced: a write failed")));
        QVERIFY(!lists.replace(&measurement, key, kTag, {lesson(128, "new")}));
        // Checked right after the call, so the warning is known to come from the failed
        // replacement and not from a later step.
        OrvaniTest::verifyExpectations();
        QCOMPARE(entries(measurement), before);
        // An entry without its sample number is refused before anything is written.
        QVERIFY(!lists.replace(&measurement, key, kTag, {QVariantMap {{"title", "lost"}}}));
        QCOMPARE(entries(measurement), before);
    }
    {
        Measurement reloaded(nullptr, 0);
        QVERIFY(reloaded.loadManualFromDisk(recordFile(kLessons)));
        reloaded.loadMeasurementDataFromDisk();
        // The first measurement is gone, so this shows that the failed attempts left the files as
        // intact as the list in memory.
        QCOMPARE(entries(reloaded), before);

        // The way has to be clear before the next write, or it would fail like the earlier one.
        for (const QString& blocker : qAsConst(blockers))
            QVERIFY(QDir(blocker).removeRecursively());
        QVERIFY(lists.replace(&reloaded, key, kTag, {lesson(128, "new")}));
        QCOMPARE(entries(reloaded), QStringList {"new@128/a1,b2"});
        // The old list's file went with it.
        QCOMPARE(chunkFiles().size(), 1);
        // An empty list is valid input: it returns true, removes the old entries and leaves no
        // chunk file behind.
        QVERIFY(lists.replace(&reloaded, key, kTag, {}));
        QCOMPARE(entries(reloaded), QStringList());
    }
    // A third measurement reads the folder once more, so that the empty list is known to be on
    // disk and not just in memory.
    Measurement again(nullptr, 0);
    QVERIFY(again.loadManualFromDisk(recordFile(kLessons)));
    again.loadMeasurementDataFromDisk();
    QCOMPARE(entries(again), QStringList());
    QCOMPARE(chunkFiles(), QStringList());
}

void TestMeasurementQueries::videoMappings()
{
    constexpr quint64 kVideoId = 0x71de0;
    // The space in the name checks that a link survives storing and reading without its encoding
    // being changed.
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/videos/run 1.mp4"));
    const QUrl remote(QStringLiteral("https://example.org/run.mp4"));
    {
        Measurement measurement(nullptr, kVideoId);
        QSignalSpy changed(&measurement, &Measurement::videoMappingsChanged);
        QSignalSpy saved(&measurement, &Storable::persistentChanged);
        measurement.addVideoMapping(local);
        measurement.addVideoMapping(remote);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(saved.count(), 2);
        QCOMPARE(measurement.getVideoMappings().value<QList<QObject*>>().size(), 2);
        // Two mappings have the indexes 0 and 1. An index past the end or below zero gives null,
        // which callers have to check.
        QCOMPARE(measurement.getVideoMapping(2), nullptr);
        QCOMPARE(measurement.getVideoMapping(-1), nullptr);
        auto* first = qobject_cast<VideoMapping*>(measurement.getVideoMapping(0));
        QVERIFY(first);
        // The measurement is the parent and C++ keeps the ownership, so a mapping handed to a
        // screen is not collected by the QML engine.
        QCOMPARE(first->parent(), &measurement);
        QCOMPARE(first->getMeasurementId(), kVideoId);
        QCOMPARE(QQmlEngine::objectOwnership(first), QQmlEngine::CppOwnership);
        // Editing a mapping saves the measurement.
        first->setOffset(250);

        // An index outside the list removes nothing but still saves and announces.
        measurement.deleteVideoMapping(-1);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(saved.count(), 3);
        QCOMPARE(measurement.getVideoMappings().value<QList<QObject*>>().size(), 2);
    }
    Measurement reloaded(nullptr, 0);
    QVERIFY(reloaded.loadManualFromDisk(recordFile(kVideoId)));
    auto* first = qobject_cast<VideoMapping*>(reloaded.getVideoMapping(0));
    auto* second = qobject_cast<VideoMapping*>(reloaded.getVideoMapping(1));
    // The cast gives null for a missing entry too, so one check covers both the count and the
    // type.
    QVERIFY(first && second);
    // The offset was set on the mapping object itself, and the block above makes no explicit save;
    // it still has to be in the record.
    QCOMPARE(first->getOffset(), 250);
    QCOMPARE(first->getVideoUrl(), local);
    // A link that is no local file is kept as stored, but the player never gets it.
    QCOMPARE(second->getStoredUrl(), remote);
    QCOMPARE(second->getVideoUrl(), QUrl());

    // The mapping leaves the list at once and the next one moves up to index 0, but the object may
    // live a little longer. The wait below processes events until it is gone.
    QPointer<VideoMapping> removed(first);
    reloaded.deleteVideoMapping(0);
    QCOMPARE(qobject_cast<VideoMapping*>(reloaded.getVideoMapping(0)), second);
    QTRY_VERIFY_WITH_TIMEOUT(removed.isNull(), 10000);
}

// Settings are kept per device, so each serial has to get back exactly its own map after the
// record is read again.
void TestMeasurementQueries::plotterSettings()
{
    constexpr quint64 kPlotId = 0x9107;
    {
        Measurement measurement(nullptr, kPlotId);
        QSignalSpy saved(&measurement, &Storable::persistentChanged);
        // A device without settings gives an empty map, and the same holds after the reload for
        // the unknown serial 1.
        QCOMPARE(measurement.getActivePlottersQml(hex(kSerial)), QVariantMap());
        measurement.setActivePlottersQml(hex(kSerial), {{"acc", true}});
        measurement.setActivePlottersQml(hex(kOtherSerial), {{"gyro", false}});
        // Fixes the number of save signals for the one read and the two writes above at four, so a
        // change in how often they save shows up here.
        QCOMPARE(saved.count(), 4);
    }
    Measurement reloaded(nullptr, 0);
    QVERIFY(reloaded.loadManualFromDisk(recordFile(kPlotId)));
    QCOMPARE(reloaded.getActivePlottersQml(hex(kSerial)), (QVariantMap {{"acc", true}}));
    QCOMPARE(reloaded.getActivePlottersQml(hex(kOtherSerial)), (QVariantMap {{"gyro", false}}));
    QCOMPARE(reloaded.getActivePlottersQml(QStringLiteral("1")), QVariantMap());
}

// As the class is defined in this source file, its moc output is included after it.
ORVANI_TEST_MAIN(TestMeasurementQueries)
#include "tst_measurementqueries.moc"
