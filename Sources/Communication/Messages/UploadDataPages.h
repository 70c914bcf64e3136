#pragma once

#include "Datalayer/FlashAddress.h"
#include "ParseDataStream.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QQueue>
#include <QTimer>

#include <atomic>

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
//
// Living on another thread than the engine that hands it the replies, it parses the pages
// there, in the order they came, while the engine already has the next request out: putting a
// page into the tracks (and writing a chunk that fills) never holds up the engine's thread. The
// pages go over kPagesPerHandOver at a time, with the last page of each request, and at a
// time-out or failure; the retry timer's restart for the next reply goes with them.
// uploadPageDone then comes from the upload's thread, once the page is in the tracks. The
// upload ends (uploadDone, or a failure when its tracks were unloaded meanwhile) on the engine's
// thread once its last page is in the tracks, and stays the device's active request until then,
// so done still means that every page is in. A recording still open (stop at the last flash
// page) is parsed where the replies come, since whether another request follows depends on what
// the last page held. cancel() drops the pages that wait and returns only when no page is going
// into the tracks any more; an upload disposed unfinished does the same before it reports its
// abort.
//
// At most kMaxPagesWaiting pages wait to be parsed: a request asks for no more pages than fit,
// and while a whole request does not fit it is held back (readyToSend), so a link faster than the
// parsing (a track kept locked, a slow disk) cannot grow the queue with the recording; the page
// whose parsing makes room for a request again says so (becameReadyToSend). Progress
// of pages parsed apart is reported at most once per kProgressIntervalMs (the last page's
// always, before the upload's end): the GUI thread takes one report per frame, not one per page.
class UploadDataPages : public ParseDataStream
{
    Q_OBJECT
public:
    static constexpr quint8 pagesAtOnce = 40;
    static constexpr quint32 kRetryTimeMs = 120000;
    static constexpr int kMaxPagesWaiting = 2 * pagesAtOnce;
    static constexpr int kProgressIntervalMs = 16;
    // Pages handed to the upload's thread at once (and the last page of a request, whatever
    // waits with it).
    static constexpr int kPagesPerHandOver = 16;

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
    void messageTimeoutHook() override;
    bool defersRetryRestarts() const override;
    void disposalHook() override;
    bool expectsMoreResponses() override;
    bool readyToSend() override;

    // Pages handed over to the upload's thread and not yet in the tracks.
    int getPagesWaiting() const { return pagesWaiting; }

    // Ends the upload at the device's next reply (as abort()), drops the pages still waiting to
    // be parsed and waits for a page being parsed: once it returns, nothing more goes into the
    // tracks. From any thread but the upload's own.
    void cancel();

    // Deletes the upload later in the calling thread (the one that owns it), after its own
    // thread has handed it back when it lives on another.
    void deleteLaterInCallingThread();

signals:
    void uploadPageDone(quint64 DeviceSerial, quint64 measurementID, quint32 Address, float progress);
    void uploadDone(quint64 DeviceSerial, quint64 measurementID);
    void uploadAborted(quint64 DeviceSerial, quint64 measurementID);

private slots:
    // On the upload's own thread: the pages waiting, in the order they came.
    void parseQueuedPages();
    // On the upload's own thread, behind every page handed over: the last progress report goes
    // out, then the upload's end is handed back to the engine's thread.
    void parsingDrained();

private:
    float progressOf(const FlashAddress& page) const;
    // Whether the replies' pages are parsed on the upload's own thread (see above).
    bool parsesApart() const;
    // A page reply handed to the upload's thread: its bytes from `start` to `end` in the reply's
    // frame (shared, not copied), its flash address and the upload's progress with it.
    struct QueuedPage
    {
        QByteArray frame;
        int start = 0;
        int end = 0;
        quint32 address = 0;
        float progress = 0;
    };
    // On the engine's thread; the page ends its request's replies or not.
    void queuePage(QueuedPage page, bool lastOfRequest);
    // The pages waiting go to the upload's thread now; from any thread.
    void handOverWaitingPages();
    // On the upload's own thread: one page into the tracks, then its progress report.
    void parseQueuedPage(const QueuedPage& page);
    // On the upload's own thread: the latest page's progress, now or at the end of the interval.
    void reportProgressCoalesced(quint32 address, float progress);
    void flushProgress();
    // On the engine's thread once every page handed over is parsed.
    void finishAfterParsing();
    void stopParsing();
    void reportDone();
    void warnTracksUnloaded() const;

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

    // Engine's thread only: the firmware revision once known (the parser's own answer takes
    // its lock, which a page being parsed holds); the last page was handed over to be parsed;
    // the last page of the upload was handed over and the upload ends once it is parsed.
    quint64 knownFirmwareRevision = 0;
    bool lastPageQueued = false;
    bool finishPending = false;
    // Stays on the engine's thread when the upload moves: the end of the parsing is posted to it.
    QObject engineSide;
    // Held while a page goes into the tracks on the upload's thread: stopParsing() waits on it.
    QMutex queuedParseMutex;
    std::atomic<bool> parsingStopped {false};
    // A page parsed on the upload's thread found the tracks unloaded: the upload fails.
    std::atomic<bool> tracksUnloaded {false};
    std::atomic<int> pagesWaiting {0}; // queued or being parsed
    // readyToSend said no: the page whose parsing makes room wakes the engine.
    std::atomic<bool> heldBack {false};
    QMutex pageQueueMutex; // leaf lock: the queue and whether its parsing is posted
    QQueue<QueuedPage> pageQueue;
    bool drainPosted = false;

    // Upload's thread only: the progress not yet reported and when the last report went out.
    QTimer progressTimer;
    QElapsedTimer sinceProgress;
    bool progressOwed = false;
    quint32 owedAddress = 0;
    float owedProgress = 0;
};
