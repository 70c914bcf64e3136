/*
 * Picks the belts of a Bluetooth scan out of a sensor's raw byte stream. Chunks collect in the
 * message buffer; tryToParseBody looks for the token there, and tryToParseResponseData reads the
 * length and text behind it. Either returns false while bytes are missing, and the message is
 * marked done only once both succeed. A timer started at construction runs alongside until
 * disposal stops it.
 */
#include "ParseBtleScan.h"

#include "Communication/Flash/BtleScanReader.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QThread>

ParseBtleScan::ParseBtleScan(quint64 deviceSerial)
    : Message(deviceSerial)
{
    CommandToken = QByteArrayLiteral("<PushBtleScan>");
    responseToken = QByteArrayLiteral("<PushBtleScan>");
    responseTokenNOK = QByteArrayLiteral("<PushBtleScan>");
    expectedDataLength = -1;
    AnswerTimer.setParent(this);
    AnswerTimer.setInterval(kAnswerTimeMs);
    connect(&AnswerTimer, &QTimer::timeout, this, &ParseBtleScan::AnswerTimerSlot);
    AnswerTimer.start();
}

void ParseBtleScan::BeforeComposeHook() { }

void ParseBtleScan::setAnswerTime(int ms)
{
    AnswerTimer.start(ms);
}

bool ParseBtleScan::tryToParseStream(const QByteArray& data)
{
    // Only the parse thread touches the buffer.
    appendToMessageBuffer(data);
    // Parses the whole buffer rather than the chunk, because a frame can be split over several
    // chunks.
    tryToParse(MessageDataBuffer);
    return true;
}

bool ParseBtleScan::tryToParseBody(const QByteArray& data, int Start, int End)
{
    qCDebug(ovUpload) << this << getCommandToken()
             << " Tries to parseBody. Msg Number: " << (Start < data.size() ? quint8(data.at(Start)) : 0)
             << " look for Response: " << responseToken;
    qCDebug(ovUpload) << "BTLE Data: " << data.mid(Start, End - Start);
    // The search begins behind the byte at Start, logged above as the message number; a token that
    // runs past End does not count.
    const int token = data.indexOf(responseToken, Start + 1);
    const bool tokenOk = token >= 0 && token + responseToken.size() <= End;
    qCDebug(ovUpload) << responseToken << " tokenOk: " << tokenOk;
    if (!tokenOk)
        return false;
    if (!tryToParseResponseData(data, token + responseToken.size(), End))
        return false;
    answerReceived();
    isDone = true;
    Message::successfullyParsedHook();
    return true;
}

bool ParseBtleScan::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    quint64 index = quint64(Start);
    bool ok = false;
    const quint16 announced = parseUInt16(data, index, &ok);
    // data may go on behind End, so a length that was read successfully can still lie outside this
    // body.
    if (!ok || int(index) > End)
        return false;
    qCDebug(ovUpload) << " expected length from BTLE Scan: " << announced;
    const int textStart = int(index);
    // With the 14-character token at 1, Start is 15 and the text begins at 17; an announced length
    // of 30 then needs End to be at least 47.
    const int length = End - textStart;
    qCDebug(ovUpload) << " current length : " << length << " start: " << textStart << " end: " << End;
    if (length < announced)
        return false; // the rest has not arrived yet
    for (const BtleScanEntry& belt : BtleScanReader::readEntries(data.mid(textStart, length)))
        emit HeartBeltFound(belt.address, belt.connectionType, belt.rssi, belt.name);
    return true;
}

// The timer is not single-shot, so it can fire again after each interval until it is stopped.
void ParseBtleScan::AnswerTimerSlot()
{
    if (!disposed)
        emit answerTimePassed(this);
}

void ParseBtleScan::disposalHook()
{
    // Set before the timer is stopped, so that a timeout firing meanwhile in the timer's thread
    // emits nothing.
    disposed = true;
    // A QTimer may only be stopped from its own thread; from another one the stop is queued to it.
    if (AnswerTimer.thread() == QThread::currentThread())
        AnswerTimer.stop();
    else
        QMetaObject::invokeMethod(&AnswerTimer, "stop", Qt::QueuedConnection);
    disconnect(&AnswerTimer, &QTimer::timeout, this, &ParseBtleScan::AnswerTimerSlot);
    Message::disposalHook();
}
