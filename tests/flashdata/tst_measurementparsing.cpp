// Flash data into a measurement: the header builds the device's track list, the pages fill its
// tracks (on disk after the save, read back equal to the generated truth), and radio payloads
// recorded by one device go to the tracks of the tag they name, whichever of the two devices
// is parsed first.

#include "../measurement/MeasurementTestSupport.h"
#include "FlashTestSupport.h"
#include "HostTracks.h"
#include "MeasurementHost.h"
#include "SensorGateway.h"

#include "Communication/Flash/RadioPayload.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Communication/Messages/UploadHeader.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/TrackChunkRegistry.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace FlashTest;

namespace {

constexpr int kWaitMs = 20000;
const char* const kNewerFirmware = "190513120000V4KQ";
const char* const kOlderFirmware = "170101000000V4KQ";

quint64 freshId()
{
    static quint64 next = 0x6D00;
    return ++next;
}

// A radio payload as a device with the radio records it: sequence number, tag id and the tag's
// packets (padded with erased bytes), in the order the device stores them.
QByteArray radioPayload(quint16 sequence, quint8 tag, const QByteArray& packets)
{
    QByteArray decoded;
    appendBe(decoded, sequence, 2);
    decoded.append(char(tag));
    decoded += packets.leftJustified(RadioPayload::kSize - 3, char(0xFF));
    const char first = decoded.at(0);
    decoded[0] = decoded.at(1);
    decoded[1] = first;
    std::reverse(decoded.begin(), decoded.end());
    return decoded;
}

// The device's tracks of the truth's transmitted track ids, looked up by id.
QVector<Track*> tracksById(TrackList* list, const Standin::StandinTruth& truth)
{
    QVector<Track*> tracks;
    for (int i : transmittedTracks(truth))
        tracks.append(list ? list->getTrackById(truth.tracks.at(i).trackId) : nullptr);
    return tracks;
}

QVector<double> scalarValues(Track* track)
{
    if (!track)
        return {};
    track->requestData(0, Track::kAllSamples);
    const ScalarSamplePairs pairs = track->getScalarSamplePairs();
    track->releaseData(0, Track::kAllSamples);
    return pairs.second;
}

} // namespace

class TestMeasurementParsing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void uploadIntoMeasurement_data();
    void uploadIntoMeasurement();
    void unloadDuringTheUploadStopsIt();

    void radioPayloads_data();
    void radioPayloads();
    void radioPayloadsThatNameNoTag();
    void tagOfARadioAddress();
    void unloadWaitsForThePageBeingParsed();
    void listDeletedWhileAPageIsParsed();
    void unloadedListIsForgottenWithTheNextOne();

private:
    OrvaniteDevice* addDevice(quint64 serial, const char* firmware);

    std::unique_ptr<MeasurementTest::Session> session;
    std::unique_ptr<MeasurementTest::TrackThread> trackThread;
    std::unique_ptr<DevicesModel> devices;
    std::unique_ptr<MeasurementHost> host;
};

void TestMeasurementParsing::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    session = std::make_unique<MeasurementTest::Session>();
    trackThread = std::make_unique<MeasurementTest::TrackThread>();
    TrackChunkRegistry::getInstance();
}

void TestMeasurementParsing::init()
{
    session->clear();
    devices = std::make_unique<DevicesModel>(nullptr);
    host = std::make_unique<MeasurementHost>();
    OrvaniHelper::getInstance()->setDevicesModel(devices.get());
    OrvaniHelper::getInstance()->setMeasurementController(host.get());
}

void TestMeasurementParsing::cleanup()
{
    OrvaniHelper::getInstance()->setMeasurementController(nullptr);
    OrvaniHelper::getInstance()->setDevicesModel(nullptr);
    host.reset();
    devices.reset();
    trackThread->drain();
}

void TestMeasurementParsing::cleanupTestCase()
{
    trackThread.reset();
}

OrvaniteDevice* TestMeasurementParsing::addDevice(quint64 serial, const char* firmware)
{
    auto* device = new OrvaniteDevice(serial, QString());
    device->setParent(devices.get());
    device->setFirmware(QString::fromLatin1(firmware));
    devices->prependItem(device);
    return device;
}

// --- upload into a measurement ------------------------------------------------------------

void TestMeasurementParsing::uploadIntoMeasurement_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<bool>("withSampleCrc");
    QTest::newRow("motion vectors, sample CRC") << 0 << true;
    QTest::newRow("scalars with a hidden track, older firmware") << 1 << false;
    QTest::newRow("sixteen tracks, sample CRC") << 3 << true;
}

void TestMeasurementParsing::uploadIntoMeasurement()
{
    QFETCH(int, set);
    QFETCH(bool, withSampleCrc);
    static quint64 serial = 0x5D00000000000000ULL;
    SensorGateway gateway(++serial, 900);
    gateway.sensor.setFirmware(withSampleCrc ? kNewerFirmware : kOlderFirmware);
    // The parsers learn the packet layout from the device record.
    addDevice(gateway.serial, withSampleCrc ? kNewerFirmware : kOlderFirmware);
    const quint64 id = freshId();
    const auto truth = addRecording(gateway.sensor, trackSets().at(set), withSampleCrc, 30000, id);
    Measurement* measurement = host->add(id);

    // As the upload controller runs it: the header page, then the data pages in a thread of
    // their own.
    AppController controller(nullptr, &gateway, nullptr);
    auto* header = new UploadHeader(gateway.serial, FlashAddress(truth.startAddress), id);
    host->follow(header);
    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    QPointer<UploadDataPages> upload
        = new UploadDataPages(gateway.serial, id, start, FlashAddress(truth.stopAddress));
    host->feed(upload);
    UploadThread thread(upload);
    QSignalSpy done(upload.data(), &UploadDataPages::uploadDone);
    // Read at the end itself: the upload is deleted in its own thread right after.
    quint32 dropped = 1;
    connect(upload.data(), &UploadDataPages::uploadDone, this,
        [&dropped, parser = upload.data()] { dropped = parser->getPacketsDroppedByCrc(); },
        Qt::DirectConnection);
    QVERIFY(controller.scheduleMessage(header, false));
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(dropped, quint32(0));

    // The list holds the transmitted tracks in header order.
    TrackList* list = measurement->getTrackListConst(gateway.serial);
    QVERIFY(list);
    QCOMPARE(measurement->getSamplingRate(), trackSets().at(set).baseFrequency);
    const QVector<int> transmitted = transmittedTracks(truth);
    compareTracks(truth, MeasurementHost::tracksOf(list), transmitted);
    if (QTest::currentTestFailed())
        return;

    // Saved as the upload's completion does, and read back from the measurement's folder.
    measurement->saveSingleTrackList(gateway.serial);
    Measurement reloaded(nullptr, id);
    reloaded.loadMeasurementDataFromDisk();
    auto unload = qScopeGuard([&reloaded] { reloaded.unloadAllData(); });
    TrackList* read = reloaded.getTrackListConst(gateway.serial);
    QVERIFY(read);
    compareTracks(truth, tracksById(read, truth), transmitted);
}

void TestMeasurementParsing::unloadDuringTheUploadStopsIt()
{
    // A screen unloads the device's data between two pages of its upload: the pages after it
    // have no tracks to go to, so the upload stops unfinished instead of reporting done.
    static quint64 serial = 0x5D10000000000000ULL;
    SensorGateway gateway(++serial, 900);
    gateway.sensor.setFirmware(kNewerFirmware);
    addDevice(gateway.serial, kNewerFirmware);
    const quint64 id = freshId();
    const auto truth = addRecording(gateway.sensor, trackSets().at(0), true, 60000, id);
    Measurement* measurement = host->add(id);
    AppController controller(nullptr, &gateway, nullptr);
    auto* header = new UploadHeader(gateway.serial, FlashAddress(truth.startAddress), id);
    host->follow(header);
    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    QVERIFY(FlashAddress(truth.stopAddress).pagesTo(start) >= 2);
    QPointer<UploadDataPages> upload
        = new UploadDataPages(gateway.serial, id, start, FlashAddress(truth.stopAddress));
    host->feed(upload);
    UploadThread thread(upload);
    QSignalSpy done(upload.data(), &UploadDataPages::uploadDone);
    QSignalSpy aborted(upload.data(), &UploadDataPages::uploadAborted);
    QSignalSpy failed(upload.data(), &Message::messageFailed);
    bool unloaded = false;
    connect(upload.data(), &UploadDataPages::uploadPageDone, this,
        [&] {
            if (!unloaded)
                unloaded = measurement->unloadAllDataForDevice(gateway.serial);
        },
        Qt::DirectConnection);
    OrvaniTest::expectMessage(QtWarningMsg,
        QStringLiteral("Tracks of device %1 in measurement %2 were unloaded during its upload; "
                       "the upload stops")
            .arg(gateway.serial, 0, 16)
            .arg(id, 0, 16));
    QVERIFY(controller.scheduleMessage(header, false));
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(aborted.wait(kWaitMs));
    QVERIFY(unloaded);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(done.count(), 0);
    QCOMPARE(measurement->getTrackListConst(gateway.serial), nullptr);
    OrvaniTest::verifyExpectations();
}

// --- radio payloads -----------------------------------------------------------------------

namespace {

// A device that records one temperature track into a measurement of its own, with the
// header parser and the page parser the host feeds.
struct TemperatureDevice
{
    TemperatureDevice(MeasurementHost* host, quint64 serial)
        : serial(serial)
        , measurement(host->add(id))
        , header(serial)
        , stream(serial, id)
    {
        host->follow(&header);
        host->feed(&stream);
    }

    // The recording header: parsed, it makes the device's track list anew.
    QByteArray recording() const
    {
        return page(recordingHeader(id, 100, {{serial, trackEntry(Track::MS5637_TEMP, 2, 1, 0)}}));
    }

    // A page of four samples from sample number first on.
    static QByteArray samples(int first)
    {
        QByteArray packets;
        for (int i = first; i < first + 4; ++i) {
            QByteArray value;
            appendBe(value, quint64(2500 + i), 2);
            packets += packet(1, quint32(i), value, true);
        }
        return page(packets);
    }

    const quint64 serial;
    const quint64 id = freshId();
    Measurement* measurement;
    ParseHeader header;
    ParseDataStream stream;
};

// A measurement with an anchor that records radio payloads and a player kit with one tag (radio
// address 3) whose pressure samples the payloads carry.
struct Radio
{
    static constexpr quint64 kAnchor = 0xA0;
    static constexpr quint64 kTag = 0x7A6;
    static constexpr quint8 kTagAddress = 3;

    quint64 id = freshId();
    Measurement* measurement;
    MeasurementHost* host;
    ParseHeader anchorHeader {kAnchor};
    ParseDataStream anchor {kAnchor, id};
    ParseHeader tagHeader {kTag};

    explicit Radio(MeasurementHost* host)
        : measurement(host->add(id))
        , host(host)
    {
        auto* player = new RadioPlayer(0x9001);
        player->addTag(0x7A5, 2);
        player->addTag(kTag, kTagAddress);
        measurement->addKit(player);
        host->follow(&anchorHeader);
        host->follow(&tagHeader);
        host->feed(&anchor);
        // The anchor records its payload track and its temperature, after one hidden track.
        const QByteArray anchorTracks = trackEntry(0x0120, 0, 1, 0)
            + trackEntry(Track::DW1000_TOA_PAYLOAD, RadioPayload::kSize, 1, 0)
            + trackEntry(Track::MS5637_TEMP, 2, 1, 0);
        QVERIFY(anchorHeader.FindAndParseStaticHeaders(
            page(recordingHeader(id, 100, {{kAnchor, anchorTracks}}))));
    }

    void parseTagHeader()
    {
        QVERIFY(tagHeader.FindAndParseStaticHeaders(
            page(recordingHeader(id, 100, {{kTag, trackEntry(Track::MS5637_PRESS, 4, 1, 0)}}))));
    }

    // An anchor page with one payload per sample from..from+count-1, each with two packets of
    // the tag.
    QByteArray anchorPage(int from, int count, quint8 tagAddress = kTagAddress) const
    {
        QByteArray packets;
        for (int i = from; i < from + count; ++i) {
            QByteArray tagPackets;
            for (int k = 0; k < 2; ++k) {
                QByteArray value;
                appendBe(value, quint64(100000 + 10 * i + k), 4);
                tagPackets += packet(1, quint32(2 * i + k), value, false);
            }
            QByteArray temperature;
            appendBe(temperature, quint64(2500 + i), 2);
            packets += packet(3, quint32(i), radioPayload(quint16(i), tagAddress, tagPackets)
                    + temperature, true);
        }
        return page(packets);
    }

    void parseAnchorPage(int from, int count, quint8 tagAddress = kTagAddress)
    {
        const QByteArray data = anchorPage(from, count, tagAddress);
        QVERIFY(anchor.ParsePacket(data, 0, data.size()));
    }

    ParseDataStream* tagStream() const
    {
        return OrvaniHelper::getInstance()->getParseDataStream(id, kTag);
    }
    Track* tagTrack() const { return measurement->getDeviceTrack(kTag, Track::MS5637_PRESS); }

    static QVector<double> expectedTagValues(int count)
    {
        QVector<double> v;
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 2; ++k)
                v.append((100000 + 10 * i + k) * 0.01);
        return v;
    }
};

} // namespace

void TestMeasurementParsing::radioPayloads_data()
{
    QTest::addColumn<bool>("tagFirst");
    QTest::addColumn<bool>("tagUploadedAnew");
    QTest::newRow("tag's header first") << true << false;
    QTest::newRow("anchor first, the tag's list filled later") << false << false;
    QTest::newRow("anchor first, the tag's upload starts afresh") << false << true;
}

void TestMeasurementParsing::radioPayloads()
{
    QFETCH(bool, tagFirst);
    QFETCH(bool, tagUploadedAnew);
    addDevice(Radio::kAnchor, kNewerFirmware);
    addDevice(Radio::kTag, kOlderFirmware); // the tag's packets carry no sample CRC
    Radio radio(host.get());
    if (QTest::currentTestFailed())
        return;
    if (tagFirst)
        radio.parseTagHeader();

    radio.parseAnchorPage(0, 20);
    ParseDataStream* tag = radio.tagStream();
    if (!tagFirst) {
        // The tag's tracks are not known yet: its packets wait, none is lost.
        QCOMPARE(tag->pendingTagPackets(), 20);
        QCOMPARE(radio.tagTrack(), nullptr);
        if (tagUploadedAnew) {
            // The upload of the tag clears its data first: the list the stream was given goes.
            QPointer<TrackList> first = radio.measurement->getTrackListConst(Radio::kTag);
            QVERIFY(first);
            radio.measurement->clearDataForDevice(Radio::kTag);
            QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kWaitMs);
        }
        radio.parseTagHeader();
        QCOMPARE(tag->pendingTagPackets(), 0);
    }
    QCOMPARE(tag->getTrackList(), radio.measurement->getTrackListConst(Radio::kTag));
    QCOMPARE(scalarValues(radio.tagTrack()), Radio::expectedTagValues(20));
    // The anchor's list was announced once per track: every payload was parsed once.
    QCOMPARE(tag->getSamplesOutOfOrderCount(), quint32(0));

    // Later payloads go straight in.
    radio.parseAnchorPage(20, 5);
    QCOMPARE(tag->pendingTagPackets(), 0);
    QCOMPARE(scalarValues(radio.tagTrack()), Radio::expectedTagValues(25));
    QCOMPARE(radio.measurement->getNumberOfSamples(Radio::kAnchor, Track::MS5637_TEMP), quint32(25));
}

void TestMeasurementParsing::radioPayloadsThatNameNoTag()
{
    addDevice(Radio::kAnchor, kNewerFirmware);
    Radio radio(host.get());
    if (QTest::currentTestFailed())
        return;
    radio.parseTagHeader();
    for (quint8 address : {quint8(0), quint8(9)})
        radio.parseAnchorPage(0, 5, address);
    // A payload too short for its sequence number and tag id.
    radio.anchor.parseDecaBlob(hex("07 00"));
    QCOMPARE(radio.measurement->getNumberOfSamples(Radio::kTag, Track::MS5637_PRESS), quint32(0));
    QCOMPARE(radio.tagStream()->pendingTagPackets(), 0);
    // The anchor's own samples are stored all the same.
    QCOMPARE(radio.measurement->getNumberOfSamples(Radio::kAnchor, Track::MS5637_TEMP), quint32(5));
}

void TestMeasurementParsing::tagOfARadioAddress()
{
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    const quint64 id = freshId();
    Measurement* measurement = host->add(id);
    // Kits in the measurement's order: the one added last comes first.
    auto* second = new RadioPlayer(0x9002);
    second->addTag(0xB1, 5);
    second->addTag(0xB2, 6);
    auto* first = new RadioPlayer(0x9003);
    first->addTag(0xC1, 4);
    first->addTag(0xC2, 5);
    first->addTag(0xC3, 5);
    measurement->addKit(second);
    measurement->addKit(first);

    QCOMPARE(helper->decaTagIdToDeviceSerial(id, 5), quint64(0xC2));
    QCOMPARE(helper->decaTagIdToDeviceSerial(id, 6), quint64(0xB2));
    QCOMPARE(helper->decaTagIdToDeviceSerial(id, 7), quint64(0));
    QCOMPARE(helper->decaTagIdToDeviceSerial(id + 1000, 5), quint64(0)); // not loaded
}

void TestMeasurementParsing::unloadWaitsForThePageBeingParsed()
{
    // A screen unloads the anchor's data while one of its pages is being parsed (here from
    // where the page hands a radio payload on): the list and its tracks stay until the page is
    // in, whole. Pages that come after the unload go nowhere, and the parser says so.
    addDevice(Radio::kAnchor, kNewerFirmware);
    addDevice(Radio::kTag, kOlderFirmware);
    Radio radio(host.get());
    if (QTest::currentTestFailed())
        return;
    radio.parseTagHeader();
    Track* payloads = radio.measurement->getDeviceTrack(Radio::kAnchor, Track::DW1000_TOA_PAYLOAD);
    QVERIFY(payloads);
    OrvaniTest::expectMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("a writer still holds it")));
    int handedOn = 0;
    bool unloadedDuringTheParse = true;
    QObject hooks;
    connect(payloads, &Track::foundBlob, &hooks,
        [&] {
            if (handedOn++ == 1)
                unloadedDuringTheParse = radio.measurement->unloadAllDataForDevice(Radio::kAnchor);
        },
        Qt::DirectConnection);
    radio.parseAnchorPage(0, 6);
    QCOMPARE(handedOn, 6);
    QVERIFY(!unloadedDuringTheParse);
    QCOMPARE(radio.measurement->getNumberOfSamples(Radio::kAnchor, Track::MS5637_TEMP), quint32(6));
    QCOMPARE(scalarValues(radio.tagTrack()), Radio::expectedTagValues(6));
    QVERIFY(!radio.anchor.trackListWasUnloaded());

    // Between pages nobody holds the list: the unload goes through.
    QVERIFY(radio.measurement->unloadAllDataForDevice(Radio::kAnchor));
    const QByteArray late = radio.anchorPage(6, 2);
    QVERIFY(!radio.anchor.ParsePacket(late, 0, late.size()));
    QVERIFY(radio.anchor.trackListWasUnloaded());
    QCOMPARE(handedOn, 6);
    OrvaniTest::verifyExpectations();
}

void TestMeasurementParsing::listDeletedWhileAPageIsParsed()
{
    // A screen unloads the device's data again and again while pages keep being parsed on
    // another thread, and the track thread deletes each unloaded list whenever it gets to it:
    // also between the parse finding its list and holding it. The parse then finds the list
    // gone, or holds it (and the unload leaves it); it never reaches into a deleted list (a
    // memory checker sees the difference; without one the rounds still have to end).
    constexpr int kRounds = 150;
    constexpr quint64 kSerial = 0x5D20;
    addDevice(kSerial, kNewerFirmware);
    TemperatureDevice device(host.get(), kSerial);
    Measurement* measurement = device.measurement;
    ParseHeader& header = device.header;
    ParseDataStream& stream = device.stream;
    const QByteArray recording = device.recording();
    const QByteArray data = TemperatureDevice::samples(0);
    OrvaniTest::allowMessage(QRegularExpression(QStringLiteral("a writer still holds it")));

    std::atomic<bool> stop {false};
    std::atomic<int> parsed {0};
    std::unique_ptr<QThread> parser(QThread::create([&] {
        // A page that went into the list is followed by a pause in which the unload can go
        // through; once the list is unloaded the parser asks for it again without a pause, all
        // the time the track thread may be deleting it.
        while (!stop.load()) {
            if (stream.ParsePacket(data, 0, data.size())) {
                ++parsed;
                QThread::msleep(2);
            }
        }
    }));
    parser->start();
    auto stopParser = qScopeGuard([&] {
        stop = true;
        parser->wait();
    });
    int unloads = 0;
    for (int round = 0; round < kRounds; ++round) {
        QVERIFY(header.FindAndParseStaticHeaders(recording));
        QPointer<TrackList> list = measurement->getTrackListConst(kSerial);
        QVERIFY(list);
        // The unload goes through between pages.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (measurement->unloadAllDataForDevice(kSerial)) {
                ++unloads;
                break;
            }
        }
        if (round % 16 == 0)
            QTRY_VERIFY_WITH_TIMEOUT(list.isNull(), kWaitMs);
    }
    stopParser.dismiss();
    stop = true;
    parser->wait();
    QCOMPARE(unloads, kRounds);
    QVERIFY(parsed.load() > 0);
    // The last list was unloaded too: a page goes nowhere, and the parser says so.
    QVERIFY(!stream.ParsePacket(data, 0, data.size()));
    QVERIFY(stream.trackListWasUnloaded());
}

void TestMeasurementParsing::unloadedListIsForgottenWithTheNextOne()
{
    // The device's data is unloaded, then its header is parsed again (an upload starting anew):
    // pages go into the new list, and the parser no longer says they go nowhere.
    constexpr quint64 kSerial = 0x5D21;
    addDevice(kSerial, kNewerFirmware);
    TemperatureDevice device(host.get(), kSerial);
    ParseDataStream& stream = device.stream;

    QVERIFY(device.header.FindAndParseStaticHeaders(device.recording()));
    const QByteArray first = TemperatureDevice::samples(0);
    QVERIFY(stream.ParsePacket(first, 0, first.size()));
    QVERIFY(!stream.trackListWasUnloaded());

    QVERIFY(device.measurement->unloadAllDataForDevice(kSerial));
    const QByteArray lost = TemperatureDevice::samples(4);
    QVERIFY(!stream.ParsePacket(lost, 0, lost.size()));
    QVERIFY(stream.trackListWasUnloaded());

    QVERIFY(device.header.FindAndParseStaticHeaders(device.recording()));
    QVERIFY(!stream.trackListWasUnloaded());
    const QByteArray next = TemperatureDevice::samples(8);
    QVERIFY(stream.ParsePacket(next, 0, next.size()));
    QVERIFY(!stream.trackListWasUnloaded());
}

ORVANI_TEST_MAIN(TestMeasurementParsing)
#include "tst_measurementparsing.moc"
