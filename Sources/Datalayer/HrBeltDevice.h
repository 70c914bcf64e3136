#pragma once

#include "Datalayer/Storable.h"

#include <QDateTime>

// A Bluetooth LE heart-rate chest belt that a sensor's scan reported. One record per belt in the
// session's "HeartRateBelts/" folder, named by its address. The file keeps the first sighting;
// the latest time and signal strength live in memory.
class HrBeltDevice : public Storable
{
    Q_OBJECT
public:
    enum BeltType { T2 = 1, T3 = 2 };
    Q_ENUM(BeltType)

    // An empty record: the scanner of folder scans.
    HrBeltDevice();
    HrBeltDevice(QDateTime lastUpdate, quint64 btAddress, qint8 rssi, QString type, QString name);

    // Upper-case hexadecimal without separators or leading zeros.
    QString getBtAddress() const;
    quint64 getBtAddressValue() const { return btAddress; }
    QString getName() const { return name; }
    QString getType() const { return type; }
    qint8 getRssi() const { return RSSI; }
    QDateTime getLastUpdate() const { return lastUpdate; }
    int getSecondsSinceLastUpdate() const;
    // The latest sighting; neither saved nor announced.
    void update(QDateTime lastUpdate, qint8 rssi);

    static BeltType BeltTypeFromString(QString type);
    // A belt address a user typed or picked: a 48-bit number of at most 12 hexadecimal digits,
    // optionally in pairs separated by ":", not 0. Answers its form in this model (upper case,
    // no separators or leading zeros), or an empty text when it is no such address.
    static QString canonicalAddress(const QString& text);

    QString displayName() const override;
    QString generateFileName() override;

signals:
    void loadedHrBeltDeviceFromDisk(HrBeltDevice* belt);

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    QDateTime lastUpdate;
    quint64 btAddress = 0;
    qint8 RSSI = 0;
    QString type;
    QString name;
};

// Belt order: the most recently seen first, counted in whole seconds; within the same second
// the strongest signal first. Anything that is no belt goes last.
bool orderHrBeltsOperator(const Storable* a, const Storable* b);
