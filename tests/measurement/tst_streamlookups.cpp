#include "Datalayer/DevicesModel.h"
#include "Datalayer/FlashAddress.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "MeasurementTestSupport.h"
#include "ParseStreamTable.h"

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace MeasurementTest;

namespace {

// A parse stream as the table needs it: made for a device and a measurement, told its tracks.
class StandInStream : public QObject
{
    Q_OBJECT
public:
    StandInStream(quint64 serial, quint64 measurementId)
        : serial(serial)
        , measurementId(measurementId)
    {
        ++made;
    }
    // Accepts a list only when both the serial and the measurement match, so a list meant for
    // another stream leaves trackList null and shows up in the checks.
    void DeviceTrackListChanged(quint64 deviceSerial, quint64 measurement, TrackList* list)
    {
        if (deviceSerial == serial && measurement == measurementId)
            trackList = list;
    }

    const quint64 serial;
    const quint64 measurementId;
    // Atomic because pool threads share a stream: one may set the list while others read it.
    std::atomic<TrackList*> trackList {nullptr};
    // Counts the constructions over all instances, which reveals a stream made twice even if the
    // table kept only one.
    static std::atomic<int> made;
};

std::atomic<int> StandInStream::made {0};

// The measurement controller's lookup of loaded measurements.
class LoadedMeasurements : public MeasurementDirectory
{
public:
    // Gives null both when nothing is loaded and when another measurement is.
    QObject* getMeasurementOnHostById(quint64 id) override
    {
        return loaded && loaded->getMeasurementID() == id ? loaded : nullptr;
    }
    StandardModel* getMeasurementsOnDeviceModel(quint64) override { return nullptr; }
    // Borrowed from the running test, which must reset it before its local measurement is
    // destroyed.
    Measurement* loaded = nullptr;
};

} // namespace

class TestStreamLookups : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void deviceLookups_data();
    void deviceLookups();
    void measurementDeviceLabels();
    void absolutePageNumbers_data();
    void absolutePageNumbers();
    void clearTrackSamples();
    void streamPerMeasurementAndDevice();
    void parserThreadsShareOneStream();
    void streamsGoWithTheTable();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    DevicesModel devices;
    LoadedMeasurements measurements;
};

void TestStreamLookups::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
    // Three firmware texts for the revision lookup: digits followed by letters, digits alone, and
    // a text that begins with a letter. Only the first device gets a label.
    auto* full = new OrvaniteDevice(0xa1, QString());
    full->setFirmware(QStringLiteral("180227103500MOTN"));
    full->setDeviceLabel(QStringLiteral("left foot"));
    auto* shortFirmware = new OrvaniteDevice(0xa2, QString());
    shortFirmware->setFirmware(QStringLiteral("1234"));
    auto* noNumber = new OrvaniteDevice(0xa3, QString());
    noNumber->setFirmware(QStringLiteral("v2.1-beta"));
    for (OrvaniteDevice* device : {full, shortFirmware, noNumber}) {
        // The model becomes the parent and deletes the devices with itself.
        device->setParent(&devices);
        devices.prependItem(device);
    }
    OrvaniHelper::getInstance()->setDevicesModel(&devices);
    OrvaniHelper::getInstance()->setMeasurementController(&measurements);
}

void TestStreamLookups::init()
{
    session->clear();
}

void TestStreamLookups::cleanup()
{
    trackThread->drain();
}

void TestStreamLookups::cleanupTestCase()
{
    // The helper must let go of both members before this test object is destroyed.
    OrvaniHelper::getInstance()->setDevicesModel(nullptr);
    OrvaniHelper::getInstance()->setMeasurementController(nullptr);
    trackThread.reset();
}

// The revision is the number at the start of the firmware text, and 0 when the text begins
// otherwise, as "v2.1-beta" does despite its digits. The first one has twelve digits and needs 64
// bits. A device missing from the model falls back to its hexadecimal serial as label.
void TestStreamLookups::deviceLookups_data()
{
    QTest::addColumn<quint64>("serial");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<quint64>("revision");

    QTest::newRow("known device") << quint64(0xa1) << "left foot" << "180227103500MOTN"
                                  << quint64(180227103500);
    QTest::newRow("four digits") << quint64(0xa2) << "" << "1234" << quint64(1234);
    QTest::newRow("no number") << quint64(0xa3) << "" << "v2.1-beta" << quint64(0);
    QTest::newRow("missing from the devices model") << quint64(0xbeef) << "beef"
                                                    << "DEVICE_OFFLINE" << quint64(0);
}

void TestStreamLookups::deviceLookups()
{
    QFETCH(quint64, serial);
    QFETCH(QString, label);
    QFETCH(QString, firmware);
    QFETCH(quint64, revision);
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    QCOMPARE(helper->getDeviceFw(serial), firmware);
    QCOMPARE(helper->getDeviceFwRevision(serial), revision);
    // An empty label in the data means that the row makes no claim about it.
    if (!label.isEmpty()) {
        QCOMPARE(helper->getDeviceLabel(serial), label);
        // The serial text is passed in upper case, for example "BEEF", while the fallback label
        // stays "beef".
        QCOMPARE(helper->getDeviceLabelBySerialString(QString::number(serial, 16).toUpper()), label);
    }
}

void TestStreamLookups::measurementDeviceLabels()
{
    Measurement measurement(nullptr, kMeasurement);
    measurement.addDeviceToMeasurement(0xbeef);
    measurement.addDeviceToMeasurement(0xa1);
    // The serials come back in ascending order, not in the order added, and the labels below
    // follow the same order.
    QCOMPARE(measurement.getDeviceSerialsStringInMeasurement(), (QStringList {"a1", "beef"}));
    QCOMPARE(measurement.getDeviceLabelsStringInMeasurement(), (QStringList {"left foot", "beef"}));
}

// The rows fix the layout: a page adds 1, a block 64 and a unit 262144, which is 4096 blocks of 64
// pages. From the first page at 262209, the last one is 262209 + 262144 + 4095 * 64 + 63 = 786496.
void TestStreamLookups::absolutePageNumbers_data()
{
    QTest::addColumn<int>("lun");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("page");
    QTest::addColumn<quint32>("number");
    QTest::newRow("first page") << 0 << 0 << 0 << 262209u;
    QTest::newRow("next page") << 0 << 0 << 1 << 262210u;
    QTest::newRow("next block") << 0 << 1 << 0 << 262273u;
    QTest::newRow("second unit") << 1 << 0 << 0 << 524353u;
    QTest::newRow("last page") << 1 << 4095 << 63 << 786496u;
}

void TestStreamLookups::absolutePageNumbers()
{
    QFETCH(int, lun);
    QFETCH(int, block);
    QFETCH(int, page);
    QFETCH(quint32, number);
    QCOMPARE(OrvaniHelper::getAbsolutePagesNumberFromAddress(
                 FlashAddress(quint8(lun), quint16(block), quint8(page))),
        number);
}

void TestStreamLookups::clearTrackSamples()
{
    Measurement measurement(nullptr, kMeasurement);
    Track* track = measurement.AddTrackFromID(kSerial, Track::MPU9250_ACC_X_RAW, 0);
    track->addScalarSample(1, 2.0);
    OrvaniHelper::getInstance()->clearTrackSamples(track);
    QCOMPARE(track->getNumberOfSamples(), quint64(0));
    // A null track has to be accepted without effect.
    OrvaniHelper::getInstance()->clearTrackSamples(nullptr);
}

void TestStreamLookups::streamPerMeasurementAndDevice()
{
    ParseStreamTable<StandInStream> table;
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    const auto lookup = [helper](quint64 measurementId, quint64 serial) {
        return helper->getLoadedTrackList(measurementId, serial);
    };
    // The key joins the measurement and the serial with an underscore, the serial in lower-case
    // hexadecimal.
    QCOMPARE((ParseStreamTable<StandInStream>::key(1, 0x2a)), QStringLiteral("1_2a"));

    // Not loaded: the stream is made all the same, without tracks.
    StandInStream* early = table.get(kMeasurement, kSerial, lookup);
    QVERIFY(early);
    QCOMPARE(early->serial, kSerial);
    QCOMPARE(early->measurementId, kMeasurement);
    QCOMPARE(early->trackList.load(), nullptr);
    // The second request returns the stored stream and makes no new one.
    QCOMPARE(table.get(kMeasurement, kSerial, lookup), early);

    // Loaded: a new stream gets the device's list, made when the device had none.
    Measurement measurement(nullptr, kMeasurement);
    measurements.loaded = &measurement;
    StandInStream* tag = table.get(kMeasurement, kOtherSerial, lookup);
    QCOMPARE(tag->trackList.load(), measurement.getTrackListConst(kOtherSerial));
    // Checked separately, since two null pointers would also pass the comparison above.
    QVERIFY(tag->trackList.load());
    QCOMPARE(table.size(), 2);

    // A QPointer turns null when its object is destroyed, so it can be read safely after the table
    // has let go of the stream.
    QPointer<StandInStream> gone(tag);
    table.clear();
    QCOMPARE(table.size(), 0);
    // The macro keeps processing events while it waits, which a deferred deletion needs in order
    // to run.
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 10000);
    measurements.loaded = nullptr;
}

// Parsers of several devices ask for the same tag's stream at once: one stream is made, and
// none of them sees it before it has its tracks.
void TestStreamLookups::parserThreadsShareOneStream()
{
    ParseStreamTable<StandInStream> table;
    Measurement measurement(nullptr, kMeasurement);
    measurements.loaded = &measurement;
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    const auto lookup = [helper](quint64 measurementId, quint64 serial) {
        return helper->getLoadedTrackList(measurementId, serial);
    };
    // Earlier tests made streams as well, so the count starts afresh.
    StandInStream::made = 0;
    constexpr int kParsers = 8;
    constexpr int kTags = 5;
    std::atomic<int> withoutTracks {0};
    QSemaphore finished;
    QSemaphore start;
    for (int parser = 0; parser < kParsers; ++parser) {
        QThreadPool::globalInstance()->start([&] {
            start.acquire();
            // With 200 rounds over 5 tags, each parser asks 40 times for every tag from 0x100 to
            // 0x104.
            for (int round = 0; round < 200; ++round) {
                const quint64 tag = 0x100 + quint64(round % kTags);
                // The list must be there as soon as get() returns; a stream put into the table
                // before it was told its tracks would be counted here.
                if (!table.get(kMeasurement, tag, lookup)->trackList.load())
                    ++withoutTracks;
            }
            finished.release();
        });
    }
    // Lets the waiting parsers go together, so that they compete for the first request of a tag.
    // All permits are given at once, so parsers still queued in a small pool find theirs later.
    start.release(kParsers);
    // The parsers use the locals of this test by reference, so it waits for all eight to report.
    QVERIFY(finished.tryAcquire(kParsers, 20000));
    QCOMPARE(StandInStream::made.load(), kTags);
    QCOMPARE(table.size(), kTags);
    QCOMPARE(withoutTracks.load(), 0);
    // The streams go with the table: made on pool threads, which run no event loop, they would
    // never carry out a deferred deletion.
    measurements.loaded = nullptr;
}

// The streams still listed go with the table.
void TestStreamLookups::streamsGoWithTheTable()
{
    QList<QPointer<StandInStream>> streams;
    {
        ParseStreamTable<StandInStream> table;
        // Without a lookup function the table still has to make the streams.
        streams << table.get(kMeasurement, kSerial, nullptr)
                << table.get(kMeasurement, kOtherSerial, nullptr);
        for (const QPointer<StandInStream>& stream : qAsConst(streams))
            QVERIFY(stream);
    }
    // No event loop runs between the end of the block and this check, so the table's destructor
    // has to delete the streams directly.
    for (const QPointer<StandInStream>& stream : qAsConst(streams))
        QVERIFY(!stream);
}

ORVANI_TEST_MAIN(TestStreamLookups)
#include "tst_streamlookups.moc"
