/*
 * Answers which serial ports exist, from a replaceable source or, without one, from the
 * serial-port library joined with the paths in an environment variable. The default list is built
 * anew on each call, so a port that comes or goes shows in the next one. The source is the only
 * shared state here, and a mutex guards it.
 */
#include "SerialPortList.h"

#include "InterfaceManagerPC.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSerialPortInfo>

#include <algorithm>

namespace {
QMutex s_sourceMutex;
SerialPortList::Source s_source;

QList<SerialPortEntry> systemPorts()
{
    QList<SerialPortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos) {
        SerialPortEntry entry;
        entry.portName = info.portName();
        entry.hasVendorIdentifier = info.hasVendorIdentifier();
        entry.vendorIdentifier = info.vendorIdentifier();
        entry.hasProductIdentifier = info.hasProductIdentifier();
        entry.productIdentifier = info.productIdentifier();
        ports.append(entry);
    }
    return ports + SerialPortList::extraPorts();
}
} // namespace

QList<SerialPortEntry> SerialPortList::extraPorts()
{
    QList<SerialPortEntry> ports;
    const QString paths = QString::fromLocal8Bit(qgetenv(kExtraPortsVariable));
    for (const QString& path : paths.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A path that is gone is a sensor unplugged; a relative one would depend on where the
        // program was started.
        if (!QFileInfo(path).isAbsolute() || !QFileInfo::exists(path))
            continue;
        // Paths are compared as text: "/dev/pts/3:/dev/pts/3" gives one entry.
        if (std::any_of(ports.cbegin(), ports.cend(),
                [&](const SerialPortEntry& entry) { return entry.portName == path; }))
            continue;
        SerialPortEntry entry;
        // The full path is the name, so contains() matches "/dev/pts/3" but not "pts/3".
        entry.portName = path;
        entry.hasVendorIdentifier = true;
        entry.vendorIdentifier = InterfaceManagerPC::kSensorVendorId;
        entry.hasProductIdentifier = true;
        entry.productIdentifier = InterfaceManagerPC::kSensorProductId;
        ports.append(entry);
    }
    return ports;
}

QList<SerialPortEntry> SerialPortList::availablePorts()
{
    Source source;
    {
        // Copied under the lock but called after it is released: the mutex is not recursive, so a
        // source that called setSource() would otherwise deadlock, and a slow one would hold up
        // other threads.
        QMutexLocker locker(&s_sourceMutex);
        source = s_source;
    }
    return source ? source() : systemPorts();
}

bool SerialPortList::contains(const QString& portName)
{
    const QList<SerialPortEntry> ports = availablePorts();
    return std::any_of(ports.cbegin(), ports.cend(),
        [&](const SerialPortEntry& entry) { return entry.portName == portName; });
}

void SerialPortList::setSource(Source source)
{
    QMutexLocker locker(&s_sourceMutex);
    s_source = std::move(source);
}
