/*
 * Finds sensors on the USB serial ports: a scan filters the ports by vendor and product id,
 * registers a link for a port name not yet known, and asks a known link whose port failed to open
 * to connect again.
 */
#include "InterfaceManagerPC.h"

#include "SerialPortList.h"
#include "USBinterface.h"

InterfaceManagerPC::InterfaceManagerPC(const Config& config)
    : InterfaceManager(config)
{
}

void InterfaceManagerPC::startScan()
{
    enumerationTimer.start(scanIntervalMs);
    scanUSB();
}

void InterfaceManagerPC::scanUSB()
{
    const QList<SerialPortEntry> ports = SerialPortList::availablePorts();
    for (const SerialPortEntry& port : ports) {
        const bool sensor = port.hasVendorIdentifier && port.vendorIdentifier == kSensorVendorId
            && port.hasProductIdentifier && port.productIdentifier == kSensorProductId;
        if (!sensor)
            continue;
        RemoteInterface* known = registeredInterface(port.portName);
        if (!known) {
            registerNewInterface(new USBinterface(port.portName));
        } else if (failedToOpen.contains(port.portName) && known->getAutoConnect()
            && !isConnected(port.portName)) {
            // Its port would not open last time (busy, not yet permitted): try again.
            failedToOpen.remove(port.portName);
            // Queued, so doConnect runs from the event loop of the link's own thread and not
            // inside this scan.
            QMetaObject::invokeMethod(known, "doConnect", Qt::QueuedConnection, Q_ARG(bool, false));
        }
    }
}
