/*
 * Requests the current values of a number of tracks and emits them one by one as the reply is
 * read. The sample number at the head of the reply goes out with each value.
 */
#include "GetCurrentValues.h"

#include "Datalayer/Track.h"
#include "Datalayer/TrackSettings.h"
#include "Log/LoggingCategories.h"

GetCurrentValues::GetCurrentValues(quint64 DeviceSerial, quint16 NumberOfTracks)
    : Message(DeviceSerial)
    , numberOfTracks(NumberOfTracks)
{
}

void GetCurrentValues::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetCurVal>");
    responseToken = QByteArrayLiteral("<SndCurVal>");
    // Each track takes 6 bytes (2 of id, 4 of value) after the 4-byte sample number: 10 tracks
    // make 64 bytes.
    expectedDataLength = 6 * numberOfTracks + 4;
    payLoad.resize(2);
    int index = 0;
    composeUInt16(numberOfTracks, index);
}

bool GetCurrentValues::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint32 sampleNumber = parseUInt32(data, index, &ok);
    if (!ok) {
        qCDebug(ovDevice) << "GetCurrentValues failed to parse sampleNumber";
        qCDebug(ovDevice) << "GetCurrentValues failed to parse response data";
        return false;
    }
    for (quint16 i = 0; i < numberOfTracks; ++i) {
        const quint16 trackId = parseUInt16(data, index, &ok);
        if (!ok) {
            qCDebug(ovDevice) << "GetCurrentValues failed to parse track id for track: " << i;
            break;
        }
        // Sign and scale follow the id found in the reply, so the request need not know which
        // tracks will come.
        TrackSettings settings = Track::TrackSettingsFromId(Track::TrackIDs(trackId));
        settings.deleteVectorIndices();
        const double value
            = parseScalarValue(4, settings.Signed, settings.ScaleFactor, data, index, &ok);
        if (!ok) {
            qCDebug(ovDevice) << "GetCurrentValues failed to parse track: " << i;
            break;
        }
        qCDebug(ovDevice) << "Serial:" + QString::number(DeviceSerial, 16)
                + " \t\t id: " + QString::number(trackId, 16)
                + " sample: " + QString::number(sampleNumber) + " value: " + QString::number(value);
        // Emitted inside the loop: when a later track fails to parse, the values before it have
        // already gone out.
        emit gotCurrentValue(DeviceSerial, trackId, sampleNumber, value);
    }
    // A break above leaves ok false; with zero tracks it is still true from the sample number.
    if (!ok) {
        qCDebug(ovDevice) << "GetCurrentValues failed to parse response data";
        return false;
    }
    return true;
}
