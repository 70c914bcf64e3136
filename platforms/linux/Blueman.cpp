/*
 * Runs device discoveries on the local Bluetooth adapter and passes on the finds whose names mark
 * a sensor. A scan starts with Init(), which replaces the discovery object; its end, finished or
 * canceled, arrives in discoveryFinished(), which retires that object. scanIsRunning follows the
 * scan and is set before the status signal goes out. Pairing calls go straight to the adapter.
 */
#include "Blueman.h"

#include "Log/LoggingCategories.h"

Blueman::Blueman(QObject* parent)
    : QObject(parent)
{
    qCDebug(ovBT) << "Linux version of blueman";
    localAdapter = BluetoothStack::instance()->createLocalAdapter(nullptr);
    Init();
    scanIsRunning = false;
}

Blueman::~Blueman()
{
    delete discoveryAgent.data();
    delete localAdapter;
}

void Blueman::Init()
{
    localAdapter->powerOn();
    if (discoveryAgent)
        discoveryAgent->deleteLater();
    discoveryAgent = localAdapter->createDiscovery();
    connect(discoveryAgent, &BluetoothDiscovery::deviceDiscovered, this, &Blueman::deviceDiscovered);
    connect(discoveryAgent, &BluetoothDiscovery::finished, this, &Blueman::discoveryFinished);
    connect(discoveryAgent, &BluetoothDiscovery::canceled, this, &Blueman::discoveryFinished);
    // The adapter outlives the discoveries, so connecting it again at each Init() would report one
    // error several times.
    if (!errorConnected) {
        connect(localAdapter, &BluetoothLocalAdapter::error, this, &Blueman::errorHasHappened);
        errorConnected = true;
    }
}

void Blueman::startScan()
{
    Init();
    discoveryAgent->start();
    qCDebug(ovBT) << " discovery agent started. ";
    scanIsRunning = true;
    emit btScanStatusChanged();
}

bool Blueman::isSensorName(const QString& name)
{
    return name.contains(QLatin1String("Bexolin")) || name.contains(QLatin1String("Orvanite"));
}

void Blueman::deviceDiscovered(QString name, quint64 address)
{
    qCDebug(ovBT).noquote() << " found new device with name: " + name + " and adress: "
            + BluetoothStack::addressToText(address);
    if (isSensorName(name))
        emit btInterfaceFound(name, address);
}

void Blueman::discoveryFinished()
{
    scanIsRunning = false;
    emit btScanStatusChanged();
    qCDebug(ovBT) << "Bluetooth device discovery finished";
    if (discoveryAgent) {
        BluetoothDiscovery* agent = discoveryAgent;
        // The pointer is cleared and the signals are cut before stop(), so a cancel notice from
        // stop() cannot enter this method again.
        discoveryAgent.clear();
        agent->disconnect(this);
        agent->stop();
        agent->deleteLater(); // after the notification that ended the discovery
    }
    emit btScanFinished();
}

void Blueman::errorHasHappened(QString error)
{
    qCDebug(ovBT).noquote() << " Error has happened. " + error;
}

bool Blueman::isPaired(quint64 Address)
{
    const auto status = localAdapter->pairingStatus(Address);
    return status == BluetoothLocalAdapter::Paired
        || status == BluetoothLocalAdapter::AuthorizedPaired;
}

void Blueman::startPairing(quint64 BtAddress)
{
    localAdapter->requestPairing(BtAddress);
}
