#pragma once

#include "Datalayer/Kit.h"
#include "Datalayer/KitMembers.h"
#include "Datalayer/OrvaniteDevice.h"

#include <QSizeF>

#include <memory>

class DevicesModel;

// One location where the football edition records with radio localisation: a pitch with the
// anchors standing round it and the time master, its size in metres, and the radio
// configuration and round time chosen for a recording there. The anchors are copies of the
// sensors' device records, shown through a devices model of the place's own; copies of a place
// share them (they go with the last of them). The session's places live in "Places/"; a
// recording keeps a copy of its place in the measurement's folder.
//
// Coordinates are metres with the origin in the middle of the bottom edge (where the time
// master stands): x from -width/2 to +width/2, y from 0 up to the height, z 0 for anchors.
class DecaPlace : public Kit
{
    Q_OBJECT
    Q_PROPERTY(
        QString PlaceName READ getDecaPlaceName WRITE setDecaPlaceName NOTIFY placeNameChanged)
    Q_PROPERTY(
        QSizeF PlaceSize READ getDecaPlaceSize WRITE setDecaPlaceSize NOTIFY placeSizeChanged)
    Q_PROPERTY(
        QString PlaceConfig READ getDecaPlaceConfig WRITE setPlaceConfig NOTIFY placeConfigChanged)
    Q_PROPERTY(QString PlaceRoundTime READ getDecaPlaceRoundTime WRITE setPlaceRoundTime NOTIFY
            placeRoundTimeChanged)
public:
    // Kept in the kit attribute map; a place has no kit state, attribute 0 is its name.
    enum DecaPlaceAttribute {
        ATTR_PLACE_NAME = 0,
        ATTR_PLACE_SIZE = 1,
        ATTR_PLACE_CONFIG = 2,
        ATTR_PLACE_ROUNDTIME = 3
    };
    Q_ENUM(DecaPlaceAttribute)

    explicit DecaPlace(quint64 DecaPlaceId);
    // Only the id of the original; nothing else is copied.
    DecaPlace(const DecaPlace& original);
    ~DecaPlace() override;

    // The texts of the radio configurations the measurement screen offers, by index.
    static QStringList configurationTexts();

    // The anchors model, refreshed with the anchor list; it stays the place's.
    Q_INVOKABLE QObject* getAnchorsModel();
    // The anchor objects, in list order (newest first).
    QList<OrvaniteDevice*> getAnchors() const;

    QString getDecaPlaceName() const;
    // The invalid size (-1 x -1) while none was set.
    QSizeF getDecaPlaceSize() const;
    QString getDecaPlaceConfig() const;
    QString getDecaPlaceRoundTime() const;

    // Each stores and saves only a change (sizes compare with QSizeF's tolerance).
    void setDecaPlaceName(QString name);
    // A pitch without area places every anchor on one spot: a width or height that is not
    // above 0 is refused and changes nothing.
    void setDecaPlaceSize(QSizeF size);
    void setPlaceConfig(QString config);
    void setPlaceRoundTime(QString roundTime);
    // The size a new place starts with (0 x 0): written, and so saved, whatever was held.
    void setInitialSize();

    // Prepends a copy of the device at the position; the time master's position gives the copy
    // the time master's role, any other the anchor's.
    void addAnchor(OrvaniteDevice* anchorToAdd, OrvaniteDevice::DecaAnchorPosition position);
    // Every anchor with the serial leaves the place; the objects stay (copies may list them).
    void removeAnchor(quint64 serial);
    bool hasAnchorPosition(OrvaniteDevice::DecaAnchorPosition position) const;
    // Puts every anchor with a position at its corner or edge middle of the pitch.
    void calculateAnchorLocations();

    // A place with a new id, the same anchor objects and attributes; not in a measurement.
    DecaPlace* clone() const override;

    QString displayName() const override;

signals:
    void loadedDecaPlaceFromDisk(DecaPlace* loadedDecaPlace);
    void placeNameChanged();
    void placeSizeChanged();
    void placeConfigChanged();
    void placeRoundTimeChanged();

protected:
    QString storagePath() override;
    QString entityName() override;
    QString fileEnding() override;
    bool tryLoadFromStream(
        QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

private:
    void init();
    // Stores the attribute and announces it (the property's signal, then persistentChanged).
    void storePlaceValue(int attribute, const QVariant& value, void (DecaPlace::*changed)());

    std::shared_ptr<KitMembers> memberOwner;
    DevicesModel* anchorsInPlaceModel = nullptr;
    QList<Storable*> AnchorList; // OrvaniteDevice copies, newest first
};
