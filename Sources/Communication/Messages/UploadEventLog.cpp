/*
 * Walks the event log one flash page per request, from the start address on. Each reply is decoded
 * into entries, which go to the debug log and out as entryRead, and lastPageWasValid keeps whether
 * there were any. The success hook reads that flag to choose between stepping to the next page and
 * finishing, so a page must be parsed before the hook runs. The token is set once at construction,
 * the page address at each compose.
 */
#include "UploadEventLog.h"

#include "Communication/Flash/EventLogReader.h"
#include "Communication/Flash/FlashLayout.h"
#include "DisplayTexts.h"
#include "FirmwareCommon/common.h"
#include "Log/LoggingCategories.h"

#include <QDebug>

UploadEventLog::UploadEventLog(quint64 DeviceSerial)
    : Message(DeviceSerial)
    , currentAddress(FlashLayout::eventLogStart())
    , startAddress(FlashLayout::eventLogStart())
    , stopAddress(FlashLayout::eventLogStop())
{
    CommandToken = QByteArrayLiteral("<GetFlashPage>");
}

void UploadEventLog::reset()
{
    currentAddress = startAddress;
    lastPageWasValid = false;
    // Kept across Message::Init(), so the restarted read addresses the same device whatever Init()
    // leaves in DeviceSerial.
    const quint64 serial = DeviceSerial;
    Message::Init();
    DeviceSerial = serial;
}

void UploadEventLog::BeforeComposeHook()
{
    composePageRequest(currentAddress);
}

bool UploadEventLog::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    return ParseEventLog(data, Start, End);
}

bool UploadEventLog::ParseEventLog(const QByteArray& data, int Start, int End)
{
    qCDebug(ovUpload) << "start parsing Event Log";
    const QVector<EventLogEntry> entries = EventLogReader::readPage(data, Start, End);
    for (const EventLogEntry& entry : entries) {
        OutputLog(entry.rtcTime, entry.eventId, entry.eventArgument);
        emit entryRead(DeviceSerial, entry.rtcTime, DisplayTexts::eventName(EventIDs(entry.eventId)),
            argumentText(entry.eventId, entry.eventArgument));
    }
    // A page without entries still counts as parsed: it ends the read as done, not as a failure.
    lastPageWasValid = !entries.isEmpty();
    return true;
}

QString UploadEventLog::argumentText(quint16 EventId, quint16 EventArgument)
{
    switch (EventId) {
    case EVENT_POWERMAN_STATE:
        return DisplayTexts::activityState(ActivityStates(EventArgument));
    case EVENT_MPU_MODE:
        return DisplayTexts::mpuMode(MPU_MODES(EventArgument));
    default:
        return QString::number(EventArgument);
    }
}

QString UploadEventLog::entryText(quint64 rtcTime, quint16 EventId, quint16 EventArgument)
{
    const QString argument = argumentText(EventId, EventArgument);
    return QStringLiteral(" EventLog Entry found. Time: ") + QString::number(rtcTime)
        + QStringLiteral(" EventId: ") + QString::number(EventId) + QStringLiteral("Event Name: ")
        + DisplayTexts::eventName(EventIDs(EventId)) + QStringLiteral(" EventArgument: ")
        + argument;
}

void UploadEventLog::OutputLog(quint64 rtcTime, quint16 EventId, quint16 EventArgument)
{
    qCDebug(ovUpload).noquote() << entryText(rtcTime, EventId, EventArgument);
}

void UploadEventLog::successfullyParsedHook()
{
    // The stop page itself is read too: from the page before it the address steps onto it, and
    // there the comparison fails and the read ends.
    if (currentAddress.toQuint32() < stopAddress.toQuint32() && lastPageWasValid) {
        currentAddress.incrementAddressByOnePage();
        doReschedule = true;
        isDone = false;
    } else {
        doReschedule = false;
        isDone = true;
    }
    qCDebug(ovUpload) << " Upload a next Event Log Page? " << (doReschedule ? "true" : "false");
}

void UploadEventLog::disposalHook()
{
    // Everything the reader found is in the log already; nothing to report.
    stopRetryTimer();
    // Deletion waits for the event loop, so the caller can still return through this object.
    deleteLater();
}
