#pragma once

#include "Message.h"

// Throughput test: one request answered by a series of reply blocks of "{" bytes, each block
// carrying the next message number. Done after the last block; fails on the first block with
// any other byte.
class GetComTest : public Message
{
    Q_OBJECT
public:
    static constexpr int blockSize = 4096;
    static constexpr quint32 numberOfBlocks = 100;

    explicit GetComTest(quint64 DeviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    bool expectsMoreResponses() override;

    quint32 getBlocksReceived() const { return blocksReceived; }

private:
    quint32 blocksReceived = 0;
};
