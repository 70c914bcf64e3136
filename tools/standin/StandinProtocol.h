#pragma once

#include <QByteArray>
#include <QtGlobal>

// Numbers and tokens the sensor and the host agree on. The stand-in keeps its own copy so that a
// misreading on the host side is not mirrored here.
namespace Standin {

inline QByteArray startToken()
{
    return QByteArrayLiteral("<msg>");
}
inline QByteArray endToken()
{
    return QByteArrayLiteral("</msg>\r\n");
}

// The signed byte that follows "<NOK>".
enum ErrorCode : qint8 {
    ErrorAlreadyRecording = -1,
    ErrorPartlyFailed = -2,
    ErrorBaseFreqInvalid = -3,
    ErrorNotSampling = -4,
    ErrorTrackNotAdded = -5,
    ErrorLowBattery = -6,
    ErrorDeleteFlashPage = -7,
    ErrorGetFlashPage = -8,
    ErrorCommandNotImplemented = -9,
    ErrorReadSettingsFailed = -10,
    ErrorTrackDataNotAvailable = -11,
    ErrorFlashAddress = -12,
    ErrorAlreadyUploading = -13,
    ErrorIncorrectArgumentLength = -14,
    ErrorNoMessageFound = -15,
    ErrorAlreadySampling = -16,
    ErrorInvalidPowermanId = -17,
    ErrorBtleNotIdle = -18,
    ErrorStartTimeInvalid = -19,
    ErrorDeviceNotIdle = -20,
    ErrorMessageNotUnderstood = -21,
};

// Feature bit numbers (the 64-bit feature word has bits 0 to 31 defined).
enum FeatureBit {
    FeatureTimedIdentify = 0,
    FeatureIdleShutdown = 1,
    FeatureLiveUsb = 4,
    FeatureLiveBt = 5,
    FeatureRecord = 6,
    FeatureEventLogger = 9,
    FeatureLedAliveBlink = 13,
    FeatureLedIdentify = 15,
    FeatureRecOnTime = 16,
    FeatureBtEnabled = 19,
    FeatureComTest = 22,
    FeatureSample = 24,
    FeatureStreamTimeout = 25,
    FeatureChargeAnimation = 30,
};

inline constexpr quint64 featureMask(FeatureBit bit)
{
    return quint64(1) << int(bit);
}

enum DeviceState : quint8 {
    StateInit = 0,
    StateHwError = 1,
    StateIdle = 2,
    StateWaitRecord = 3,
    StateRunning = 4,
    StatePaused = 5,
    StateLowBattery = 6,
    StateNotConnected = 7,
};

// Event identifiers of the event log, one bit each.
enum EventId : quint16 {
    EventDeviceBooted = 1,
    EventHwTestFinished = 2,
    EventRecording = 4,
    EventPowermanState = 8,
    EventBtleState = 16,
    EventBattery = 32,
    EventMpuMode = 64,
    EventInterruptPin = 128,
    EventSpi = 256,
};

enum MpuMode : quint16 { MpuModeMotionIrq = 0, MpuModeSampling = 1 };

enum RebootCode : quint16 { RebootFirmware = 0, RebootBootloader = 1 };

// Bits of the connected-interfaces reply.
enum ConnectedInterface : quint8 { ConnectedUsb = 0x01, ConnectedBluetooth = 0x02 };

// Firmware revisions after this date number add a CRC to every sample packet.
constexpr quint64 kSampleCrcSinceRevision = 170704000000ULL;

constexpr int kPageSize = 2048;
constexpr int kMatEntrySize = 20;
constexpr int kMatEntriesPerPage = kPageSize / kMatEntrySize; // 102, last 8 bytes unused
constexpr int kEventEntrySize = 10;
constexpr int kEventEntriesPerPage = kPageSize / kEventEntrySize; // 204, last 8 bytes unused
constexpr quint16 kHeaderStartPattern = 0xDD88;
constexpr int kStaticHeaderSize = 20;
constexpr int kMaxVisibleTracks = 16;
constexpr int kComTestBlocks = 100;
constexpr int kComTestBlockSize = 4096;
constexpr char kComTestByte = '{';

} // namespace Standin
