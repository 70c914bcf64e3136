#pragma once

#include "Message.h"

// Identification of a freshly connected link: sent by the link's identifier before the device
// is known, so it always carries message number 0. The serial of the reply becomes the
// message's own device serial; no signal of its own.
class GetSerial : public Message
{
public:
    explicit GetSerial(QString Identifier);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
};
