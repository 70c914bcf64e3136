// The dashboard's charts and summaries on a fixture measurement whose tracks hold values chosen
// so that every expected figure below is worked out by hand.
#include "../measurement/MeasurementTestSupport.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/MerelKitModel.h"
#include "Datalayer/TrackChunkRegistry.h"

#include <QJsonObject>

using MeasurementTest::Session;
using MeasurementTest::TrackThread;

namespace {

// The four ids differ, so a lookup that takes one kind of id for another finds nothing. Only kHip
// is entered in the kit; kOther is a device that no kit knows, and kKitId never doubles as a
// serial.
constexpr quint64 kMeasurementId = 0xc4a7;
constexpr quint64 kHip = 0x41;
constexpr quint64 kOther = 0x42;
constexpr quint64 kKitId = 0x51;

// Gives -1 for a key that is absent or holds no number. The expected figures are all 0 or more, so
// a missing key cannot pass for a measured 0.
double number(const QJsonObject& object, const QString& key)
{
    return object.value(key).toDouble(-1.0);
}

} // namespace

// Each test, and each row of a data-driven test, gets a fresh measurement with one kit and a model
// holding that kit. A test adds only the tracks it needs, calls the model's getters and compares
// the JSON they return. Session and track thread live for the whole run.
class TestMerelCharts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void histogramCategories();
    void heartRateHistogram();
    void zoneHistogram();
    void hoursOfOneDay();
    void hoursFoldedOntoOneDay_data();
    void hoursFoldedOntoOneDay();
    void activitiesSummary();
    void summaryWithoutDays();
    void kitStatistics();
    void missingInputsGiveEmptyObjects();

private:
    // Adds an empty track for one device to the current measurement. The pointer is used only
    // within the test that asked for it, since cleanup destroys the measurement.
    Track* track(quint64 serial, Track::TrackIDs id)
    {
        return measurement->AddTrackFromID(serial, id, 0);
    }
    // Fills the three hourly tracks of the hip device; valid gives the valid heart rate ratio for
    // a list position counted from 0.
    void hourlyTracks(int hours, const std::function<double(int)>& valid);

    // The order of declaration matters: members are destroyed from the bottom up, so the model
    // goes before the devices it was given a pointer to, and the track thread before the session.
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<Measurement> measurement;
    std::unique_ptr<MerelKitModel> model;
    // Points to the measurement's copy of the kit, not to the one built in init. Changing an
    // attribute through it changes what the model's summaries read.
    MerelKit* kit = nullptr;
};

void TestMerelCharts::initTestCase()
{
    // The refusals these tests provoke are the point; they are logged as they should be.
    OrvaniTest::allowMessage(QRegularExpression(
        QStringLiteral("^Returning Null, Kit with id \\d+ not found in measurement")));
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    // The result is dropped; the call is made for its effect alone, once session and track thread
    // are in place.
    TrackChunkRegistry::getInstance();
}

void TestMerelCharts::init()
{
    session->clear();
    // The edition is chosen before any model, measurement or kit of the test is built.
    Session::setEdition(OrvaniHelper::MEREL);
    devices = std::make_unique<DevicesModel>();
    measurement = std::make_unique<Measurement>(nullptr, kMeasurementId);
    // One sample a second, two days from 06:00 (a month without a clock change).
    measurement->setStartTime(QDateTime(QDate(2021, 5, 10), QTime(6, 0)));
    // 48 hours at one sample a second make a sample number equal to the seconds since 06:00 on May
    // 10. The first midnight is therefore sample 18 * 3600 = 64800 and the second 42 * 3600 =
    // 151200.
    measurement->setStopTime(QDateTime(QDate(2021, 5, 12), QTime(6, 0)));
    measurement->setSamplingRate(1);
    // A local kit that serves only as the pattern; the measurement makes its own copy, and the
    // pattern ends with this function.
    MerelKit original(kKitId);
    original.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Ana"));
    // Serials are kept in the kit as hexadecimal text, here "41". Base 10 would give "65", which
    // reads back as another device.
    original.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
    kit = qobject_cast<MerelKit*>(measurement->copyKitToMeasurement(&original));
    // A failure here makes Qt Test skip the test function, so the tests use kit without checking
    // it again.
    QVERIFY(kit);
    model = std::make_unique<MerelKitModel>(devices.get(), nullptr, true);
    model->addKit(kit);
}

// Takes down in reverse what init built: the model holds a plain pointer to the devices and was
// handed a kit of the measurement, so it must go first.
void TestMerelCharts::cleanup()
{
    model.reset();
    measurement.reset();
    devices.reset();
    kit = nullptr;
    // Comes last, after the measurement is gone, so that the next test starts with a drained
    // thread.
    trackThread->drain();
}

void TestMerelCharts::cleanupTestCase()
{
    trackThread.reset();
}

// The categories are the lower edges of the bins, both ends included: (200 - 40) / 5 + 1 = 33.
void TestMerelCharts::histogramCategories()
{
    const QStringList categories = model->getHrHistogramCategories();
    QCOMPARE(categories.size(), 33);
    QCOMPARE(categories.first(), QStringLiteral("40"));
    QCOMPARE(categories.at(1), QStringLiteral("45"));
    QCOMPARE(categories.last(), QStringLiteral("200"));
    QCOMPARE(model->getHrHistogramBinWidth(), 5);
}

// The histogram gives shares of all samples in the range, not counts, and a bin is named by its
// lower edge.
void TestMerelCharts::heartRateHistogram()
{
    // A device outside the kit is enough here, because this getter takes a device serial and not a
    // kit id.
    Track* heartRate = track(kOther, Track::DSP_MEREL_HEARTRATE_AVG_2s);
    // 62 and 64 in bin 60, 67 in 65, 45 in 45; 250 (bin 250), 300 (wraps to bin 44) and 39.9
    // (bin 35) have no key but count in the whole: 7 samples. Sample 100 lies outside the range.
    const QList<QPair<quint32, double>> samples {
        {1, 62}, {2, 64}, {3, 67}, {4, 250}, {5, 300}, {6, 39.9}, {7, 45}, {100, 62}};
    for (const auto& sample : samples)
        heartRate->addScalarSample(sample.first, sample.second);
    const QJsonObject histogram
        = model->getHrHistogram(measurement.get(), QString::number(kOther, 16), 1, 50);
    // All 33 categories are present, also those no sample fell into.
    QCOMPARE(histogram.size(), 33);
    QCOMPARE(number(histogram, QStringLiteral("60")), 2.0 / 7);
    QCOMPARE(number(histogram, QStringLiteral("65")), 1.0 / 7);
    QCOMPARE(number(histogram, QStringLiteral("45")), 1.0 / 7);
    double sum = 0;
    for (const QString& key : histogram.keys())
        sum += histogram.value(key).toDouble();
    // The keys hold 2 + 1 + 1 = 4 of the 7 samples. The three without a key still count in the
    // divisor, so the shares do not add up to 1.
    QCOMPARE(sum, 4.0 / 7);

    // A range without samples: every key 0.
    const QJsonObject empty
        = model->getHrHistogram(measurement.get(), QString::number(kOther, 16), 200, 300);
    QCOMPARE(empty.size(), 33);
    // The default of -1 tells a real 0 from a value that is no number, as a division by zero
    // samples could leave behind.
    for (const QString& key : empty.keys())
        QCOMPARE(empty.value(key).toDouble(-1), 0.0);
}

// Unlike the heart rate histogram, this getter takes a kit id, finds the zones on the kit's hip
// device and returns counts instead of shares.
void TestMerelCharts::zoneHistogram()
{
    const QString kitId = QString::number(kKitId, 16);
    // Asked before the zone track exists: the kit is known, so the six regular zones come back as
    // 0 and not as an empty object.
    QJsonObject zones = model->getHrZonesHistogram(measurement.get(), kitId, 0, 1000);
    QCOMPARE(zones.keys(), (QStringList {"0", "1", "2", "3", "4", "5"}));
    for (const QString& key : zones.keys())
        QCOMPARE(zones.value(key).toDouble(-1), 0.0);

    Track* zoneTrack = track(kHip, Track::DSP_MEREL_HR_ZONES);
    // 1.9 is cut to zone 1, not rounded to 2, which makes three samples there. Zone 7 lies outside
    // the regular six and gets a key of its own.
    const QList<double> values {1, 1, 3, 7, 1.9};
    for (int i = 0; i < values.size(); ++i)
        zoneTrack->addScalarSample(quint32(10 + i), values.at(i));
    zones = model->getHrZonesHistogram(measurement.get(), kitId, 0, 1000);
    // Comparing whole objects also proves that no further key has appeared.
    const QJsonObject expected {
        {"0", 0.0}, {"1", 3.0}, {"2", 0.0}, {"3", 1.0}, {"4", 0.0}, {"5", 0.0}, {"7", 1.0}};
    QCOMPARE(zones, expected);
    // Only the range asked for.
    zones = model->getHrZonesHistogram(measurement.get(), kitId, 12, 13);
    QCOMPARE(number(zones, QStringLiteral("1")), 0.0);
    QCOMPARE(number(zones, QStringLiteral("3")), 1.0);
    // A device serial is no kit id.
    QCOMPARE(model->getHrZonesHistogram(measurement.get(), QString::number(kHip, 16), 0, 1000),
        QJsonObject());
}

// Valid and activity ratio add up to 1 at each hour, so a test can derive the one from the other.
void TestMerelCharts::hourlyTracks(int hours, const std::function<double(int)>& valid)
{
    Track* distance = track(kHip, Track::DSP_MEREL_DISTANCE_PER_HOUR);
    Track* validHr = track(kHip, Track::DSP_MEREL_VALID_HR_PER_HOUR);
    Track* activity = track(kHip, Track::DSP_MEREL_ACTIVITY_PER_HOUR);
    // Hour samples are numbered from 1, as the processing writes them.
    for (int i = 0; i < hours; ++i) {
        // The distance tells its own position: 124 can only come from list position 24, which is
        // sample 25. An offset by one shows at once.
        distance->addScalarSample(quint32(i + 1), 100.0 + i);
        validHr->addScalarSample(quint32(i + 1), valid(i));
        activity->addScalarSample(quint32(i + 1), 1.0 - valid(i));
    }
}

void TestMerelCharts::hoursOfOneDay()
{
    // The ratio runs through 0, 0.25, 0.5 and 0.75 again and again; 25 % 4 = 1 gives 0.25 at
    // position 25.
    hourlyTracks(48, [](int i) { return (i % 4) / 4.0; });
    // Days are numbered from 1, and the device is named by its serial in hexadecimal.
    const QJsonObject day2
        = model->getDistanceHours(measurement.get(), QString::number(kHip, 16), 2);
    const QJsonObject distances = day2.value(QStringLiteral("distances")).toObject();
    const QJsonObject valid = day2.value(QStringLiteral("hrValidRatio")).toObject();
    const QJsonObject activity = day2.value(QStringLiteral("activityRatio")).toObject();
    // The keys are hours within the chosen day and start again at 0, although the samples behind
    // them are 25 to 48.
    QCOMPARE(distances.size(), 24);
    // Day 2 holds hour samples 25 to 48: list positions 24 to 47.
    QCOMPARE(number(distances, QStringLiteral("0")), 124.0);
    QCOMPARE(number(distances, QStringLiteral("23")), 147.0);
    QCOMPARE(number(valid, QStringLiteral("1")), 0.25); // position 25
    QCOMPARE(number(activity, QStringLiteral("1")), 0.75);
    QCOMPARE(valid.size(), 24);
}

void TestMerelCharts::hoursFoldedOntoOneDay_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<double>("distance5"); // distance summed over the days, hour 5
    QTest::addColumn<double>("valid5"); // mean valid ratio at hour 5
    QTest::addColumn<int>("keys");

    // Valid ratio of position i: 0.2 on the first day, 0.6 on the second, 1.0 on the third.
    // Two whole days: positions 5 and 29.
    QTest::newRow("two days") << 48 << (105.0 + 129.0) << 0.4 << 24;
    // A day and a half: hour 5 seen twice, hour 20 once; the ratio stays a mean, not a sum.
    QTest::newRow("a day and a half") << 36 << (105.0 + 129.0) << 0.4 << 24;
    // Less than a day: no whole day to divide by.
    QTest::newRow("ten hours") << 10 << 105.0 << 0.2 << 10;
}

void TestMerelCharts::hoursFoldedOntoOneDay()
{
    QFETCH(int, hours);
    // i / 24 is a division of integers: 0 for positions 0 to 23 and 1 for 24 to 47, hence 0.2 and
    // then 0.6.
    hourlyTracks(hours, [](int i) { return 0.2 + 0.4 * (i / 24); });
    // Zero and negative day numbers both ask for the days folded onto one.
    for (int dayNumber : {0, -3}) {
        const QJsonObject folded
            = model->getDistanceHours(measurement.get(), QString::number(kHip, 16), dayNumber);
        const QJsonObject distances = folded.value(QStringLiteral("distances")).toObject();
        QTEST(distances.size(), "keys");
        QTEST(number(distances, QStringLiteral("5")), "distance5");
        for (const QString& name :
            {QStringLiteral("hrValidRatio"), QStringLiteral("activityRatio")}) {
            const QJsonObject ratio = folded.value(name).toObject();
            QTEST(ratio.size(), "keys");
            for (const QString& key : ratio.keys()) {
                const double value = ratio.value(key).toDouble(-1);
                // A sum in place of a mean would leave this range: at hour 5 the activity ratios
                // are 0.8 and 0.4, together 1.2.
                QVERIFY2(value >= 0.0 && value <= 1.0, qPrintable(name + key));
            }
        }
        QFETCH(double, valid5);
        QCOMPARE(
            number(folded.value(QStringLiteral("hrValidRatio")).toObject(), QStringLiteral("5")),
            valid5);
        // The mean of 0.8 and 0.4 is 0.6, which is 1 - 0.4, so the complement survives the
        // averaging.
        QCOMPARE(
            number(folded.value(QStringLiteral("activityRatio")).toObject(), QStringLiteral("5")),
            1.0 - valid5);
    }
    // Position 20 exists only on the first day, and its ratio must be divided by the one day that
    // has it. Dividing by two days would give 0.1.
    if (hours == 36) {
        const QJsonObject folded
            = model->getDistanceHours(measurement.get(), QString::number(kHip, 16), 0);
        QCOMPARE(
            number(folded.value(QStringLiteral("hrValidRatio")).toObject(), QStringLiteral("20")),
            0.2);
    }
}

// Checks the four parts of the summary against each other: the columns per day with their totals,
// the sample range of each day, the heart rate limits and the column labels.
void TestMerelCharts::activitiesSummary()
{
    Track* daily = track(kHip, Track::DSP_MEREL_DAILY_STAT);
    // The number of columns is taken from the track, so the test holds for other vector lengths as
    // long as column 2 exists.
    const int columns = daily->getVectorLength();
    QVERIFY(columns > 3);
    QList<double> first;
    QList<double> second;
    for (int column = 0; column < columns; ++column) {
        // Column k holds k + 1 on the first day and twice that on the second, so its total is 3 *
        // (k + 1).
        first.append(column + 1);
        second.append(2 * (column + 1));
    }
    // The day's statistics lie at its last second: May 11 00:00 and May 12 00:00.
    daily->AddVectorSample(quint32(18 * 3600), first);
    daily->AddVectorSample(quint32(42 * 3600), second);
    Track* heartRate = track(kHip, Track::DSP_MEREL_HEARTRATE_AVG_2s);
    // Day 1 (samples 0 to 64801): 48 (below the resting 57), 90, 120. Day 2 (64801 to 151201):
    // 65 and 150.
    for (const auto& sample :
        QList<QPair<quint32, double>> {{10, 48}, {20, 90}, {30, 120}, {70000, 65}, {80000, 150}})
        heartRate->addScalarSample(sample.first, sample.second);

    const QJsonObject summary
        = model->getActivitiesSummary(measurement.get(), QString::number(kKitId, 16));
    QCOMPARE(summary.keys(), (QStringList {"data", "hrMinMax", "labels", "samples"}));
    // A day is keyed by the epoch seconds of its noon in local time, even though this measurement
    // starts at 06:00. The keys consist of digits and so sort ahead of "totals".
    const QString day1
        = QString::number(QDateTime(QDate(2021, 5, 10), QTime(12, 0)).toSecsSinceEpoch());
    const QString day2
        = QString::number(QDateTime(QDate(2021, 5, 11), QTime(12, 0)).toSecsSinceEpoch());

    const QJsonObject data = summary.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.keys(), (QStringList {day1, day2, QStringLiteral("totals")}));
    QCOMPARE(number(data.value(day1).toObject(), QStringLiteral("0")), 1.0);
    QCOMPARE(number(data.value(day2).toObject(), QString::number(columns - 1)), 2.0 * columns);
    const QJsonObject totals = data.value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.size(), columns);
    // Column 2 holds 3 and 6.
    QCOMPARE(number(totals, QStringLiteral("2")), 9.0);

    const QJsonObject samples = summary.value(QStringLiteral("samples")).toObject();
    // The limits are strings, not numbers. The end of day 1 is also the start of day 2, so the
    // ranges join without a gap.
    QCOMPARE(samples.value(day1).toObject(),
        (QJsonObject {{"from", QStringLiteral("0")}, {"to", QStringLiteral("64801")}}));
    QCOMPARE(samples.value(day2).toObject(),
        (QJsonObject {{"from", QStringLiteral("64801")}, {"to", QStringLiteral("151201")}}));

    const QJsonObject hr = summary.value(QStringLiteral("hrMinMax")).toObject();
    // The measured 48 is raised to 57, the resting heart rate of a kit with no value entered. Days
    // carry strings, while the totals below carry numbers.
    QCOMPARE(hr.value(day1).toObject(),
        (QJsonObject {{"min", QStringLiteral("57")}, {"max", QStringLiteral("120")}}));
    QCOMPARE(hr.value(day2).toObject(),
        (QJsonObject {{"min", QStringLiteral("65")}, {"max", QStringLiteral("150")}}));
    // The totals span both days: the smaller of 57 and 65, the larger of 120 and 150.
    QCOMPARE(hr.value(QStringLiteral("totals")).toObject(),
        (QJsonObject {{"min", 57.0}, {"max", 150.0}}));

    const QJsonObject labels = summary.value(QStringLiteral("labels")).toObject();
    QCOMPARE(labels.size(), columns);
    QCOMPARE(labels.value(QStringLiteral("0")).toString(), daily->getVectorLabel(0));

    // A user's resting heart rate below the day's minimum leaves the minimum as measured.
    kit->setKitAttribute(MerelKit::ATTR_RESTING_HR_USER, QStringLiteral("40"));
    // Calling again is enough; the summary reads the kit's attributes at each call.
    const QJsonObject again
        = model->getActivitiesSummary(measurement.get(), QString::number(kKitId, 16));
    QCOMPARE(again.value(QStringLiteral("hrMinMax"))
                 .toObject()
                 .value(day1)
                 .toObject()
                 .value("min")
                 .toString(),
        QStringLiteral("48"));
}

// Both tracks exist but hold no samples. The summary then keeps its shape, with totals for each
// column and no days, and its heart rate limits are 0 and not the resting value.
void TestMerelCharts::summaryWithoutDays()
{
    Track* daily = track(kHip, Track::DSP_MEREL_DAILY_STAT);
    track(kHip, Track::DSP_MEREL_HEARTRATE_AVG_2s);
    const QJsonObject summary
        = model->getActivitiesSummary(measurement.get(), QString::number(kKitId, 16));
    const QJsonObject data = summary.value(QStringLiteral("data")).toObject();
    QCOMPARE(data.keys(), QStringList {QStringLiteral("totals")});
    QCOMPARE(data.value(QStringLiteral("totals")).toObject().size(), int(daily->getVectorLength()));
    QVERIFY(summary.value(QStringLiteral("samples")).toObject().isEmpty());
    QCOMPARE(summary.value(QStringLiteral("hrMinMax")).toObject(),
        (QJsonObject {{"totals", QJsonObject {{"min", 0.0}, {"max", 0.0}}}}));
}

// Shows the three statistics as text: dashes while there is nothing to read, otherwise two
// decimals.
void TestMerelCharts::kitStatistics()
{
    const QModelIndex row = model->index(0, 0);
    const QStringList dashes {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
    QCOMPARE(model->data(row, MerelKitModel::KitStatsRole).toStringList(), dashes);
    // Only the model of the open measurement reads the statistics track.
    model->loadKitsForMeasurement(measurement.get());
    Track* stats = track(kHip, Track::DSP_MEREL_MEASUREMENT_STATS);
    // 1.234 is shortened to "1.23" and 7 is filled up to "7.00".
    stats->AddVectorSample(quint32(1), QList<double> {0.5, 1.234, 7});
    // The index is fetched again, since loading the kits may have changed the model and an old
    // index must not be kept across that.
    QCOMPARE(model->data(model->index(0, 0), MerelKitModel::KitStatsRole).toStringList(),
        (QStringList {QStringLiteral("0.50"), QStringLiteral("1.23"), QStringLiteral("7.00")}));
}

// The hourly tracks are there so that the empty distance results come from the bad serial or the
// null measurement, not from a lack of data.
void TestMerelCharts::missingInputsGiveEmptyObjects()
{
    hourlyTracks(24, [](int) { return 0.5; });
    const QString hip = QString::number(kHip, 16);
    QCOMPARE(model->getHrHistogram(nullptr, hip, 0, 10), QJsonObject());
    QCOMPARE(model->getHrHistogram(measurement.get(), QStringLiteral("0"), 0, 10), QJsonObject());
    QCOMPARE(model->getHrHistogram(measurement.get(), hip, 0, 10), QJsonObject()); // no track
    // "zz" is not a hexadecimal number, so it names no device.
    QCOMPARE(model->getDistanceHours(measurement.get(), QStringLiteral("zz"), 1), QJsonObject());
    QCOMPARE(model->getDistanceHours(nullptr, hip, 1), QJsonObject());
    QCOMPARE(
        model->getHrZonesHistogram(nullptr, QString::number(kKitId, 16), 0, 10), QJsonObject());
    QCOMPARE(model->getActivitiesSummary(measurement.get(), QStringLiteral("99")), QJsonObject());
    // The kit is found this time, but there is no track of daily statistics. With an empty track
    // the result would have its four parts.
    QCOMPARE(
        model->getActivitiesSummary(measurement.get(), QString::number(kKitId, 16)), QJsonObject());
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it, or the meta-object is missing at link time.
ORVANI_GUI_TEST_MAIN(TestMerelCharts)
#include "tst_merelcharts.moc"
