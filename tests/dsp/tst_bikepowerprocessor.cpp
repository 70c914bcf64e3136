// The bike-power processor over a measurement in the test's session folder: its calibration
// from the measurement's attributes and their defaults, the eleven empty result tracks of every
// device in their order (replaced by a second run, saved with the list), one processing-complete
// signal per run.
#include "DSP/BikePowerProcessor.h"
#include "DspTestSupport.h"
#include "OrvaniTest.h"

#include <memory>

using namespace DspTest;

namespace {

// Counts up before it answers, so the first id is 0x2801 and every call in this run gives a new
// one. Each data row thus has a measurement of its own.
quint64 nextMeasurementId()
{
    static quint64 id = 0x2800;
    return ++id;
}

} // namespace

// The session folder is made once and emptied before every test and every data row, since Qt Test
// calls init() for each of them.
class TestBikePowerProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void calibrationFromAttributes_data();
    void calibrationFromAttributes();
    void elevenEmptyTracksPerDevice();

private:
    std::unique_ptr<Session> session;
};

void TestBikePowerProcessor::initTestCase()
{
    session = std::make_unique<Session>();
}

void TestBikePowerProcessor::init()
{
    session->clear();
}

// An attribute that is missing leaves its default. A gear ratio is a text of two numbers with a
// colon, and their quotient is used: 50:20 gives 2.5.
void TestBikePowerProcessor::calibrationFromAttributes_data()
{
    QTest::addColumn<QVariantMap>("attributes");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("slope");
    QTest::addColumn<double>("gearRatio");
    QTest::addColumn<double>("wheel");
    QTest::newRow("defaults") << QVariantMap {} << 500.0 << 39.0 << 54.0 / 17.0 << 2085.0;
    QTest::newRow("stored") << QVariantMap {{QStringLiteral("Offset"), 480}, {QStringLiteral("Slope"), 41.5},
        {QStringLiteral("GearRatio"), QStringLiteral("50:20")}, {QStringLiteral("WheelCircumference"), 2110}}
                            << 480.0 << 41.5 << 2.5 << 2110.0;
    // A leading 0 gives the ratio 1, neither the quotient 0 nor the default 54 / 17.
    QTest::newRow("gear ratio starting with 0") << QVariantMap {{QStringLiteral("GearRatio"), QStringLiteral("0:17")}}
                                                << 500.0 << 39.0 << 1.0 << 2085.0;
    // Text without a colon also ends at 1: the default of 54 / 17 is for a missing attribute, not
    // for one that cannot be read.
    QTest::newRow("gear ratio without colon") << QVariantMap {{QStringLiteral("GearRatio"), QStringLiteral("54")}}
                                              << 500.0 << 39.0 << 1.0 << 2085.0;
}

// The measurement has no devices, so startProcessing() does little more than read the calibration.
// The attributes must be set before it and the fields read after it.
void TestBikePowerProcessor::calibrationFromAttributes()
{
    QFETCH(QVariantMap, attributes);
    QFETCH(double, offset);
    QFETCH(double, slope);
    QFETCH(double, gearRatio);
    QFETCH(double, wheel);
    Measurement m(nullptr, nextMeasurementId());
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        m.setAttribute(it.key(), it.value());
    BikePowerProcessor p;
    p.setInputMeasurement(&m);
    p.startProcessing();
    QCOMPARE(p.Offset, offset);
    QCOMPARE(p.Slope, slope);
    QCOMPARE(p.GearRatio, gearRatio);
    QCOMPARE(p.WheelCircumference, wheel);
}

// One device has a raw track and the other has none, yet both must get the full set of results.
// The second round shows that a repeated run replaces the set instead of adding another.
void TestBikePowerProcessor::elevenEmptyTracksPerDevice()
{
    Measurement m(nullptr, nextMeasurementId());
    m.setSamplingRate(100);
    m.addDeviceToMeasurement(kSerial);
    m.addDeviceToMeasurement(kOtherSerial);
    addScalarTrack(m, kSerial, Track::MPU9250_GYR_X_RAW, wave(50, 0.2));
    // Outlives both rounds and therefore counts 1, then 2, whereas the spy on the processor is new
    // in each round and expects 1 each time.
    QSignalSpy complete(&m, &Measurement::signalProcessingComplete);
    QList<Track*> firstRun;
    for (int round = 0; round < 2; ++round) {
        BikePowerProcessor p;
        p.setInputMeasurement(&m);
        QSignalSpy done(&p, &Processor::AllProcessingsDone);
        p.startProcessing();
        QCOMPARE(done.count(), 1);
        QCOMPARE(complete.count(), round + 1);
        for (quint64 serial : {kSerial, kOtherSerial}) {
            for (Track::TrackIDs id : BikePowerProcessor::resultTracks()) {
                Track* track = trackOf(m, serial, id);
                QVERIFY(track);
                QCOMPARE(track->getNumberOfSamples(), quint64(0));
                // The pointers are kept for comparison only and are not followed later, because
                // the second run puts other objects in their place.
                if (round == 0)
                    firstRun.append(track);
                else
                    QVERIFY(!firstRun.contains(track)); // new objects in place of the first run's
            }
        }
    }
    // In the list, the eleven follow the device's own tracks in the chain's order.
    QList<quint16> expected;
    for (Track::TrackIDs id : BikePowerProcessor::resultTracks())
        expected.append(quint16(id));
    for (quint64 serial : {kSerial, kOtherSerial}) {
        TrackList* list = m.getTrackListConst(serial);
        QVERIFY(list);
        QList<quint16> ids;
        for (quint8 i = 0; i < list->numberOfTracks(); ++i)
            ids.append(list->getTrackIdByIndex(i));
        // Twelve for the device with the raw gyroscope track, eleven for the other. Had the second
        // run appended its tracks, there would be 23 and 22.
        QCOMPARE(ids.mid(ids.size() - 11), expected);
        QCOMPARE(ids.size(), serial == kSerial ? 12 : 11);
    }
    // And they are on disk.
    Measurement back(nullptr, m.getMeasurementID());
    // The measurement itself is read first and then the data of its tracks. The new object shares
    // just the id with m, so whatever it finds was saved.
    QVERIFY(back.loadSelfFromDisk());
    back.loadMeasurementDataFromDisk();
    for (quint64 serial : {kSerial, kOtherSerial}) {
        for (Track::TrackIDs id : BikePowerProcessor::resultTracks())
            QVERIFY(trackOf(back, serial, id));
    }
}

ORVANI_TEST_MAIN(TestBikePowerProcessor)
#include "tst_bikepowerprocessor.moc"
