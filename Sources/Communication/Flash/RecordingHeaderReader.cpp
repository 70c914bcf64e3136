/*
 * Decodes one recording header in two stages and reports how far it got. The static part is read
 * first and accepted only if its start pattern and CRC hold. Then the dynamic headers are walked
 * device by device, where each track count gives the position of the next device. The caller's
 * header object holds all the output, and its devices and length are meaningful only for a Valid
 * result.
 */
#include "RecordingHeaderReader.h"

#include "FlashLayout.h"
#include "Log/LoggingCategories.h"
#include "RecordBytes.h"

#include <QDebug>

using RecordBytes::crcHolds;
using RecordBytes::readBigEndian;

RecordingHeaderReader::Result RecordingHeaderReader::read(
    const QByteArray& data, int offset, RecordingHeader* header)
{
    header->offset = offset;
    header->length = 0;
    header->devices.clear();
    // Only the 18 bytes before the static CRC are required here, so the fields get filled even
    // when the CRC is cut off; crcHolds then checks for its two bytes itself.
    if (offset < 0 || offset + kStaticHeaderSize - 2 > data.size())
        return Result::NotAHeader;
    header->startPattern = quint16(readBigEndian(data, offset, 2));
    header->numberOfDevices = quint16(readBigEndian(data, offset + 2, 2));
    header->baseFrequency = quint16(readBigEndian(data, offset + 4, 2));
    header->measurementID = readBigEndian(data, offset + 6, 8);
    header->timeStamp = quint32(readBigEndian(data, offset + 14, 4));
    if (header->startPattern != kStartPattern || !crcHolds(data, offset, kStaticHeaderSize - 2))
        return Result::NotAHeader;

    qCDebug(ovUpload).nospace() << "Parsed static header. measurementID: "
                       << QString::number(header->measurementID, 16)
                       << " baseFrequency:  " << header->baseFrequency
                       << " number of devices: " << header->numberOfDevices;

    // A header never spans more than its page, so neither do the loops below.
    const int limit = qMin(data.size(), offset + FlashLayout::kPageSize);
    const int dynamicStart = offset + kStaticHeaderSize;
    int position = dynamicStart;
    Result result = Result::Valid;
    int parsed = 0;
    for (; parsed < header->numberOfDevices; ++parsed) {
        if (position + kDynamicHeaderSize > limit) {
            result = Result::Incomplete;
            break;
        }
        RecordingHeaderDevice device;
        device.serial = readBigEndian(data, position, 8);
        const int trackCount = int(readBigEndian(data, position + 8, 2));
        qCDebug(ovUpload).nospace() << "Dynamic header. DeviceID: " << QString::number(device.serial, 16)
                           << " Number of Tracks: " << trackCount;
        // Two tracks give 10 + 2 * 6 = 22 bytes. The largest count, 65535, still fits an int, and
        // the check below rejects it before anything is reserved or read.
        const int end = position + kDynamicHeaderSize + trackCount * kTrackEntrySize;
        if (end > limit) {
            result = Result::Incomplete;
            break;
        }
        device.tracks.reserve(trackCount);
        for (int at = position + kDynamicHeaderSize; at < end; at += kTrackEntrySize) {
            RecordingHeaderTrack track;
            track.trackID = quint16(readBigEndian(data, at, 2));
            track.dataWidth = quint8(data.at(at + 2));
            track.downSampling = quint16(readBigEndian(data, at + 3, 2));
            track.configIndex = quint8(data.at(at + 5));
            device.tracks.append(track);
        }
        qCDebug(ovUpload) << "Dynamic header. parsed number of tracks: " << device.tracks.size();
        header->devices.append(device);
        position = end;
    }
    // The closing CRC needs two more bytes within the limit; if they are missing the header is
    // Incomplete, not corrupt.
    if (result == Result::Valid
        && (position + 2 > limit || !crcHolds(data, dynamicStart, position - dynamicStart)))
        result = position + 2 > limit ? Result::Incomplete : Result::DynamicCrcFailed;

    qCDebug(ovUpload) << "Nr of dynamic headers parsed: " << parsed
             << " Headers ok?: " << (result == Result::Valid ? "true" : "false");
    if (result != Result::Valid) {
        // Devices parsed before the failure are dropped, so no partial list gets out.
        header->devices.clear();
        return result;
    }
    // One device with two tracks: 20 + 22 + 2 = 44 bytes.
    header->length = position + 2 - offset;
    return result;
}
