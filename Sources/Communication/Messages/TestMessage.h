#pragma once

#include "Message.h"

// A free-form command: request token, reply token, payload and exact reply length are the
// caller's, fixed when it is made.
class TestMessage : public Message
{
    Q_OBJECT
public:
    TestMessage(quint64 DeviceSerial, QString StartToken, QString EndToken, QByteArray PayLoad,
        quint16 expectedDataLength);
    void BeforeComposeHook() override;
};
