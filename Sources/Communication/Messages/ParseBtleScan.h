#pragma once

#include "Message.h"

#include <QTimer>

#include <atomic>

// Waits for the one frame a sensor pushes after "<StartBtleScan>" ("<PushBtleScan>", u16 text
// length, the scan text) and emits HeartBeltFound once per belt in it. A listener: never sent,
// fed every raw chunk of its sensor on the controller's parse thread. Done after the first push
// that could be read (also one without belts); answerTimePassed tells the controller when no
// push came within the answer time (40000 ms), after which it is removed.
class ParseBtleScan : public Message
{
    Q_OBJECT
public:
    static constexpr int kAnswerTimeMs = 40000;

    explicit ParseBtleScan(quint64 deviceSerial);
    void BeforeComposeHook() override;
    bool tryToParseBody(const QByteArray& data, int Start, int End) override;
    bool tryToParseResponseData(const QByteArray& data, int Start, int End) override;
    void disposalHook() override;

    // For tests: a shorter answer time, restarted from now.
    void setAnswerTime(int ms);

public slots:
    bool tryToParseStream(const QByteArray& data) override;

signals:
    void HeartBeltFound(QString BtAddress, QString ConnType, QString Rssi, QString Name);
    void answerTimePassed(Message* message);

private slots:
    void AnswerTimerSlot();

private:
    // A child, so it moves to the parse thread with the listener.
    QTimer AnswerTimer;
    std::atomic<bool> disposed {false};
};
