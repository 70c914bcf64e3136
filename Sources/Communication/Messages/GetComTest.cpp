/*
 * Sends one request, then checks and counts the reply blocks until the set number has come.
 */
#include "GetComTest.h"

#include "Log/LoggingCategories.h"

GetComTest::GetComTest(quint64 DeviceSerial)
    : Message(DeviceSerial)
{
}

void GetComTest::BeforeComposeHook()
{
    CommandToken = QByteArrayLiteral("<GetComTest>");
    responseToken = QByteArrayLiteral("<SndComTest>");
    expectedDataLength = blockSize;
    payLoad.clear();
}

bool GetComTest::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    int matches = 0;
    int errors = 0;
    for (int i = Start; i < End; ++i) {
        if (data.at(i) == '{')
            ++matches;
        else
            ++errors;
    }
    qCDebug(ovDevice) << " Com Test success: " << matches << ", errors: " << errors;
    ++blocksReceived;
    // The sensor numbers its blocks on from the request's number.
    messageNumber = quint8(messageNumber + 1);
    // One wrong byte is enough to fail the block, although it was counted above.
    return errors == 0;
}

bool GetComTest::expectsMoreResponses()
{
    // The block just parsed is already counted: after the 99th, 99 < 100 asks for more; after the
    // 100th it stops.
    return blocksReceived < numberOfBlocks;
}
