#pragma once

#include "Datalayer/FlashAddress.h"
#include "Message.h"

struct EventLogEntry;

// Reads a device's event log page by page from (0, 2, 0) on, while pages hold valid entries (at
// most up to (0, 3, 0)), writes every entry with its texts to the application log and reports
// it as entryRead.
class UploadEventLog : public Message
{
    Q_OBJECT
public:
    explicit UploadEventLog(quint64 DeviceSerial);

    void reset() override;
    bool ParseEventLog(const QByteArray& data, int Start, int End);
    void OutputLog(quint64 rtcTime, quint16 EventId, quint16 EventArgument);
    // The log line of one entry.
    static QString entryText(quint64 rtcTime, quint16 EventId, quint16 EventArgument);
    // The argument of an event as text (a state or mode by its name).
    static QString argumentText(quint16 EventId, quint16 EventArgument);

signals:
    void entryRead(quint64 serial, quint64 rtcTime, QString event, QString argument);

public:

    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void disposalHook() override;

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    bool lastPageWasValid = false;
};
