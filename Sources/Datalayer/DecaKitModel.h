#pragma once

#include "Datalayer/KitModel.h"

class DecaKit;
class DecaPlace;
class DecaPlacesModel;
class Measurement;

// The kit model of the football edition: the players of the session, or those of the open
// measurement. It creates players, assigns and releases their shin tags, adds the selected
// players and the selected place to a new measurement, owns a places model of its own kind
// (session or measurement), keeps the live values of the tag and anchor copies in step with the
// devices model, and moves the players to the location and ball possession a measurement's
// tracks hold for a chosen sample. The base's kit states and counters do not run for players.
class DecaKitModel : public KitModel
{
    Q_OBJECT
    Q_PROPERTY(QObject* Places READ getPlacesModelQML NOTIFY placesModelChanged)
public:
    enum DecaKitRole {
        KitIDRole = Qt::UserRole + 1,
        KitShinLeftSerial,
        KitShinRightSerial,
        KitShinLeftOnline,
        KitShinRightOnline,
        KitNameRole,
        KitTeamRole,
        KitSelectedRole,
        KitLocation,
        KitBallPossession,
        KitOnline,
        KitPlayerNumber,
        KitTags
    };
    Q_ENUM(DecaKitRole)

    // The session's model reads the session's places at once.
    DecaKitModel(DevicesModel* devModel, MeasurementDirectory* controller, bool isKitsInMeasurement,
        QObject* parent = nullptr);
    ~DecaKitModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setData(int row, const QVariant& value, int roleName) override;
    // By team text; players without a team first.
    void reorder() override;
    void setKitUploaded(Kit* kit) override;

    DecaPlacesModel* getPlacesModel() const { return placesModel; }
    QObject* getPlacesModelQML() const;

    // A new player with both shins unassigned, stored at once.
    quint64 createKit();
    Q_INVOKABLE QString createKitQML();
    quint64 createPlace(QString placeName);
    Q_INVOKABLE QString createPlaceQML(QString placeName);
    // The measurement takes a copy of the player: its id, or "" when the player or the
    // measurement is unknown or the measurement holds the player already.
    Q_INVOKABLE QString addKitToMeasurement(QString kitID, QString measurementID);
    // The id of the measurement's place (row 0 of the measurement's places model); "" for the
    // session's model or no place.
    Q_INVOKABLE QString getMeasurementPlace() const;
    // Whether a player wears the device or it stands as an anchor at one of the places (an
    // anchor on a shin would locate nobody).
    Q_INVOKABLE bool contains(QString device) const override;
    // Whether the player exists and wears the device (serial text).
    Q_INVOKABLE bool contains(QString kitID, QString device) const;

public slots:
    void addSelectedKitsToMeasurement(QString measurementID) override;
    void deletePlaceQML(QString placeID);
    // Copies the live values of the sensors into the place's anchor copies.
    void updatePlaceDevices(DecaPlace* place);
    // The location and ball possession the measurement's player tracks hold at the sample (the
    // newest sample for 0).
    void setPlayerLocation(Measurement* currentMeasurement, uint inputSampleNumber);
    void connectAllPlayers() { }

signals:
    void placesModelChanged();

protected slots:
    void update(const QModelIndex& indexStart, const QModelIndex& indexEnd,
        const QVector<int>& foo = QVector<int>()) override;

private:
    DecaKit* playerAt(int row) const;
    QVariant shinOnline(const DecaKit* player, int serialAttribute) const;
    void assignShin(DecaKit* player, int serialAttribute, const QString& serialText, int position);

    DecaPlacesModel* placesModel = nullptr;
};
