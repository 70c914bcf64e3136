#pragma once

#include "RemoteInterface.h"

#include <QMutex>
#include <QSerialPort>

#include <atomic>

class QTimer;

// A sensor plugged in by cable, seen as a USB serial port. The link opens the port (with the
// serial library's default line settings), hands over what it reads and writes what it is
// given; it ends with its first close: the port failed, vanished, or its far end has gone.
// A link whose port could not be opened reports failedToConnect and stays closed; the port scan
// asks it to open again. Every open first checks that the system lists the name as a sensor's
// port at that moment; a link whose name has gone to another device ends without opening it.
class USBinterface : public RemoteInterface
{
    Q_OBJECT
public:
    // How often a link checks that its port still exists.
    static int checkPortIntervalMs();
    static void setCheckPortIntervalMs(int ms);
    // Reads that return nothing (or fail) although the port reported data, in a row, after
    // which the port counts as gone (a pseudo-terminal whose other side has closed keeps
    // signalling).
    static constexpr int kMaxEmptyReads = 8;
    // The most one wake-up reads of the port.
    static constexpr int kMaxBytesPerWakeUp = 65536;

    explicit USBinterface(QString PortName);
    ~USBinterface() override;

    int Rank() override { return 3; }
    QString identifier() override { return PortName; }
    bool isConnected() override;
    interfaceType type() override { return USB; }
    quint32 bytesAvailable() override;

public slots:
    void init() override;
    bool doConnect(bool connectBurst) override;
    void doDisconnect() override;
    void write(QByteArray Message) override;
    void closePort() override;
    void readData();
    void error(QSerialPort::SerialPortError error);
    void checkPort();

protected:
    qint64 waitingBytes() override;

private:
    // What the library and the port hold now, read without waiting.
    QByteArray takeWaiting();

    QSerialPort* serPort = nullptr;
    // The system listed the port as a sensor's when the link started; a link whose port was not
    // is never opened and gives up at its first check.
    bool portListedAtStart = false;
    QMutex serPortMutex;
    QTimer* checkPortTimer = nullptr;
    QString PortName;
    std::atomic<bool> portOpen{false};
    std::atomic<bool> closed{false}; // reported closed; nothing more is reported
    int emptyReads = 0;
    QByteArray drainBuffer; // what a wake-up reads of the port beyond the library's read
};
