#pragma once

#include "Message.h"

// Query: last written flash address, packed as unit (bits 31..24), block (23..8) and page (7..0).
class GetLastAddress : public Message
{
    Q_OBJECT
public:
    explicit GetLastAddress(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;

signals:
    void gotLastAdress(quint64 DeviceSerial, quint32 lastAdress);
};
