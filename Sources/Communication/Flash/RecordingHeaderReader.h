#pragma once

#include <QByteArray>
#include <QVector>

// One track entry of a recording header: which track, how many bytes one of its samples takes
// in a sample packet (0: the track is not transmitted), its down-sampling factor and the
// sensor's configuration index (sampling mode).
struct RecordingHeaderTrack
{
    quint16 trackID = 0;
    quint8 dataWidth = 0;
    quint16 downSampling = 0;
    quint8 configIndex = 0;
};

// One dynamic header: a device and the tracks it records.
struct RecordingHeaderDevice
{
    quint64 serial = 0;
    QVector<RecordingHeaderTrack> tracks;
};

// A recording header as read at one offset. The static fields are filled as soon as the bytes
// are there, whether or not the header turns out valid.
struct RecordingHeader
{
    int offset = 0;
    int length = 0; // bytes, both CRCs included (valid headers only)
    quint16 startPattern = 0;
    quint16 numberOfDevices = 0;
    quint16 baseFrequency = 0;
    quint64 measurementID = 0;
    quint32 timeStamp = 0;
    QVector<RecordingHeaderDevice> devices;
};

// Finds and checks recording headers in a byte array (a flash page or a stretch of the live
// stream). Layout, all big-endian, CRC-16/ARC high byte first:
//   static header: DD 88, u16 device count, u16 base frequency, u64 measurement id,
//                  u32 time stamp, CRC over these 18 bytes;
//   per device:    u64 serial, u16 track count, 6 bytes per track (u16 id, u8 width,
//                  u16 down-sampling, u8 configuration index);
//   CRC over all dynamic headers together.
// Counts come from the sensor, so they are checked against the bytes present before they drive
// a loop: a header never reaches beyond its page (2048 bytes) nor beyond the data, whatever its
// counts say.
class RecordingHeaderReader
{
public:
    static constexpr quint16 kStartPattern = 0xDD88;
    static constexpr int kStaticHeaderSize = 20;
    static constexpr int kDynamicHeaderSize = 10;
    static constexpr int kTrackEntrySize = 6;
    // The search tries every offset while offset < size - kSearchMargin.
    static constexpr int kSearchMargin = 16;

    enum class Result {
        NotAHeader, // no start pattern, or the static CRC fails
        Incomplete, // the dynamic headers run past the data or past one page
        DynamicCrcFailed,
        Valid
    };

    // Reads the header at offset. Logs the static and dynamic header lines for a header whose
    // static part is valid.
    static Result read(const QByteArray& data, int offset, RecordingHeader* header);
};
