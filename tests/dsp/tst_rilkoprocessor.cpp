// The running processor over a running kit of a measurement in the test's session folder: the
// ground contacts of a synthetic run with known contacts merged into the kit and cut to the run,
// stride rate and flight time from alternating contacts and their running means, the feet's
// orientation, the kit recorded as processed, and the cases of the trimming and pairing rules.
#include "Controller/ProcessorController.h"
#include "DSP/RilkoProcessor.h"
#include "Datalayer/RilkoKit.h"
#include "DspTestSupport.h"
#include "OrvaniTest.h"

#include <limits>
#include <memory>

using namespace DspTest;

namespace {

constexpr quint64 kLeft = 0x1EF7;
constexpr quint64 kRight = 0x6167;
constexpr quint16 kRilko = 257;

quint64 nextMeasurementId()
{
    static quint64 id = 0x2700;
    return ++id;
}

const QDateTime kStart = QDateTime(QDate(2026, 5, 4), QTime(9, 30, 0), Qt::UTC);

struct Run
{
    std::unique_ptr<Measurement> measurement;
    RilkoKit* kit = nullptr; // the measurement's copy
};

constexpr qint64 kNotStored = std::numeric_limits<qint64>::min();

// A running measurement at 1000 samples per second with a kit of the two sensors; the run
// moments in ms after the start.
Run newRun(qint64 runStartMs, qint64 runStopMs, quint64 left = kLeft, quint64 right = kRight)
{
    Run run;
    run.measurement = std::make_unique<Measurement>(nullptr, nextMeasurementId());
    Measurement& m = *run.measurement;
    m.setSamplingRate(1000);
    m.setStartTime(kStart);
    for (quint64 s : {left, right}) {
        if (s)
            m.addDeviceToMeasurement(s);
    }
    if (runStartMs != kNotStored)
        m.setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_START_TIME), kStart.addMSecs(runStartMs));
    if (runStopMs != kNotStored)
        m.setAttribute(QString::number(Measurement::ATTR_RILKO_RUN_STOP_TIME), kStart.addMSecs(runStopMs));
    RilkoKit athlete(0xA7417E7E);
    athlete.setKitAttribute(RilkoKit::ATTR_KIT_NAME, QStringLiteral("Runner"));
    athlete.setKitAttribute(RilkoKit::ATTR_LEFT_SERIAL, left ? QString::number(left, 16) : QString());
    athlete.setKitAttribute(RilkoKit::ATTR_RIGHT_SERIAL, right ? QString::number(right, 16) : QString());
    run.kit = qobject_cast<RilkoKit*>(m.copyKitToMeasurement(&athlete));
    return run;
}

// The sensor's contact tracks: one sample per contact in each, numbered by contact; the time
// track holds the contact's sample number, the data track its contact time.
void addContacts(Measurement& m, quint64 sensor, const QVector<QPair<quint32, double>>& contacts,
    bool secondGeneration = false)
{
    Dsp::ScalarSeries data, time;
    for (int i = 0; i < contacts.size(); ++i) {
        data.append(quint32(i), contacts.at(i).second);
        time.append(quint32(i), double(contacts.at(i).first));
    }
    addScalarTrack(m, sensor, secondGeneration ? Track::DSP_GROUND_CONTACT_TIME_V2 : Track::DSP_GROUND_CONTACT_TIME, data);
    addScalarTrack(m, sensor,
        secondGeneration ? Track::DSP_GROUND_CONTACT_TIME_TIME_V2 : Track::DSP_GROUND_CONTACT_TIME_TIME, time);
}

Dsp::ScalarSeries series(const QVector<QPair<quint32, double>>& samples)
{
    Dsp::ScalarSeries out;
    for (const auto& s : samples)
        out.append(s.first, s.second);
    return out;
}

int process(Measurement& m)
{
    RilkoProcessor p;
    p.setInputMeasurement(&m);
    QSignalSpy done(&p, &Processor::AllProcessingsDone);
    QSignalSpy complete(&m, &Measurement::signalProcessingComplete);
    p.startProcessing();
    // The screens learn of the end from the measurement: as often as the controller does.
    return complete.count() == done.count() ? done.count() : -1;
}

std::unique_ptr<Measurement> reloaded(Measurement& m)
{
    auto copy = std::make_unique<Measurement>(nullptr, m.getMeasurementID());
    copy->loadSelfFromDisk();
    copy->loadMeasurementDataFromDisk();
    return copy;
}

} // namespace

class TestRilkoProcessor : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void contactsOfASyntheticRun();
    void strideRateAndFlightTime_data();
    void strideRateAndFlightTime();
    void trimToTheRun_data();
    void trimToTheRun();
    void processedKitIsLeftAlone();
    void kitWithOnlyLeftContacts();

private:
    std::unique_ptr<Session> session;
};

void TestRilkoProcessor::initTestCase()
{
    session = std::make_unique<Session>();
    Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
}

void TestRilkoProcessor::init()
{
    session->clear();
    Session::setEdition(OrvaniHelper::RILKO);
}

void TestRilkoProcessor::contactsOfASyntheticRun()
{
    // 12 s of running at 1000 samples per second: a left contact every 720 ms from 300 ms on, the
    // right one 360 ms later; contact times vary between 200 and 260 ms. The user marked the run
    // from 2 s to 10 s.
    Run run = newRun(2000, 10000);
    QVERIFY(run.kit);
    Measurement& m = *run.measurement;
    QVector<QPair<quint32, double>> left, right;
    for (int i = 0; i < 16; ++i) {
        left.append({quint32(300 + 720 * i), 200.0 + (i * 7) % 60});
        right.append({quint32(660 + 720 * i), 210.0 + (i * 11) % 50});
    }
    addContacts(m, kLeft, left);
    addContacts(m, kRight, right);
    addContacts(m, kLeft, left, true);
    // Orientation inputs on the left sensor only.
    for (Track::TrackIDs id : {Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW,
             Track::MPU9250_GYR_X_RAW, Track::MPU9250_GYR_Y_RAW, Track::MPU9250_GYR_Z_RAW})
        addScalarTrack(m, kLeft, id, wave(500, id == Track::MPU9250_ACC_Z_RAW ? 1.0 : 0.1));
    QVERIFY(run.kit->isProcessingNeeded(kRilko));
    QCOMPARE(process(m), 1);
    QVERIFY(!run.kit->isProcessingNeeded(kRilko));
    QCOMPARE(run.kit->getProcessedVersion(kRilko), 1.023);

    // The contacts in the run, exactly where and as long as they were.
    const quint64 kit = run.kit->getID();
    QVector<QPair<quint32, double>> leftInRun, rightInRun;
    for (const auto& c : left) {
        if (c.first >= 2000 && c.first <= 10000)
            leftInRun.append(c);
    }
    for (const auto& c : right) {
        if (c.first >= 2000 && c.first <= 10000)
            rightInRun.append(c);
    }
    auto back = reloaded(m);
    QVERIFY(sameSamples(samplesOf(*back, kit, Track::DSP_GROUND_CONTACT_TIME_LEFT), series(leftInRun)));
    QVERIFY(sameSamples(samplesOf(*back, kit, Track::DSP_GROUND_CONTACT_TIME_RIGHT), series(rightInRun)));
    QVERIFY(sameSamples(samplesOf(*back, kit, Track::DSP_GROUND_CONTACT_TIME_LEFT_V2), series(leftInRun)));
    QVERIFY(samplesOf(*back, kit, Track::DSP_GROUND_CONTACT_TIME_RIGHT_V2).isEmpty());

    // Every contact in the run after the first closes a stride half.
    QVector<QPair<quint32, double>> all = leftInRun + rightInRun;
    std::sort(all.begin(), all.end());
    Dsp::ScalarSeries stride, flight;
    for (int k = 1; k < all.size(); ++k) {
        const double s1 = all.at(k - 1).first, s2 = all.at(k).first;
        stride.append(all.at(k).first, 1000.0 / ((s2 - all.at(k).second) - (s1 - all.at(k - 1).second)));
        flight.append(all.at(k).first, (s2 - s1) - all.at(k).second);
    }
    const Dsp::ScalarSeries storedStride = samplesOf(*back, kit, Track::DSP_STRIDE_RATE);
    QVERIFY2(sameSamples(storedStride, stride), qPrintable(describe(storedStride, stride)));
    QVERIFY(sameSamples(samplesOf(*back, kit, Track::DSP_FLIGHT_TIME), flight));
    QVERIFY(!samplesOf(*back, kit, Track::DSP_STRIDE_RATE_FILTERED).isEmpty());
    QVERIFY(!samplesOf(*back, kit, Track::DSP_FLIGHT_TIME_FILTERED).isEmpty());

    // Orientation of the left foot by Mahony's filter; the right sensor has no inputs for it.
    QCOMPARE(trackOf(*back, kLeft, Track::DSP_QUAT_MAHONY)->getNumberOfSamples(), quint64(500));
    QVERIFY(!trackOf(*back, kRight, Track::DSP_QUAT_MAHONY));
}

void TestRilkoProcessor::strideRateAndFlightTime_data()
{
    using Contacts = QVector<QPair<quint32, double>>;
    QTest::addColumn<Contacts>("left");
    QTest::addColumn<Contacts>("right");
    QTest::addColumn<Contacts>("stride");
    QTest::addColumn<Contacts>("flight");
    QTest::newRow("alternating")
        << Contacts {{100, 50}, {400, 60}} << Contacts {{250, 55}, {550, 65}}
        << Contacts {{250, 1000.0 / 145}, {400, 1000.0 / 145}, {550, 1000.0 / 145}}
        << Contacts {{250, 95}, {400, 90}, {550, 85}};
    QTest::newRow("two left contacts in a row")
        << Contacts {{100, 50}, {300, 50}, {500, 50}} << Contacts {{400, 50}}
        << Contacts {{400, 10.0}, {500, 10.0}} << Contacts {{400, 50}, {500, 50}};
    // A number that both feet have counts as the right foot's when it closes a pair.
    QTest::newRow("a number of both feet")
        << Contacts {{100, 40}, {300, 40}} << Contacts {{300, 40}}
        << Contacts {{300, 5.0}} << Contacts {{300, 160}};
    // Both contacts end at the same moment: no stride rate (not infinity), the flight time stays.
    QTest::newRow("contacts ending together")
        << Contacts {{100, 50}} << Contacts {{150, 100}} << Contacts {} << Contacts {{150, -50}};
    QTest::newRow("one contact") << Contacts {{100, 50}} << Contacts {} << Contacts {} << Contacts {};
}

void TestRilkoProcessor::strideRateAndFlightTime()
{
    using Contacts = QVector<QPair<quint32, double>>;
    QFETCH(Contacts, left);
    QFETCH(Contacts, right);
    QFETCH(Contacts, stride);
    QFETCH(Contacts, flight);
    Run run = newRun(kNotStored, kNotStored);
    const quint64 kit = run.kit->getID();
    addScalarTrack(*run.measurement, kit, Track::DSP_GROUND_CONTACT_TIME_LEFT, series(left));
    addScalarTrack(*run.measurement, kit, Track::DSP_GROUND_CONTACT_TIME_RIGHT, series(right));
    RilkoProcessor p;
    p.setInputMeasurement(run.measurement.get());
    p.calcStrideRateFlightRatio(run.measurement.get(), run.kit);
    const Dsp::ScalarSeries gotStride = samplesOf(*run.measurement, kit, Track::DSP_STRIDE_RATE);
    QVERIFY2(sameSamples(gotStride, series(stride)), qPrintable(describe(gotStride, series(stride))));
    const Dsp::ScalarSeries gotFlight = samplesOf(*run.measurement, kit, Track::DSP_FLIGHT_TIME);
    QVERIFY2(sameSamples(gotFlight, series(flight)), qPrintable(describe(gotFlight, series(flight))));
}

void TestRilkoProcessor::trimToTheRun_data()
{
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("stopMs");
    QTest::addColumn<quint32>("first"); // of the samples kept; 0xFFFFFFFF: none kept
    QTest::addColumn<quint32>("last");
    // Samples at every 10th number from 0 to 20000.
    QTest::newRow("run from the start to 10 s") << qint64(0) << qint64(10000) << 0u << 10000u;
    QTest::newRow("run from 2 s to 10 s") << qint64(2000) << qint64(10000) << 2000u << 10000u;
    QTest::newRow("start before the measurement") << qint64(-500) << qint64(15005) << 0u << 15000u;
    QTest::newRow("stop after the last sample") << qint64(1999) << qint64(30000) << 2000u << 20000u;
    QTest::newRow("no stop: whole") << qint64(2000) << kNotStored << 0u << 20000u;
    QTest::newRow("no start: whole") << kNotStored << qint64(3000) << 0u << 20000u;
    // A run that ended before the recording began holds none of its samples.
    QTest::newRow("stop before the measurement") << qint64(-3000) << qint64(-1000) << 0xFFFFFFFFu << 0u;
}

void TestRilkoProcessor::trimToTheRun()
{
    QFETCH(qint64, startMs);
    QFETCH(qint64, stopMs);
    QFETCH(quint32, first);
    QFETCH(quint32, last);
    Run run = newRun(startMs, stopMs);
    Dsp::ScalarSeries contacts;
    for (quint32 n = 0; n <= 20000; n += 10)
        contacts.append(n, n * 0.5);
    const quint64 kit = run.kit->getID();
    addScalarTrack(*run.measurement, kit, Track::DSP_GROUND_CONTACT_TIME_LEFT, contacts);
    RilkoProcessor p;
    p.setInputMeasurement(run.measurement.get());
    p.trimTrack(run.measurement.get(), kit, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    const Dsp::ScalarSeries kept = samplesOf(*reloaded(*run.measurement), kit, Track::DSP_GROUND_CONTACT_TIME_LEFT);
    if (first == 0xFFFFFFFFu) {
        QVERIFY2(kept.isEmpty(), qPrintable(QString::number(kept.size())));
        return;
    }
    QVERIFY(!kept.isEmpty());
    QCOMPARE(kept.numbers.first(), first);
    QCOMPARE(kept.numbers.last(), last);
    QCOMPARE(kept.size(), int((last - first) / 10 + 1));
}

void TestRilkoProcessor::processedKitIsLeftAlone()
{
    Run run = newRun(kNotStored, kNotStored);
    addContacts(*run.measurement, kLeft, {{100, 50}, {400, 60}});
    addContacts(*run.measurement, kRight, {{250, 55}});
    QCOMPARE(process(*run.measurement), 1);
    const quint64 kit = run.kit->getID();
    QCOMPARE(samplesOf(*run.measurement, kit, Track::DSP_STRIDE_RATE).size(), 2);
    // New contacts after processing: a second run changes nothing, and still ends.
    addContacts(*run.measurement, kRight, {{250, 55}, {550, 65}});
    QCOMPARE(process(*run.measurement), 1);
    QCOMPARE(samplesOf(*run.measurement, kit, Track::DSP_STRIDE_RATE).size(), 2);
    QCOMPARE(samplesOf(*run.measurement, kit, Track::DSP_GROUND_CONTACT_TIME_RIGHT).size(), 1);
}

void TestRilkoProcessor::kitWithOnlyLeftContacts()
{
    Run run = newRun(kNotStored, kNotStored, kLeft, 0);
    addContacts(*run.measurement, kLeft, {{100, 50}, {400, 60}, {700, 55}});
    QCOMPARE(process(*run.measurement), 1);
    const quint64 kit = run.kit->getID();
    QCOMPARE(samplesOf(*run.measurement, kit, Track::DSP_GROUND_CONTACT_TIME_LEFT).size(), 3);
    QVERIFY(!trackOf(*run.measurement, kit, Track::DSP_STRIDE_RATE));
    QVERIFY(!trackOf(*run.measurement, kit, Track::DSP_GROUND_CONTACT_TIME_RIGHT));
}

ORVANI_TEST_MAIN(TestRilkoProcessor)
#include "tst_rilkoprocessor.moc"
