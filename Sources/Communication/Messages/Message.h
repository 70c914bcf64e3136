#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>

class AppController;
class FlashAddress;
class QThread;

// Base of every request the host sends to a sensor and of every listener on a sensor's pushed
// data. A request builds its own frame, recognises its reply (or refusal) among received frames,
// asks to be resent when its retry timer expires and reports the outcome by its four signals.
// When it is sent is decided by the sending engine (AppController), which also disposes of it.
//
// Threads: the engine reads a message's state from the GUI thread while the message, its retry
// timer and (for listeners) its parsing may live on another thread. The flags both sides read
// and write (done, failed, retry and reschedule requests, abort, the tries) are atomic; the
// retry timer is only ever touched from its own thread.
//
// Frame: "<msg>", message number (1 byte), token, payload, "</msg>\r\n". Multi-byte fields are
// big-endian.
class Message : public QObject
{
    Q_OBJECT
public:
    static const QByteArray kStartStreamToken;
    static const QByteArray kEndStreamToken;
    static constexpr int maxStreamDataBufferSize = 2048;

    explicit Message(quint64 DeviceSerial);
    // For a link whose device is not known yet: the message carries number 0 on every send.
    explicit Message(QString Identifier);
    ~Message() override;

    void setController(AppController* controller);
    AppController* getController() const;
    void setSerial(quint64 DeviceSerial);
    quint64 getDeviceSerial() const;
    QString getInterfaceIdentifier() const;
    QString getCommandToken() const;
    QString getDescription() const { return Description; }

    QByteArray Compose();
    // From any thread: a message may live on another thread than the one that sends it.
    void startRetryTimer();
    void setIsARetry(bool value);
    bool wantsToRetry() const { return doRetry; }
    bool done() const { return isDone; }
    void setDone() { isDone = true; }
    bool failed() const { return isFailed; }
    // Failed because no answer came to any of its tries (not refused, nor an unreadable reply).
    bool ranOutOfTries() const { return isFailed && retryCounter >= maxRetries; }
    bool wantsToAbort() const { return abortFlag; }
    bool slotsConnected() const { return isSlotsConnected; }
    void setSlotsConnected(bool value) { isSlotsConnected = value; }
    quint8 getMessageNumber() const { return messageNumber; }
    // A query asked on its own (the state refresh, the first queries of a device that comes
    // online, a screen asking for a device's state), no step of a set-up. Set before it is
    // queued: its controller then hears its failure or drop through its query slots
    // (AppController::queryFailed, queryAborted), not through the result slots.
    void setStandaloneQuery(bool value) { standaloneQuery = value; }
    bool isStandaloneQuery() const { return standaloneQuery; }
    // The reply this request waits for (set when it is composed) and its exact data length
    // (-1: any). The receive path keeps a frame whole over that many data bytes.
    QByteArray getResponseToken() const { return responseToken; }
    int getExpectedDataLength() const { return expectedDataLength; }

    // Moves a listener and its retry timer to the thread that parses its stream.
    void registerWorkerThread(QThread* workerThread, QString ThreadName);

    quint16 GetAnswerTime();
    double answerSizeInkBytes() const;
    double getDataRate();
    void answerReceived();

    void setRetryTime(quint32 retryTimeMs);
    quint32 retryTime() const { return retryTimeMs; }
    void setMaxRetries(quint16 tries);
    quint16 getMaxRetries() const { return maxRetries; }

    // Big-endian field readers. `index` advances past what was read; on a short read `ok` is
    // false, the result 0 and `index` unchanged. `ok` may be null.
    static quint8 parseUInt8(const QByteArray& data, quint64& index, bool* ok);
    static quint16 parseUInt16(const QByteArray& data, quint64& index, bool* ok);
    static quint32 parseUInt32(const QByteArray& data, quint64& index, bool* ok);
    static quint64 parseUInt64(const QByteArray& data, quint64& index, bool* ok);
    static quint64 parseUnsigned5Bytes(const QByteArray& data, quint64& index, bool* ok);
    // 16 bytes of Latin-1 text up to the first zero byte; "-" on a short read.
    static QString parseFirmware(const QByteArray& data, quint64& index, bool* ok);
    // A 1, 2, 4, 5 or 8 byte value (two's complement when Signed, except the 5-byte form, which
    // is always unsigned) times ScaleFactor. Any other width reads nothing and gives 0.
    static double parseScalarValue(quint8 ByteWidth, bool Signed, double ScaleFactor,
        const QByteArray& data, quint64& offset, bool* ok);
    // CRC-16/ARC over `len` bytes from `offset`, compared with the two bytes after them (high
    // byte first). False when the stream is too short to hold both.
    static bool checkCRC(const QByteArray& stream, quint64 offset, quint16 len);

    virtual void Init();
    virtual bool tryToParse(const QByteArray& data);
    virtual bool tryToParseBody(const QByteArray& data, int Start, int End);
    virtual bool tryToParseResponseData(const QByteArray& data, int Start, int End);
    virtual bool matchesExpectedLength(int Start, int End);
    virtual quint32 iterationsNeeded();
    virtual quint32 iterationsLeft();
    virtual void reset();
    virtual void BeforeComposeHook() = 0;
    virtual void successfullyParsedHook();
    virtual void failedToParseHook();
    // Both may run on the retry timer's thread, beside the sending thread: an override touches
    // only the atomic flags and emits signals.
    virtual void messageFailedHook();
    virtual void messageTimeoutHook();
    virtual void disposalHook();
    virtual bool reschedule();
    virtual bool expectsMoreResponses();
    // Whether the engine may send the message now, at the head of its device's queue; one that
    // is not stays there (and holds up what waits behind it) until a later pass finds it ready.
    // A message that holds itself back emits becameReadyToSend once it may go: the engine's
    // pass sleeps meanwhile.
    virtual bool readyToSend();

public slots:
    void timedOut();
    void abort();
    virtual bool tryToParseStream(const QByteArray& data);

signals:
    void messageDone(quint64 DeviceSerial);
    void messageFailed(quint64 DeviceSerial);
    void messageAborted(quint64 DeviceSerial);
    void messageTimeout(quint64 DeviceSerial);
    // From any thread: a message that held itself back at the head of its queue may be sent.
    void becameReadyToSend(quint64 DeviceSerial);

protected:
    // Big-endian writers into payLoad at `index`, growing it when needed.
    void composeUInt8(quint8 value, int& index);
    void composeUInt16(quint16 value, int& index);
    void composeUInt32(quint32 value, int& index);
    void composeUInt64(quint64 value, int& index);
    // Payload of a flash page request: u8 logical unit, u16 block, u8 page.
    void AddressToPayLoad(const FlashAddress& address);
    // The 4-byte form of the start address, then of the stop address.
    void AddressRangeToPayLoad(const FlashAddress& startAddress, const FlashAddress& stopAddress);
    // A read of one flash page: "<GetFlashPage>" for the address, answered by "<SndFlashPage>"
    // with the 2048 page bytes, refused by "<NOK" (which also matches "<NOK>").
    void composePageRequest(const FlashAddress& address);
    // Keeps the last maxStreamDataBufferSize bytes of a listener's stream; takes no lock.
    void appendToMessageBuffer(QByteArray data);
    // Stops the retry timer from whichever thread the caller is on.
    void stopRetryTimer();
    // Gives the next reply of a request answered by several a full interval; from any thread.
    void restartRetryTimerForNextReply();
    // A request whose replies are handed to its own thread in batches says so: the restart for
    // the next reply is then owed until that thread takes the next batch (applyOwedRetryRestart)
    // instead of being posted there, which woke that thread once per reply. Called on the
    // sending thread.
    virtual bool defersRetryRestarts() const { return false; }
    // On the retry timer's thread: the owed restart, if a stop or start has not cleared it.
    void applyOwedRetryRestart();
    // For a request answered by several numbered replies: the device's next message number
    // moves on by one, so later requests do not reuse the numbers of those replies.
    static void skipDeviceMessageNumber(quint64 DeviceSerial);

    quint8 messageNumber = 0;
    QByteArray CommandToken;
    QByteArray payLoad;
    QString Identifier;
    quint64 DeviceSerial = 0;
    int expectedDataLength = 0;
    QByteArray responseToken;
    QByteArray responseTokenNOK;
    std::atomic<bool> isDone {false};
    std::atomic<bool> doReschedule {false};
    QTimer retryTimer;
    std::atomic<quint32> retryTimeMs {3000};
    std::atomic<quint16> retryCounter {0};
    std::atomic<quint16> maxRetries {20};
    std::atomic<bool> doRetry {false};
    std::atomic<bool> isFailed {false};
    bool isSlotsConnected = false;
    bool standaloneQuery = false;
    QString Description;
    quint16 answerTime = 65535;
    quint64 startTimeStamp = 0;
    std::atomic<bool> abortFlag {false};
    std::atomic<bool> retryRestartPosted {false};
    std::atomic<bool> retryRestartOwed {false};
    QPointer<AppController> controller;
    QMutex parseMutex;
    QMutex bufferMutex;
    QByteArray MessageDataBuffer;
    QThread* workerThread = nullptr;
    bool isARetry = false;

private:
    void setUpRetryTimer();
    void logRefusal(const QByteArray& data, int codePosition, int End);

    // Next message number per device serial; used from the GUI thread only.
    static QMap<quint64, quint8> messageNumberPerDevice;
};
