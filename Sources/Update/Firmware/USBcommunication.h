#pragma once

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

// Flashes one firmware image into one sensor through its boot loader's serial port: polls the
// boot loader until it is ready, sends the image in numbered 128-byte packets with a CRC-16,
// closes the transfer and asks the boot loader to reset, so that the sensor starts its new
// firmware. The image is sent byte for byte as the file holds it; when the updater knows the
// image's published SHA-256, an image that does not match it is not sent at all.
//
// What it promises:
// - Every wait is bounded: the boot loader's readiness, its request for the first packet, the
//   acknowledgement of each packet (a bounded number of sends), the end-of-transfer line and the
//   reset answer. The end-of-transfer line is recognised however the reads split it, and so are
//   "ready" and "Reset\r\n".
// - It ends exactly once, with UpgradeDone and then UpgradeDoneSuccessful (the boot loader
//   answered the reset after a complete transfer) or UpgradeDoneFailed (errorString() says why).
//   A transfer that fails after the boot loader became ready is aborted and the boot loader is
//   asked to reset, so the sensor restarts into the firmware it still has.
// - The port is closed when the object has ended, and when it is destroyed; what it wrote goes
//   out before the port closes, so a reset request is never lost to a wait that ended first.
//
// Everything runs in the thread that created it (the GUI thread); no lock.
class USBcommunication : public QObject
{
    Q_OBJECT
public:
    // Intervals and bounds of the flashing. The program keeps the defaults; tests shorten them.
    struct Timing
    {
        int readyPollMs = 1000; // "t" until "ready"
        int ackTimeoutMs = 1000; // a packet without acknowledgement is sent again
        int resetPollMs = 500; // "r" until "Reset\r\n"
        int readyTimeoutMs = 15000; // for "ready", and for the first "C" after "u"
        int maxPacketTries = 10; // sends of one packet before the transfer fails
        int transferDoneTimeoutMs = 10000; // for the end-of-transfer line
        int resetTimeoutMs = 10000; // for "Reset\r\n"
    };
    static void setTiming(const Timing& timing);
    static Timing timing();

    USBcommunication(QString portName, QString firmwareFile, QByteArray expectedSha256 = QByteArray());
    ~USBcommunication() override;

    void StartUpdate(QString portName);
    QString decodeAnwser(QByteArray answer);

    enum class Result { Running, Succeeded, Failed };
    Result result() const { return outcome; }
    QString errorString() const { return failure; }
    QString getPortName() const { return portName; }
    bool isPortOpen() const { return serPort && serPort->isOpen(); }
    // The boot loader has restarted its sensor (answered the reset, or its port went away after
    // the reset was asked): whatever shows up on this port name later is another boot loader.
    bool bootloaderRestarted() const { return restarted; }
    // The boot loader answered at all (reported ready). A port that went away before it did
    // held no boot loader session of this object: nothing was sent.
    bool bootloaderAnswered() const { return answered; }
    bool portWentAway() const { return vanished; }

public slots:
    void ackTimeout();
    void rebootTimeout();

signals:
    void progress(QString Port, double Progress);
    void UpgradeDone(QString Portname);
    void UpgradeDoneSuccessful(QString Portname);
    void UpgradeDoneFailed(QString Portname);

private slots:
    void readFromUSB();
    void checkForDeviceReady();
    void disconnected();
    void portError(QSerialPort::SerialPortError error);
    void phaseTimedOut();

private:
    enum class Phase {
        Inert, // no image: nothing opened
        WaitingForReady,
        WaitingForStart,
        Transferring,
        Closing, // closing packet out, end-of-transfer line awaited
        Resetting,
        GivingUp, // failed: the boot loader is asked to reset into the old firmware
        Ended
    };

    void processAnswer(QByteArray answer);
    bool textAnswer(const QByteArray& answer, const QByteArray& expected);
    QByteArray composeXModemPacket(quint8 packetNumber, QByteArray data, bool lastPacket, bool abort);
    quint16 CRC_calc(quint8* start, quint8* end);
    void SendPacket();
    void SendLastPacket();
    void closePort();
    void enterPhase(Phase next, int timeoutMs);
    void writeToPort(const QByteArray& bytes);
    void fail(const QString& reason);
    void finish(bool succeeded);

    QSerialPort* serPort = nullptr;
    QTimer ackTimeOut;
    QTimer downloadInitTimer;
    QTimer rebootTimeOut;
    QByteArray Packet;
    quint32 packetNumber = 1;
    bool isLastPacket = false;
    bool transferDone = false;
    QByteArray CryptedFirmware;
    QFile InputFile;
    QString portName;

    QTimer phaseTimer;
    Phase phase = Phase::Inert;
    int sendsOfPacket = 0;
    QByteArray pendingText; // a text answer that may still be arriving
    Result outcome = Result::Running;
    bool restarted = false;
    bool answered = false;
    bool vanished = false;
    QString failure;
};
