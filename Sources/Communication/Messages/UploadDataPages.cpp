#include "UploadDataPages.h"

#include "Datalayer/TrackChunk.h"

#include "Communication/Flash/FlashLayout.h"
#include "Controller/AppController.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>

namespace {

QDebug operator<<(QDebug debug, const FlashAddress& address)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Lun:" << address.getLun() << " Block: " << address.getBlock()
                    << " Page: " << address.getPage();
    return debug;
}

} // namespace

UploadDataPages::UploadDataPages(quint64 DeviceSerial, quint64 MeasurementId)
    : ParseDataStream(DeviceSerial, MeasurementId)
{
    setRetryTime(kRetryTimeMs);
    // A child, so that it moves to the upload's thread with it.
    progressTimer.setParent(this);
    progressTimer.setSingleShot(true);
    connect(&progressTimer, &QTimer::timeout, this, &UploadDataPages::flushProgress);
}

UploadDataPages::UploadDataPages(
    quint64 DeviceSerial, quint64 MeasurementId, FlashAddress start, FlashAddress stop)
    : UploadDataPages(DeviceSerial, MeasurementId)
{
    setStartAddress(start);
    setStopAddress(stop);
}

void UploadDataPages::Init()
{
    Message::Init();
    setRetryTime(kRetryTimeMs);
}

void UploadDataPages::setStartAddress(FlashAddress start)
{
    startAddress = start;
    currentStartAddress = start;
    lastPageWasValid = true;
    pastLastAddress = false;
}

void UploadDataPages::setStartAddress(quint32 packedStart)
{
    setStartAddress(FlashAddress(packedStart));
}

void UploadDataPages::setStopAddress(FlashAddress stop)
{
    stopAddress = stop;
}

void UploadDataPages::setStopAddress(quint32 packedStop)
{
    setStopAddress(FlashAddress(packedStop));
}

void UploadDataPages::BeforeComposeHook()
{
    pagesReceived = 0;
    CommandToken = QByteArrayLiteral("<GetFlashPages>");
    responseToken = QByteArrayLiteral("<SndFlashPage>");
    responseTokenNOK = QByteArrayLiteral("<NOK");
    expectedDataLength = FlashLayout::kPageSize;

    // 40 pages, or up to the stop page, never past the last page of the flash, nor more than fit
    // into the queue of pages waiting to be parsed; at least the current page.
    int pages = pagesAtOnce;
    if (parsesApart())
        pages = std::max(1, std::min(pages, kMaxPagesWaiting - pagesWaiting.load()));
    currentStopAddress = currentStartAddress;
    const FlashAddress last = FlashLayout::lastAddress();
    for (int i = 1; i < pages; ++i) {
        if (currentStopAddress.toQuint32() >= stopAddress.toQuint32()
            || currentStopAddress.toQuint32() >= last.toQuint32())
            break;
        currentStopAddress.incrementAddressByOnePage();
    }
    pagesRequested = currentStartAddress.pagesTo(currentStopAddress) + 1;

    qCDebug(ovUpload) << " UploadDataPages currentStartAddress: " << currentStartAddress;
    qCDebug(ovUpload) << " UploadDataPages currentStopAddress: " << currentStopAddress;
    AddressRangeToPayLoad(currentStartAddress, currentStopAddress);
}

bool UploadDataPages::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    if (knownFirmwareRevision == 0)
        knownFirmwareRevision = getFirmwareRevision();
    if (knownFirmwareRevision == 0) {
        // Whether the packets carry a sample CRC depends on it: parsed blind, every sample of
        // a newer sensor would be read from the wrong place.
        qCWarning(ovUpload).noquote()
            << QStringLiteral("Firmware revision of device %1 unknown: its pages are not parsed, "
                              "the upload stops")
                   .arg(DeviceSerial, 0, 16);
        cannotParse = true;
        return false;
    }
    lastPageQueued = parsesApart();
    bool unloaded = tracksUnloaded;
    if (lastPageQueued && !unloaded) {
        // The reply's frame is shared, not copied: a copy per page on the engine's thread was
        // most of that thread's work in an upload (the allocator), and the frame is a buffer of
        // its own, which the receive path never writes into again.
        queuePage({data, Start, End, currentStartAddress.toQuint32(), progressOf(currentStartAddress)},
            pagesReceived + 1 >= pagesRequested);
    } else if (!unloaded) {
        // A chunk that fills during the page is written without waiting for the disk: those
        // waits held up every other sensor's replies. The tracks' saves at the upload's end wait
        // for the files, and the device counts as uploaded only when that worked.
        TrackChunk::DeferredSync chunksSyncedAtTheEnd;
        lastPageWasValid = ParsePacket(data, quint64(Start), End - Start);
        unloaded = trackListWasUnloaded();
    }
    if (unloaded) {
        // The measurement's data of the device was unloaded under the upload: the page went
        // nowhere, and the upload must not end as if it had arrived.
        warnTracksUnloaded();
        cannotParse = true;
        return false;
    }
    ++pagesReceived;
    ++pagesReceivedTotal;
    // The next page comes with the next number; later requests to the device must not reuse
    // the numbers of these replies.
    messageNumber = quint8(messageNumber + 1);
    skipDeviceMessageNumber(DeviceSerial);
    return true;
}

bool UploadDataPages::parsesApart() const
{
    return thread() != QThread::currentThread()
        && stopAddress.toQuint32() != FlashLayout::lastAddress().toQuint32();
}

bool UploadDataPages::readyToSend()
{
    // Called on the engine's thread, like the composing that sizes the request. Held back until
    // a whole request fits: requests of a page or two, each a round trip through the engine,
    // would cost the most exactly when the parsing already falls behind.
    if (!parsesApart())
        return true;
    // Marked before the look: a page parsed meanwhile either shows in the count or finds the
    // mark and wakes the engine, whose pass sleeps while the upload holds itself back.
    heldBack = true;
    if (pagesWaiting > kMaxPagesWaiting - pagesAtOnce)
        return false;
    heldBack = false;
    return true;
}

void UploadDataPages::queuePage(QueuedPage page, bool lastOfRequest)
{
    ++pagesWaiting;
    {
        QMutexLocker locker(&pageQueueMutex);
        pageQueue.enqueue(std::move(page));
        // Handed over kPagesPerHandOver at a time, and with the last page of a request: a posted
        // event per page or two (and the wake-up of the upload's thread it brings, with that
        // thread's restart of the retry timer) was a good part of the cost of a page, on both
        // threads. A parse under way takes the pages that join meanwhile.
        if (!lastOfRequest && pageQueue.size() < kPagesPerHandOver)
            return;
    }
    handOverWaitingPages();
}

void UploadDataPages::handOverWaitingPages()
{
    bool wake = false;
    {
        QMutexLocker locker(&pageQueueMutex);
        wake = !drainPosted && !pageQueue.isEmpty();
        drainPosted = drainPosted || wake;
    }
    if (wake)
        QMetaObject::invokeMethod(this, "parseQueuedPages", Qt::QueuedConnection);
}

bool UploadDataPages::defersRetryRestarts() const
{
    return parsesApart();
}

void UploadDataPages::messageTimeoutHook()
{
    // The device stopped in the middle of a request: what came of it goes into the tracks now,
    // not with the replies to the resend.
    handOverWaitingPages();
    ParseDataStream::messageTimeoutHook();
}

void UploadDataPages::parseQueuedPages()
{
    // The replies handed over restart the retry timer here, on its thread, once per batch.
    applyOwedRetryRestart();
    for (;;) {
        QueuedPage page;
        {
            QMutexLocker locker(&pageQueueMutex);
            if (pageQueue.isEmpty()) {
                drainPosted = false;
                return;
            }
            page = pageQueue.dequeue();
        }
        parseQueuedPage(page);
    }
}

void UploadDataPages::parseQueuedPage(const QueuedPage& page)
{
    bool parsed = false;
    {
        QMutexLocker locker(&queuedParseMutex);
        if (!parsingStopped && !tracksUnloaded) {
            // As on the engine's thread: chunks that fill are synced by the save at the end.
            TrackChunk::DeferredSync chunksSyncedAtTheEnd;
            ParsePacket(page.frame, quint64(page.start), page.end - page.start);
            parsed = !trackListWasUnloaded();
            if (!parsed)
                tracksUnloaded = true;
        }
    }
    if (--pagesWaiting <= kMaxPagesWaiting - pagesAtOnce && heldBack.exchange(false))
        emit becameReadyToSend(DeviceSerial);
    if (parsed)
        reportProgressCoalesced(page.address, page.progress);
}

void UploadDataPages::reportProgressCoalesced(quint32 address, float progress)
{
    owedAddress = address;
    owedProgress = progress;
    progressOwed = true;
    if (progressTimer.isActive())
        return; // the report at the end of the interval takes this page's figures
    const qint64 since = sinceProgress.isValid() ? sinceProgress.elapsed() : kProgressIntervalMs;
    if (since >= kProgressIntervalMs)
        flushProgress();
    else
        progressTimer.start(int(kProgressIntervalMs - since));
}

void UploadDataPages::flushProgress()
{
    progressTimer.stop();
    if (!progressOwed)
        return;
    progressOwed = false;
    sinceProgress.start();
    emit uploadPageDone(DeviceSerial, measurementID, owedAddress, owedProgress);
}

void UploadDataPages::parsingDrained()
{
    // Every page handed over is in before the end; the last page's progress report goes out
    // before it, so its address is recorded before the upload ends.
    parseQueuedPages();
    flushProgress();
    QMetaObject::invokeMethod(&engineSide, [this] { finishAfterParsing(); }, Qt::QueuedConnection);
}

void UploadDataPages::finishAfterParsing()
{
    if (!finishPending)
        return;
    finishPending = false;
    if (parsingStopped || wantsToAbort()) {
        // Cancelled before every page was in: it leaves the engine unfinished.
        isFailed = true;
    } else if (tracksUnloaded) {
        warnTracksUnloaded();
        cannotParse = true;
        Message::failedToParseHook();
    } else {
        reportDone();
    }
    // Done or failed, it leaves the device's active requests in this pass: the engine's passes
    // sleep while a request only waits for its replies, and no reply comes after the last page.
    if (AppController* engine = getController())
        engine->sendScheduledMessages();
}

void UploadDataPages::stopParsing()
{
    parsingStopped = true;
    // Whatever page goes into the tracks now is in once the lock is free.
    QMutexLocker locker(&queuedParseMutex);
}

void UploadDataPages::cancel()
{
    abort();
    stopParsing();
}

void UploadDataPages::warnTracksUnloaded() const
{
    qCWarning(ovUpload).noquote()
        << QStringLiteral("Tracks of device %1 in measurement %2 were unloaded during its "
                          "upload; the upload stops")
               .arg(DeviceSerial, 0, 16)
               .arg(measurementID, 0, 16);
}

float UploadDataPages::progressOf(const FlashAddress& page) const
{
    if (stopAddress.toQuint32() <= startAddress.toQuint32())
        return 1.0f;
    const quint32 first = FlashLayout::absolutePageNumber(startAddress);
    const quint32 span = FlashLayout::absolutePageNumber(stopAddress) - first;
    return float(FlashLayout::absolutePageNumber(page) - first) / float(span);
}

void UploadDataPages::successfullyParsedHook()
{
    if (!lastPageQueued) {
        const float progress = progressOf(currentStartAddress);
        qCDebug(ovUpload) << " Data Pages Progress: " << progress;
        emit uploadPageDone(DeviceSerial, measurementID, currentStartAddress.toQuint32(), progress);
    }

    if (currentStartAddress.toQuint32() == FlashLayout::lastAddress().toQuint32())
        pastLastAddress = true;
    currentStartAddress.incrementAddressByOnePage();
    startTimeStamp = quint64(QDateTime::currentMSecsSinceEpoch());

    if (pagesReceived < pagesRequested) {
        isDone = false;
    } else if (continueUpload()) {
        isDone = false;
        doReschedule = true;
    } else if (lastPageQueued) {
        // Ends once the pages handed over are in the tracks: the upload's thread takes this
        // after them and hands it back.
        isDone = false;
        doReschedule = false;
        finishPending = true;
        QMetaObject::invokeMethod(this, "parsingDrained", Qt::QueuedConnection);
    } else {
        reportDone();
    }
}

void UploadDataPages::reportDone()
{
    isDone = true;
    doReschedule = false;
    emit messageDone(DeviceSerial);
    emit uploadDone(DeviceSerial, measurementID);
}

bool UploadDataPages::continueUpload()
{
    if (pastLastAddress)
        return false;
    if (currentStartAddress.toQuint32() > stopAddress.toQuint32())
        return false;
    // A recording that is still open has the last flash page as its stop: its pages end where
    // a request's last page holds no sample.
    if (stopAddress.toQuint32() == FlashLayout::lastAddress().toQuint32())
        return lastPageWasValid;
    return true;
}

void UploadDataPages::failedToParseHook()
{
    if (cannotParse) {
        // Asking again would not tell the firmware, nor bring the tracks back.
        Message::failedToParseHook();
        return;
    }
    // A page of the wrong length: asked for again from this page, counted like a time-out.
    qCWarning(ovUpload).nospace() << "Page reply of the wrong length from device "
                                  << QString::number(DeviceSerial, 16) << ", asking again from "
                                  << currentStartAddress;
    if (++retryCounter < maxRetries) {
        doRetry = true;
        return;
    }
    qCDebug(ovUpload) << " Upload datapage failed to parse, stop it. ";
    Message::failedToParseHook();
}

void UploadDataPages::messageFailedHook()
{
    handOverWaitingPages();
    Message::failedToParseHook();
}

void UploadDataPages::disposalHook()
{
    const bool aborted = !isDone;
    finishPending = false;
    if (aborted) {
        qCDebug(ovUpload) << " Upload datapages was aborted: " << this;
        // Pages still waiting would go in after the report of the abort.
        stopParsing();
        emit uploadAborted(DeviceSerial, measurementID);
        emit messageAborted(DeviceSerial);
    }
    // As the base does, but deleted in this thread, not by the upload's own.
    stopRetryTimer();
    deleteLaterInCallingThread();
}

void UploadDataPages::deleteLaterInCallingThread()
{
    QThread* owner = QThread::currentThread();
    if (thread() == owner) {
        deleteLater();
        return;
    }
    // Only the thread an object lives on may give it away; what was posted to the upload before
    // (its timer's stop) goes first and follows it.
    QMetaObject::invokeMethod(
        this,
        [this, owner] {
            progressTimer.stop(); // a timer is stopped on its own thread
            moveToThread(owner);
            deleteLater();
        },
        Qt::QueuedConnection);
}

bool UploadDataPages::expectsMoreResponses()
{
    // While the last pages are parsed the upload is not done.
    return pagesReceived < pagesRequested || finishPending;
}
