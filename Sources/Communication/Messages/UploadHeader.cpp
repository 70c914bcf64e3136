#include "UploadHeader.h"

#include "Log/LoggingCategories.h"

#include <QDebug>

UploadHeader::UploadHeader(quint64 DeviceSerial, FlashAddress headerAddress, quint64 MeasurementId)
    : ParseHeader(DeviceSerial)
    , headerAddress(headerAddress)
    , MeasurementId(MeasurementId)
{
    CommandToken = QByteArrayLiteral("<GetFlashPage>");
}

void UploadHeader::BeforeComposeHook()
{
    composePageRequest(headerAddress);
}

bool UploadHeader::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    // The page only: a header never continues into the frame's end tag.
    if (FindAndParseStaticHeaders(data.mid(Start, End - Start)))
        return true;
    reportAborted();
    return false;
}

bool UploadHeader::acceptTracks(quint64 serial, const QVector<parsedTrack>& tracks)
{
    for (const parsedTrack& track : tracks) {
        if (track.dataWidth == 0 || readableSampleWidth(track.trackID, track.dataWidth))
            continue;
        qCWarning(ovUpload).noquote()
            << QStringLiteral("Recording %1 of device %2 announces track %3 with samples of %4 "
                              "bytes, which cannot be read; the device's upload stops")
                   .arg(MeasurementId, 0, 16)
                   .arg(serial, 0, 16)
                   .arg(track.trackID, 0, 16)
                   .arg(track.dataWidth);
        return false;
    }
    return true;
}

void UploadHeader::reportAborted()
{
    if (abortReported)
        return;
    abortReported = true;
    emit uploadAborted(DeviceSerial, MeasurementId);
}

void UploadHeader::disposalHook()
{
    qCDebug(ovUpload) << " Upload Header Disposal Hook";
    // Refused, out of tries, flushed or aborted: the upload cannot go on without its header.
    // No messageAborted: the upload reports its own end.
    if (!isDone)
        reportAborted();
    stopRetryTimer();
    deleteLater();
}
