#include "Message.h"

#include "Codec/Crc16.h"
#include "Codec/DeviceValues.h"
#include "Codec/FrameTags.h"
#include "Communication/Flash/FlashLayout.h"
#include "Controller/AppController.h"
#include "Datalayer/DeviceLookup.h"
#include "Datalayer/FlashAddress.h"
#include "DisplayTexts.h"
#include "FirmwareCommon/common.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "WorkerThread.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <limits>

const QByteArray Message::kStartStreamToken = FrameTags::start();
const QByteArray Message::kEndStreamToken = FrameTags::end();
QMap<quint64, quint8> Message::messageNumberPerDevice;

namespace {

quint64 nowMs()
{
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

// Position of `token` inside [from, to) of `data`, or -1: a frame's tokens are looked for in
// that frame only, never in the bytes of a frame behind it.
int indexInRange(const QByteArray& data, const QByteArray& token, int from, int to)
{
    const int pos = data.indexOf(token, from);
    return (pos >= 0 && pos + token.size() <= to) ? pos : -1;
}

} // namespace

Message::Message(quint64 DeviceSerial)
{
    setUpRetryTimer();
    Init();
    this->DeviceSerial = DeviceSerial;
}

Message::Message(QString Identifier)
{
    setUpRetryTimer();
    Init();
    this->Identifier = Identifier;
}

void Message::setUpRetryTimer()
{
    retryTimer.setParent(this);
    // One expiry per sending: a try is counted only for a request that went out again, however
    // late the sending pass comes after the expiry.
    retryTimer.setSingleShot(true);
}

Message::~Message() = default;

void Message::Init()
{
    messageNumber = 0;
    Identifier.clear();
    DeviceSerial = 0;
    answerTime = 65535;
    responseToken = QByteArrayLiteral("<OK>");
    responseTokenNOK = QByteArrayLiteral("<NOK>");
    expectedDataLength = 0;
    isDone = false;
    isFailed = false;
    doReschedule = false;
    doRetry = false;
    isSlotsConnected = false;
    abortFlag = false;
    isARetry = false;
    retryCounter = 0;
    maxRetries = 20;
    setRetryTime(3000);
    connect(&retryTimer, &QTimer::timeout, this, &Message::timedOut, Qt::UniqueConnection);
}

void Message::setController(AppController* controller)
{
    this->controller = controller;
}

AppController* Message::getController() const
{
    return controller.data();
}

void Message::setSerial(quint64 DeviceSerial)
{
    this->DeviceSerial = DeviceSerial;
}

quint64 Message::getDeviceSerial() const
{
    return DeviceSerial;
}

QString Message::getInterfaceIdentifier() const
{
    return Identifier;
}

QString Message::getCommandToken() const
{
    const int zero = CommandToken.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? CommandToken : CommandToken.left(zero));
}

QByteArray Message::Compose()
{
    if (DeviceSerial != 0 && !isARetry) {
        quint8& next = messageNumberPerDevice[DeviceSerial];
        messageNumber = next;
        next = quint8(next + 1);
    }
    BeforeComposeHook();

    QByteArray frame;
    frame.reserve(kStartStreamToken.size() + 1 + CommandToken.size() + payLoad.size()
        + kEndStreamToken.size());
    frame.append(kStartStreamToken);
    frame.append(char(messageNumber));
    frame.append(CommandToken);
    frame.append(payLoad);
    frame.append(kEndStreamToken);

    doRetry = false;
    startTimeStamp = nowMs();
    qCDebug(ovTesting) << "Result: " << frame;
    qCDebug(ovTesting) << "Message" << this << " " << Description
                       << " retrytimer interval when starting : " << retryTimer.interval();
    return frame;
}

void Message::startRetryTimer()
{
    retryRestartOwed = false; // this start takes its place
    // An upload lives on a thread of its own while the engine sends it from the GUI thread; a
    // timer is only ever started from its own thread.
    if (retryTimer.thread() == QThread::currentThread())
        retryTimer.start();
    else
        QMetaObject::invokeMethod(&retryTimer, "start", Qt::QueuedConnection);
}

void Message::restartRetryTimerForNextReply()
{
    if (retryTimer.thread() == QThread::currentThread()) {
        retryTimer.start();
        return;
    }
    if (defersRetryRestarts()) {
        // Taken by the timer's thread at its next hand-over (applyOwedRetryRestart).
        retryRestartOwed = true;
        return;
    }
    // One restart waits on the timer's thread at a time: a burst of replies (an upload's pages)
    // restarts it once, when that thread takes the post, instead of posting (and waking the
    // thread) once per reply. A stop or start posted later still comes after it.
    if (retryRestartPosted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        &retryTimer,
        [this] {
            retryRestartPosted = false;
            retryTimer.start();
        },
        Qt::QueuedConnection);
}

void Message::setIsARetry(bool value)
{
    isARetry = value;
}

void Message::registerWorkerThread(QThread* workerThread, QString ThreadName)
{
    this->workerThread = workerThread;
    WorkerThread::attach(this, workerThread, ThreadName); // the retry timer is a child and moves along
}

quint16 Message::GetAnswerTime()
{
    if (answerTime == 0)
        answerTime = 1;
    return answerTime;
}

double Message::answerSizeInkBytes() const
{
    return double((kStartStreamToken.size() + responseToken.size() + expectedDataLength
                      + kEndStreamToken.size())
        / 1024);
}

double Message::getDataRate()
{
    return answerSizeInkBytes() / (GetAnswerTime() / 1000.0);
}

void Message::answerReceived()
{
    retryCounter = 0;
    const quint64 elapsed = nowMs() - startTimeStamp;
    answerTime = quint16(qMin<quint64>(elapsed, std::numeric_limits<quint16>::max()));
    qCDebug(ovTiming) << "Message " << getCommandToken() << " done in : " << answerTime
                      << " miliseconds, kB/s" << getDataRate();
    if (expectsMoreResponses()) {
        // Every further reply gets a full interval and its own tries.
        restartRetryTimerForNextReply();
        startTimeStamp = nowMs();
        qCDebug(ovTesting) << "interval Directly after start:  " << retryTimer.interval();
    } else {
        stopRetryTimer();
    }
}

void Message::setRetryTime(quint32 retryTimeMs)
{
    this->retryTimeMs = retryTimeMs;
    const int interval = int(qMin<quint32>(retryTimeMs, std::numeric_limits<int>::max()));
    // Posted like the timer's starts and stops, so it takes effect before a later start.
    if (retryTimer.thread() == QThread::currentThread())
        retryTimer.setInterval(interval);
    else
        QMetaObject::invokeMethod(&retryTimer, [this, interval] { retryTimer.setInterval(interval); },
            Qt::QueuedConnection);
    qCDebug(ovDevice) << " set retry time of message " << metaObject()->className()
             << " to : " << retryTimeMs;
}

void Message::setMaxRetries(quint16 tries)
{
    maxRetries = tries;
}

bool Message::tryToParse(const QByteArray& data)
{
    qCDebug(ovUpload) << "try to parse " << data.size() << " bytes";
    QMutexLocker locker(&parseMutex);

    bool accepted = false;
    int parsed = 0;
    int position = 0;
    // Binary reply data that happens to hold "</msg>\r\n" must not cut a reply short: a reply of
    // the expected length is taken whole. A refusal is short whatever the request expected.
    const int endSearchOffset = expectedDataLength < 0 ? 0 : expectedDataLength;
    while (!isDone && !isFailed) {
        const int start = data.indexOf(kStartStreamToken, position);
        if (start < 0)
            break;
        const int afterNumber = start + kStartStreamToken.size() + 1;
        const bool refusal = data.size() >= afterNumber + responseTokenNOK.size()
            && std::equal(
                responseTokenNOK.cbegin(), responseTokenNOK.cend(), data.cbegin() + afterNumber);
        // A reply whose data has exactly the expected length ends right behind it, whatever the
        // data holds; any other frame ends at its first end tag.
        const bool reply = !refusal && data.size() >= afterNumber + responseToken.size()
            && std::equal(responseToken.cbegin(), responseToken.cend(), data.cbegin() + afterNumber);
        const int exactEnd = afterNumber + responseToken.size() + endSearchOffset;
        const bool whole = reply && data.size() >= exactEnd + kEndStreamToken.size()
            && std::equal(kEndStreamToken.cbegin(), kEndStreamToken.cend(), data.cbegin() + exactEnd);
        const int end = whole ? exactEnd : data.indexOf(kEndStreamToken, afterNumber);
        if (end < 0)
            break;
        ++parsed;
        if (tryToParseBody(data, start + kStartStreamToken.size(), end))
            accepted = true;
        position = end + kEndStreamToken.size();
    }
    qCDebug(ovUpload) << "messages parsed " << parsed << " in " << data.size() << " bytes";
    return accepted;
}

bool Message::tryToParseBody(const QByteArray& data, int Start, int End)
{
    if (Start >= End)
        return false; // no room for a number byte
    const quint8 receivedNumber = quint8(data.at(Start));
    qCDebug(ovUpload) << "Message : " << getCommandToken()
                      << " Tries to parseBody. Msg Number: " << receivedNumber
                      << " look for Response: " << responseToken;
    if (receivedNumber != messageNumber) {
        qCDebug(ovUpload) << "potential ERROR: message number other than expected expected: "
                          << messageNumber << " received: " << receivedNumber;
        return false;
    }

    const int tokenPos = indexInRange(data, responseToken, Start + 1, End);
    if (tokenPos >= 0) {
        const int dataBegin = tokenPos + responseToken.size();
        if (!matchesExpectedLength(dataBegin, End)
            || !tryToParseResponseData(data, dataBegin, End)) {
            failedToParseHook();
            return false;
        }
        answerReceived();
        if (!expectsMoreResponses())
            isDone = true;
        successfullyParsedHook();
        return true;
    }

    const int nokPos = indexInRange(data, responseTokenNOK, Start + 1, End);
    if (nokPos >= 0) {
        // A refusal token without its closing bracket ("<NOK") also matches "<NOK>"; the
        // error byte follows the bracket.
        int codePosition = nokPos + responseTokenNOK.size();
        if (!responseTokenNOK.endsWith('>') && codePosition < End && data.at(codePosition) == '>')
            ++codePosition;
        logRefusal(data, codePosition, End);
        messageFailedHook();
        return false;
    }
    return false;
}

void Message::logRefusal(const QByteArray& data, int codePosition, int End)
{
    QString line = QDateTime::currentDateTime().toString(Qt::TextDate)
        + QStringLiteral("\tMessage ") + getCommandToken() + QStringLiteral(" on device ")
        + QString::number(DeviceSerial, 16) + QStringLiteral(" with FW ")
        + DeviceLookup::firmware(DeviceSerial);
    if (codePosition < End) {
        const auto code = FW_ERROR_CODES(qint8(data.at(codePosition)));
        line += QStringLiteral(" NOK with error code ") + QString::number(code)
            + QStringLiteral(": ") + DisplayTexts::fwError(code);
    } else {
        line += QStringLiteral(" NOK without error code");
    }
    Helper::debugToFile(QStringLiteral("DeviceErrorLog.txt"), line);
    // The error log file keeps nothing, so the refusal is logged here as well.
    qCWarning(ovData).noquote() << line;
}

bool Message::tryToParseResponseData(const QByteArray& data, int Start, int End)
{
    return true;
}

bool Message::matchesExpectedLength(int Start, int End)
{
    return expectedDataLength == -1 || End - Start == expectedDataLength;
}

quint32 Message::iterationsNeeded()
{
    return 1;
}

quint32 Message::iterationsLeft()
{
    return 1;
}

void Message::reset()
{
    Init();
}

void Message::successfullyParsedHook()
{
    if (!expectsMoreResponses()) {
        isDone = true;
        emit messageDone(DeviceSerial);
    }
}

void Message::failedToParseHook()
{
    isFailed = true;
    doRetry = false;
    doReschedule = false;
    emit messageFailed(DeviceSerial);
}

void Message::messageFailedHook()
{
    failedToParseHook();
}

void Message::messageTimeoutHook()
{
    emit messageTimeout(DeviceSerial);
}

void Message::applyOwedRetryRestart()
{
    // A stop or start since the restart was owed has cleared it: it is never applied after
    // them. One that clears it after this look is posted, and so comes after this start.
    if (retryRestartOwed.exchange(false))
        retryTimer.start();
}

void Message::stopRetryTimer()
{
    retryRestartOwed = false; // nothing owed outlives a stop
    if (retryTimer.thread() == QThread::currentThread())
        retryTimer.stop();
    else
        QMetaObject::invokeMethod(&retryTimer, "stop", Qt::QueuedConnection);
}

void Message::skipDeviceMessageNumber(quint64 DeviceSerial)
{
    quint8& next = messageNumberPerDevice[DeviceSerial];
    next = quint8(next + 1);
}

void Message::disposalHook()
{
    // A disposed message reports nothing more, so its retry timer goes quiet now rather than
    // at its deferred deletion.
    stopRetryTimer();
    if (!isDone) {
        qCDebug(ovDevice) << " Message was aborted: " << this;
        emit messageAborted(DeviceSerial);
    }
    deleteLater();
}

bool Message::reschedule()
{
    if (expectsMoreResponses())
        return false;
    return doReschedule;
}

bool Message::expectsMoreResponses()
{
    return false;
}

void Message::timedOut()
{
    // The timer may run on a thread of its own (an upload's) while the sending thread takes the
    // reply that ends the message or its refusal: an expiry that fires before the stop posted
    // then reaches the timer is too late, and counts no try nor reports a second end.
    if (isDone || isFailed)
        return;
    // The token is read before the flags tell the sending thread to go on, which composes the
    // message (and its token) anew. The hooks below run on this thread too: they touch only the
    // atomic flags and emit signals (queued to receivers on other threads).
    const quint16 tries = ++retryCounter;
    if (tries < maxRetries) {
        qCDebug(ovUpload) << " Message " << getCommandToken() << " " << Description
                          << " timed out  " << tries << " times.";
        doRetry = true;
        messageTimeoutHook();
    } else {
        qCDebug(ovUpload) << " Message " << getCommandToken() << " failed, no more retries.  ";
        isFailed = true;
        doRetry = false;
        retryTimer.stop();
        messageFailedHook();
    }
}

bool Message::readyToSend()
{
    return true;
}

void Message::abort()
{
    abortFlag = true;
}

bool Message::tryToParseStream(const QByteArray& data)
{
    qCCritical(ovDevice) << " empty implementation of message::tryToParseStream was reached, implment "
                   "this in streaming messages!";
    return true;
}

quint8 Message::parseUInt8(const QByteArray& data, quint64& index, bool* ok)
{
    return DeviceValues::readUInt8(data, index, ok);
}

quint16 Message::parseUInt16(const QByteArray& data, quint64& index, bool* ok)
{
    return DeviceValues::readUInt16(data, index, ok);
}

quint32 Message::parseUInt32(const QByteArray& data, quint64& index, bool* ok)
{
    return DeviceValues::readUInt32(data, index, ok);
}

quint64 Message::parseUInt64(const QByteArray& data, quint64& index, bool* ok)
{
    return DeviceValues::readUInt64(data, index, ok);
}

quint64 Message::parseUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok)
{
    return DeviceValues::readUnsigned5Bytes(data, index, ok);
}

QString Message::parseFirmware(const QByteArray& data, quint64& index, bool* ok)
{
    return DeviceValues::readFirmware(data, index, ok);
}

double Message::parseScalarValue(quint8 ByteWidth, bool Signed, double ScaleFactor,
    const QByteArray& data, quint64& offset, bool* ok)
{
    return DeviceValues::readScalar(ByteWidth, Signed, ScaleFactor, data, offset, ok);
}

bool Message::checkCRC(const QByteArray& stream, quint64 offset, quint16 len)
{
    return Crc16::holds(stream, qint64(offset), len);
}

void Message::composeUInt8(quint8 value, int& index)
{
    DeviceValues::writeBigEndian(payLoad, value, 1, index);
}

void Message::composeUInt16(quint16 value, int& index)
{
    DeviceValues::writeBigEndian(payLoad, value, 2, index);
}

void Message::composeUInt32(quint32 value, int& index)
{
    DeviceValues::writeBigEndian(payLoad, value, 4, index);
}

void Message::composeUInt64(quint64 value, int& index)
{
    DeviceValues::writeBigEndian(payLoad, value, 8, index);
}

void Message::AddressToPayLoad(const FlashAddress& address)
{
    payLoad.resize(4);
    int index = 0;
    composeUInt8(address.getLun(), index);
    composeUInt16(address.getBlock(), index);
    composeUInt8(address.getPage(), index);
}

void Message::AddressRangeToPayLoad(
    const FlashAddress& startAddress, const FlashAddress& stopAddress)
{
    payLoad.resize(8);
    int index = 0;
    for (const FlashAddress* address : {&startAddress, &stopAddress}) {
        composeUInt8(address->getLun(), index);
        composeUInt16(address->getBlock(), index);
        composeUInt8(address->getPage(), index);
    }
}

void Message::composePageRequest(const FlashAddress& address)
{
    CommandToken = QByteArrayLiteral("<GetFlashPage>");
    responseToken = QByteArrayLiteral("<SndFlashPage>");
    responseTokenNOK = QByteArrayLiteral("<NOK");
    expectedDataLength = FlashLayout::kPageSize;
    AddressToPayLoad(address);
}

void Message::appendToMessageBuffer(QByteArray data)
{
    MessageDataBuffer.append(data);
    if (MessageDataBuffer.size() > maxStreamDataBufferSize)
        MessageDataBuffer.remove(0, MessageDataBuffer.size() - maxStreamDataBufferSize);
}
