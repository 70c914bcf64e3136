#pragma once

#include "Message.h"

// Keeps a live stream alive. Acknowledged with "<OK>".
class StreamPing : public Message
{
    Q_OBJECT
public:
    explicit StreamPing(quint64 DeviceSerial);
    void BeforeComposeHook() override;
};
