#pragma once

#include "Datalayer/KitModel.h"

#include <QPointer>

class DecaPlace;
class Measurement;

// The radio places of the football edition for the screens: creates, deletes, selects and
// renames places, assigns anchors to them and hands the selected place to a new measurement.
// One instance lists the session's places ("Places/"); the other, inside the model of the
// players in the open measurement, the place stored with that measurement. The model owns the
// places it lists.
class DecaPlacesModel : public KitModel
{
    Q_OBJECT
public:
    enum DecaPlaceRole {
        PlaceIDRole = Qt::UserRole + 1,
        PlaceNameRole,
        PlaceSizeRole,
        PlaceConfigRole,
        PlaceRoundTimeRole
    };
    Q_ENUM(DecaPlaceRole)

    // Reads nothing by itself; its owner asks for the scan.
    DecaPlacesModel(DevicesModel* devModel, MeasurementDirectory* controller,
        bool isKitsInMeasurement, QObject* parent = nullptr);
    ~DecaPlacesModel() override;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void setData(int row, const QVariant& value, int roleName) override;
    // By name, case-insensitive.
    void reorder() override;

    DecaPlace* getPlaceByID(quint64 placeID) const;
    // Whether the device stands as an anchor at any of the places.
    bool hasAnchor(quint64 serial) const;
    int getPlaceIndexByID(QString placeID) const;

    // A new place (size 0 x 0, so written at once), listed but not selected.
    quint64 createPlace(QString placeName);
    // Lists no more and erases the file; an unknown id changes nothing.
    void deletePlace(quint64 placeID);
    DecaPlace* getSelectedPlace() const;
    // Reads every place file of the folder (the session's "Places/" when empty); the place read
    // last is row 0 and selected.
    void scanAndAddPlaces(QString customPath);
    // A saved copy of the selected place in the measurement's folder (not listed anywhere);
    // its id, or 0 when no place is selected.
    quint64 copySelectedPlaceToMeasurement(Measurement* measurement);
    // The folder of a measurement's data and kit copies, next to its record: "Data/" and the id.
    static QString measurementFolder(Measurement* measurement);

public slots:
    void removeAnchorFromPlace(QString kitID, QString serial);
    void addAnchorToPlace(QString placeID, QString device, int devicePosition);
    // The place, which stays the model's; null for an unknown id (the selection stays).
    QObject* selectPlace(QString placeID);
    // Lists a loaded place at the top and selects it.
    void addDecaPlace(DecaPlace* place);
    // Only the measurement's model: shows the places stored with that measurement, and only
    // those (the places of a measurement opened before leave the list).
    void loadPlaceInMeasurement(QString measurementID);

private:
    QList<DecaPlace*> places() const;
    // Empties the list and lets its places go.
    void dropAllPlaces();

    QPointer<DecaPlace> selectedPlace;
};

// Sort order of the places: by the lower-case name.
bool orderDecaPlacesCaseInsensitive(const Storable* a, const Storable* b);
