/*
 * Stores the caller's tokens as UTF-8, with payload and reply length, once; the compose hook
 * leaves them untouched.
 */
#include "TestMessage.h"

TestMessage::TestMessage(quint64 DeviceSerial, QString StartToken, QString EndToken,
    QByteArray PayLoad, quint16 expectedDataLength)
    : Message(DeviceSerial)
{
    CommandToken = StartToken.toUtf8();
    responseToken = EndToken.toUtf8();
    payLoad = PayLoad;
    this->expectedDataLength = expectedDataLength;
}

void TestMessage::BeforeComposeHook() { }
