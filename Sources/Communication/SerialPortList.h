#pragma once

#include <QList>
#include <QString>

#include <functional>

// The system's list of serial ports, behind a seam: a pseudo-terminal is not listed by the
// serial-port library, so tests put their own list (with the USB vendor and product ids) in
// place of the system's.
//
// A whole program can be pointed at stand-in sensors on pseudo-terminals through the environment
// variable ORVANI_EXTRA_SERIAL_PORTS: device paths separated by ':', each listed beside the
// system's ports as a sensor's USB serial port for as long as the path exists. Unset, the list is
// the system's alone.
struct SerialPortEntry
{
    QString portName; // as given to the serial port; the link's identifier
    bool hasVendorIdentifier = false;
    quint16 vendorIdentifier = 0;
    bool hasProductIdentifier = false;
    quint16 productIdentifier = 0;
};

class SerialPortList
{
public:
    using Source = std::function<QList<SerialPortEntry>()>;

    // Callable from any thread.
    static QList<SerialPortEntry> availablePorts();
    static bool contains(const QString& portName);
    // Replaces the system's list; an empty source restores it.
    static void setSource(Source source);

    static constexpr const char* kExtraPortsVariable = "ORVANI_EXTRA_SERIAL_PORTS";
    // The ports named in kExtraPortsVariable whose paths exist now, with a sensor's USB ids.
    static QList<SerialPortEntry> extraPorts();
};
