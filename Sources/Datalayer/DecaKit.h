#pragma once

#include "Datalayer/Kit.h"
#include "Datalayer/KitMembers.h"
#include "Datalayer/OrvaniteDevice.h"

#include <QVector3D>

#include <functional>
#include <memory>

// A football player: the copies of the radio tags worn on the shins, the player's name, team,
// age, weight, height and shirt number, and, while a recording is viewed, the player's location
// on the place and ball possession (neither is stored). Copies of a player (the measurement's)
// share the tag objects; they go with the last of them.
class DecaKit : public Kit
{
    Q_OBJECT
public:
    // The screens write every attribute but the state as text.
    enum DecaKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        ATTR_SHIN_LEFT_SERIAL = 2,
        ATTR_SHIN_RIGHT_SERIAL = 3,
        ATTR_AGE = 4,
        ATTR_TEAM = 5,
        ATTR_WEIGHT = 6,
        ATTR_HEIGHT = 7,
        ATTR_PLAYER_NUMBER = 8
    };
    Q_ENUM(DecaKitAttribute)

    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4
    };
    Q_ENUM(KitState)

    // Who hears of a player's new location (the screens' helper); set once at start.
    using LocationListener = std::function<void(quint64 playerId, const QVector3D& location)>;
    static void setLocationListener(LocationListener listener);

    explicit DecaKit(quint64 kitId);
    DecaKit(const DecaKit& original) = delete;

    // A player that never received a location is drawn at (1, 2, 3).
    void init();

    QList<OrvaniteDevice*> getTags() override;
    QList<quint64> getTagSerials() const;
    // Null (with a critical line) when no tag has the serial.
    OrvaniteDevice* getTag(quint64 tagID) const;
    bool hasTag(quint64 serial) const;
    // Compares with the tag serials' lower-case hexadecimal text exactly.
    bool hasDevice(QString device) const;
    // At least one tag is online.
    bool isOnline() const;

    // Appends a copy of the device at the body position with the tag role.
    void addTag(OrvaniteDevice* tagToAdd, OrvaniteDevice::HumanDevicePosition position);
    // Every tag at the position leaves the player; the objects stay (copies may list them).
    void removeTag(OrvaniteDevice::HumanDevicePosition postition);

    void setPlayerLocation(const QVector3D& location);
    QVector3D getPlayerLocation() const { return playerLocation; }
    void setBallPossession(quint8 hasBall);
    quint8 getBallPossession() const { return ballPossession; }
    QString getPlayerName() const;
    // The player's name as a file name, and with "-LeftShin" or "-RightShin" for a shin tag;
    // names come from the screens, so they pass the file-name sanitiser.
    QString playerFileName() const;
    static QString tagFileName(const DecaKit* player, const OrvaniteDevice* tag);

    // The same id, tag objects and attributes; location and ball possession start anew.
    DecaKit* clone() const override;

    QString displayName() const override;
    QList<quint64> getKitDeviceSerials() override;

public slots:
    // A player offers no device list model.
    QObject* getDevicesModel() { return nullptr; }

signals:
    void playerLocationChanged(quint64 id, QVector3D location);

protected:
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    std::shared_ptr<KitMembers> memberOwner;
    QList<Storable*> TagList; // OrvaniteDevice copies, in the order they were assigned
    QVector3D playerLocation;
    quint8 ballPossession = 0;
};
