#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

// One Bluetooth LE tag (beacon) as the screens show it: its address, the name it advertises,
// when it was last reported (seconds since the epoch) and its last signal strength or average
// (RSSI, dBm; -127 stands for no value). Every setter emits its property's change signal, also
// when the value stays the same.
class BluetoothTag : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Address READ getBtAdressString NOTIFY addressChanged)
    Q_PROPERTY(QString Name READ getName NOTIFY nameChanged)
    Q_PROPERTY(QDateTime LastScan READ getScanTime NOTIFY timeChanged)
    Q_PROPERTY(quint64 timeStamp READ getTimeStamp NOTIFY timeChanged)
    Q_PROPERTY(QString RSSIString READ getRSSIString NOTIFY rssiChanged)
    Q_PROPERTY(int RSSI READ getRSSI NOTIFY rssiChanged)
public:
    BluetoothTag();
    BluetoothTag(QString Address, qulonglong timeStamp, qint8 RSSI);

    QString getBtAdressString() const { return BtAdressString; }
    QString getName() const { return Name; }
    // The time stamp as a local date and time.
    QDateTime getScanTime() const;
    quint64 getTimeStamp() const { return timeStamp; }
    int getRSSI() const { return RSSI; }
    QString getRSSIString() const { return QString::number(RSSI); }

    void setBtAdressString(const QString& address);
    void setName(const QString& name);
    void setTimeStamp(quint64 seconds);
    void setRSSI(qint8 rssi);

    // True when a sorts before b in the list of known tags: the stronger signal first.
    static bool closerThan(QObject* a, QObject* b);
    // True when a sorts before b in the list of unknown tags: tags whose name marks them as
    // beacons of the kinds the ward uses first, then tags reported within the last 3000 s, then
    // the stronger signal. nowSecs is the current time in seconds since the epoch.
    static bool higherInListThan(QObject* a, QObject* b);
    static bool higherInListThan(const BluetoothTag* a, const BluetoothTag* b, qint64 nowSecs);

    static constexpr qint64 kRecentSecs = 3000;

signals:
    void addressChanged();
    void nameChanged();
    void timeChanged();
    void rssiChanged();

private:
    QString BtAdressString;
    QString Name;
    quint64 timeStamp = 0;
    int RSSI = 0;
};
