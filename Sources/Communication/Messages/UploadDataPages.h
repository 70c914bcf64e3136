#pragma once

#include "Datalayer/FlashAddress.h"
#include "ParseDataStream.h"

// Uploads the data pages of one recording of one device into a host measurement: asks for up to
// 40 pages at once ("<GetFlashPages>", one "<SndFlashPage>" reply per page, each with the next
// message number), parses each page into the device's tracks as it arrives, reports progress per
// page and asks for the next pages until the stop address. Every page gets a full retry interval
// (120000 ms); a resend asks again from the first page not yet received.
//
// Ends: uploadDone after the stop page (or, for a recording still open - stop at the last flash
// page - after a request whose last page held no sample); uploadAborted when it is disposed
// unfinished (refusal, the last time-out or abort()). A page reply of the wrong length is asked
// for again like a time-out, so a damaged reply never ends the upload as if it were complete.
// While the device's firmware revision is unknown (it decides the packet layout) no page is
// parsed: the upload fails at the first page. So it does when the device's tracks in the
// measurement are unloaded while it runs.
//
// The upload lives on a thread of its own (its retry timer and radio payloads run there), but
// the engine and the upload controller own it on the GUI thread: they call into it directly
// (abort, the track list it follows) and keep guarded pointers to it. So it is deleted there
// too, never by its own thread under them: once disposed or withdrawn it is handed back.
class UploadDataPages : public ParseDataStream
{
    Q_OBJECT
public:
    static constexpr quint8 pagesAtOnce = 40;
    static constexpr quint32 kRetryTimeMs = 120000;

    UploadDataPages(quint64 DeviceSerial, quint64 MeasurementId);
    UploadDataPages(
        quint64 DeviceSerial, quint64 MeasurementId, FlashAddress start, FlashAddress stop);

    void setStartAddress(FlashAddress start);
    void setStartAddress(quint32 packedStart);
    void setStopAddress(FlashAddress stop);
    void setStopAddress(quint32 packedStop);

    quint32 getPagesReceived() const { return pagesReceived; }
    quint32 getPagesReceivedTotal() const { return pagesReceivedTotal; }
    // Whether another request follows the current one.
    bool continueUpload();

    void Init() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void failedToParseHook() override;
    void messageFailedHook() override;
    void disposalHook() override;
    bool expectsMoreResponses() override;

    // Deletes the upload later in the calling thread (the one that owns it), after its own
    // thread has handed it back when it lives on another.
    void deleteLaterInCallingThread();

signals:
    void uploadPageDone(quint64 DeviceSerial, quint64 measurementID, quint32 Address, float progress);
    void uploadDone(quint64 DeviceSerial, quint64 measurementID);
    void uploadAborted(quint64 DeviceSerial, quint64 measurementID);

private:
    float progressOf(const FlashAddress& page) const;

    quint32 pagesRequested = 0;
    quint32 pagesReceived = 0;
    quint32 pagesReceivedTotal = 0;
    FlashAddress startAddress {0, 0, 0};
    FlashAddress stopAddress {0, 0, 0};
    FlashAddress currentStartAddress {0, 0, 0};
    FlashAddress currentStopAddress {0, 0, 0};
    bool lastPageWasValid = true;
    bool pastLastAddress = false; // currentStartAddress has stepped past the last flash page
    // A page came before the device's firmware revision was known, or after the device's tracks
    // were unloaded: no page of this upload can be parsed.
    bool cannotParse = false;
};
