/*
 * Simulates a sensor that answers framed host requests and keeps its recordings in a simulated
 * flash. A request passes the fault rules, is looked up by token in the handler table and has its
 * payload length checked before its handler runs. Recording and live streaming depend on one
 * sensor time: pump() brings both up to the present, opens or closes the timed window and pushes
 * live bytes. It runs before a handler, on timer ticks and from advanceTime(). The feature mask
 * drives starts and stops through changeFeatures(), and the visible state is derived afterwards by
 * updateState(), which must come before updateTimer().
 */
#include "StandinSensor.h"

#include "StandinLiveStream.h"
#include "StandinLog.h"
#include "StandinRecorder.h"
#include "StandinRecords.h"

#include <QDateTime>
#include <QDir>

namespace Standin {

namespace {

    // Real milliseconds, not sensor time: with a time factor of 1000, one tick moves the sensor
    // about 5 seconds on.
    constexpr int kPumpIntervalMs = 5;
    // The whole answer is built in one byte array before it is returned, so this also bounds the
    // memory one request can take.
    constexpr quint32 kMaxPagesPerRequest = 4096;

    // Reads the first 12 characters as a decimal number, so "190513120000V4KQ" gives 190513120000.
    // Text that does not start with such a number gives 0, which compares as the lowest revision
    // when the sample CRC is decided.
    quint64 firmwareRevision(const QByteArray& firmware)
    {
        bool ok = false;
        const quint64 v = firmware.left(12).toULongLong(&ok);
        return ok ? v : 0;
    }

    // Rounds towards minus infinity for a positive b, where plain division rounds towards zero:
    // -500 / 1000 gives -1 here, and -1000 / 1000 also gives -1. Times before the clock was set
    // need this to land in the right second.
    qint64 floorDiv(qint64 a, qint64 b)
    {
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    }

    int visibleCount(const QVector<TrackConfig>& tracks)
    {
        int n = 0;
        for (const TrackConfig& t : tracks)
            n += t.visible ? 1 : 0;
        return n;
    }

    // An address takes four bytes: one, then a 16-bit value, then one. A second address in the
    // same payload therefore starts at offset 4.
    FlashAddress addressFromPayload(const QByteArray& p, int at)
    {
        return FlashAddress(quint8(p.at(at)), readU16(p, at + 1), quint8(p.at(at + 3)));
    }

    // Takes one use of the first rule for the token (or for every command) that still applies.
    bool takeRule(QHash<QByteArray, int>& rules, const QByteArray& token)
    {
        // The token's own rule goes before the "*" rule. A count of 0 is used up and falls through
        // to "*", a negative count applies without limit, and a positive one is counted down: 2
        // lets two requests be hit.
        for (const QByteArray& key : {token, QByteArrayLiteral("*")}) {
            auto it = rules.find(key);
            if (it != rules.end() && it.value() != 0) {
                if (it.value() > 0)
                    --it.value();
                return true;
            }
        }
        return false;
    }

} // namespace

// m_tables works on m_flash, which is declared before it and so is constructed first and destroyed
// last. The pump timer is only set up here; updateTimer() starts it once there is something to
// advance.
StandinSensor::StandinSensor(quint64 serial, QObject* parent)
    : QObject(parent)
    , m_serial(serial)
    , m_tables(&m_flash)
{
    // The timer and the clock base must be in place before the logEvent() calls below, because
    // each event is stamped with clockSeconds(), which reads both.
    m_realTimer.start();
    m_clockBase = quint32(QDateTime::currentSecsSinceEpoch());
    // Factory track list: both motion units at 100 Hz.
    for (quint16 id : {0x0110, 0x0111, 0x0112, 0x0120, 0x0121, 0x0122})
        m_tracks.append({id, 1, true, 2});
    m_pumpTimer.setInterval(kPumpIntervalMs);
    connect(&m_pumpTimer, &QTimer::timeout, this, &StandinSensor::pump);
    logEvent(EventDeviceBooted, 0);
    logEvent(EventBattery, m_batteryMv);
}

// Defined here because the unique_ptr members need the complete recorder and live stream types to
// delete them, and the header only declares those.
StandinSensor::~StandinSensor() = default;

// Built once on the first call and shared by all sensors. The keys include the angle brackets. A
// token without an entry is refused as not understood, and a new command also needs a payload
// length that StandinRequestReader reports correctly, or its requests are refused.
const QHash<QByteArray, StandinSensor::Handler>& StandinSensor::handlers()
{
    static const QHash<QByteArray, Handler> table = {
        {"<GetSerial>", &StandinSensor::getSerial},
        {"<GetFirmware>", &StandinSensor::getFirmware},
        {"<GetState>", &StandinSensor::getState},
        {"<GetBatVoltage>", &StandinSensor::getBatVoltage},
        {"<GetIsCharging>", &StandinSensor::getIsCharging},
        {"<GetChgCurrent>", &StandinSensor::getChgCurrent},
        {"<GetLastAddr>", &StandinSensor::getLastAddr},
        {"<GetFeatures>", &StandinSensor::getFeatures},
        {"<GetBtleAddr>", &StandinSensor::getBtleAddr},
        {"<GetBtAddr>", &StandinSensor::getBtAddr},
        {"<GetDecaEUI>", &StandinSensor::getDecaEui},
        {"<GetDecaNID>", &StandinSensor::getDecaNid},
        {"<GetConnected>", &StandinSensor::getConnected},
        {"<GetCurVal>", &StandinSensor::getCurVal},
        {"<SetTime>", &StandinSensor::setTime},
        {"<SetRecStart>", &StandinSensor::setRecStart},
        {"<SetRecEnd>", &StandinSensor::setRecEnd},
        {"<SetMeasID>", &StandinSensor::setMeasId},
        {"<SetBaseFreq>", &StandinSensor::setBaseFreq},
        {"<AddTrack>", &StandinSensor::addTrack},
        {"<ResetTracks>", &StandinSensor::resetTracks},
        {"<SetFeature>", &StandinSensor::setFeature},
        {"<SetFeatures>", &StandinSensor::setFeaturesCommand},
        {"<SetDeviceColor>", &StandinSensor::storeValue},
        {"<SetPowerMan>", &StandinSensor::setPowerMan},
        {"<SetIdleOffTime>", &StandinSensor::storeValue},
        {"<SetInactVal>", &StandinSensor::storeValue},
        {"<SetMotionIRQ>", &StandinSensor::storeValue},
        {"<SetHrTimes>", &StandinSensor::storeValue},
        {"<SetBtleAddr>", &StandinSensor::setBtleAddr},
        {"<SetDecaEUI>", &StandinSensor::setDecaEui},
        {"<SetDecaNID>", &StandinSensor::setDecaNid},
        {"<StoreSettings>", &StandinSensor::storeValue},
        {"<DelMeas>", &StandinSensor::delMeas},
        {"<PowerOff>", &StandinSensor::powerOff},
        {"<Reboot>", &StandinSensor::reboot},
        {"<StreamPing>", &StandinSensor::streamPing},
        {"<StartBtleScan>", &StandinSensor::startBtleScan},
        {"<GetComTest>", &StandinSensor::getComTest},
        {"<GetFlashPage>", &StandinSensor::getFlashPage},
        {"<GetFlashPages>", &StandinSensor::getFlashPages},
        {"<DeleteBlock>", &StandinSensor::deleteBlock},
    };
    return table;
}

// The two faults differ in their effect on the sensor: a silenced request is not carried out at
// all, while one whose answer is lost changes the sensor as usual and only its reply bytes are
// thrown away. The request to drop the link survives a lost answer, so a lost "<PowerOff>" still
// closes the link.
StandinSensor::Reply StandinSensor::handleRequest(const Request& r)
{
    if (takeRule(m_faults.silent, r.token)) {
        qCDebug(lcStandin) << "silent on" << r.token;
        emit requestUnanswered(r.token);
        return {};
    }
    if (takeRule(m_faults.answerLost, r.token)) {
        qCDebug(lcStandin) << "answer lost for" << r.token;
        const Reply lost = handleRequestAsAsked(r);
        emit requestUnanswered(r.token);
        return {QByteArray(), lost.dropLink};
    }
    return handleRequestAsAsked(r);
}

StandinSensor::Reply StandinSensor::handleRequestAsAsked(const Request& r)
{
    // Refusal rules are looked up by the exact token, without the "*" fallback of takeRule(). A
    // refused request returns here, before the pump and the handler, so it changes nothing but the
    // rule's count.
    auto refusal = m_faults.refuse.find(r.token);
    if (refusal != m_faults.refuse.end() && refusal->remaining != 0) {
        if (refusal->remaining > 0)
            --refusal->remaining;
        return refuse(r, refusal->errorCode);
    }
    const Handler handler = handlers().value(r.token);
    if (!handler)
        return refuse(r, ErrorMessageNotUnderstood);
    // Handlers read their payload at fixed offsets without checking its size, so they rely on this
    // test.
    if (r.payload.size() != StandinRequestReader::payloadLength(r.token))
        return refuse(r, ErrorIncorrectArgumentLength);
    pump(); // answer with the clock and the recording up to date
    const Reply reply = (this->*handler)(r);
    // The handler may have started, stopped or armed something. The state is derived first because
    // updateTimer() looks at it to decide whether a waiting window needs the timer.
    updateState();
    updateTimer();
    return reply;
}

// Replies carry the number of the request they answer, which lets the host match the two.
StandinSensor::Reply StandinSensor::ok(const Request& r) const
{
    return {encodeFrame(r.number, QByteArrayLiteral("<OK>")), false};
}

StandinSensor::Reply StandinSensor::refuse(const Request& r, qint8 code) const
{
    qCDebug(lcStandin) << "refusing" << r.token << "with" << code;
    return {encodeRefusal(r.number, code), false};
}

StandinSensor::Reply StandinSensor::value(
    const Request& r, const char* token, quint64 v, int width) const
{
    QByteArray data;
    appendSized(data, v, width);
    return {encodeFrame(r.number, QByteArray(token), data), false};
}

// --- queries ------------------------------------------------------------------------------

StandinSensor::Reply StandinSensor::getSerial(const Request& r)
{
    return value(r, "<SndSerial>", m_serial, 8);
}

// The text fills exactly 16 bytes: a shorter one is padded with zero bytes and a longer one is
// cut.
StandinSensor::Reply StandinSensor::getFirmware(const Request& r)
{
    return {encodeFrame(r.number, QByteArrayLiteral("<SndFirmware>"),
                m_firmware.leftJustified(16, '\0', true)),
        false};
}

StandinSensor::Reply StandinSensor::getState(const Request& r)
{
    return value(r, "<SndState>", m_state, 1);
}
StandinSensor::Reply StandinSensor::getBatVoltage(const Request& r)
{
    return value(r, "<SndBatVoltage>", m_batteryMv, 2);
}
StandinSensor::Reply StandinSensor::getIsCharging(const Request& r)
{
    return value(r, "<SndIsCharging>", m_charging ? 1 : 0, 1);
}
StandinSensor::Reply StandinSensor::getChgCurrent(const Request& r)
{
    return value(r, "<SndChgCurrent>", m_chargingCurrent, 1);
}
StandinSensor::Reply StandinSensor::getFeatures(const Request& r)
{
    return value(r, "<SndFeatures>", m_features, 8);
}
StandinSensor::Reply StandinSensor::getBtleAddr(const Request& r)
{
    return value(r, "<SndBtleAddr>", m_btleAddress, 8);
}
StandinSensor::Reply StandinSensor::getDecaEui(const Request& r)
{
    return value(r, "<SndDecaEUI>", m_decaEui, 8);
}
StandinSensor::Reply StandinSensor::getDecaNid(const Request& r)
{
    return value(r, "<SndDecaNID>", m_decaNid, 8);
}

StandinSensor::Reply StandinSensor::getBtAddr(const Request& r)
{
    // A made-up address of the stand-in's own Bluetooth radio, derived from its serial.
    return value(r, "<SndBtAddr>", 0x00A0F5000000ULL | (m_serial & 0xFFFFFF), 8);
}

// Only pages from the first recording page on are searched, so the measurement table does not
// count. With no page programmed there the search gives a negative number and the answer is
// address 0.
StandinSensor::Reply StandinSensor::getLastAddr(const Request& r)
{
    const qint64 last = m_flash.highestProgrammedPage(kFirstRecordingPage);
    return value(
        r, "<SndLastAddr>", last < 0 ? 0 : FlashAddress::fromLinear(quint32(last)).packed(), 4);
}

// An interface's bit is set while at least one link is counted for it, so two links on the same
// interface still show as one bit until both are removed.
StandinSensor::Reply StandinSensor::getConnected(const Request& r)
{
    quint8 bits = 0;
    for (auto it = m_links.constBegin(); it != m_links.constEnd(); ++it) {
        if (it.value() > 0)
            bits |= it.key();
    }
    return value(r, "<SndConnected>", bits, 1);
}

// Answers with the first `wanted` visible tracks in list order; hidden tracks are skipped and do
// not count. Asking for more than are visible is refused, and asking for 0 yields just the sample
// number.
StandinSensor::Reply StandinSensor::getCurVal(const Request& r)
{
    const int wanted = readU16(r.payload, 0);
    QVector<int> visible;
    for (int i = 0; i < m_tracks.size(); ++i) {
        if (m_tracks.at(i).visible)
            visible.append(i);
    }
    if (wanted > visible.size())
        return refuse(r, ErrorTrackDataNotAvailable);
    // The latest sample is the one before the next number. A recording goes before the live
    // stream, and with no sample in either the values are those of sample 0. Sample 250 at 100 Hz
    // is computed for the time 2.5 s.
    quint32 n = 0;
    if (m_recorder && m_recorder->nextSampleNumber() > 0)
        n = m_recorder->nextSampleNumber() - 1;
    else if (m_live && m_live->nextSampleNumber() > 0)
        n = m_live->nextSampleNumber() - 1;
    StandinSampler sampler(m_tracks, m_baseFrequency, false);
    QByteArray data;
    appendU32(data, n);
    for (int k = 0; k < wanted; ++k) {
        appendU16(data, m_tracks.at(visible.at(k)).trackId);
        appendU32(
            data, quint32(sampler.currentValue(visible.at(k), double(n) / m_baseFrequency, n)));
    }
    return {encodeFrame(r.number, QByteArrayLiteral("<SndCurVal>"), data), false};
}

// --- settings -----------------------------------------------------------------------------

StandinSensor::Reply StandinSensor::setTime(const Request& r)
{
    // The new clock value is tied to the present sensor time, and clockSeconds() counts on from
    // that pair. Set to 1000 at 5000 ms, the clock shows 1002 at 7500 ms. Both members must change
    // together.
    m_clockBase = readU32(r.payload, 0);
    m_clockSetAtMs = virtualMs();
    return ok(r);
}

// Changing either end of the window arms it again, even after it was used. The arming time keeps
// pump() from starting a recording earlier than this request when the start lies in the past.
StandinSensor::Reply StandinSensor::setRecStart(const Request& r)
{
    m_recStart = readU32(r.payload, 0);
    m_timedWindowUsed = false;
    m_armedAtMs = virtualMs();
    return ok(r);
}

StandinSensor::Reply StandinSensor::setRecEnd(const Request& r)
{
    m_recStop = readU32(r.payload, 0);
    m_timedWindowUsed = false;
    m_armedAtMs = virtualMs();
    return ok(r);
}

// The id is written to the measurement table and handed to the recorder at the start, so it may
// not change while a recording runs.
StandinSensor::Reply StandinSensor::setMeasId(const Request& r)
{
    if (m_recorder)
        return refuse(r, ErrorAlreadyRecording);
    m_measurementId = readU64(r.payload, 0);
    return ok(r);
}

StandinSensor::Reply StandinSensor::setBaseFreq(const Request& r)
{
    if (m_recorder)
        return refuse(r, ErrorAlreadyRecording);
    const quint16 f = readU16(r.payload, 0);
    // Sample times are computed by dividing by the base frequency, as in getCurVal(), so 0 must
    // not get in.
    if (f == 0)
        return refuse(r, ErrorBaseFreqInvalid);
    m_baseFrequency = f;
    return ok(r);
}

// The payload holds the owner's serial (8 bytes), the track id (2), the down-sampling (2), the
// visible flag and the configuration index. The owner has to be this sensor, and the id has to be
// one StandinTrackSpec knows.
StandinSensor::Reply StandinSensor::addTrack(const Request& r)
{
    if (m_recorder)
        return refuse(r, ErrorAlreadyRecording);
    TrackConfig t;
    const quint64 owner = readU64(r.payload, 0);
    t.trackId = readU16(r.payload, 8);
    t.downSampling = readU16(r.payload, 10);
    t.visible = r.payload.at(12) != 0;
    t.configIndex = quint8(r.payload.at(13));
    StandinTrackSpec spec;
    if (owner != m_serial || !StandinTrackSpec::lookup(t.trackId, &spec))
        return refuse(r, ErrorTrackNotAdded);
    // The change is made on a copy and taken over only if the number of visible tracks stays
    // within the limit, so a refused request leaves the list as it was. Replacing a visible track
    // does not raise the count, and a hidden track is not limited by it.
    QVector<TrackConfig> tracks = m_tracks;
    auto same = std::find_if(tracks.begin(), tracks.end(),
        [&t](const TrackConfig& c) { return c.trackId == t.trackId; });
    if (same != tracks.end())
        *same = t; // the track keeps its place in the list
    else
        tracks.append(t);
    if (visibleCount(tracks) > kMaxVisibleTracks)
        return refuse(r, ErrorTrackNotAdded);
    m_tracks = tracks;
    return ok(r);
}

// Leaves the list empty. Until a visible track is added, applyFeatures() refuses to switch on
// recording or timed recording.
StandinSensor::Reply StandinSensor::resetTracks(const Request& r)
{
    if (m_recorder)
        return refuse(r, ErrorAlreadyRecording);
    m_tracks.clear();
    return ok(r);
}

StandinSensor::Reply StandinSensor::setFeature(const Request& r)
{
    const quint8 index = quint8(r.payload.at(0));
    // The mask has 64 bits, and shifting by 64 or more would be undefined.
    if (index > 63)
        return refuse(r, ErrorMessageNotUnderstood);
    const quint64 bit = quint64(1) << index;
    const bool startsRecording = index == FeatureRecord && r.payload.at(1);
    // A recording is started once: a new start while it records is refused; the start resent
    // with its number (its answer was lost) is answered again.
    if (startsRecording && m_recorder)
        return r.number == m_recordStartNumber ? ok(r) : refuse(r, ErrorAlreadyRecording);
    // An OK does not prove that a recording began: startRecording() gives up quietly when the
    // flash or the measurement table is full. Comparing before and after makes sure the number is
    // kept only for a recording that really started.
    const bool wasRecording = bool(m_recorder);
    Reply reply = applyFeatures(r, r.payload.at(1) ? (m_features | bit) : (m_features & ~bit));
    if (m_recorder && !wasRecording)
        m_recordStartNumber = startsRecording ? int(r.number) : -1;
    return reply;
}

// Replaces the whole mask at once, so a bit missing from the payload is switched off, and clearing
// the record bit this way stops a recording.
StandinSensor::Reply StandinSensor::setFeaturesCommand(const Request& r)
{
    return applyFeatures(r, readU64(r.payload, 0));
}

StandinSensor::Reply StandinSensor::applyFeatures(const Request& r, quint64 wanted)
{
    // Only bits that go from off to on count as starting. With the record bit already set, sending
    // it again is no start and passes. The check comes before changeFeatures(), so a refusal
    // leaves the mask untouched.
    const quint64 starting
        = wanted & ~m_features & (featureMask(FeatureRecord) | featureMask(FeatureRecOnTime));
    if (starting && visibleCount(m_tracks) == 0)
        return refuse(r, ErrorTrackNotAdded);
    changeFeatures(wanted);
    return ok(r);
}

StandinSensor::Reply StandinSensor::setPowerMan(const Request& r)
{
    const quint16 choice = readU16(r.payload, 0);
    if (choice > 1)
        return refuse(r, ErrorInvalidPowermanId);
    m_powerManager = choice;
    return ok(r);
}

// Shared by several commands: the token is the key, so each of them keeps its own latest payload
// and overwrites only that.
StandinSensor::Reply StandinSensor::storeValue(const Request& r)
{
    m_plainSettings.insert(r.token, r.payload);
    return ok(r);
}

StandinSensor::Reply StandinSensor::setBtleAddr(const Request& r)
{
    m_btleAddress = readU64(r.payload, 0);
    return ok(r);
}

StandinSensor::Reply StandinSensor::setDecaEui(const Request& r)
{
    m_decaEui = readU64(r.payload, 0);
    return ok(r);
}

StandinSensor::Reply StandinSensor::setDecaNid(const Request& r)
{
    m_decaNid = readU64(r.payload, 0);
    return ok(r);
}

// Erases the block of the measurement table and then each block from the first recording page up
// to the one holding the last programmed page. It is refused during a recording, which would lose
// its table entry and its pages.
StandinSensor::Reply StandinSensor::delMeas(const Request& r)
{
    if (m_recorder)
        return refuse(r, ErrorAlreadyRecording);
    m_flash.eraseBlock(kMatStart.lun, kMatStart.block);
    const qint64 last = m_flash.highestProgrammedPage(kFirstRecordingPage);
    if (last >= 0) {
        const quint32 lastBlock = quint32(last) / FlashAddress::kPages;
        // Blocks are counted through all the flash here; dividing by the blocks per unit gives the
        // unit, and the remainder gives the block within it.
        for (quint32 b = kFirstRecordingPage.linear() / FlashAddress::kPages; b <= lastBlock; ++b)
            m_flash.eraseBlock(
                quint8(b / FlashAddress::kBlocks), quint16(b % FlashAddress::kBlocks));
    }
    return ok(r);
}

StandinSensor::Reply StandinSensor::powerOff(const Request& r)
{
    stopRecording(virtualMs());
    stopLive();
    Reply reply = ok(r);
    reply.dropLink = true;
    // Runs once control is back in the event loop, so the caller has the reply in hand before the
    // links are told to close.
    QTimer::singleShot(0, this, &StandinSensor::dropLinksRequested);
    return reply;
}

StandinSensor::Reply StandinSensor::reboot(const Request& r)
{
    const quint16 code = readU16(r.payload, 0);
    if (code != RebootFirmware && code != RebootBootloader)
        return refuse(r, ErrorMessageNotUnderstood);
    stopRecording(virtualMs());
    // The bits are cleared directly because the recording and the stream are stopped by hand here.
    // The timed recording bit stays set, so a window still ahead remains armed, unless a recording
    // was running: stopRecording() marks the window as used.
    m_features
        &= ~(featureMask(FeatureRecord) | featureMask(FeatureLiveUsb) | featureMask(FeatureLiveBt));
    stopLive();
    logEvent(EventDeviceBooted, code);
    Reply reply = ok(r);
    // Only a restart into the boot loader takes the links down; a firmware restart answers OK and
    // goes on with the same flash and settings.
    if (code == RebootBootloader) {
        emit bootloaderRequested();
        reply.dropLink = true;
        QTimer::singleShot(0, this, &StandinSensor::dropLinksRequested);
    }
    return reply;
}

StandinSensor::Reply StandinSensor::streamPing(const Request& r)
{
    m_lastStreamPingMs = virtualMs();
    ++m_streamPings;
    return ok(r);
}

// One scan runs at a time. The delay is in real milliseconds and does not follow the time factor.
StandinSensor::Reply StandinSensor::startBtleScan(const Request& r)
{
    if (m_btleScanRunning)
        return refuse(r, ErrorBtleNotIdle);
    m_btleScanRunning = true;
    // The request is gone by the time the timer fires, so its number is copied for the push, which
    // carries it.
    const quint8 number = r.number;
    QTimer::singleShot(m_btleScanDelayMs, this, [this, number]() {
        m_btleScanRunning = false;
        emit pushed(encodeBtleScanPush(number, m_btleScanText));
    });
    return ok(r);
}

QByteArray StandinSensor::defaultBtleScanText()
{
    return QByteArrayLiteral("C4A8B1E2F301,t2 RSSI:-67 TYPE:CONN NAME:Belt A 0101\n"
                             "D0F3E2A1B4C5,t3 RSSI:-81 TYPE:CONN NAME:Belt B 0202\n");
}

// --- test commands and flash --------------------------------------------------------------

StandinSensor::Reply StandinSensor::getComTest(const Request& r)
{
    Reply reply;
    const QByteArray block(kComTestBlockSize, kComTestByte);
    // The frames carry consecutive message numbers that wrap at 256: for request 254, the frame
    // with i = 3 gets number 1.
    for (int i = 0; i < kComTestBlocks; ++i)
        reply.bytes += encodeFrame(quint8(r.number + i), QByteArrayLiteral("<SndComTest>"), block);
    return reply;
}

// While the communication test feature is on, the flash is not read: each page holds the bytes 0
// to 255 over and over, whatever its address. This also covers pages that were never written.
QByteArray StandinSensor::pageFor(FlashAddress address) const
{
    if (!(m_features & featureMask(FeatureComTest)))
        return m_flash.readPage(address);
    QByteArray pattern(kPageSize, '\0');
    for (int i = 0; i < kPageSize; ++i)
        pattern[i] = char(i % 256);
    return pattern;
}

StandinSensor::Reply StandinSensor::pages(const Request& r, FlashAddress first, quint32 count)
{
    Reply reply;
    for (quint32 i = 0; i < count; ++i) {
        const FlashAddress address = FlashAddress::fromLinear(first.linear() + i);
        reply.bytes += encodeFrame(
            quint8(r.number + i), QByteArrayLiteral("<SndFlashPage>"), pageFor(address));
        // The page count runs on across requests until setFaults() resets it. With a limit of 3, a
        // request for 2 pages is answered in full, and a following one for 5 gets a single page
        // before the link drops. The page that reaches the limit is still sent. Setting the limit
        // to -1 makes the fault strike once.
        if (m_faults.dropLinkAfterPages >= 0 && ++m_pagesSent >= m_faults.dropLinkAfterPages) {
            qCInfo(lcStandin) << "dropping the link after" << m_pagesSent << "pages";
            m_faults.dropLinkAfterPages = -1;
            reply.dropLink = true;
            break;
        }
    }
    return reply;
}

StandinSensor::Reply StandinSensor::getFlashPage(const Request& r)
{
    const FlashAddress address = addressFromPayload(r.payload, 0);
    if (!address.isValid())
        return refuse(r, ErrorFlashAddress);
    return pages(r, address, 1);
}

StandinSensor::Reply StandinSensor::getFlashPages(const Request& r)
{
    const FlashAddress first = addressFromPayload(r.payload, 0);
    const FlashAddress last = addressFromPayload(r.payload, 4);
    // Both ends belong to the range, so pages 10 to 13 make 4. The order is tested before the
    // subtraction because the values are unsigned and a reversed range would wrap to a huge count.
    if (!first.isValid() || !last.isValid() || last.linear() < first.linear()
        || last.linear() - first.linear() >= kMaxPagesPerRequest)
        return refuse(r, ErrorFlashAddress);
    return pages(r, first, last.linear() - first.linear() + 1);
}

// Erases the whole block the address lies in; its page part only has to be valid.
StandinSensor::Reply StandinSensor::deleteBlock(const Request& r)
{
    const FlashAddress address = addressFromPayload(r.payload, 0);
    if (!address.isValid())
        return refuse(r, ErrorFlashAddress);
    // During a recording the measurement table's block is protected, because the entry is still to
    // be closed there, and so are the blocks from the recording's start to the page it is writing
    // now. Blocks of earlier recordings can still be erased.
    if (m_recorder) {
        const quint32 block = address.linear() / FlashAddress::kPages;
        const quint32 startBlock
            = FlashAddress::fromPacked(m_recorder->truth().startAddress).linear()
            / FlashAddress::kPages;
        const quint32 currentBlock = m_recorder->currentPage().linear() / FlashAddress::kPages;
        if (block == kMatStart.linear() / FlashAddress::kPages
            || (block >= startBlock && block <= currentBlock))
            return refuse(r, ErrorDeviceNotIdle);
    }
    m_flash.eraseBlock(address.lun, address.block);
    return ok(r);
}

// --- recording, live stream, clock --------------------------------------------------------

void StandinSensor::changeFeatures(quint64 wanted)
{
    // Acts only on bits that change, so sending the same mask again does nothing. Clearing the
    // record bit stops a recording of either kind, while clearing the timed bit stops only a timed
    // one.
    const quint64 old = m_features;
    m_features = wanted;
    const qint64 now = virtualMs();
    const quint64 record = featureMask(FeatureRecord);
    const quint64 onTime = featureMask(FeatureRecOnTime);
    const quint64 live = featureMask(FeatureLiveUsb) | featureMask(FeatureLiveBt);
    // Stops come before arming: stopRecording() marks the window as used, and a request that
    // clears the record bit and sets the timed one would otherwise lose its new window.
    if ((old & record) && !(wanted & record))
        stopRecording(now);
    if ((old & onTime) && !(wanted & onTime) && m_recordingIsTimed)
        stopRecording(now);
    if (!(old & onTime) && (wanted & onTime)) {
        m_timedWindowUsed = false;
        m_armedAtMs = now;
    }
    // A timed recording may already be running when the record bit is set; it then goes on and no
    // second one starts.
    if (!(old & record) && (wanted & record) && !m_recorder)
        startRecording(now, false);
    // USB and Bluetooth share one stream. It runs while either bit is set, so moving from one to
    // the other in a single request does not restart it.
    if (!(old & live) && (wanted & live))
        startLive();
    else if ((old & live) && !(wanted & live))
        stopLive();
}

// Sensor time is a base plus the real time since that base, scaled. With a base of 1000 ms and a
// factor of 60, 500 real milliseconds later it is 31000 ms.
qint64 StandinSensor::virtualMs() const
{
    return m_virtualBaseMs + qint64(double(m_realTimer.elapsed() - m_realBaseMs) * m_timeFactor);
}

void StandinSensor::setTimeFactor(double factor)
{
    // The time reached so far is fixed under the old factor before the new one applies. Changing
    // the factor first would rescale time already passed and make the clock jump. A negative
    // factor counts as 0, which stops the clock.
    m_virtualBaseMs = virtualMs();
    m_realBaseMs = m_realTimer.elapsed();
    m_timeFactor = qMax(0.0, factor);
    updateTimer();
}

// Works at any factor and handles what has become due before it returns, so a caller can look at
// the result at once. A negative step is taken as 0, since time does not run backwards.
void StandinSensor::advanceTime(qint64 ms)
{
    m_virtualBaseMs += qMax<qint64>(0, ms);
    pump();
}

quint32 StandinSensor::clockSeconds() const
{
    return quint32(qint64(m_clockBase) + floorDiv(virtualMs() - m_clockSetAtMs, 1000));
}

// The inverse of clockSeconds(): with the clock set to 1000 at 5000 ms, second 1003 falls on 8000
// ms. Seconds before the clock base give an earlier time, which may be negative.
qint64 StandinSensor::virtualMsOfClock(quint32 seconds) const
{
    return m_clockSetAtMs + (qint64(seconds) - qint64(m_clockBase)) * 1000;
}

// Says whether a window is armed and still unused, not whether the clock is inside it; callers
// compare the time themselves. Equal start and stop, such as the initial zeros, make no window.
bool StandinSensor::timedWindowOpen() const
{
    return (m_features & featureMask(FeatureRecOnTime)) && !m_timedWindowUsed
        && m_recStop > m_recStart;
}

// Live bytes that are due are emitted from here, so when a request triggers the pump they go out
// before its reply is returned.
void StandinSensor::pump()
{
    const qint64 now = virtualMs();
    // Two rounds let one call cover a whole window. Jumping from before a window of 10 s to 20 s
    // straight to 60 s, the first round starts the recording at 10 s and the second fills it up to
    // 20 s and stops it there.
    for (int round = 0; round < 2; ++round) {
        if (m_recorder) {
            qint64 until = now;
            if (m_recordingIsTimed)
                until = qMin(now, virtualMsOfClock(m_recStop));
            m_recorder->advanceTo(until - m_recordingStartMs);
            if (m_recorder->isFlashFull() || until < now)
                stopRecording(until);
            break;
        }
        // The recording begins at the window's start, not at the tick that noticed it, so a late
        // tick loses no samples. If the window was set after its start had passed, the arming time
        // is used.
        const qint64 startMs = qMax(virtualMsOfClock(m_recStart), m_armedAtMs);
        if (!timedWindowOpen() || now < startMs)
            break;
        if (startMs >= virtualMsOfClock(m_recStop)) {
            m_timedWindowUsed = true; // the window closed before it could open
            break;
        }
        startRecording(startMs, true);
    }
    if (m_live) {
        // The silence is measured in sensor time and must exceed the limit: with 30000 ms, a ping
        // exactly that old still keeps the stream. Clearing the live bits lets the host see that
        // it ended, and makes setting them again count as a change that starts a new stream.
        if ((m_features & featureMask(FeatureStreamTimeout))
            && now - m_lastStreamPingMs > m_streamTimeoutMs) {
            qCInfo(lcStandin) << "live stream timed out";
            m_features &= ~(featureMask(FeatureLiveUsb) | featureMask(FeatureLiveBt));
            stopLive();
        } else {
            const QByteArray bytes = m_live->advanceTo(now - m_liveStartMs);
            if (!bytes.isEmpty())
                emit pushed(bytes);
        }
    }
    updateState();
    updateTimer();
}

// The timer runs only while there is a recording or stream to advance or a window to wait for. At
// factor 0 time stands still between calls of advanceTime(), so ticks would have nothing to do.
void StandinSensor::updateTimer()
{
    const bool needed = m_timeFactor > 0 && (m_recorder || m_live || m_state == StateWaitRecord);
    if (needed && !m_pumpTimer.isActive())
        m_pumpTimer.start();
    else if (!needed && m_pumpTimer.isActive())
        m_pumpTimer.stop();
}

// Decides whether the record about to be written gets a bad CRC. Calling it counts the record, so
// it must be called once per record. The count starts at 0: an occurrence of 2 hits the third
// record of the chosen kind, and a negative one hits them all.
bool StandinSensor::spoil(StandinFaults::CrcTarget target)
{
    if (m_faults.crcTarget != target)
        return false;
    const int seen = m_crcSeen[int(target)]++;
    return m_faults.crcOccurrence < 0 || seen == m_faults.crcOccurrence;
}

// The counters start over so that occurrences and page limits are counted from the moment the new
// faults are set.
void StandinSensor::setFaults(const StandinFaults& faults)
{
    m_faults = faults;
    m_crcSeen.clear();
    m_pagesSent = 0;
}

void StandinSensor::startRecording(qint64 atMs, bool timed)
{
    // Marked before the checks below, so that a timed start that fails is not tried again on the
    // next pump.
    if (timed)
        m_timedWindowUsed = true;
    if (visibleCount(m_tracks) == 0)
        return;
    const qint64 last = m_flash.highestProgrammedPage(kFirstRecordingPage);
    // Every recording begins on a fresh block, so that erasing a block never touches two.
    const quint32 startPage = last < 0
        ? kFirstRecordingPage.linear()
        : (quint32(last) / FlashAddress::kPages + 1) * FlashAddress::kPages;
    if (startPage >= FlashAddress::kPageCount) {
        qCWarning(lcStandin) << "flash full, recording not started";
        return;
    }
    // For a timed start this is the clock at the window's start, which can lie before the clock
    // was last set: 500 ms before a clock base of 1000 gives second 999.
    const quint32 clock = quint32(qint64(m_clockBase) + floorDiv(atMs - m_clockSetAtMs, 1000));
    StandinRecorder::Setup setup;
    setup.serial = m_serial;
    setup.firmware = m_firmware;
    // A recording needs an id the host can list; without one the start time stands in.
    setup.measurementId = m_measurementId ? m_measurementId : clock;
    setup.timeStamp = clock;
    setup.baseFrequency = m_baseFrequency;
    setup.withSampleCrc = firmwareRevision(m_firmware) > kSampleCrcSinceRevision;
    if (!m_faults.emptyRecordings)
        setup.tracks = m_tracks;
    setup.start = FlashAddress::fromLinear(startPage);
    setup.endTokenPage = m_faults.endTokenPage;
    setup.magnetometer = m_magnetometer;
    setup.pageCap = m_recordingPageCap;
    // The table entry is opened before the recorder exists, so a full table ends the attempt with
    // no recorder to undo. The slot is kept because stopRecording() closes the same entry.
    m_matSlot = m_tables.openMeasurement(
        setup.measurementId, setup.start, spoil(StandinFaults::CrcTarget::MatStart));
    if (m_matSlot < 0) {
        qCWarning(lcStandin) << "measurement table full, recording not started";
        return;
    }
    // The recorder holds a pointer to m_flash, which is declared earlier and so outlives it. It
    // asks back through the callback so that its records are counted by the same fault counters as
    // the table's.
    m_recorder = std::make_unique<StandinRecorder>(
        &m_flash, setup, [this](StandinFaults::CrcTarget t) { return spoil(t); });
    m_recordingStartMs = atMs;
    m_recordingIsTimed = timed;
    logEvent(EventRecording, 1);
    logEvent(EventMpuMode, MpuModeSampling);
    qCInfo(lcStandin).nospace() << "sensor " << Qt::hex << m_serial << " records measurement "
                                << setup.measurementId << Qt::dec << " from page " << startPage;
}

// Does nothing without a recording, so callers need not check. Samples due up to atMs are written
// first, then finish() yields the stop address that the table entry is closed with.
void StandinSensor::stopRecording(qint64 atMs)
{
    if (!m_recorder)
        return;
    m_recorder->advanceTo(atMs - m_recordingStartMs);
    const FlashAddress stop = m_recorder->finish();
    m_tables.closeMeasurement(m_matSlot, stop, spoil(StandinFaults::CrcTarget::MatStop));
    // Copied while the recorder still exists. The recorder is gone before the signal is sent, so a
    // listener finds isRecording() false.
    const StandinTruth truth = m_recorder->truth();
    m_recorder.reset();
    m_recordingIsTimed = false;
    // The end of an untimed recording uses up an armed window too. It opens again only after a new
    // start or stop time, or after the timed feature is switched on anew.
    m_timedWindowUsed = true;
    m_finished.append(truth);
    logEvent(EventMpuMode, MpuModeMotionIrq);
    logEvent(EventRecording, 0);
    if (!m_truthDirectory.isEmpty()) {
        QString error;
        const QString path
            = QDir(m_truthDirectory)
                  .filePath(StandinTruth::defaultFileName(m_serial, truth.measurementId));
        // A file that cannot be written is only logged; the recording stays in the list and the
        // signal is still sent.
        if (!truth.writeFile(path, &error))
            qCWarning(lcStandin) << "cannot write" << path << error;
    }
    emit recordingFinished(truth);
}

QVector<StandinTruth> StandinSensor::recordings() const
{
    QVector<StandinTruth> all = m_finished;
    if (m_recorder)
        all.append(m_recorder->truth());
    return all;
}

// The stream counts its time from m_liveStartMs, which pump() subtracts. Its start also counts as
// a ping, since otherwise an old ping could time the new stream out at once.
void StandinSensor::startLive()
{
    m_live = std::make_unique<StandinLiveStream>(m_tracks, m_baseFrequency,
        firmwareRevision(m_firmware) > kSampleCrcSinceRevision, m_serial, m_measurementId,
        clockSeconds());
    m_live->sampler().setMagnetometerDistortion(m_magnetometer);
    m_liveStartMs = virtualMs();
    m_lastStreamPingMs = m_liveStartMs;
}

StandinTruth StandinSensor::liveTruth() const
{
    return m_live ? m_live->truth() : m_lastLiveTruth;
}

// Keeps the samples for liveTruth() before the stream is deleted. Without a running stream the
// truth of the last one is left in place.
void StandinSensor::stopLive()
{
    if (m_live)
        m_lastLiveTruth = m_live->truth();
    m_live.reset();
}

// Signals real changes only, and stores the state first so that a listener calling state() gets
// the new value.
void StandinSensor::setState(DeviceState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// A running recording goes before a waiting window. Waiting ends when the window is used or the
// clock reaches its stop time, and the sensor is then idle.
void StandinSensor::updateState()
{
    if (m_recorder)
        setState(StateRunning);
    else if (timedWindowOpen() && clockSeconds() < m_recStop)
        setState(StateWaitRecord);
    else
        setState(StateIdle);
}

// An event that does not fit in the log is dropped with a debug message; the action that caused it
// goes on.
void StandinSensor::logEvent(quint16 eventId, quint16 argument)
{
    if (!m_tables.appendEvent(
            clockSeconds(), eventId, argument, spoil(StandinFaults::CrcTarget::Event)))
        qCDebug(lcStandin) << "event log full";
}

void StandinSensor::setBattery(quint16 millivolts, bool charging, quint8 chargingCurrent)
{
    m_batteryMv = millivolts;
    m_charging = charging;
    m_chargingCurrent = chargingCurrent;
}

// Links are counted per interface, and the first one creates its entry from 0. Each needs a
// matching removeLink() with the same bit, or the interface keeps showing as connected.
void StandinSensor::addLink(quint8 interfaceBit)
{
    ++m_links[interfaceBit];
}

void StandinSensor::removeLink(quint8 interfaceBit)
{
    --m_links[interfaceBit];
}

} // namespace Standin
