#pragma once

#include "StandinFaults.h"
#include "StandinFlash.h"
#include "StandinProtocol.h"
#include "StandinRequestReader.h"
#include "StandinSampler.h"
#include "StandinTables.h"
#include "StandinTruth.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <memory>

namespace Standin {

class StandinLiveStream;
class StandinRecorder;

// A stand-in for one sensor: serial, firmware revision text, state, battery, features, track
// list and a flash memory. It answers the host's requests (handleRequest), records synthetic
// motion into its flash, streams it live and pushes Bluetooth LE scan results. It knows nothing
// of links: a link feeds it requests and writes what it returns, and writes what it pushes.
//
// Time: the sensor's clock runs `timeFactor` times faster than real time (a minute of recording
// in a fraction of a second with a large factor). With factor 0 only advanceTime() moves it,
// which makes tests step through a recording without waiting.
class StandinSensor : public QObject
{
    Q_OBJECT
public:
    explicit StandinSensor(quint64 serial, QObject* parent = nullptr);
    ~StandinSensor() override;

    struct Reply
    {
        QByteArray bytes;
        bool dropLink = false; // close the link that asked once these bytes are out
    };
    Reply handleRequest(const Request& request);

    quint64 serial() const { return m_serial; }
    QByteArray firmware() const { return m_firmware; }
    void setFirmware(const QByteArray& text) { m_firmware = text.left(16); }
    void setBattery(quint16 millivolts, bool charging = false, quint8 chargingCurrent = 0);
    quint64 features() const { return m_features; }
    DeviceState state() const { return m_state; }
    quint64 measurementId() const { return m_measurementId; }
    quint16 baseFrequency() const { return m_baseFrequency; }
    QVector<TrackConfig> tracks() const { return m_tracks; }
    bool isRecording() const { return bool(m_recorder); }
    // Sensor time since the running recording started: its samples reach that far (what is due
    // is written at the latest when it stops). -1 when it does not record.
    qint64 recordingElapsedMs() const { return m_recorder ? virtualMs() - m_recordingStartMs : -1; }
    bool isStreaming() const { return bool(m_live); }

    // Links report themselves, so that the connected-interfaces query can answer.
    void addLink(quint8 interfaceBit);
    void removeLink(quint8 interfaceBit);

    void setTimeFactor(double factor);
    double timeFactor() const { return m_timeFactor; }
    void advanceTime(qint64 ms);
    qint64 virtualMs() const;
    quint32 clockSeconds() const;

    StandinFlash& flash() { return m_flash; }
    const StandinFlash& flash() const { return m_flash; }

    // Recordings since start, the running one last; each with every sample generated.
    QVector<StandinTruth> recordings() const;
    // When set, every recording writes its truth file there when it ends.
    void setTruthDirectory(const QString& directory) { m_truthDirectory = directory; }

    const StandinFaults& faults() const { return m_faults; }
    void setFaults(const StandinFaults& faults);

    // The text pushed after "<StartBtleScan>" (belt entries), and how long the scan takes.
    void setBtleScanText(const QByteArray& text) { m_btleScanText = text; }
    void setBtleScanDelayMs(int ms) { m_btleScanDelayMs = ms; }
    static QByteArray defaultBtleScanText();

    // The live stream stops when stream time-out is on and no "<StreamPing>" came for this long
    // of the sensor's time (so a fast clock tries the host's keep-alive as minutes would).
    void setStreamTimeoutMs(int ms) { m_streamTimeoutMs = ms; }
    int streamPingsReceived() const { return m_streamPings; }
    // The samples of the running live stream, or of the last one when none runs.
    StandinTruth liveTruth() const;

    // The magnetometer's distortion in recordings and the live stream that start from now on.
    void setMagnetometerDistortion(const MagnetometerDistortion& distortion)
    {
        m_magnetometer = distortion;
    }
    // Recordings that start from now on take no more samples once they hold this many data
    // pages (0: as long as they run), so a recording's length does not hang on when the stop
    // comes.
    void setRecordingPageCap(int pages) { m_recordingPageCap = pages; }

    static QByteArray defaultFirmware() { return QByteArrayLiteral("190513120000V4KQ"); }

signals:
    // Bytes outside the replies (live stream, scan results), for every link of the sensor.
    void pushed(const QByteArray& bytes);
    void stateChanged(int state);
    void recordingFinished(const Standin::StandinTruth& truth);
    // The sensor went away (powered off, or restarted into its boot loader).
    void dropLinksRequested();
    // The sensor restarts into its boot loader (emitted before dropLinksRequested).
    void bootloaderRequested();
    // A fault left this request without an answer (silence, or its answer lost after it was
    // carried out): the host waits for one now. Emitted while the request is being handled.
    void requestUnanswered(const QByteArray& token);

private:
    using Handler = Reply (StandinSensor::*)(const Request&);
    static const QHash<QByteArray, Handler>& handlers();

    // The request answered as the sensor's faults other than silence and answer loss allow.
    Reply handleRequestAsAsked(const Request& r);
    Reply ok(const Request& r) const;
    Reply refuse(const Request& r, qint8 code) const;
    Reply value(const Request& r, const char* token, quint64 v, int width) const;

    Reply getSerial(const Request& r);
    Reply getFirmware(const Request& r);
    Reply getState(const Request& r);
    Reply getBatVoltage(const Request& r);
    Reply getIsCharging(const Request& r);
    Reply getChgCurrent(const Request& r);
    Reply getLastAddr(const Request& r);
    Reply getFeatures(const Request& r);
    Reply getBtleAddr(const Request& r);
    Reply getBtAddr(const Request& r);
    Reply getDecaEui(const Request& r);
    Reply getDecaNid(const Request& r);
    Reply getConnected(const Request& r);
    Reply getCurVal(const Request& r);
    Reply setTime(const Request& r);
    Reply setRecStart(const Request& r);
    Reply setRecEnd(const Request& r);
    Reply setMeasId(const Request& r);
    Reply setBaseFreq(const Request& r);
    Reply addTrack(const Request& r);
    Reply resetTracks(const Request& r);
    Reply setFeature(const Request& r);
    Reply setFeaturesCommand(const Request& r);
    Reply applyFeatures(const Request& r, quint64 wanted);
    Reply setPowerMan(const Request& r);
    Reply storeValue(const Request& r);
    Reply setBtleAddr(const Request& r);
    Reply setDecaEui(const Request& r);
    Reply setDecaNid(const Request& r);
    Reply delMeas(const Request& r);
    Reply powerOff(const Request& r);
    Reply reboot(const Request& r);
    Reply streamPing(const Request& r);
    Reply startBtleScan(const Request& r);
    Reply getComTest(const Request& r);
    Reply getFlashPage(const Request& r);
    Reply getFlashPages(const Request& r);
    Reply deleteBlock(const Request& r);

    QByteArray pageFor(FlashAddress address) const;
    Reply pages(const Request& r, FlashAddress first, quint32 count);

    void changeFeatures(quint64 features);
    void pump();
    void updateTimer();
    void startRecording(qint64 atVirtualMs, bool timed);
    void stopRecording(qint64 atVirtualMs);
    void startLive();
    void stopLive();
    void setState(DeviceState state);
    void updateState();
    void logEvent(quint16 eventId, quint16 argument);
    bool spoil(StandinFaults::CrcTarget target);
    qint64 virtualMsOfClock(quint32 seconds) const;
    bool timedWindowOpen() const;

    quint64 m_serial;
    QByteArray m_firmware = defaultFirmware();
    DeviceState m_state = StateIdle;
    quint16 m_batteryMv = 3900;
    bool m_charging = false;
    quint8 m_chargingCurrent = 0;
    quint64 m_features = featureMask(FeatureBtEnabled) | featureMask(FeatureEventLogger)
        | featureMask(FeatureLedAliveBlink) | featureMask(FeatureChargeAnimation);
    quint64 m_btleAddress = 0;
    quint64 m_decaEui = 0;
    quint64 m_decaNid = 0;
    quint16 m_powerManager = 0;
    QHash<QByteArray, QByteArray> m_plainSettings; // settings kept without meaning for the stand-in
    QHash<quint8, int> m_links;

    // Message number of the "<SetFeature>" that started the running recording; -1: none.
    int m_recordStartNumber = -1;
    quint64 m_measurementId = 0;
    quint16 m_baseFrequency = 100;
    QVector<TrackConfig> m_tracks;

    // Clock.
    double m_timeFactor = 1.0;
    QElapsedTimer m_realTimer;
    qint64 m_realBaseMs = 0;
    qint64 m_virtualBaseMs = 0;
    quint32 m_clockBase = 0; // clock seconds at m_clockSetAtMs
    qint64 m_clockSetAtMs = 0; // virtual ms
    QTimer m_pumpTimer {this}; // a child, so that moveToThread takes it along

    // Timed recording.
    quint32 m_recStart = 0;
    quint32 m_recStop = 0;
    bool m_timedWindowUsed = false;
    qint64 m_armedAtMs
        = 0; // virtual ms when the window was last set; a window never starts before it

    StandinFlash m_flash;
    StandinTables m_tables;
    std::unique_ptr<StandinRecorder> m_recorder;
    qint64 m_recordingStartMs = 0;
    bool m_recordingIsTimed = false;
    int m_matSlot = -1;
    QVector<StandinTruth> m_finished;
    QString m_truthDirectory;

    std::unique_ptr<StandinLiveStream> m_live;
    StandinTruth m_lastLiveTruth;
    qint64 m_liveStartMs = 0;
    qint64 m_lastStreamPingMs = 0; // sensor time of the last ping (or of the stream's start)
    int m_streamTimeoutMs = 30000;
    int m_streamPings = 0;
    MagnetometerDistortion m_magnetometer;
    int m_recordingPageCap = 0;

    QByteArray m_btleScanText = defaultBtleScanText();
    int m_btleScanDelayMs = 200;
    bool m_btleScanRunning = false;

    StandinFaults m_faults;
    QHash<int, int> m_crcSeen; // per CRC target: records written since the fault was chosen
    int m_pagesSent = 0;
};

} // namespace Standin
