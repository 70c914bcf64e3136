/*
 * Finds recording headers in raw bytes and announces the tracks they describe through signals.
 * FindAndParseStaticHeaders tries each offset that carries the start pattern, and
 * ParseStaticHeader reads a candidate into the shared header member, asks acceptTracks, then lets
 * report emit the signals. Only the last device in a header is reported. Two further helpers check
 * whether the announced sample widths can be read.
 */
#include "ParseHeader.h"

#include "Datalayer/TrackSettings.h"
#include "Datalayer/VectorIndex.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

ParseHeader::ParseHeader(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
    CommandToken = QByteArrayLiteral("<NeverNeededAsItIsAListenerMesssage>");
}

void ParseHeader::BeforeComposeHook() { }

bool ParseHeader::FindAndParseStaticHeaders(const QByteArray& data)
{
    bool found = false;
    // Signed arithmetic: for data shorter than a header the bound is negative and the loop does
    // not run. The scan moves on by one byte even after a hit, so several headers in one buffer
    // are each reported.
    for (int offset = 0; offset < data.size() - int(kStaticHeaderSize); ++offset) {
        // Most offsets fail at the start pattern; only candidates go through the reader.
        if (quint8(data.at(offset)) != (RecordingHeaderReader::kStartPattern >> 8)
            || offset + 1 >= data.size()
            || quint8(data.at(offset + 1)) != (RecordingHeaderReader::kStartPattern & 0xFF))
            continue;
        if (ParseStaticHeader(data, quint64(offset)))
            found = true;
    }
    return found;
}

bool ParseHeader::ParseStaticHeader(const QByteArray& data, quint64 offset)
{
    // Starts from an empty header so that nothing of an earlier candidate shows through; the
    // member therefore reflects the latest attempt, and its devices are cleared if that one fails.
    header = RecordingHeader();
    const RecordingHeaderReader::Result result
        = RecordingHeaderReader::read(data, int(qMin<quint64>(offset, quint64(data.size()))), &header);
    // The offset was limited to the data size before being narrowed to int, so a huge value cannot
    // turn negative.
    if (result != RecordingHeaderReader::Result::Valid) {
        header.devices.clear();
        return false;
    }
    // A valid header without devices falls back to the serial this parser was made for, and is
    // reported with no tracks.
    headerDeviceSerial = header.devices.isEmpty() ? DeviceSerial : header.devices.last().serial;
    // Asked before any signal goes out, so a refusal leaves the whole header unannounced.
    if (!acceptTracks(headerDeviceSerial, parsedTracks()))
        return false;
    report();
    return true;
}

QVector<ParseHeader::parsedTrack> ParseHeader::parsedTracks() const
{
    return header.devices.isEmpty() ? QVector<parsedTrack>() : header.devices.last().tracks;
}

bool ParseHeader::acceptTracks(quint64 serial, const QVector<parsedTrack>& tracks)
{
    Q_UNUSED(serial)
    Q_UNUSED(tracks)
    return true;
}

// Stops at the first unreadable track, so a call logs at most one warning; returns true if there
// was one. Tracks with a width of 0 are passed over.
bool ParseHeader::warnOfUnreadableTrack(quint64 measurementId, quint64 serial,
    const QVector<parsedTrack>& tracks, const QString& consequence)
{
    for (const parsedTrack& track : tracks) {
        if (track.dataWidth == 0 || readableSampleWidth(track.trackID, track.dataWidth))
            continue;
        qCWarning(ovUpload).noquote()
            << QStringLiteral("Recording %1 of device %2 announces track %3 with samples of %4 "
                              "bytes, which cannot be read; %5")
                   .arg(measurementId, 0, 16)
                   .arg(serial, 0, 16)
                   .arg(track.trackID, 0, 16)
                   .arg(track.dataWidth)
                   .arg(consequence);
        return true;
    }
    return false;
}

bool ParseHeader::readableSampleWidth(quint16 trackID, quint8 width)
{
    // A track the sensor knows and this program does not: its values are passed over by the
    // width announced, whatever it is (Track::parseAndStoreSample).
    if (!Track::isKnownTrackId(trackID))
        return true;
    TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::TrackIDs(trackID));
    // A vector sample is its columns side by side: three columns of 2 bytes make 6, and no other
    // width is accepted.
    int columns = 0;
    for (const VectorIndex* column : qAsConst(settings.VectorIndices))
        columns += column->ByteWidth;
    // The type is copied and the widths are summed before the column objects are deleted, since
    // the loop reads through their pointers.
    const TrackType type = settings.Type;
    settings.deleteVectorIndices();
    switch (type) {
    case Scalar:
        return width == 1 || width == 2 || width == 4 || width == 5 || width == 8;
    case Vector:
        return width == columns;
    default:
        // Radio payloads and annotations read their own, fixed layout.
        return true;
    }
}

void ParseHeader::report()
{
    const quint64 measurementID = header.measurementID;
    emit BaseFrequencyFound(headerDeviceSerial, measurementID, header.baseFrequency);
    const QVector<parsedTrack> tracks = parsedTracks();
    for (const parsedTrack& t : tracks) {
        qCDebug(ovUpload) << "Track: " << QString::number(t.trackID, 16)
                 << " downSampling: " << t.downSampling << " dataWidth: " << int(t.dataWidth)
                 << " configIndex: " << int(t.configIndex);
        emit DeviceTrackFound(headerDeviceSerial, measurementID, t.trackID, t.dataWidth,
            t.downSampling, t.configIndex);
    }
    // Emitted after the last DeviceTrackFound, also when there were no tracks, so it marks the end
    // of the device's list.
    emit deviceTracksComplete(headerDeviceSerial, measurementID);
}
