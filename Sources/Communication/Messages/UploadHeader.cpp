#include "UploadHeader.h"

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
    emit uploadAborted(DeviceSerial, MeasurementId);
    return false;
}

void UploadHeader::disposalHook()
{
    qDebug() << " Upload Header Disposal Hook";
    // No abort report: the upload reports its own end (uploadAborted, or the header's reports).
    stopRetryTimer();
    deleteLater();
}
