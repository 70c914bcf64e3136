/*
 * Requests a device's measurement table one flash page at a time and gathers its entries in one
 * map. BeforeComposeHook asks for the page at currentAddress, ParseMAT adds that page's entries
 * and sets lastPageWasValid, and successfullyParsedHook then either moves one page on or emits the
 * map. The address, the flag and the map carry over from one round to the next, and reset puts all
 * three back for a new reading from the first page.
 */
#include "UploadMAT.h"

#include "Communication/Flash/FlashLayout.h"
#include "Communication/Flash/MeasurementTableReader.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>

UploadMAT::UploadMAT(quint64 DeviceSerial)
    : Message(DeviceSerial)
    , currentAddress(FlashLayout::measurementTableStart())
    , startAddress(FlashLayout::measurementTableStart())
    , stopAddress(FlashLayout::measurementTableStop())
{
    // Under the name the signal spells, for queued connections and signal spies.
    qRegisterMetaType<QMap<quint64, QPair<quint32, quint32>>>(
        "QMap<quint64,QPair<quint32,quint32> >");
    CommandToken = QByteArrayLiteral("<GetFlashPage>");
    setRetryTime(kRetryTimeMs);
}

void UploadMAT::reset()
{
    currentAddress = startAddress;
    lastPageWasValid = false;
    Message::Init();
    setRetryTime(kRetryTimeMs);
    measurementsOnDevice.clear();
}

void UploadMAT::BeforeComposeHook()
{
    qCDebug(ovUpload) << " UploadMAT::BeforeComposeHook() ";
    composePageRequest(currentAddress);
}

bool UploadMAT::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    return ParseMAT(data, Start, End);
}

// Returns true even for a page without a usable entry, because such a page marks the end of the
// table and is no failure. What the page held reaches successfullyParsedHook only through
// lastPageWasValid and the map.
bool UploadMAT::ParseMAT(const QByteArray& data, int Start, int End)
{
    qCDebug(ovUpload) << " Trying to lock Parser Lock.";
    QMutexLocker locker(&ParseMutex);
    qCDebug(ovUpload) << "start parsing mat";
    // Cleared for each page; otherwise an empty page would inherit true from the page before and
    // the reading would run on to stopAddress.
    lastPageWasValid = false;
    const QString serial = QString::number(DeviceSerial, 16);
    for (const MeasurementTableEntry& entry : MeasurementTableReader::readPage(data, Start, End)) {
        const QString id = QString::number(entry.measurementId, 16);
        switch (entry.status) {
        case MeasurementTableEntry::OutsideFlash:
            qCWarning(ovUpload).noquote()
                << "Measurement table entry of device" << serial << ":" << id
                << "names pages outside the flash, from" << QString::number(entry.startAddress, 16)
                << "to" << QString::number(entry.stopAddress, 16) << "; left out";
            // Continues the for loop, not the switch, so the insert and the flag below are both
            // skipped. A page with nothing but such entries therefore ends the table.
            continue;
        case MeasurementTableEntry::Complete:
            qCDebug(ovUpload).noquote()
                << "Found complete Measurement for device " << serial << " : " << id
                << " from : " << QString::number(entry.startAddress, 16) << " to "
                << QString::number(entry.stopAddress, 16) << " index " << entry.endOffset
                << " on page " << currentAddress.getPage();
            break;
        case MeasurementTableEntry::Open:
            qCDebug(ovUpload).noquote() << "Found started Measurement for device " << serial
                                        << " : " << id << " at: " << entry.startAddress
                                        << " index " << entry.endOffset << " on page "
                                        << currentAddress.getPage();
            break;
        }
        // A later entry with the same id replaces an earlier one.
        measurementsOnDevice.insert(entry.measurementId, {entry.startAddress, entry.stopAddress});
        lastPageWasValid = true;
    }
    qCDebug(ovUpload).noquote() << "Mat for device " << serial
                                << " number of entries: " << measurementsOnDevice.size()
                                << " Mat Address: "
                                << QStringLiteral("Lun:%1 Block: %2 Page: %3")
                                       .arg(startAddress.getLun())
                                       .arg(startAddress.getBlock())
                                       .arg(startAddress.getPage());
    if (measurementsOnDevice.isEmpty())
        qCDebug(ovUpload) << " empty mat?";
    locker.unlock();
    qCDebug(ovUpload) << " unnlocked Parser Lock.";
    return true;
}

void UploadMAT::successfullyParsedHook()
{
    // The stop page is still read: below it the address moves on, and once it equals stopAddress
    // the test fails and the map goes out.
    if (currentAddress.toQuint32() < stopAddress.toQuint32() && lastPageWasValid) {
        currentAddress.incrementAddressByOnePage();
        doReschedule = true;
        isDone = false;
        return;
    }
    doReschedule = false;
    isDone = true;
    // The map may be empty here: when the first page gives no usable entry, the table still counts
    // as complete.
    emit deviceMATcomplete(DeviceSerial, measurementsOnDevice);
}

void UploadMAT::disposalHook()
{
    qCDebug(ovUpload) << " UPLOAD MAT DISPISAL. DONE? " << (isDone ? "true" : "false");
    stopRetryTimer();
    // Dropped unfinished (flushed, the device gone): its reader learns that no table comes. A
    // failed read has said so already.
    if (!isDone && !isFailed)
        emit messageAborted(DeviceSerial);
    // Deletion waits for the event loop, so code further up the call stack can still use this
    // object after the hook returns.
    deleteLater();
}
