// Flash reads through the sending engine against the stand-in sensor: measurement table,
// recording header, data pages in requests of up to 40 pages, the link test page, block erase
// and the event log.

#include "FlashTestSupport.h"
#include "HostTracks.h"
#include "Helper.h"
#include "OrvaniTest.h"
#include "SensorGateway.h"

#include "Communication/Messages/DeleteFlashBlock.h"
#include "Communication/Messages/GetFlashPageTest.h"
#include "Communication/Messages/UploadDataPages.h"
#include "Communication/Messages/UploadEventLog.h"
#include "Communication/Messages/UploadHeader.h"
#include "Communication/Messages/UploadMAT.h"

#include "StandinProtocol.h"
#include "StandinTables.h"

#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace FlashTest;
using Standin::StandinFaults;

namespace {

// Upper bound for one wait, in milliseconds. The waits return as soon as their condition holds, so
// a passing run does not spend it. Two times are derived from it and must stay longer than the
// waits they cover: the retry time of a header dropped while waiting, and the block put on the
// upload's thread.
constexpr int kWaitMs = 20000;
using MatMap = QMap<quint64, QPair<quint32, quint32>>;

// Counts up from a fixed base, so two calls in one run never return the same number; the first
// call gives 0x5B00000000000001. Anything kept under a device's serial therefore cannot reach from
// one case, or one data row, into the next.
quint64 freshSerial()
{
    static quint64 next = 0x5B00000000000000ULL;
    return ++next;
}

// The sensor's link drops after `pages` page replies; the rest of the reply is lost.
void dropLinkAfterPages(Standin::StandinSensor& sensor, int pages)
{
    StandinFaults faults;
    faults.dropLinkAfterPages = pages;
    sensor.setFaults(faults);
}

// Hands the request straight to the sensor, past the link and the engine, so the feature is set
// before the first message is scheduled. The payload is two bytes, the feature's number and 1 or
// 0. QVERIFY returns only from this helper: after a refusal the case is marked as failed, but the
// caller runs on.
void setFeature(Standin::StandinSensor& sensor, int bit, bool on)
{
    Standin::Request r;
    r.token = "<SetFeature>";
    r.payload = QByteArray(1, char(bit)) + char(on ? 1 : 0);
    QVERIFY(sensor.handleRequest(r).bytes.contains("<OK>"));
}

// The (first, last) pages of a "<GetFlashPages>" request.
QPair<FlashAddress, FlashAddress> range(const QByteArray& request)
{
    // Six bytes stand before the token, the last of them being the frame's number, and the token
    // itself has 15 characters, so the payload starts at byte 21. It holds two addresses of four
    // bytes each: unit, block with the high byte first, page. The bytes 00 00 05 28 are unit 0,
    // block 5, page 40.
    const QByteArray p = request.mid(6 + int(strlen("<GetFlashPages>")), 8);
    // The casts to quint8 come before the shift and the OR because char may be signed. Without
    // them the low byte 0xFF of block 255 would widen to -1 and turn the block into 0xFFFF.
    auto address = [&p](int at) {
        return FlashAddress(quint8(p.at(at)),
            quint16((quint8(p.at(at + 1)) << 8) | quint8(p.at(at + 2))), quint8(p.at(at + 3)));
    };
    return {address(0), address(4)};
}

// Writes an address in the layout range() reads, for comparison with the raw bytes of a request:
// (0, 1, 1) becomes 00 00 01 01. Callers cut those four bytes out behind the six leading bytes and
// the token, so at 20 for "<GetFlashPage>" and at 19 for "<DeleteBlock>".
QByteArray address4(const FlashAddress& a)
{
    QByteArray out;
    appendBe(out, a.getLun(), 1);
    appendBe(out, a.getBlock(), 2);
    appendBe(out, a.getPage(), 1);
    return out;
}

// The packed form gives a block 256 values although it has just 64 pages: (0, 7, 63) is 0x73F and
// the page after it, (0, 8, 0), is 0x800. Differences of packed values are therefore no page
// counts; use pagesTo() or the linear address for those.
quint32 packed(int lun, int block, int page)
{
    return FlashAddress(quint8(lun), quint16(block), quint8(page)).toQuint32();
}

// The number is a single byte and wraps at 256, so sums compared with it have to be cut to quint8
// as well.
quint8 numberOf(const QByteArray& frame)
{
    return quint8(frame.at(5));
}

// An upload of the data pages of `truth` (the pages after its header) from a sensor whose
// packets carry a sample CRC.
UploadDataPages* pagesOf(const Standin::StandinTruth& truth, quint64 serial, quint64 id)
{
    // A recording's start address is its header page. The step by one page keeps the header out of
    // the data; the stop address is the last page to read and stays as it is. The upload is
    // returned without a parent, and the caller hands it to the engine, which lets it go at its
    // end.
    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    auto* upload = new UploadDataPages(serial, id, start, FlashAddress(truth.stopAddress));
    upload->setFirmwareRevision(190513120000ULL);
    return upload;
}

// The page reply of `frame` with its data one byte short.
QByteArray shortened(const QByteArray& frame)
{
    // Leaves out the byte just before the last eight, which are the end tag "</msg>" with its line
    // break. Of a frame of 100 bytes, 0 to 90 and 92 to 99 remain. The frame still ends properly,
    // so its length alone gives the damage away. It needs at least nine bytes.
    return frame.left(frame.size() - 9) + frame.right(8);
}

} // namespace

// Qt Test finds the cases through the private slots: initTestCase() runs once before the others,
// and a slot ending in _data fills the rows its namesake runs with, once per row. The cases that
// talk to a sensor build their own gateway and controller, the gateway first, so that the
// controller holding a pointer to it is destroyed before it.
class TestFlashUpload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void tableOfTwoRecordings();
    void tableOverTwoPages();
    void tableEntryOutsideTheFlash();
    void tableRefused();

    void headerReported();
    void headerPageWithoutHeader();
    void headerThatCannotBeReadEndsTheUpload_data();
    void headerThatCannotBeReadEndsTheUpload();
    void headerWithATrackThisProgramDoesNotKnow();

    void uploadIntoTracks_data();
    void uploadIntoTracks();
    void uploadOnAThreadOfItsOwn();
    void heldBackUploadWakesTheEngineOnceParsingMakesRoom();
    void requestsOfUpToFortyPages_data();
    void requestsOfUpToFortyPages();
    void openRecordingEndsAtAnEmptyPage();
    void replyOfWrongLengthIsAskedAgain();
    void replyOfWrongLengthEveryTimeFails();
    void silentSensorIsAskedAgainFromTheMissingPage();
    void pagesBeforeASilenceGoIntoTheTracksAtTheTimeOut();
    void refusedUploadIsAborted();
    void abortDuringUpload();

    void linkTestPage();

    void eraseRanges_data();
    void eraseRanges();
    void eraseStopsAtARefusal();
    void eraseEverything();

    void eventLogTexts_data();
    void eventLogTexts();
    void eventLogPages_data();
    void eventLogPages();

private:
    // The session the tracks' chunk files are named in.
    QTemporaryDir session;
};

// The folder belongs to the test object, so it is there for all cases, and QTemporaryDir removes
// it with the chunk files when the object goes. The settings have to be in place before the first
// case creates tracks.
void TestFlashUpload::initTestCase()
{
    // Thousands of exchanges; the checks look at signals and results, not at debug lines.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    // The tracks name their chunk files below the session's folder.
    Helper::getInstance()->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(session.path()).toString());
    Helper::getInstance()->setSetting(QStringLiteral("selectedSession"), 0);
}

// --- measurement table ------------------------------------------------------------------

void TestFlashUpload::tableOfTwoRecordings()
{
    // The second argument is the chunk size, as uploadIntoTracks() names it. With 61 bytes a page
    // reply of more than 2048 bytes arrives in dozens of pieces that have to be joined before the
    // table can be read.
    SensorGateway gateway(freshSerial(), 61);
    const auto closed = addRecording(gateway.sensor, trackSets().at(0), true, 500, 5);
    const auto open = addRecording(gateway.sensor, trackSets().at(0), true, 500, 2, false);
    AppController controller(nullptr, &gateway, nullptr);

    // Here the message is created without a serial and gets it after a reset, while the other
    // table cases pass it to the constructor. The result must carry the serial set last.
    auto* mat = new UploadMAT(0);
    QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
    mat->reset();
    mat->setSerial(gateway.serial);
    QVERIFY(controller.scheduleMessage(mat, false));
    // QSignalSpy::wait() counts an emission only while it waits. This works because scheduling a
    // message does not finish it: the reply is handled in the event loop, which runs inside the
    // wait. A signal sent before this line would be recorded by the spy, but the wait would still
    // time out.
    QVERIFY(complete.wait(kWaitMs));

    QCOMPARE(complete.at(0).at(0).toULongLong(), gateway.serial);
    const MatMap table = complete.at(0).at(1).value<MatMap>();
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.value(5), qMakePair(closed.startAddress, closed.stopAddress));
    // The recording was left open, so its table entry names no last page. The upload message puts
    // the last page of the flash in its place, unit 1, block 4095, page 63, and not the page the
    // sensor had reached.
    QCOMPARE(table.value(2), qMakePair(open.startAddress, FlashAddress(1, 4095, 63).toQuint32()));
    // The first page held entries, so the second was read too; it held none.
    QCOMPARE(gateway.requests("<GetFlashPage>").size(), 2);
}

void TestFlashUpload::tableOverTwoPages()
{
    SensorGateway gateway(freshSerial());
    Standin::StandinTables tables(&gateway.sensor.flash());
    // An entry takes 20 bytes: 8 for the id, 4 for the start, 4 for the stop, and a CRC of 2 bytes
    // behind each address. A page of 2048 bytes holds 102 of them, so these fill the first page
    // exactly. The second page is read because the first held entries, and being empty it ends the
    // table. The ids run from 1000 to 1101, on blocks 3 to 104.
    for (int i = 0; i < 102; ++i) {
        const int slot = tables.openMeasurement(quint64(1000 + i), {0, quint16(3 + i), 0}, false);
        tables.closeMeasurement(slot, {0, quint16(3 + i), 9}, false);
    }
    AppController controller(nullptr, &gateway, nullptr);
    auto* mat = new UploadMAT(gateway.serial);
    QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
    QVERIFY(controller.scheduleMessage(mat, false));
    QVERIFY(complete.wait(kWaitMs));
    QCOMPARE(complete.at(0).at(1).value<MatMap>().size(), 102);
    const QByteArrayList requests = gateway.requests("<GetFlashPage>");
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).mid(20, 4), address4(FlashAddress(0, 1, 0)));
    QCOMPARE(requests.at(1).mid(20, 4), address4(FlashAddress(0, 1, 1)));
}

void TestFlashUpload::tableEntryOutsideTheFlash()
{
    SensorGateway gateway(freshSerial());
    // Lun 7 is no unit of the flash: an upload from there would run through the whole flash.
    QByteArray entry;
    // Built by hand in the layout of the table: id 9 in eight bytes, the start address in four,
    // then a CRC over both. The stop part follows with a CRC of its own. Both CRCs are right, so
    // the entry can be turned down for its addresses alone.
    appendBe(entry, 9, 8);
    appendBe(entry, 0x07000300, 4);
    appendCrc(entry);
    QByteArray stop;
    appendBe(stop, 0x07000400, 4);
    appendCrc(stop);
    gateway.sensor.flash().program({0, 1, 0}, 0, entry + stop);
    Standin::StandinTables tables(&gateway.sensor.flash());
    // Measurement 4 is opened after the raw entry was written and so comes behind it in the table.
    // That shows that a rejected entry is passed over and does not end the reading.
    tables.closeMeasurement(tables.openMeasurement(4, {0, 3, 0}, false), {0, 3, 7}, false);

    AppController controller(nullptr, &gateway, nullptr);
    auto* mat = new UploadMAT(gateway.serial);
    QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("entry of device .* 9 names pages outside the flash")));
    QVERIFY(controller.scheduleMessage(mat, false));
    QVERIFY(complete.wait(kWaitMs));
    const MatMap table = complete.at(0).at(1).value<MatMap>();
    QCOMPARE(table.keys(), QList<quint64> {4});
}

void TestFlashUpload::tableRefused()
{
    SensorGateway gateway(freshSerial());
    StandinFaults faults;
    // The code given here is the one the engine's warning names, which ties the expected log line
    // to this refusal.
    faults.refuse.insert("<GetFlashPage>", {-8, -1});
    gateway.sensor.setFaults(faults);
    AppController controller(nullptr, &gateway, nullptr);
    auto* mat = new UploadMAT(gateway.serial);
    QSignalSpy complete(mat, &UploadMAT::deviceMATcomplete);
    QSignalSpy failed(mat, &Message::messageFailed);
    QSignalSpy aborted(mat, &Message::messageAborted);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("NOK with error code -8")));
    QVERIFY(controller.scheduleMessage(mat, false));
    QVERIFY(failed.wait(kWaitMs));
    QTest::qWait(20); // the disposal runs in the same step; nothing else may follow
    // A refused read must not be reported as a complete table, since an empty table would say that
    // the sensor holds no recordings. The message ends as failed, and not as aborted too.
    QCOMPARE(complete.count(), 0);
    QCOMPARE(aborted.count(), 0);
}

// --- recording header -------------------------------------------------------------------

void TestFlashUpload::headerReported()
{
    SensorGateway gateway(freshSerial(), 61);
    const auto truth = addRecording(gateway.sensor, trackSets().at(1), true, 200, 0x77);
    AppController controller(nullptr, &gateway, nullptr);
    auto* header = new UploadHeader(gateway.serial, FlashAddress(truth.startAddress), 0x77);
    QSignalSpy frequency(header, &ParseHeader::BaseFrequencyFound);
    QSignalSpy tracks(header, &ParseHeader::DeviceTrackFound);
    QSignalSpy complete(header, &ParseHeader::deviceTracksComplete);
    QSignalSpy done(header, &Message::messageDone);
    QSignalSpy aborted(header, &UploadHeader::uploadAborted);
    QVERIFY(controller.scheduleMessage(header, false));
    QVERIFY(done.wait(kWaitMs));

    QCOMPARE(frequency.count(), 1);
    QCOMPARE(frequency.at(0),
        (QVariantList {gateway.serial, quint64(0x77), QVariant::fromValue(truth.baseFrequency)}));
    // The signals must come in the order of the tracks in the recording, as the loop compares them
    // by index. Each carries serial, recording id, track id, sample width, down-sampling and
    // configuration index.
    QCOMPARE(tracks.count(), truth.tracks.size()); // the hidden track too, with width 0
    for (int i = 0; i < truth.tracks.size(); ++i) {
        const Standin::TruthTrack& t = truth.tracks.at(i);
        QCOMPARE(tracks.at(i),
            (QVariantList {gateway.serial, quint64(0x77), QVariant::fromValue(t.trackId),
                QVariant::fromValue(t.dataWidth), QVariant::fromValue(t.downSampling),
                QVariant::fromValue(t.configIndex)}));
    }
    QCOMPARE(complete.count(), 1);
    QCOMPARE(aborted.count(), 0);
    // The header is read with one request for one page, the recording's start address. The pages
    // behind it belong to the data upload.
    const QByteArrayList requests = gateway.requests("<GetFlashPage>");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).mid(20, 4), address4(FlashAddress(truth.startAddress)));
}

void TestFlashUpload::headerPageWithoutHeader()
{
    SensorGateway gateway(freshSerial());
    // The callback is asked for the CRCs the recording is written with, and the one it answers
    // with true is spoiled. The counter rises only for the static header part, because && stops at
    // the first false operand. So the first such CRC is wrong and later ones stay right.
    int seen = 0;
    const auto truth = addRecording(gateway.sensor, trackSets().at(0), true, 200, 0x78, true,
        [&seen](StandinFaults::CrcTarget t) {
            return t == StandinFaults::CrcTarget::HeaderStatic && seen++ == 0;
        });
    AppController controller(nullptr, &gateway, nullptr);
    // The message is given id 0x99 although the recording was written with 0x78. The abort must
    // carry the id the message was created with, since nothing in an unreadable header can supply
    // one.
    auto* header = new UploadHeader(gateway.serial, FlashAddress(truth.startAddress), 0x99);
    QSignalSpy tracks(header, &ParseHeader::DeviceTrackFound);
    QSignalSpy failed(header, &Message::messageFailed);
    QSignalSpy aborted(header, &UploadHeader::uploadAborted);
    QSignalSpy engineAborted(header, &Message::messageAborted);
    QVERIFY(controller.scheduleMessage(header, false));
    QVERIFY(failed.wait(kWaitMs));
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(aborted.at(0), (QVariantList {gateway.serial, quint64(0x99)}));
    QCOMPARE(tracks.count(), 0);
    // An unreadable header counts as a failure: messageFailed and uploadAborted are sent,
    // messageAborted is not.
    QCOMPARE(engineAborted.count(), 0);
}

void TestFlashUpload::headerThatCannotBeReadEndsTheUpload_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("fails"); // the message fails (else it is dropped unfinished)
    QTest::addColumn<QString>("warning");
    // The rows cover three ways of failing. The sensor refuses or stays silent, the message is
    // taken out of the queue while it waits, or the header arrives intact but announces a track
    // whose sample width does not fit. A row with an empty warning expects no particular log line.
    QTest::newRow("refused") << "refused" << true << "NOK with error code -12";
    QTest::newRow("never answered") << "silent" << true << QString();
    QTest::newRow("dropped while waiting") << "dropped" << false << QString();
    QTest::newRow("a scalar track of 3 bytes")
        << "scalar width" << true << "announces track 210 with samples of 3 bytes";
    QTest::newRow("a vector track of 5 bytes, its columns take 6")
        << "vector width" << true << "announces track 113 with samples of 5 bytes";
}

void TestFlashUpload::headerThatCannotBeReadEndsTheUpload()
{
    // However the header fails to arrive, the upload it heads learns it once: its pages must
    // not be asked for.
    QFETCH(QString, fault);
    QFETCH(bool, fails);
    QFETCH(QString, warning);
    SensorGateway gateway(freshSerial());
    StandinFaults faults;
    if (fault == QLatin1String("refused"))
        faults.refuse.insert("<GetFlashPage>", {-12, -1});
    if (fault == QLatin1String("silent") || fault == QLatin1String("dropped"))
        faults.silent.insert("<GetFlashPage>", -1);
    gateway.sensor.setFaults(faults);
    if (fault.endsWith(QLatin1String("width"))) {
        const bool scalar = fault.startsWith(QLatin1String("scalar"));
        // The first track is a proper one in both width rows. As no track at all may be announced
        // in the end, the header has to be checked to its last entry before the first signal goes
        // out.
        const QByteArray tracks = trackEntry(0x0110, 2, 1, 2)
            + (scalar ? trackEntry(0x0210, 3, 10, 0) : trackEntry(0x0113, 5, 1, 2));
        gateway.sensor.flash().program(Standin::FlashAddress(0, 3, 0), 0,
            recordingHeader(0x71, 100, {{gateway.serial, tracks}}));
    }
    AppController controller(nullptr, &gateway, nullptr);
    auto* header = new UploadHeader(gateway.serial, FlashAddress(0, 3, 0), 0x71);
    // Rows that drop the header while it waits must not see a retry first, however slow the
    // machine: only the failing rows go through the retries.
    header->setRetryTime(fault == QLatin1String("dropped") ? 10 * kWaitMs : 30);
    // With 30 ms between tries the silent row runs out of retries quickly and fails by itself.
    header->setMaxRetries(2);
    QSignalSpy failed(header, &Message::messageFailed);
    QSignalSpy aborted(header, &UploadHeader::uploadAborted);
    QSignalSpy tracksFound(header, &ParseHeader::DeviceTrackFound);
    if (!warning.isEmpty())
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY(controller.scheduleMessage(header, false));
    if (fails) {
        QVERIFY(failed.wait(kWaitMs));
    } else {
        // The request must have reached the sensor before the lists are cleared; otherwise the
        // header would be dropped while still queued, and not while it waits for its reply.
        // Dropping it gives no messageFailed, so uploadAborted is the one sign the upload gets.
        QTRY_COMPARE_WITH_TIMEOUT(gateway.requests("<GetFlashPage>").size(), 1, kWaitMs);
        controller.clearMessageLists(gateway.serial);
    }
    QTRY_COMPARE_WITH_TIMEOUT(aborted.count(), 1, kWaitMs);
    QCOMPARE(aborted.at(0), (QVariantList {gateway.serial, quint64(0x71)}));
    QCOMPARE(tracksFound.count(), 0);
    QTest::qWait(20); // the disposal follows at the next pass; it reports nothing more
    QCOMPARE(aborted.count(), 1);
}

// A track the sensor knows and this program does not is announced like the others, of any
// width: its values are passed over in the pages, and the upload goes on.
void TestFlashUpload::headerWithATrackThisProgramDoesNotKnow()
{
    SensorGateway gateway(freshSerial());
    // The unknown track stands between two known ones. Its entry has to be read with its proper
    // length, or the third track would not be found.
    const QByteArray tracks
        = trackEntry(0x0110, 2, 1, 2) + trackEntry(0x7777, 6, 1, 0) + trackEntry(0x0111, 2, 1, 2);
    gateway.sensor.flash().program(
        Standin::FlashAddress(0, 3, 0), 0, recordingHeader(0x72, 100, {{gateway.serial, tracks}}));
    AppController controller(nullptr, &gateway, nullptr);
    auto* header = new UploadHeader(gateway.serial, FlashAddress(0, 3, 0), 0x72);
    QSignalSpy found(header, &ParseHeader::DeviceTrackFound);
    QSignalSpy done(header, &Message::messageDone);
    QSignalSpy aborted(header, &UploadHeader::uploadAborted);
    QVERIFY(controller.scheduleMessage(header, false));
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(found.count(), 3);
    // Arguments 2 and 3 of the signal are the track id and the sample width. The width has to be
    // passed on even for an unknown track, because the page reader needs it to step over the
    // values.
    QCOMPARE(found.at(1).at(2).value<quint16>(), quint16(0x7777));
    QCOMPARE(found.at(1).at(3).value<quint8>(), quint8(6));
    QCOMPARE(aborted.count(), 0);
}

// --- data pages -------------------------------------------------------------------------

void TestFlashUpload::uploadIntoTracks_data()
{
    QTest::addColumn<int>("set");
    QTest::addColumn<bool>("withSampleCrc");
    QTest::addColumn<int>("maxChunk");
    // Each track set runs twice: once with a sample CRC and replies in one piece, once in the
    // older format with replies cut into chunks of 700 bytes. Chunking and the missing CRC are
    // thus tested together, not one by one.
    for (int i = 0; i < trackSets().size(); ++i) {
        QTest::newRow(qPrintable(QString::fromLatin1(trackSets().at(i).name) + ", sample CRC"))
            << i << true << 0;
        QTest::newRow(qPrintable(QString::fromLatin1(trackSets().at(i).name) + ", older firmware, in chunks"))
            << i << false << 700;
    }
}

void TestFlashUpload::uploadIntoTracks()
{
    QFETCH(int, set);
    QFETCH(bool, withSampleCrc);
    QFETCH(int, maxChunk);
    SensorGateway gateway(freshSerial(), maxChunk);
    // The firmware text starts with twelve digits that become the revision, and the revision tells
    // the reader whether packets carry a sample CRC. It has to agree with the flag given to
    // addRecording(), or the pages would be read in the wrong format.
    gateway.sensor.setFirmware(withSampleCrc ? "190513120000V4KQ" : "170703235959V4KQ");
    const auto truth = addRecording(gateway.sensor, trackSets().at(set), withSampleCrc, 60000, 0x42);
    AppController controller(nullptr, &gateway, nullptr);

    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    auto* upload = new UploadDataPages(gateway.serial, 0x42);
    upload->setStartAddress(start);
    upload->setStopAddress(truth.stopAddress);
    upload->setFirmwareRevision(
        SamplePacketReader::firmwareRevision(QString::fromLatin1(gateway.sensor.firmware())));
    HostTracks host(truth, upload);
    QSignalSpy progress(upload, &UploadDataPages::uploadPageDone);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(done.wait(kWaitMs));

    // The distance from the header page to the last page equals the number of data pages, because
    // the header itself is not uploaded. With the header on page 0 and the last page 59 that makes
    // 59.
    const int pages = int(FlashAddress(truth.stopAddress).pagesTo(FlashAddress(truth.startAddress)));
    QVERIFY(pages >= 2);
    QCOMPARE(progress.count(), pages);
    QCOMPARE(progress.last().at(3).toFloat(), 1.0f);
    // Rounds up to whole requests of 40 pages: 59 pages give (59 + 39) / 40 = 2, and 40 pages give
    // 1.
    QCOMPARE(gateway.requests("<GetFlashPages>").size(), (pages + 39) / 40);
    compareTracks(truth, host);
}

void TestFlashUpload::uploadOnAThreadOfItsOwn()
{
    // The upload controller moves each upload to a thread of its own; the engine still sends
    // and parses it from the GUI thread, so its retry timer is started across threads.
    SensorGateway gateway(freshSerial(), 900);
    const auto truth = addRecording(gateway.sensor, trackSets().at(2), true, 20000, 0x43);
    AppController controller(nullptr, &gateway, nullptr);
    // A QPointer, because the upload is deleted in its own thread when it is finished. The pointer
    // turning null is how the case sees that the engine has let go.
    QPointer<UploadDataPages> upload = pagesOf(truth, gateway.serial, 0x43);
    HostTracks host(truth, upload);
    UploadThread thread(upload);
    QSignalSpy done(upload.data(), &UploadDataPages::uploadDone);
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(done.wait(kWaitMs));
    // Its end comes from its own thread once the last pages are parsed, while the engine's pass
    // sleeps (nothing else is queued): that end runs a pass, which lets the upload go.
    QTRY_VERIFY_WITH_TIMEOUT(upload.isNull(), kWaitMs); // deleted in its own thread
    compareTracks(truth, host);
}

void TestFlashUpload::heldBackUploadWakesTheEngineOnceParsingMakesRoom()
{
    // The upload's thread is kept busy, so its pages wait to be parsed: after two requests the
    // queue of waiting pages is full and the upload holds itself back at the head of the
    // device's queue. The engine's pass sleeps meanwhile; once the pages are parsed the upload
    // wakes it and goes on to its end.
    SensorGateway gateway(freshSerial(), 900);
    const auto truth = addRecording(gateway.sensor, trackSets().at(2), true, 120000, 0x44);
    const int pages = int(FlashAddress(truth.stopAddress).pagesTo(FlashAddress(truth.startAddress)));
    // Two requests fill the queue of waiting pages. There must be more pages to ask for after
    // them, or the upload would have nothing left to hold back and the case would show nothing.
    QVERIFY2(pages > 3 * UploadDataPages::pagesAtOnce, qPrintable(QString::number(pages)));
    AppController controller(nullptr, &gateway, nullptr);
    QPointer<UploadDataPages> upload = pagesOf(truth, gateway.serial, 0x44);
    HostTracks host(truth, upload);
    UploadThread thread(upload);
    QSemaphore busy;
    QSemaphore go;
    // The queued call runs on the upload's thread and blocks it, since that is where the object
    // lives. The time limit ends the block even if no release comes. It has to exceed the waits
    // made until the release, which are at most twice kWaitMs plus 50 ms.
    QMetaObject::invokeMethod(
        upload.data(),
        [&busy, &go] {
            busy.release();
            go.tryAcquire(1, 5 * kWaitMs);
        },
        Qt::QueuedConnection);
    // Scheduling has to wait until the thread is really blocked. Otherwise the first pages could
    // be parsed before the block takes hold, and the queue would not fill up as expected.
    QVERIFY(busy.tryAcquire(1, kWaitMs));
    // A failed check returns from the case early; the guard then gives the release that is
    // otherwise made by hand further down.
    auto release = qScopeGuard([&go] { go.release(); });
    QSignalSpy done(upload.data(), &UploadDataPages::uploadDone);
    QVERIFY(controller.scheduleMessage(upload, false));

    QTRY_COMPARE_WITH_TIMEOUT(upload->getPagesWaiting(), UploadDataPages::kMaxPagesWaiting, kWaitMs);
    // With the queue full, the engine's pass has to come to rest and not keep asking the upload
    // whether it can go on. The two counts, 50 ms apart, show that no third request slips out
    // meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.sendPassRunning(), kWaitMs);
    QCOMPARE(gateway.requests("<GetFlashPages>").size(), 2);
    QTest::qWait(50);
    QCOMPARE(gateway.requests("<GetFlashPages>").size(), 2);

    release.dismiss();
    go.release();
    QVERIFY(done.wait(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(upload.isNull(), kWaitMs);
    QCOMPARE(gateway.requests("<GetFlashPages>").size(), (pages + 39) / 40);
    compareTracks(truth, host);
}

void TestFlashUpload::requestsOfUpToFortyPages_data()
{
    QTest::addColumn<quint32>("startPacked");
    QTest::addColumn<quint32>("stopPacked");
    QTest::addColumn<QVector<quint32>>("ranges"); // first and last page of each request

    // Both ends belong to the range, so pages 1 to 60 are 60 pages, split into 40 and 20. Each
    // request is listed as a pair of its first and last page.
    QTest::newRow("59 pages") << packed(0, 5, 1) << packed(0, 5, 60)
                              << QVector<quint32> {packed(0, 5, 1), packed(0, 5, 40), packed(0, 5, 41), packed(0, 5, 60)};
    // The one page left over gets a request of its own, with the same page as first and last.
    QTest::newRow("41 pages") << packed(0, 5, 1) << packed(0, 5, 41)
                              << QVector<quint32> {packed(0, 5, 1), packed(0, 5, 40), packed(0, 5, 41), packed(0, 5, 41)};
    QTest::newRow("across a block") << packed(0, 7, 63) << packed(0, 8, 10)
                                    << QVector<quint32> {packed(0, 7, 63), packed(0, 8, 10)};
    // The first unit contributes its pages 50 to 63, which are 14, and the second its pages 0 to
    // 25, which are 26; together they make a full request of 40. Pages 26 to 40 follow as a
    // request of 15. The count must therefore run on across the border of the units.
    QTest::newRow("across the units") << packed(0, 4095, 50) << packed(1, 0, 40)
                                      << QVector<quint32> {packed(0, 4095, 50), packed(1, 0, 25),
                                             packed(1, 0, 26), packed(1, 0, 40)};
    QTest::newRow("one page") << packed(0, 9, 9) << packed(0, 9, 9)
                              << QVector<quint32> {packed(0, 9, 9), packed(0, 9, 9)};
    // The range has 34 pages, fewer than a request may hold. The request must end at the last page
    // that exists and not be filled up to 40.
    QTest::newRow("the last page of the flash")
        << packed(1, 4095, 30) << packed(1, 4095, 63)
        << QVector<quint32> {packed(1, 4095, 30), packed(1, 4095, 63)};
}

void TestFlashUpload::requestsOfUpToFortyPages()
{
    QFETCH(quint32, startPacked);
    const FlashAddress start(startPacked);
    QFETCH(quint32, stopPacked);
    const FlashAddress stop(stopPacked);
    QFETCH(QVector<quint32>, ranges);
    // No recording is put on the flash here. An upload with a given stop page still asks for its
    // whole range, even where the pages hold no samples.
    SensorGateway gateway(freshSerial(), 300);
    AppController controller(nullptr, &gateway, nullptr);
    auto* upload = new UploadDataPages(gateway.serial, 3, start, stop);
    upload->setFirmwareRevision(190513120000ULL);
    QSignalSpy progress(upload, &UploadDataPages::uploadPageDone);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    QSignalSpy messageDone(upload, &Message::messageDone);
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(done.wait(kWaitMs));
    // Leaves time for a second uploadDone or messageDone, which the counts below would then catch.
    QTest::qWait(20);
    QCOMPARE(done.count(), 1);
    QCOMPARE(messageDone.count(), 1);

    const QByteArrayList requests = gateway.requests("<GetFlashPages>");
    QCOMPARE(requests.size(), ranges.size() / 2);
    // pagesTo() gives the distance, so the number of pages is one more: from page 1 to page 60 the
    // distance is 59.
    const quint32 pages = start.pagesTo(stop) + 1;
    QCOMPARE(quint32(progress.count()), pages);
    for (int i = 0; i < requests.size(); ++i) {
        const auto r = range(requests.at(i));
        QCOMPARE(r.first.toQuint32(), ranges.at(2 * i));
        QCOMPARE(r.second.toQuint32(), ranges.at(2 * i + 1));
    }
    // Progress runs from 0 to 1 in steps of one page; each page reports its address.
    FlashAddress page = start;
    for (quint32 i = 0; i < pages; ++i) {
        QCOMPARE(progress.at(int(i)).at(2).toUInt(), page.toQuint32());
        // A single page has no distance to divide by and counts as complete at once. With 60 pages
        // the first reports 0 / 59 = 0 and the last 59 / 59 = 1.
        const float expected = pages == 1 ? 1.0f : float(i) / float(pages - 1);
        QVERIFY(qAbs(progress.at(int(i)).at(3).toFloat() - expected) < 1e-6f);
        page.incrementAddressByOnePage();
    }
    // Each request is numbered after the replies of the one before; later requests of the
    // device do not reuse the replies' numbers.
    for (int i = 1; i < requests.size(); ++i) {
        const quint8 before = numberOf(requests.at(i - 1));
        const quint32 count = range(requests.at(i - 1)).first.pagesTo(range(requests.at(i - 1)).second) + 1;
        // After request number 10 for 40 pages the next one is numbered 51. The cast covers the
        // wrap: after number 230 it is 271 - 256 = 15. This holds for an upload without resends; a
        // resend takes the number of the missing page instead.
        QCOMPARE(numberOf(requests.at(i)), quint8(before + count + 1));
    }
}

void TestFlashUpload::openRecordingEndsAtAnEmptyPage()
{
    // A running recording: its table entry has no stop part, so the upload runs towards the
    // last flash page and ends with the first request whose last page holds no sample.
    SensorGateway gateway(freshSerial(), 0);
    const auto truth = addRecording(gateway.sensor, trackSets().at(0), true, 75000, 0x51, false);
    const FlashAddress header(truth.startAddress);
    const quint32 written = header.pagesTo(FlashAddress(truth.stopAddress));
    // The number of written pages has to lie between 81 and 119. Then the third request, for pages
    // 81 to 120, is the first to end on an empty page, and the counts of 3 requests and 120 pages
    // below follow from that.
    QVERIFY2(written > 80 && written < 120, qPrintable(QString::number(written)));

    AppController controller(nullptr, &gateway, nullptr);
    FlashAddress start = header;
    start.incrementAddressByOnePage();
    auto* upload = new UploadDataPages(gateway.serial, 0x51, start, FlashAddress(1, 4095, 63));
    upload->setFirmwareRevision(190513120000ULL);
    HostTracks host(truth, upload);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    // Read at the end itself: the engine lets the upload go right after.
    quint32 pages = 0;
    connect(upload, &UploadDataPages::uploadDone, this,
        [&pages, upload] { pages = upload->getPagesReceivedTotal(); });
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(done.wait(kWaitMs));
    QCOMPARE(gateway.requests("<GetFlashPages>").size(), 3);
    QCOMPARE(pages, quint32(120));

    // Every sample on the flash arrived; those of the page the sensor was still filling did not.
    TruthSink sink(truth);
    // Reads the flash directly with the packet reader, without engine or link, to learn which
    // samples reached it. What the recording holds beyond that was still in the sensor's unwritten
    // page and may be absent from the upload.
    SamplePacketReader reader;
    for (quint32 n = 1; n <= written; ++n) {
        // Goes through the linear address, because adding n to the packed one would leave the 64
        // pages of a block and name pages that do not exist.
        const QByteArray page = gateway.sensor.flash().readPage(
            Standin::FlashAddress::fromLinear(Standin::FlashAddress::fromPacked(truth.startAddress).linear() + n));
        reader.parse(page, 0, page.size(), true, sink);
    }
    QSet<quint32> missing;
    for (const TruthSink::Local& local : qAsConst(sink.locals)) {
        for (quint32 n : truth.tracks.at(local.truthIndex).sampleNumbers) {
            if (!local.samples.contains(n))
                missing.insert(n);
        }
    }
    // Makes sure the recording really ends in a page that was not written. Without missing samples
    // this would be no different from a closed recording.
    QVERIFY(!missing.isEmpty());
    compareTracks(truth, host, missing);
}

void TestFlashUpload::replyOfWrongLengthIsAskedAgain()
{
    SensorGateway gateway(freshSerial(), 0);
    // The recording is spread over enough pages for the seventh reply to belong to the first
    // request. The pages already on their way behind the damaged one are asked for again with it,
    // and the comparison at the end shows what the tracks made of that.
    const auto truth = addRecording(gateway.sensor, trackSets().at(2), true, 8000, 0x61);
    // The 7th page reply loses a byte once.
    gateway.alterFrame = [](const QByteArray& frame, int index) {
        return index == 6 ? shortened(frame) : frame;
    };
    AppController controller(nullptr, &gateway, nullptr);
    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    auto* upload = new UploadDataPages(gateway.serial, 0x61, start, FlashAddress(truth.stopAddress));
    upload->setFirmwareRevision(190513120000ULL);
    HostTracks host(truth, upload);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("Page reply of the wrong length .* asking again from")));
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(done.wait(kWaitMs));

    // The second request asks again from the damaged page, with the number it was expected
    // under.
    const QByteArrayList requests = gateway.requests("<GetFlashPages>");
    QVERIFY(requests.size() >= 2);
    FlashAddress damaged = start;
    // Six steps from the first page lead to the seventh, the one with index 6. The number moves by
    // the same six, so the repeated reply is expected under the number the damaged one had.
    damaged.incrementAddressByPage(6);
    QCOMPARE(range(requests.at(1)).first.toQuint32(), damaged.toQuint32());
    QCOMPARE(numberOf(requests.at(1)), quint8(numberOf(requests.at(0)) + 6));
    compareTracks(truth, host);
}

void TestFlashUpload::replyOfWrongLengthEveryTimeFails()
{
    // A page whose data holds the frame end tag is cut short by the receive path every time:
    // the upload fails after its tries, and is never reported as done.
    SensorGateway gateway(freshSerial(), 0);
    const auto truth = addRecording(gateway.sensor, trackSets().at(1), true, 20000, 0x62);
    const quint32 header = Standin::FlashAddress::fromPacked(truth.startAddress).linear();
    const quint32 last = Standin::FlashAddress::fromPacked(truth.stopAddress).linear();
    int index = -1; // a data page of the first request with 8 unused bytes at its end
    // The search stays within the first 40 pages after the header, so the chosen page is part of
    // the first request, and ahead of the recording's last page. The index counts from the first
    // data page: header + 1 gives 0.
    for (quint32 n = header + 1; n < last && n <= header + 40 && index < 0; ++n) {
        if (gateway.sensor.flash().readPage(Standin::FlashAddress::fromLinear(n)).endsWith(QByteArray(8, char(0xFF))))
            index = int(n - header - 1);
    }
    QVERIFY(index >= 0);
    // Eight unused bytes at the end of a page of 2048 start at 2040, and the end tag with its line
    // break is exactly eight bytes long. The tag therefore fills the rest of the page without
    // touching a recorded sample.
    gateway.sensor.flash().program(
        Standin::FlashAddress::fromLinear(header + 1 + quint32(index)), 2040, "</msg>\r\n");

    AppController controller(nullptr, &gateway, nullptr);
    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    auto* upload = new UploadDataPages(gateway.serial, 0x62, start, FlashAddress(truth.stopAddress));
    upload->setFirmwareRevision(190513120000ULL);
    // The limit counts all tries, the first one included: three requests are sent and three
    // warnings appear. Both resends start at the same page, as nothing beyond it could be taken.
    upload->setMaxRetries(3);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    QSignalSpy aborted(upload, &UploadDataPages::uploadAborted);
    QSignalSpy failed(upload, &Message::messageFailed);
    for (int i = 0; i < 3; ++i)
        OrvaniTest::expectMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("Page reply of the wrong length")));
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(aborted.wait(kWaitMs));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(done.count(), 0);
    const QByteArrayList requests = gateway.requests("<GetFlashPages>");
    QCOMPARE(requests.size(), 3);
    FlashAddress damaged = start;
    damaged.incrementAddressByPage(index);
    QCOMPARE(range(requests.at(1)).first.toQuint32(), damaged.toQuint32());
    QCOMPARE(range(requests.at(2)).first.toQuint32(), damaged.toQuint32());
}

void TestFlashUpload::silentSensorIsAskedAgainFromTheMissingPage()
{
    // The link drops after 15 pages of the first request; the time-out asks again from the
    // 16th page, under the number that page was expected with.
    SensorGateway gateway(freshSerial(), 0);
    const auto truth = addRecording(gateway.sensor, trackSets().at(0), true, 40000, 0x63);
    dropLinkAfterPages(gateway.sensor, 15);
    // The connection is queued, so the link comes back in a later pass of the event loop, once the
    // sensor has finished dropping the rest of its reply. The pages after the fifteenth thus stay
    // lost, and the upload has to run into its time-out.
    connect(&gateway.link, &Standin::StandinLink::detached, &gateway.link,
        &Standin::StandinDirectLink::reattach, Qt::QueuedConnection);

    AppController controller(nullptr, &gateway, nullptr);
    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    auto* upload = new UploadDataPages(gateway.serial, 0x63, start, FlashAddress(truth.stopAddress));
    upload->setFirmwareRevision(190513120000ULL);
    upload->setRetryTime(300);
    HostTracks host(truth, upload);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    QSignalSpy timeouts(upload, &Message::messageTimeout);
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(done.wait(kWaitMs));
    QVERIFY(timeouts.count() >= 1);
    const QByteArrayList requests = gateway.requests("<GetFlashPages>");
    QVERIFY(requests.size() >= 2);
    FlashAddress sixteenth = start;
    // Fifteen steps from the first page lead to the sixteenth. The fifteen pages that did arrive
    // are kept and not asked for again.
    sixteenth.incrementAddressByPage(15);
    QCOMPARE(range(requests.at(1)).first.toQuint32(), sixteenth.toQuint32());
    QCOMPARE(numberOf(requests.at(1)), quint8(numberOf(requests.at(0)) + 15));
    compareTracks(truth, host);
}

void TestFlashUpload::pagesBeforeASilenceGoIntoTheTracksAtTheTimeOut()
{
    // The upload parses on a thread of its own, to which the pages go over a few at a time. The
    // sensor falls silent five pages into a request: those pages go into the tracks at the
    // time-out, not only once the resend is answered (here not before the sensor is back).
    SensorGateway gateway(freshSerial(), 0);
    const auto truth = addRecording(gateway.sensor, trackSets().at(0), true, 40000, 0x64);
    // Unlike in the case before, nothing attaches the link again by itself. The resends go
    // unanswered until the case does so, which leaves time to look at the five pages.
    dropLinkAfterPages(gateway.sensor, 5);
    AppController controller(nullptr, &gateway, nullptr);
    QPointer<UploadDataPages> upload = pagesOf(truth, gateway.serial, 0x64);
    upload->setRetryTime(300);
    upload->setMaxRetries(1000); // no failure while the test looks
    HostTracks host(truth, upload);
    UploadThread thread(upload);
    QSignalSpy done(upload.data(), &UploadDataPages::uploadDone);
    QVERIFY(controller.scheduleMessage(upload, false));

    QTRY_COMPARE_WITH_TIMEOUT(upload->getPagesReceivedTotal(), quint32(5), kWaitMs);
    // No page waiting, with five received, means that all five have been handed to the upload's
    // thread and parsed, while the request they belong to is still open.
    QTRY_COMPARE_WITH_TIMEOUT(upload->getPagesWaiting(), 0, kWaitMs);
    QCOMPARE(upload->getPagesReceivedTotal(), quint32(5)); // nothing came since
    QVERIFY(!upload->failed());

    gateway.link.reattach(); // the next resend is answered
    QVERIFY(done.wait(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(upload.isNull(), kWaitMs);
    compareTracks(truth, host);
}

void TestFlashUpload::refusedUploadIsAborted()
{
    SensorGateway gateway(freshSerial());
    StandinFaults faults;
    // The range needs no recording, as the refusal comes before the sensor would read any page.
    faults.refuse.insert("<GetFlashPages>", {-12, -1});
    gateway.sensor.setFaults(faults);
    AppController controller(nullptr, &gateway, nullptr);
    auto* upload = new UploadDataPages(gateway.serial, 5, {0, 3, 1}, {0, 3, 9});
    upload->setFirmwareRevision(190513120000ULL);
    QSignalSpy aborted(upload, &UploadDataPages::uploadAborted);
    QSignalSpy messageAborted(upload, &Message::messageAborted);
    QSignalSpy done(upload, &UploadDataPages::uploadDone);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("NOK with error code -12")));
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(aborted.wait(kWaitMs));
    QCOMPARE(aborted.at(0), (QVariantList {gateway.serial, quint64(5)}));
    // A refused data upload sends messageAborted along with its own uploadAborted, whereas a
    // refused table read ends in messageFailed without it.
    QCOMPARE(messageAborted.count(), 1);
    QCOMPARE(done.count(), 0);
}

void TestFlashUpload::abortDuringUpload()
{
    SensorGateway gateway(freshSerial(), 500);
    const auto truth = addRecording(gateway.sensor, trackSets().at(0), true, 6000, 0x64);
    AppController controller(nullptr, &gateway, nullptr);
    FlashAddress start(truth.startAddress);
    start.incrementAddressByOnePage();
    QPointer<UploadDataPages> upload
        = new UploadDataPages(gateway.serial, 0x64, start, FlashAddress(truth.stopAddress));
    upload->setFirmwareRevision(190513120000ULL);
    QSignalSpy progress(upload.data(), &UploadDataPages::uploadPageDone);
    QSignalSpy aborted(upload.data(), &UploadDataPages::uploadAborted);
    QSignalSpy messageAborted(upload.data(), &Message::messageAborted);
    QSignalSpy done(upload.data(), &UploadDataPages::uploadDone);
    // Sender and receiver are the same object on the same thread, so abort() is called directly,
    // from within the signal for the first page. The upload must cope with being stopped in the
    // middle of handling a reply.
    connect(upload.data(), &UploadDataPages::uploadPageDone, upload.data(), &Message::abort);
    QVERIFY(controller.scheduleMessage(upload, false));
    QVERIFY(aborted.wait(kWaitMs));
    QCOMPARE(progress.count(), 1); // the next frame disposed of it
    QCOMPARE(messageAborted.count(), 1);
    QCOMPARE(done.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(upload.isNull(), kWaitMs);
}

// --- link test page ---------------------------------------------------------------------

void TestFlashUpload::linkTestPage()
{
    SensorGateway gateway(freshSerial(), 100);
    // The feature must be on before the page is asked for, as the sensor then answers with its
    // test page; nothing has been written to page (0, 3, 0) here.
    setFeature(gateway.sensor, Standin::FeatureComTest, true);
    AppController controller(nullptr, &gateway, nullptr);
    auto* good = new GetFlashPageTest(gateway.serial, {0, 3, 0}, {0, 3, 0});
    QSignalSpy goodDone(good, &Message::messageDone);
    QVERIFY(controller.scheduleMessage(good, false));
    QVERIFY(goodDone.wait(kWaitMs));

    // Byte 300 of the next reply spoiled.
    gateway.alterFrame = [](QByteArray frame, int) {
        // The token has 14 characters, so this is byte 300 of the page's data. The frame keeps its
        // length and its tags, which leaves the content as the one place where the damage shows.
        frame[frame.indexOf("<SndFlashPage>") + 14 + 300] = char(0x77);
        return frame;
    };
    auto* bad = new GetFlashPageTest(gateway.serial, {0, 3, 0}, {0, 3, 0});
    QSignalSpy badFailed(bad, &Message::messageFailed);
    QVERIFY(controller.scheduleMessage(bad, false));
    QVERIFY(badFailed.wait(kWaitMs));
}

// --- block erase ------------------------------------------------------------------------

void TestFlashUpload::eraseRanges_data()
{
    QTest::addColumn<quint32>("startPacked");
    QTest::addColumn<quint32>("stopPacked");
    QTest::addColumn<QVector<quint32>>("blockList");
    QTest::newRow("event log") << packed(0, 2, 0) << packed(0, 2, 0)
                               << QVector<quint32> {packed(0, 2, 0)};
    QTest::newRow("across the units") << packed(0, 4094, 0) << packed(1, 1, 0)
                                      << QVector<quint32> {packed(0, 4094, 0), packed(0, 4095, 0),
                                             packed(1, 0, 0), packed(1, 1, 0)};
    // Blocks are erased whole, so the page in the stop address does not matter: block 7 is erased
    // from page 0 on, and the request names page 0.
    QTest::newRow("stop page beyond the start page") << packed(0, 6, 0)
                                                     << packed(0, 7, 5)
                                                     << QVector<quint32> {packed(0, 6, 0), packed(0, 7, 0)};
}

void TestFlashUpload::eraseRanges()
{
    QFETCH(quint32, startPacked);
    QFETCH(quint32, stopPacked);
    QFETCH(QVector<quint32>, blockList);
    const FlashAddress start(startPacked);
    const FlashAddress stop(stopPacked);
    QVector<FlashAddress> blocks;
    for (quint32 b : qAsConst(blockList))
        blocks.append(FlashAddress(b));
    SensorGateway gateway(freshSerial(), 0);
    // Something on every page of interest, and on the block behind the range.
    QVector<Standin::FlashAddress> written;
    for (const FlashAddress& b : blocks + QVector<FlashAddress> {stop}) {
        // The first and the last page stand for the whole block. In a row whose stop address lies
        // in the last listed block, that block is written twice with the same bytes, which changes
        // nothing.
        for (quint8 page : {quint8(0), quint8(63)}) {
            const Standin::FlashAddress a(b.getLun(), b.getBlock(), page);
            gateway.sensor.flash().program(a, 0, QByteArray(16, char(0x5A)));
            written.append(a);
        }
    }
    // A block has 64 pages, so 64 steps from the start of the last block lead to the first page of
    // the next one. It must survive, which shows that the stop block is the last to be erased.
    Standin::FlashAddress behind = Standin::FlashAddress::fromLinear(
        Standin::FlashAddress(blocks.last().getLun(), blocks.last().getBlock(), 0).linear() + 64);
    gateway.sensor.flash().program(behind, 0, QByteArray(16, char(0x5A)));

    AppController controller(nullptr, &gateway, nullptr);
    auto* erase = new DeleteFlashBlock(gateway.serial, start, stop);
    // The work is counted as the difference of the packed addresses, not in blocks. From (0, 6, 0)
    // to (0, 7, 5) it is 0x705 - 0x600 = 261, and for a single block with equal ends it is 0.
    QCOMPARE(erase->iterationsNeeded(), stop.toQuint32() - start.toQuint32());
    QPointer<DeleteFlashBlock> guard(erase);
    QVector<quint32> left;
    // Samples the open work whenever the link reports a frame. The message may already be deleted
    // by then, hence the look at the guard first.
    connect(&gateway.link, &Standin::StandinDirectLink::received, this, [&]() {
        if (guard)
            left.append(guard->iterationsLeft());
    });
    QVERIFY(controller.scheduleMessage(erase, false));
    QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), kWaitMs);

    const QByteArrayList requests = gateway.requests("<DeleteBlock>");
    QCOMPARE(requests.size(), blocks.size());
    for (int i = 0; i < blocks.size(); ++i)
        QCOMPARE(requests.at(i).mid(19, 4), address4(blocks.at(i)));
    for (const Standin::FlashAddress& a : qAsConst(written))
        QVERIFY(gateway.sensor.flash().isErased(a));
    QVERIFY(!gateway.sensor.flash().isErased(behind));
    // The open work falls as the blocks go.
    for (int i = 1; i < left.size(); ++i)
        QVERIFY(left.at(i) <= left.at(i - 1));
}

void TestFlashUpload::eraseStopsAtARefusal()
{
    SensorGateway gateway(freshSerial(), 0);
    StandinFaults faults;
    faults.refuse.insert("<DeleteBlock>", {-20, -1});
    gateway.sensor.setFaults(faults);
    AppController controller(nullptr, &gateway, nullptr);
    for (quint16 block : {10, 11, 12})
        gateway.sensor.flash().program({0, block, 0}, 0, "x");
    auto* erase = new DeleteFlashBlock(gateway.serial, {0, 10, 0}, {0, 12, 0});
    QSignalSpy failed(erase, &Message::messageFailed);
    OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(QStringLiteral("NOK with error code -20")));
    QVERIFY(controller.scheduleMessage(erase, false));
    QVERIFY(failed.wait(kWaitMs));
    // After the first refusal there is neither a second try nor a request for the next block, so
    // all three blocks keep what was written to them.
    QCOMPARE(gateway.requests("<DeleteBlock>").size(), 1);
    for (quint16 block : {10, 11, 12})
        QVERIFY(!gateway.sensor.flash().isErased({0, block, 0}));
}

void TestFlashUpload::eraseEverything()
{
    // What the upload controller's erase sends: every block from (0, 1) to (1, 4095), block
    // (0, 0) left alone.
    SensorGateway gateway(freshSerial(), 0);
    gateway.sensor.flash().program({0, 0, 5}, 0, "keep");
    gateway.sensor.flash().program({0, 1, 0}, 0, "table");
    gateway.sensor.flash().program({1, 4095, 63}, 0, "last");
    AppController controller(nullptr, &gateway, nullptr);
    QPointer<DeleteFlashBlock> erase = new DeleteFlashBlock(gateway.serial, {0, 1, 0}, {1, 4095, 0});
    // Nothing has been sent yet, so the open work is the whole distance between the packed
    // addresses; (0, 1, 0) is 0x100 in that form.
    QCOMPARE(erase->iterationsLeft(), FlashAddress(1, 4095, 0).toQuint32() - 0x100);
    QVERIFY(controller.scheduleMessage(erase, false));
    // This case gets a longer limit than the others because it needs more than eight thousand
    // exchanges.
    QTRY_VERIFY_WITH_TIMEOUT(erase.isNull(), 60000);
    // Two units of 4096 blocks are 8192, less the one block left alone.
    QCOMPARE(gateway.requests("<DeleteBlock>").size(), 8191);
    QVERIFY(!gateway.sensor.flash().isErased({0, 0, 5}));
    QVERIFY(gateway.sensor.flash().isErased({0, 1, 0}));
    QVERIFY(gateway.sensor.flash().isErased({1, 4095, 63}));
}

// --- event log --------------------------------------------------------------------------

void TestFlashUpload::eventLogTexts_data()
{
    QTest::addColumn<quint16>("id");
    QTest::addColumn<quint16>("argument");
    QTest::addColumn<QString>("text");
    // The texts are compared character by character. That the event id runs straight into "Event
    // Name" is part of the expected text, and eventLogPages() looks for the same form in the log.
    QTest::newRow("power state") << quint16(8) << quint16(1)
                                 << " EventLog Entry found. Time: 1000 EventId: 8Event Name: "
                                    "PowerState changed EventArgument: Active";
    QTest::newRow("unknown activity state") << quint16(8) << quint16(9)
                                            << " EventLog Entry found. Time: 1000 EventId: "
                                               "8Event Name: PowerState changed EventArgument: "
                                               "Unknown Activity State";
    QTest::newRow("motion unit mode") << quint16(64) << quint16(1)
                                      << " EventLog Entry found. Time: 1000 EventId: 64Event "
                                         "Name: MPU mode changed EventArgument: Sampling";
    // An unknown motion unit mode shows its number, while an unknown activity state gets a fixed
    // text without one.
    QTest::newRow("unknown motion unit mode") << quint16(64) << quint16(5)
                                              << " EventLog Entry found. Time: 1000 EventId: "
                                                 "64Event Name: MPU mode changed EventArgument: "
                                                 "Unknown MPU mode: 5";
    QTest::newRow("event without text") << quint16(16) << quint16(3)
                                        << " EventLog Entry found. Time: 1000 EventId: 16Event "
                                           "Name: Unknown Event EventArgument: 3";
    QTest::newRow("battery") << quint16(32) << quint16(3900)
                             << " EventLog Entry found. Time: 1000 EventId: 32Event Name: "
                                "Battery Voltage EventArgument: 3900";
}

void TestFlashUpload::eventLogTexts()
{
    QFETCH(quint16, id);
    QFETCH(quint16, argument);
    QFETCH(QString, text);
    // The text is made by a static method from time, event id and argument, so no sensor or
    // message is needed here.
    QCOMPARE(UploadEventLog::entryText(1000, id, argument), text);
}

void TestFlashUpload::eventLogPages_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("cleared");
    QTest::addColumn<int>("pagesRead");
    // The log is read until a page holds no entry, and that page counts too. A page takes 204
    // entries of 10 bytes: 207 entries fill one page and 3 places of the next, and the third page
    // read is empty.
    QTest::newRow("erased log") << 0 << false << 1;
    QTest::newRow("one entry") << 1 << false << 2;
    QTest::newRow("a page and a bit") << 207 << false << 3;
    QTest::newRow("cleared to zero") << 0 << true << 1;
    // 64 pages of 204 entries fill the block completely, so no empty page ends the log within it.
    // The 65th read goes to the first page of the next block.
    QTest::newRow("the whole block") << 64 * 204 << false << 65;
}

void TestFlashUpload::eventLogPages()
{
    QFETCH(int, entries);
    QFETCH(bool, cleared);
    QFETCH(int, pagesRead);
    SensorGateway gateway(freshSerial(), 0);
    gateway.sensor.flash().eraseBlock(0, 2); // the sensor logs its own start
    if (cleared) {
        // The log's pages are filled with zeros here, which differs from the erased state. Such a
        // page must count as one without entries, so the reading ends after the first.
        for (quint8 p = 0; p < 64; ++p)
            gateway.sensor.flash().program({0, 2, p}, 0, QByteArray(2048, char(0)));
    }
    for (int i = 0; i < entries; ++i) {
        // An entry is 4 bytes of time, 2 of event id, 2 of argument and a CRC of 2. The time rises
        // by one per entry, so that the first and the last one reported can be told apart.
        QByteArray e;
        appendBe(e, quint64(1000 + i), 4);
        appendBe(e, 32, 2);
        appendBe(e, 3900, 2);
        appendCrc(e);
        // Entry 206 goes to page 206 / 204 = 1 at offset 2 * 10 = 20. The last 8 bytes of a page
        // stay unused, because an entry does not run over into the next page.
        gateway.sensor.flash().program({0, 2, quint8(i / 204)}, (i % 204) * 10, e);
    }
    AppController controller(nullptr, &gateway, nullptr);
    QPointer<UploadEventLog> log = new UploadEventLog(gateway.serial);
    // Puts the quiet filter back on the way out, also after a failed check, so that the debug
    // lines switched on below do not carry over into the next row.
    auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); });
    if (entries == 1) {
        // The entry goes to the log with its texts.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nov.Upload.debug=true"));
        // ignoreMessage() also acts as a check: Qt Test fails the row if the announced line does
        // not appear. It has to be set up before the message is scheduled.
        QTest::ignoreMessage(QtDebugMsg,
            QRegularExpression(QStringLiteral("^ EventLog Entry found\\. Time: 1000 EventId: "
                                              "32Event Name: Battery Voltage EventArgument: 3900$")));
    }
    // Every entry read is also reported, for the screen that asked.
    QSignalSpy read(log.data(), &UploadEventLog::entryRead);
    QVERIFY(controller.scheduleMessage(log, false));
    QTRY_VERIFY_WITH_TIMEOUT(log.isNull(), kWaitMs);
    QCOMPARE(read.size(), entries);
    if (entries > 0) {
        QCOMPARE(read.first().at(0).toULongLong(), quint64(gateway.serial));
        QCOMPARE(read.first().at(1).toULongLong(), quint64(1000));
        QCOMPARE(read.first().at(2).toString(), QStringLiteral("Battery Voltage"));
        QCOMPARE(read.first().at(3).toString(), QStringLiteral("3900"));
        QCOMPARE(read.last().at(1).toULongLong(), quint64(1000 + entries - 1));
    }
    const QByteArrayList requests = gateway.requests("<GetFlashPage>");
    QCOMPARE(requests.size(), pagesRead);
    // Page n of the log is read by request n + 1, so the last request names page pagesRead - 1.
    // For the full block that would be page 64, which does not exist; the address has moved on to
    // block 3, page 0.
    QCOMPARE(requests.last().mid(20, 4),
        address4(pagesRead == 65 ? FlashAddress(0, 3, 0) : FlashAddress(0, 2, quint8(pagesRead - 1))));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the code moc
// generates for it has to be included here, after the declaration.
ORVANI_TEST_MAIN(TestFlashUpload)
#include "tst_flashupload.moc"
