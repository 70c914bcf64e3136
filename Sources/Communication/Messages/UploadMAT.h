#pragma once

#include "Datalayer/FlashAddress.h"
#include "Message.h"

#include <QMap>
#include <QMutex>
#include <QPair>

// Reads a device's measurement table page by page from (0, 1, 0) on, while pages hold valid
// entries (at most up to (0, 2, 0)), and hands the whole table over with deviceMATcomplete:
// measurement id -> (start, stop), both packed flash addresses. A recording still running is
// reported with the last flash page as its stop. Entries whose addresses are not pages of the
// flash are left out with a warning. A refusal, a reply of the wrong length or the last
// time-out fails the reader without a table (messageFailed); dropped unfinished, it reports
// messageAborted.
class UploadMAT : public Message
{
    Q_OBJECT
public:
    explicit UploadMAT(quint64 DeviceSerial);

    void reset() override;
    bool ParseMAT(const QByteArray& data, int Start, int End);

    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void BeforeComposeHook() override;
    void successfullyParsedHook() override;
    void disposalHook() override;

    static constexpr quint32 kRetryTimeMs = 10000;

signals:
    void deviceMATcomplete(
        quint64 DeviceSerial, QMap<quint64, QPair<quint32, quint32>> measurementsOnDevice);

private:
    FlashAddress currentAddress;
    FlashAddress startAddress;
    FlashAddress stopAddress;
    bool lastPageWasValid = false;
    QMap<quint64, QPair<quint32, quint32>> measurementsOnDevice;
    QMutex ParseMutex;
};
