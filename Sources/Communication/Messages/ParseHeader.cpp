#include "ParseHeader.h"

#include "Communication/Flash/RecordingHeaderReader.h"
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
    RecordingHeader header;
    const RecordingHeaderReader::Result result
        = RecordingHeaderReader::read(data, int(qMin<quint64>(offset, quint64(data.size()))), &header);
    startPattern = header.startPattern;
    numberOfDevices = header.numberOfDevices;
    baseFrequency = header.baseFrequency;
    measurementID = header.measurementID;
    timeStamp = header.timeStamp;
    if (result != RecordingHeaderReader::Result::Valid) {
        parsedTracks.clear();
        return false;
    }
    parsedTracks.clear();
    if (header.devices.isEmpty()) {
        headerDeviceSerial = DeviceSerial;
        numberOfTracks = 0;
    } else {
        const RecordingHeaderDevice& last = header.devices.last();
        headerDeviceSerial = last.serial;
        numberOfTracks = quint16(last.tracks.size());
        for (const RecordingHeaderTrack& t : last.tracks)
            parsedTracks.append({t.trackID, t.dataWidth, t.downSampling, t.configIndex});
    }
    if (!acceptTracks(headerDeviceSerial, parsedTracks))
        return false;
    report();
    return true;
}

bool ParseHeader::acceptTracks(quint64 serial, const QList<parsedTrack>& tracks)
{
    Q_UNUSED(serial)
    Q_UNUSED(tracks)
    return true;
}

bool ParseHeader::readableSampleWidth(quint16 trackID, quint8 width)
{
    TrackSettings settings = TrackSettings::TrackSettingsFromId(Track::TrackIDs(trackID));
    int columns = 0;
    for (const VectorIndex* column : qAsConst(settings.VectorIndices))
        columns += column->ByteWidth;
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
    emit BaseFrequencyFound(headerDeviceSerial, measurementID, baseFrequency);
    for (const parsedTrack& t : qAsConst(parsedTracks)) {
        qCDebug(ovUpload) << "Track: " << QString::number(t.trackID, 16)
                 << " downSampling: " << t.downSampling << " dataWidth: " << int(t.dataWidth)
                 << " configIndex: " << int(t.configIndex);
        emit DeviceTrackFound(headerDeviceSerial, measurementID, t.trackID, t.dataWidth,
            t.downSampling, t.configIndex);
    }
    emit deviceTracksComplete(headerDeviceSerial, measurementID);
}
