#pragma once

#include "Datalayer/FlashAddress.h"
#include "ParseHeader.h"

// Reads the header page of one recording of a device (the recording's start address) for an
// upload into a host measurement. Done when the page holds a valid header (reported by the
// signals of ParseHeader); a page without one ends the device's upload: uploadAborted, then
// the message fails. A refusal or the last time-out fails it without uploadAborted.
class UploadHeader : public ParseHeader
{
    Q_OBJECT
public:
    UploadHeader(quint64 DeviceSerial, FlashAddress headerAddress, quint64 MeasurementId);

    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void disposalHook() override;

    FlashAddress getHeaderAddress() const { return headerAddress; }
    quint64 getMeasurementId() const { return MeasurementId; }

signals:
    void uploadAborted(quint64 DeviceSerial, quint64 MeasurementId);

private:
    FlashAddress headerAddress;
    quint64 MeasurementId;
};
