#pragma once

#include "Communication/Flash/RecordingHeaderReader.h"
#include "Message.h"

#include <QVector>

// Reads recording headers: the first page of a recording in a sensor's flash, and the header a
// sensor repeats in its live stream. A header names the measurement and its base sampling
// frequency, and per device the tracks recorded with their byte widths, which the sample
// parsers need before they can map a single packet. Each valid header is reported with
// BaseFrequencyFound, one DeviceTrackFound per track entry (also those not transmitted, with
// width 0) and deviceTracksComplete, synchronously and in this order. The ids and the serial in
// the reports are those of the header, not those the host asked for.
//
// With several dynamic headers the reports carry the last one, the only one this system's own
// set-up ever writes (every sensor records its own tracks). A header without dynamic headers
// reports its base frequency and an empty track list for the device the bytes came from.
class ParseHeader : public Message
{
    Q_OBJECT
public:
    // A track entry of a dynamic header (trackID, dataWidth, downSampling, configIndex), as the
    // record reader gives it.
    using parsedTrack = RecordingHeaderTrack;

    static constexpr quint8 kStaticHeaderSize = 16;

    explicit ParseHeader(quint64 DeviceSerial);
    void BeforeComposeHook() override;

    // Reports every valid header in data, lowest offset first; true when there was one. Data of
    // kStaticHeaderSize bytes or fewer is not searched.
    bool FindAndParseStaticHeaders(const QByteArray& data);
    // Checks and reports the header at offset; true when both its CRCs hold and its tracks are
    // accepted (acceptTracks).
    bool ParseStaticHeader(const QByteArray& data, quint64 offset);

    // Whether samples of the track announced `width` bytes wide can be read from a packet: one
    // value of 1, 2, 4, 5 or 8 bytes for a scalar track, the sum of its columns' widths for a
    // vector track. Any other width would make the packet reader lose its place in the page. A
    // track this program does not know is passed over by its announced width, whatever it is.
    static bool readableSampleWidth(quint16 trackID, quint8 width);

signals:
    void BaseFrequencyFound(quint64 DeviceSerial, quint64 MeasurementID, quint16 baseFrequency);
    void DeviceTrackFound(quint64 DeviceSerial, quint64 MeasurementID, quint16 trackID,
        quint8 dataWidth, quint16 downSampling, quint8 configIndex);
    void deviceTracksComplete(quint64 DeviceSerial, quint64 MeasurementID);

protected:
    // A valid header's tracks before they are reported; a header whose tracks are refused is
    // not reported. Every header is accepted here.
    virtual bool acceptTracks(quint64 serial, const QVector<parsedTrack>& tracks);
    // Warns of the first track whose samples cannot be read (readableSampleWidth; tracks not
    // transmitted aside), saying what follows for the device; true when there is one.
    static bool warnOfUnreadableTrack(quint64 measurementId, quint64 serial,
        const QVector<parsedTrack>& tracks, const QString& consequence);

    // The header read at the offset tried last, as the record reader gives it (its static fields
    // and dynamic headers), and the serial the reports carry: that of its last dynamic header, or
    // the message's device when it has none.
    RecordingHeader header;
    quint64 headerDeviceSerial = 0;

private:
    // The track entries of the last dynamic header (none when the header has no dynamic header).
    QVector<parsedTrack> parsedTracks() const;
    void report();
};
