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
    return !warnOfUnreadableTrack(
        MeasurementId, serial, tracks, QStringLiteral("the device's upload stops"));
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
