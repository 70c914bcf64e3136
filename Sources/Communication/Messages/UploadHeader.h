#pragma once

#include "Datalayer/FlashAddress.h"
#include "ParseHeader.h"

// Reads the header page of one recording of a device (the recording's start address) for an
// upload into a host measurement. Done when the page holds a valid header whose tracks can all
// be read (reported by the signals of ParseHeader). Every other end stops the device's upload
// and is reported once with uploadAborted: a page without a usable header (the message then
// fails), a refusal, the last time-out, or the message dropped unfinished (flushed, aborted, the
// device gone).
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

protected:
    // A track announced with a sample width the packets cannot be read with is refused, with a
    // warning: its pages would be parsed from the wrong positions.
    bool acceptTracks(quint64 serial, const QVector<parsedTrack>& tracks) override;

private:
    void reportAborted();

    FlashAddress headerAddress;
    quint64 MeasurementId;
    bool abortReported = false;
};
