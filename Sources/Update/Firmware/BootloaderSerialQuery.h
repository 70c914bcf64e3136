#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QSerialPort;

// Asks the boot loader on a serial port for the serial number of its sensor ("s"), without
// blocking the thread: the port is opened, what the boot loader still had to say within 200 ms
// is thrown away, "s" is written, and the answer is collected from its first piece (within
// 200 ms) for as long as each next piece follows within 10 ms. The serial is the answer's bytes
// read as a hexadecimal number, most significant byte first; 0 when nothing or more than 8 bytes
// came. The port is closed before finished() is emitted, exactly once.
//
// A port that keeps sending cannot hold the query: the answer is taken only up to its longest
// valid length (a byte more ends the query at once, with 0), the port's buffer holds no more
// than that, and the whole query ends within kDeadlineMs whatever the port does.
class BootloaderSerialQuery : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDrainMs = 200;
    static constexpr int kFirstPieceMs = 200;
    static constexpr int kNextPieceMs = 10;
    // A serial number is at most 8 bytes.
    static constexpr int kMaxAnswerBytes = 8;
    static constexpr int kDeadlineMs = 1000;
    // The deadline of queries started from now on (tests).
    static void setDeadlineMs(int ms);

    explicit BootloaderSerialQuery(QString portName, QObject* parent = nullptr);
    ~BootloaderSerialQuery() override;

    void start();
    QString portName() const { return port; }

signals:
    void finished(QString portName, quint64 serial);

private:
    enum class Step { Idle, Draining, Asking, Collecting, Done };

    void received();
    void timedOut();
    void ask();
    void finish();

    QString port;
    QSerialPort* serial = nullptr;
    QTimer timer;
    QTimer deadline;
    Step step = Step::Idle;
    QByteArray answer;
};
