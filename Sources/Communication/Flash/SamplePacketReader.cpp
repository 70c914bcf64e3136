#include "SamplePacketReader.h"

#include "Log/LoggingCategories.h"
#include "RecordBytes.h"
#include "SamplePacketSink.h"

#include <QDebug>
#include <QThread>
#include <QtAlgorithms>

namespace {

constexpr int kFlagsSize = 2;
constexpr int kCrcSize = 2;
constexpr int kSampleNumberSize = 4;
static_assert(kFlagsSize + kCrcSize + kSampleNumberSize == SamplePacketReader::kPacketHeaderBytes,
    "a packet's header");

inline quint16 be16(const char* p)
{
    return quint16(RecordBytes::readBigEndian(p, 2));
}

inline quint32 be32(const char* p)
{
    return quint32(RecordBytes::readBigEndian(p, 4));
}

using RecordBytes::crcHolds;

} // namespace

quint64 SamplePacketReader::firmwareRevision(const QString& firmwareText)
{
    if (firmwareText.size() < 12)
        return 0;
    bool ok = false;
    const quint64 revision = firmwareText.left(12).toULongLong(&ok, 10);
    return ok ? revision : 0;
}

bool SamplePacketReader::parse(
    const QByteArray& data, quint64 offset, int length, bool withSampleCrc, SamplePacketSink& sink)
{
    if (ovThreading().isDebugEnabled())
        qCDebug(ovThreading) << "--------------------ParsePacket in thread: "
                             << QThread::currentThread();
    const quint64 end = qMin<quint64>(offset + quint64(qMax(length, 0)), quint64(data.size()));
    const char* bytes = data.constData();

    int widths[kMaxTracks];
    for (int i = 0; i < kMaxTracks; ++i)
        widths[i] = sink.valueWidth(i);

    // Losses are told once per call (a page or a frame), not once per sample.
    const quint32 droppedBefore = packetsDroppedByCrc;
    const quint32 outOfOrderBefore = samplesOutOfOrderCount;
    bool stored = false;
    quint64 position = offset;
    while (position < end) {
        if (position + kFlagsSize + kCrcSize > end || be16(bytes + position) == 0
            || !crcHolds(bytes + position, kFlagsSize)) {
            qCDebug(ovUpload) << " invalid sampleTrackFlags";
            break;
        }
        const quint16 flags = be16(bytes + position);
        position += kFlagsSize + kCrcSize;
        if (position + kSampleNumberSize > end)
            break;
        const quint64 packetStart = position;
        const quint32 sampleNumber = be32(bytes + position);
        position += kSampleNumberSize;

        // Every flagged track must be known: without its width nothing behind it in this
        // packet, nor any later packet, can be located. The flagged tracks are visited bit by
        // set bit (a packet flags a few of the sixteen), once for the size and once for the
        // values.
        int valueBytes = 0;
        bool unknownTrack = false;
        for (quint32 bits = flags; bits; bits &= bits - 1) {
            const int i = qCountTrailingZeroBits(bits);
            if (widths[i] < 0) {
                qCDebug(ovUpload) << "packet flags track" << i << "which has no track";
                unknownTrack = true;
                break;
            }
            valueBytes += widths[i];
        }
        if (unknownTrack)
            break;

        const quint64 packetEnd
            = position + quint64(valueBytes) + (withSampleCrc ? quint64(kCrcSize) : 0);
        if (withSampleCrc) {
            if (packetEnd > end)
                break; // cut off by the end of the page or frame
            if (!crcHolds(bytes + packetStart, kSampleNumberSize + valueBytes)) {
                ++packetsDroppedByCrc;
                qCDebug(ovUpload) << "sample" << sampleNumber << "dropped due to crc16 mismatch";
                position = packetEnd;
                continue;
            }
        } else {
            if (sampleNumber < maxSampleNumber) {
                ++samplesOutOfOrderCount;
                qCDebug(ovUpload) << "uploaded Samplenumber" << sampleNumber
                                  << "out of order, maxSampleNumber:" << maxSampleNumber;
            }
            maxSampleNumber = sampleNumber;
        }

        bool cutOff = false;
        for (quint32 bits = flags; bits; bits &= bits - 1) {
            const int i = qCountTrailingZeroBits(bits);
            if (position + quint64(widths[i]) > end) {
                cutOff = true; // what was read of this packet stays
                break;
            }
            // The track decides how many bytes its value takes (a radio payload track, for
            // one, always reads its fixed payload size).
            sink.storeValue(i, sampleNumber, data, position);
            stored = true;
        }
        if (cutOff)
            break;
        ++packetsStored;
        if (withSampleCrc)
            position = packetEnd;
    }
    if (packetsDroppedByCrc != droppedBefore) {
        qCCritical(ovUpload).noquote()
            << QStringLiteral("%1 samples dropped due to crc16 mismatch (%2 so far)")
                   .arg(packetsDroppedByCrc - droppedBefore)
                   .arg(packetsDroppedByCrc);
    }
    if (samplesOutOfOrderCount != outOfOrderBefore) {
        qCCritical(ovUpload).noquote()
            << QStringLiteral("%1 uploaded Samplenumbers out of order (%2 so far)")
                   .arg(samplesOutOfOrderCount - outOfOrderBefore)
                   .arg(samplesOutOfOrderCount);
    }
    return stored;
}
