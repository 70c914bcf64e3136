#include "SerialPortList.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSerialPortInfo>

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
    return ports;
}
} // namespace

QList<SerialPortEntry> SerialPortList::availablePorts()
{
    Source source;
    {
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
