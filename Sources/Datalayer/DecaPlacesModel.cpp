/*
 * Manages a list of places and remembers one of them as selected. Screens name places and devices
 * by hexadecimal text, which is turned into a number before the lookup. Places come in through
 * createPlace() or through a scan, where a temporary place reads the files and its signal passes
 * the results to addDecaPlace(). The selection is a QPointer that code removing places resets by
 * hand, because the objects are destroyed later. For a new measurement the selected place is
 * cloned, saved in that measurement's folder and dropped, to be read back by the measurement's own
 * model.
 */
#include "DecaPlacesModel.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QFileInfo>

#include <algorithm>

DecaPlacesModel::DecaPlacesModel(DevicesModel* devModel, MeasurementDirectory* controller,
    bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent)
{
}

DecaPlacesModel::~DecaPlacesModel()
{
    // The pointers are copied out before clear() empties the list. Clearing first means that the
    // model no longer lists the places while they are being deleted.
    const QList<DecaPlace*> listed = places();
    clear();
    qDeleteAll(listed);
}

// Entries of another type are skipped, so a position in this list need not equal the model row.
QList<DecaPlace*> DecaPlacesModel::places() const
{
    QList<DecaPlace*> list;
    for (Storable* item : qAsConst(*dataList)) {
        if (auto* place = qobject_cast<DecaPlace*>(item))
            list.append(place);
    }
    return list;
}

QHash<int, QByteArray> DecaPlacesModel::roleNames() const
{
    return {
        {PlaceIDRole, "PlaceID"},
        {PlaceNameRole, "PlaceName"},
        {PlaceSizeRole, "PlaceSize"},
        {PlaceConfigRole, "PlaceConfig"},
        {PlaceRoundTimeRole, "PlaceRoundTime"},
    };
}

QVariant DecaPlacesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= dataList->size())
        return QVariant();
    const auto* place = qobject_cast<const DecaPlace*>(dataList->at(index.row()));
    if (!place)
        return QVariant();
    switch (role) {
    case PlaceIDRole:
        // Hexadecimal without prefix, so id 255 reads "ff"; selectPlace() and the other methods
        // taking text parse the same form.
        return QString::number(place->getID(), 16);
    case PlaceNameRole:
        return place->getDecaPlaceName();
    case PlaceSizeRole:
        return place->getDecaPlaceSize();
    case PlaceConfigRole:
        return place->getDecaPlaceConfig();
    case PlaceRoundTimeRole:
        return place->getDecaPlaceRoundTime();
    default:
        return QVariant();
    }
}

void DecaPlacesModel::setData(int row, const QVariant& value, int roleName)
{
    auto* place = (row >= 0 && row < dataList->size()) ? qobject_cast<DecaPlace*>(dataList->at(row))
                                                       : nullptr;
    if (!place)
        return;
    qCDebug(ovData) << "Set value in Deca Places model. Role: " << roleName << " value: " << value
                    << " index: " << row << " Place: " << place;
    switch (roleName) {
    case PlaceNameRole:
        place->setDecaPlaceName(value.toString());
        // Only the name decides the order. After this the place may be at another row, so the
        // caller's row number no longer holds.
        reorder();
        break;
    case PlaceSizeRole:
        place->setDecaPlaceSize(value.toSizeF());
        break;
    case PlaceConfigRole:
        place->setPlaceConfig(value.toString());
        break;
    case PlaceRoundTimeRole:
        place->setPlaceRoundTime(value.toString());
        break;
    default:
        break;
    }
}

// Entries that are not places go behind the places, and two of them compare as equal, which keeps
// the strict ordering std::sort needs. Lower case puts "alpha" before "Beta", whereas a plain
// comparison would put the capital first. Names that differ only in case count as equal, and their
// relative order is not fixed.
bool orderDecaPlacesCaseInsensitive(const Storable* a, const Storable* b)
{
    const auto* placeA = qobject_cast<const DecaPlace*>(a);
    const auto* placeB = qobject_cast<const DecaPlace*>(b);
    if (!placeA || !placeB)
        return placeA && !placeB;
    return placeA->getDecaPlaceName().toLower() < placeB->getDecaPlaceName().toLower();
}

void DecaPlacesModel::reorder()
{
    qCInfo(ovData) << " Before ordering Deca Place Model";
    // The sort moves entries without telling views which row went where, so it has to sit inside a
    // reset.
    beginResetModel();
    std::sort(dataList->begin(), dataList->end(), orderDecaPlacesCaseInsensitive);
    endResetModel();
    qCInfo(ovData) << " After ordering Deca Place Model";
}

// Returns the first match, or null for an unknown id.
DecaPlace* DecaPlacesModel::getPlaceByID(quint64 placeID) const
{
    for (DecaPlace* place : places()) {
        if (place->getID() == placeID)
            return place;
    }
    return nullptr;
}

bool DecaPlacesModel::hasAnchor(quint64 serial) const
{
    for (DecaPlace* place : places()) {
        for (const OrvaniteDevice* anchor : place->getAnchors()) {
            if (anchor->getSerial() == serial)
                return true;
        }
    }
    return false;
}

int DecaPlacesModel::getPlaceIndexByID(QString placeID) const
{
    return getKitIndexByID(Helper::quint64FromHexString(placeID));
}

quint64 DecaPlacesModel::createPlace(QString placeName)
{
    auto* place = new DecaPlace(Helper::generateId64Bit());
    place->setDecaPlaceName(placeName);
    // Announces a change even when the name is empty, a case in which setDecaPlaceName() finds no
    // difference and stores nothing.
    place->setInitialSize();
    prependItem(place);
    reorder();
    // The id is returned because the sort has moved the place away from row 0; getPlaceIndexByID()
    // finds its row.
    return place->getID();
}

void DecaPlacesModel::deletePlace(quint64 placeID)
{
    DecaPlace* place = getPlaceByID(placeID);
    if (!place)
        return;
    removeItem(place);
    // The screens may still hold the place for a moment; the selection does not outlive it.
    if (selectedPlace == place)
        selectedPlace = nullptr;
    // Runs only when control returns to the event loop. Until then the QPointer would still point
    // to the place, hence the reset by hand above.
    place->deleteLater();
}

DecaPlace* DecaPlacesModel::getSelectedPlace() const
{
    return selectedPlace.data();
}

QObject* DecaPlacesModel::selectPlace(QString placeID)
{
    DecaPlace* place = getPlaceByID(Helper::quint64FromHexString(placeID));
    if (!place)
        return nullptr;
    selectedPlace = place;
    // Without this the QML engine could take over a parentless place returned to it and delete it
    // while the model still lists it.
    DataContext::current().keepWithCpp(place);
    return place;
}

void DecaPlacesModel::addDecaPlace(DecaPlace* place)
{
    if (!place)
        return;
    // The flag has to match the model, since the place picks its storage folder by it.
    place->setIsInMeasurement(isKitsInMeasurement);
    prependItem(place);
    selectedPlace = place;
}

void DecaPlacesModel::scanAndAddPlaces(QString customPath)
{
    // Serves only as a reader and lives for this call. Path and flag go together, because
    // storagePath() ignores the path without the flag. The signal must be connected before the
    // scan, or places loaded by then would reach no one.
    DecaPlace scanner(0);
    if (!customPath.isEmpty()) {
        scanner.setStoragePath(customPath);
        scanner.setIsInMeasurement(true);
    }
    connect(&scanner, &DecaPlace::loadedDecaPlaceFromDisk, this, &DecaPlacesModel::addDecaPlace);
    scanner.scanForFilesAndLoad();
}

void DecaPlacesModel::dropAllPlaces()
{
    const QList<DecaPlace*> listed = places();
    clear();
    selectedPlace = nullptr;
    // Deletion is deferred so that code still holding a place during this call does not lose it at
    // once.
    for (DecaPlace* place : listed)
        place->deleteLater();
}

void DecaPlacesModel::loadPlaceInMeasurement(QString measurementID)
{
    if (!isKitsInMeasurement || !measurementController)
        return;
    const quint64 id = Helper::quint64FromHexString(measurementID);
    auto* measurement
        = qobject_cast<Measurement*>(measurementController->getMeasurementOnHostById(id));
    // The lookup comes before the list is emptied, so an unknown id leaves the current places as
    // they are.
    if (!measurement)
        return;
    // The folder comes from the measurement found, never from the text the screens pass.
    dropAllPlaces();
    scanAndAddPlaces(measurementFolder(measurement));
}

// For a record file "/base/Data/r.x" and the id text "1f" the result is "/base/Data/1f", without a
// trailing slash.
QString DecaPlacesModel::measurementFolder(Measurement* measurement)
{
    return QFileInfo(measurement->recordFilePath()).path() + QLatin1Char('/')
        + measurement->getMeasurementIDString();
}

quint64 DecaPlacesModel::copySelectedPlaceToMeasurement(Measurement* measurement)
{
    DecaPlace* selected = selectedPlace.data();
    if (!selected || !measurement)
        return 0;
    DecaPlace* copy = selected->clone();
    // Folder and flag must be set before saving, otherwise the copy would be written to the
    // session's "Places/". The save is the immediate one because the copy is deleted a few lines
    // below. That deletion leaves the anchors alone, as the selected place shares their owner.
    copy->setStoragePath(measurementFolder(measurement));
    copy->setIsInMeasurement(true);
    copy->saveToDiskImmediate();
    const quint64 id = copy->getID();
    // The measurement's places model reads it back from the file.
    delete copy;
    return id;
}

// An unknown place, an unknown device or a missing devices model changes nothing. The place stores
// a clone, so the sensor itself stays with the devices model.
void DecaPlacesModel::addAnchorToPlace(QString placeID, QString device, int devicePosition)
{
    DecaPlace* place = getPlaceByID(Helper::quint64FromHexString(placeID));
    OrvaniteDevice* sensor = (place && devModel)
        ? devModel->getDeviceBySerial(Helper::quint64FromHexString(device))
        : nullptr;
    if (sensor)
        place->addAnchor(sensor, OrvaniteDevice::DecaAnchorPosition(devicePosition));
}

void DecaPlacesModel::removeAnchorFromPlace(QString kitID, QString serial)
{
    if (DecaPlace* place = getPlaceByID(Helper::quint64FromHexString(kitID)))
        place->removeAnchor(Helper::quint64FromHexString(serial));
}
