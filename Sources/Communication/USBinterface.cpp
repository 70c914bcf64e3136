#include "USBinterface.h"

#include "InterfaceManagerPC.h"
#include "Log/LoggingCategories.h"
#include "SerialPortList.h"

#include <QMetaEnum>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace {
std::atomic<int> s_checkPortIntervalMs{1000};

// The system lists the port as a sensor's now. A name the scan found may be gone by the time the
// link starts, or already belong to another device: a sensor's boot loader takes the name its
// firmware's port had.
bool listedAsSensorPort(const QString& name)
{
    for (const SerialPortEntry& port : SerialPortList::availablePorts()) {
        if (port.portName != name)
            continue;
        return (!port.hasVendorIdentifier
                   || port.vendorIdentifier == InterfaceManagerPC::kSensorVendorId)
            && (!port.hasProductIdentifier
                || port.productIdentifier == InterfaceManagerPC::kSensorProductId);
    }
    return false;
}

QString errorName(QSerialPort::SerialPortError error)
{
    return QString::fromLatin1(
        QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(int(error)));
}
} // namespace

int USBinterface::checkPortIntervalMs()
{
    return s_checkPortIntervalMs;
}

void USBinterface::setCheckPortIntervalMs(int ms)
{
    s_checkPortIntervalMs = ms;
}

USBinterface::USBinterface(QString PortName)
    : PortName(PortName)
{
}

USBinterface::~USBinterface()
{
    delete serPort; // closes the port
    delete checkPortTimer;
    qCDebug(ovNet) << " destroyed usb interface " << PortName;
}

void USBinterface::init()
{
    serPort = new QSerialPort(PortName);
    checkPortTimer = new QTimer();
    connect(serPort, &QSerialPort::readyRead, this, &USBinterface::readData);
    portListedAtStart = listedAsSensorPort(PortName);
    qCDebug(ovNet) << "Constructed USB-Interface :" << PortName;
    connect(serPort, &QSerialPort::errorOccurred, this, &USBinterface::error);
    checkPortTimer->setInterval(checkPortIntervalMs());
    connect(checkPortTimer, &QTimer::timeout, this, &USBinterface::checkPort);
    checkPortTimer->start();
    // Never opened when it is not a sensor's port any more: the manager's identification
    // request would go to whatever holds the name now (its "r" resets a boot loader).
    if (autoConnect && portListedAtStart)
        doConnect(false);
}

bool USBinterface::doConnect(bool connectBurst)
{
    Q_UNUSED(connectBurst)
    if (!serPort || closed || !portListedAtStart)
        return false;
    if (serPort->isOpen())
        return true;
    // An open asked again (the next scan, a connect request) comes a while after the link was
    // made, and a queued one later still: by then the name may be another device's (a sensor's
    // boot loader takes the name its firmware's port had, and the system gives a freed terminal's
    // name to the next terminal made). Opened, it would take the identification request, whose
    // "r" resets a boot loader. Only what the system lists as a sensor's port now is opened;
    // otherwise the link ends, and a later scan makes a new one for a sensor under the name.
    if (!listedAsSensorPort(PortName)) {
        qCDebug(ovNet).noquote() << " Port " + PortName + " is no sensor's any more; not opened.";
        doDisconnect();
        return false;
    }
    qCDebug(ovNet) << "connect( USB-Interface :" << identifier();
    if (serPort->open(QIODevice::ReadWrite)) {
        emptyReads = 0;
        portOpen = true;
        emit didConnect(identifier());
        return true;
    }
    qCDebug(ovNet).noquote() << " error happened connecting USB interface " + identifier() + ": "
            + errorName(serPort->error()) + ", " + serPort->errorString();
    serPort->clearError();
    emit failedToConnect(identifier());
    return false;
}

void USBinterface::doDisconnect()
{
    if (closed)
        return;
    qCDebug(ovNet) << "disconnect USB-Interface :" << identifier();
    closePort();
    closed = true;
    emit didDisconnect(identifier());
}

void USBinterface::closePort()
{
    qCDebug(ovNet) << "disconnect USB-Interface :" << identifier();
    if (checkPortTimer)
        checkPortTimer->stop();
    if (!serPort)
        return;
    serPort->blockSignals(true);
    // Closed now, not when the link is deleted later on its thread: the name may already be
    // another device's (a sensor's boot loader takes the name its firmware's port had), and no
    // one else can open it while this port still holds it and its lock.
    QMutexLocker locker(&serPortMutex);
    if (serPort->isOpen())
        serPort->close();
}

void USBinterface::write(QByteArray Message)
{
    if (serPort && !closed && serPort->isOpen())
        serPort->write(Message);
}

bool USBinterface::isConnected()
{
    // Also asked from the manager's thread, so it reads flags only.
    return portOpen && !closed;
}

quint32 USBinterface::bytesAvailable()
{
    return serPort ? quint32(serPort->bytesAvailable()) : 0;
}

QByteArray USBinterface::takeWaiting()
{
    QByteArray chunk;
    QMutexLocker locker(&serPortMutex);
    if (!serPort)
        return chunk;
    // The serial library reads the port once per wake-up, and a terminal hands over at most
    // 4 KB per read however much has come: what the port holds beyond that right now is
    // read here too, so one wake-up (and one chunk handed on, with its signals, its cutting
    // and its event on the manager's thread) takes it all. Only what the port says it holds
    // is read: a read of an empty terminal waits for what its writer has queued, and the
    // other links on this thread with it. Never more than kMaxBytesPerWakeUp.
    int drained = 0;
    if (serPort->isOpen() && serPort->handle() >= 0) {
        const int port = int(serPort->handle());
        drainBuffer.resize(kMaxBytesPerWakeUp);
        while (drained < kMaxBytesPerWakeUp) {
            const qint64 waiting = systemWaitingBytes(port);
            if (waiting <= 0)
                break;
            const ssize_t got = ::read(port, drainBuffer.data() + drained,
                size_t(std::min<qint64>(waiting, kMaxBytesPerWakeUp - drained)));
            if (got <= 0)
                break; // nothing more now (or an error, which the serial library reports)
            drained += int(got);
        }
    }
    // The library's bytes came first. One array of the exact size: readAll() grows its
    // result in steps (a copy each) and leaves it 16 KB of room that every kept chunk then
    // holds.
    const qint64 buffered = serPort->bytesAvailable();
    chunk.resize(int(buffered) + drained);
    const int fromLibrary
        = buffered > 0 ? int(std::max<qint64>(serPort->read(chunk.data(), buffered), 0)) : 0;
    if (drained > 0)
        std::memcpy(chunk.data() + fromLibrary, drainBuffer.constData(), size_t(drained));
    chunk.resize(fromLibrary + drained);
    return chunk;
}

void USBinterface::readData()
{
    const QByteArray chunk = takeWaiting();
    if (chunk.isEmpty()) {
        // Told there is data, but none comes: the other end of the port has gone. Spinning on
        // it would keep the transport thread busy for ever.
        if (++emptyReads >= kMaxEmptyReads) {
            qCDebug(ovNet).noquote() << " Port " + PortName + " unplugged. ";
            doDisconnect();
        }
        return;
    }
    emptyReads = 0;
    deliver(chunk);
}

qint64 USBinterface::waitingBytes()
{
    QMutexLocker locker(&serPortMutex);
    if (closed || !serPort || !serPort->isOpen())
        return 0;
    return serPort->bytesAvailable() + systemWaitingBytes(qintptr(serPort->handle()));
}

void USBinterface::error(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::PermissionError:
        emit interfaceIsBlocked(identifier());
        break;
    case QSerialPort::ResourceError:
        qCDebug(ovNet).noquote() << " Port " + PortName + " unplugged. ";
        doDisconnect();
        break;
    case QSerialPort::NotOpenError:
        serPort->clearError();
        qCDebug(ovNet).noquote() << "error " + errorName(error) + " happend on serport: "
                + PortName + "," + serPort->errorString();
        doDisconnect();
        break;
    case QSerialPort::ReadError:
        // The serial library reports a read that found nothing as an error and never hands it
        // on: a pseudo-terminal whose other end has gone keeps signalling data, and the port
        // would be read in a busy loop until the next port check. A run of them ends the link
        // like a run of empty reads; any data read in between starts the count anew.
        serPort->clearError();
        if (++emptyReads >= kMaxEmptyReads) {
            qCDebug(ovNet).noquote() << " Port " + PortName + " unplugged. ";
            doDisconnect();
        }
        break;
    default:
        break;
    }
}

void USBinterface::checkPort()
{
    // A port that did not exist when the link started is given up here; a cable pulled later
    // shows as a resource error.
    if (!portListedAtStart) {
        doDisconnect();
        return;
    }
    // A port whose other end has gone (a pseudo-terminal closed by its owner) reports a hang-up
    // instead of an error; it is as good as unplugged.
    if (portOpen && !closed) {
        pollfd port {int(serPort->handle()), POLLIN, 0};
        if (::poll(&port, 1, 0) > 0 && (port.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            qCDebug(ovNet).noquote() << " Port " + PortName + " unplugged. ";
            doDisconnect();
        }
    }
}
