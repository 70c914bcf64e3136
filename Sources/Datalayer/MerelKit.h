#pragma once

#include "Datalayer/Kit.h"

#include <QJsonObject>
#include <QMap>

// The kit of the activity-monitoring edition: one monitored person. It names the hip sensor,
// the backpack sensor and the heart-rate chest belt, holds the person's values and carries the
// kit's place in the recording's life cycle. Everything lives in the base kit's attribute map,
// so the record is the base kit record (file ending "bxk").
class MerelKit : public Kit
{
    Q_OBJECT
public:
    enum MerelKitAttribute {
        ATTR_KIT_STATE = 0,
        ATTR_KIT_NAME = 1,
        // Sensor serials as hexadecimal text; empty when none is chosen.
        ATTR_HIP_SERIAL = 2,
        ATTR_BACKPACK_SERIAL = 3,
        // The belt's address as upper-case hexadecimal text without separators.
        ATTR_HR_ADDRESS = 4,
        ATTR_HR_NAME = 5,
        ATTR_HR_TYPE = 6,
        ATTR_RESTING_HR_SYSTEM = 7,
        ATTR_RESTING_HR_USER = 8,
        ATTR_AGE = 9,
        ATTR_GENDER = 10,
        ATTR_WEIGHT = 11,
        ATTR_HEIGHT = 12,
        ATTR_REE = 13,
        ATTR_MAX_HEART_RATE_SYSTEM = 14,
        ATTR_MAX_HEART_RATE_USER = 15
    };
    Q_ENUM(MerelKitAttribute)

    // The numbers are stored in files; they are not in life-cycle order (see isMinimumKitState).
    enum KitState {
        STATE_CONFIGURED = 0,
        STATE_INITIALIZED = 1,
        STATE_RUNNING = 2,
        STATE_STOPPED = 3,
        STATE_UPLOADED = 4,
        STATE_PROCESSED = 5,
        STATE_UPLOADING = 6,
        STATE_PROCESSING = 7
    };
    Q_ENUM(KitState)

    // The sensor positions of a kit.
    enum KitRole { ROLE_HIP = 0, ROLE_BACKPACK = 1 };
    Q_ENUM(KitRole)
    enum SoldierValueSource { VALUE_USER = 0, VALUE_SYSTEM = 1, VALUE_DEFAULT = 2 };
    Q_ENUM(SoldierValueSource)

    // The tag ids of the user annotations the screens write (sports lessons).
    enum MERELUserTags { TAG_SPORTS_START = 0, TAG_SPORTS_END = 1 };
    Q_ENUM(MERELUserTags)

    // The built-in person values; the screens read the same numbers as OrvaniHelper's
    // SoldierDefaults.
    static constexpr int DEFAULT_SOLDIER_AGE = 20;
    static constexpr int DEFAULT_SOLDIER_WEIGHT = 75;
    static constexpr int DEFAULT_SOLDIER_HEIGHT = 170;
    static constexpr int DEFAULT_SOLDIER_RESTING_HR = 57;
    static constexpr int DEFAULT_SOLDIER_MAXIMUM_HR = 200;

    // Id 0: a scanner of folder scans, or a kit about to be loaded.
    explicit MerelKit(quint64 kitId);

    // The person's name (it hides the base's, which gives the id).
    QString getName() const;
    // 0 when the attribute is empty or no hexadecimal number.
    quint64 getHipSerial() const;
    quint64 getBpSerial() const;
    // The hip, then the backpack serial, each only when set.
    QList<quint64> getKitDeviceSerials() override;
    // By rank in the life cycle; a state outside it ranks lowest.
    bool isMinimumKitState(int equalOrHigher, int than) override;

    // The same id and attributes; processing history, selection and path start empty.
    MerelKit* clone() const override;

    // The person values as {"source": SoldierValueSource, "value": int}.
    double getREE() const;
    QJsonObject getRestingHR() const;
    QJsonObject getWeight() const;
    QJsonObject getHeight() const;
    QJsonObject getAge() const;
    QJsonObject getMaxHR() const;

protected:
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;

private:
    quint64 serialAttribute(int attribute) const;
    // The attribute as an integer; false when unset or not a number (empty text is not).
    bool intAttribute(int attribute, int& value) const;
    int rank(int state) const { return kitStateValues.value(state, 0); }

    QMap<int, int> kitStateValues;
};
