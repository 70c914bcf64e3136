#pragma once

#include "Communication/DeviceRegistry.h"
#include "Communication/RemoteInterface.h"
#include "Communication/SerialPortList.h"
#include "Datalayer/Store.h"
#include "Helper.h"

#include <QMap>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUrl>

// Helpers shared by the link tests.
namespace LinkTest {

// A small registry in place of the device manager: one entry per serial with the online flag and
// what the links told the record. Messages and frames pass through its DeviceGateway signals.
class TestRegistry : public DeviceRegistry
{
    Q_OBJECT
public:
    struct Record
    {
        QString btAddress;
        bool online = false;
        QMap<int, bool> linkConnected; // per RemoteInterface::interfaceType
        qint8 linkQuality = 0;
        double pingTime = 0;
        int wifiAttached = 0;
    };

    QMap<quint64, Record> records;
    QList<QByteArray> frames; // every frame handed over, in order
    QList<quint64> frameSerials;
    int btAddressAdds = 0;

    bool hasDevice(quint64 serial) const override { return records.contains(serial); }
    bool getDeviceOnline(quint64 serial) const override { return records.value(serial).online; }
    void writeToDevice(quint64 serial, QByteArray frame) override { emit write(serial, frame); }
    void clearDeviceDataBuffers(quint64) override {}

    bool addDeviceBySerial(quint64 Serial, QString BtAddress) override
    {
        const bool known = records.contains(Serial);
        Record& record = records[Serial];
        if (!BtAddress.isEmpty())
            record.btAddress = BtAddress;
        return known;
    }
    bool addDeviceByBtAddress(QString) override
    {
        ++btAddressAdds;
        return true;
    }
    void setDeviceOnline(quint64 serial, bool isOnline) override
    {
        if (!records.contains(serial) || records[serial].online == isOnline)
            return;
        records[serial].online = isOnline;
        emit onlineChanged(serial, isOnline);
    }
    void setDeviceBtAddress(quint64 serial, QString BtAddress) override
    {
        if (records.contains(serial))
            records[serial].btAddress = BtAddress;
    }
    void setDeviceLinkConnected(quint64 serial, int type, bool connected) override
    {
        if (records.contains(serial))
            records[serial].linkConnected[type] = connected;
    }
    void attachWifiLink(quint64 serial, RemoteInterface* link) override
    {
        if (!records.contains(serial))
            return;
        ++records[serial].wifiAttached;
        connect(link, &RemoteInterface::newLinkQuality, this,
            [this, serial](qint8 quality) { records[serial].linkQuality = quality; });
        connect(link, SIGNAL(newPingTime(double)), this, SLOT(pingTimeOfLink(double)));
        pingLinks.insert(link, serial);
    }

    TestRegistry()
    {
        connect(this, &DeviceGateway::receivedMessageFromDevice, this,
            [this](quint64 serial, const QByteArray& frame) {
                frames.append(frame);
                frameSerials.append(serial);
            });
    }

private slots:
    void pingTimeOfLink(double time) { records[pingLinks.value(sender())].pingTime = time; }

private:
    QMap<QObject*, quint64> pingLinks;

signals:
    void onlineChanged(quint64 serial, bool online);
    void write(quint64 serial, QByteArray frame);
};

// A serial port entry as the system would list a sensor.
inline SerialPortEntry sensorPort(const QString& name, quint16 vendor = 0x10C4,
    quint16 product = 0x8AE8)
{
    SerialPortEntry entry;
    entry.portName = name;
    entry.hasVendorIdentifier = true;
    entry.vendorIdentifier = vendor;
    entry.hasProductIdentifier = true;
    entry.productIdentifier = product;
    return entry;
}

// A TCP port that was free a moment ago on loopback.
inline quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// How often a link's out-log holds `token`: the frames the manager wrote to that link.
inline int writesTo(const QString& identifier, const QByteArray& token)
{
    Store::instance()->flush(); // the logs are written on the store's own thread
    QFile log(Store::commLogFolder() + QStringLiteral("CommLogOut ")
        + Helper::SanitizeFileName(identifier) + QStringLiteral(".dat"));
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return log.readAll().count(token);
}

// A communication log of the link as written so far (prefix "CommLog ", "CommLogIn ",
// "CommLogOut ").
inline QByteArray logOf(const char* prefix, const QString& identifier)
{
    Store::instance()->flush();
    QFile log(Store::commLogFolder() + QLatin1String(prefix) + Helper::SanitizeFileName(identifier)
        + QStringLiteral(".dat"));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

inline void setSetting(const char* key, const QVariant& value)
{
    Helper::getInstance()->setSetting(QString::fromLatin1(key), value);
}

// A session in the test's home folder, with every communication log switched on.
inline void useSession(const QString& home)
{
    Helper* helper = Helper::getInstance();
    helper->setCompanyAndProduct(QStringLiteral("Orvani"), QStringLiteral("Orvani"));
    helper->setSetting(QStringLiteral("sessions"),
        QUrl::fromLocalFile(home + QStringLiteral("/session")).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    setSetting("Logging/WriteCommLog", true);
    setSetting("Logging/WriteInCommLog", true);
    setSetting("Logging/WriteOutCommLog", true);
}

} // namespace LinkTest
