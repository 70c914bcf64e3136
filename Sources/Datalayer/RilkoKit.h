#pragma once

#include "Datalayer/Kit.h"

// The kit of the running edition: one athlete, a name and a pair of foot sensors (left and
// right), kept as kit attributes. Stored as the base kit record in a file ending "rik".
class RilkoKit : public Kit
{
    Q_OBJECT
public:
    enum RilkoKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        // The sensors' serials as hexadecimal text; empty or absent when none is chosen.
        ATTR_LEFT_SERIAL = 2,
        ATTR_RIGHT_SERIAL = 3,
        // Declared; a run's number and description are attributes of the measurement.
        ATTR_RUN_NUMBER = 4,
        ATTR_RUN_DESCRIPTION = 5
    };
    Q_ENUM(RilkoKitAttribute)

    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_RUNNING = 1,
        STATE_STOPPED = 2,
        STATE_UPLOADED = 3,
        STATE_PROCESSED = 4
    };
    Q_ENUM(KitState)

    explicit RilkoKit(quint64 kitId);

    // The athlete's name (it hides the base's, which gives the id).
    QString getName() const;
    // 0 when the attribute is empty or no hexadecimal number.
    quint64 getLeftSerial() const;
    quint64 getRightSerial() const;
    // The left, then the right serial, each only when set.
    QList<quint64> getKitDeviceSerials() override;

    // The same id and kit attributes; processing history, selection and path start empty.
    RilkoKit* clone() const override;

protected:
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;

private:
    quint64 serialAttribute(int attribute) const;
};
