/*
 * Serves a list of players as rows for the screens and routes edits back to them by role. A shin
 * serial is looked up in the devices model and becomes a tag copy on the player; update() later
 * carries live changes of that sensor into the copies and announces the row. A places model of the
 * same kind is owned alongside and takes the calls about places and anchors. setPlayerLocation
 * works on the players of the measurement passed in, not on this model's rows.
 */
#include "DecaKitModel.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaPlace.h"
#include "Datalayer/DecaPlacesModel.h"
#include "Datalayer/KitMembers.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/Track.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"


#include <algorithm>

namespace {

// Any distance: the nearest stored sample counts.
constexpr quint32 kAnyDistance = 0xFFFFFFFF;

// Anything that is not a kit sorts behind the kits, and two such items count as equal, which keeps
// the strict weak ordering std::sort requires. Case is ignored: "Reds" and "reds" are the same
// team.
bool orderDecaKitsByTeam(const Storable* a, const Storable* b)
{
    const auto* kitA = qobject_cast<const Kit*>(a);
    const auto* kitB = qobject_cast<const Kit*>(b);
    if (!kitA || !kitB)
        return kitA && !kitB;
    return kitA->getKitAttribute(DecaKit::ATTR_TEAM).toString().toLower()
        < kitB->getKitAttribute(DecaKit::ATTR_TEAM).toString().toLower();
}

} // namespace

DecaKitModel::DecaKitModel(DevicesModel* devModel, MeasurementDirectory* controller,
    bool isKitsInMeasurement, QObject* parent)
    : KitModel(devModel, controller, isKitsInMeasurement, parent)
    , placesModel(new DecaPlacesModel(devModel, controller, isKitsInMeasurement, nullptr))
{
    // A measurement's places model is not filled here; the scan runs for the session's model
    // alone.
    if (!isKitsInMeasurement)
        placesModel->scanAndAddPlaces(QString());
}

DecaKitModel::~DecaKitModel()
{
    // The places model was made without a parent, so no QObject tree deletes it.
    delete placesModel;
}

QObject* DecaKitModel::getPlacesModelQML() const
{
    // The destructor deletes this model, so the screens' engine is told at each read that it must
    // not do so as well.
    DataContext::current().keepWithCpp(placesModel);
    return placesModel;
}

QHash<int, QByteArray> DecaKitModel::roleNames() const
{
    return {
        {KitIDRole, "KitID"},
        {KitShinLeftSerial, "KitShinLeftSerial"},
        {KitShinRightSerial, "KitShinRightSerial"},
        {KitShinLeftOnline, "KitShinLeftOnline"},
        {KitShinRightOnline, "KitShinRightOnline"},
        {KitNameRole, "KitName"},
        {KitTeamRole, "KitTeam"},
        {KitSelectedRole, "KitSelected"},
        {KitLocation, "Location"},
        {KitBallPossession, "BallPossession"},
        {KitOnline, "Online"},
        {KitPlayerNumber, "KitNumber"},
        {KitTags, "KitTags"},
    };
}

// Null also when the kit at the row is not a player, so callers test the result.
DecaKit* DecaKitModel::playerAt(int row) const
{
    return qobject_cast<DecaKit*>(getKitByIndex(row));
}

// Asks the devices model by the stored serial text, not the player's tag copy that KitOnline goes
// by. Text that does not parse as a serial counts as offline.
QVariant DecaKitModel::shinOnline(const DecaKit* player, int serialAttribute) const
{
    bool ok = false;
    const quint64 serial
        = Helper::quint64FromHexString(player->getKitAttribute(serialAttribute).toString(), &ok);
    if (!ok)
        return false;
    return getDeviceData(serial, DevicesModel::OnlineRole).toBool();
}

QVariant DecaKitModel::data(const QModelIndex& index, int role) const
{
    DecaKit* player = index.isValid() ? playerAt(index.row()) : nullptr;
    if (!player)
        return QVariant();
    switch (role) {
    case KitIDRole:
        return QString::number(player->getID(), 16);
    case KitShinLeftSerial:
        return player->getKitAttribute(DecaKit::ATTR_SHIN_LEFT_SERIAL);
    case KitShinRightSerial:
        return player->getKitAttribute(DecaKit::ATTR_SHIN_RIGHT_SERIAL);
    case KitShinLeftOnline:
        return shinOnline(player, DecaKit::ATTR_SHIN_LEFT_SERIAL);
    case KitShinRightOnline:
        return shinOnline(player, DecaKit::ATTR_SHIN_RIGHT_SERIAL);
    case KitNameRole:
        return player->getKitAttribute(DecaKit::ATTR_KIT_NAME);
    case KitTeamRole:
        return player->getKitAttribute(DecaKit::ATTR_TEAM);
    case KitSelectedRole:
        return player->isSelected();
    case KitLocation:
        return player->getPlayerLocation();
    case KitBallPossession:
        return int(player->getBallPossession());
    case KitOnline:
        return player->isOnline();
    case KitPlayerNumber:
        return player->getKitAttribute(DecaKit::ATTR_PLAYER_NUMBER);
    // Each tag's number is written in decimal, unlike the hexadecimal serials, and is followed by
    // a comma: 17 and 18 give "17,18,", so a reader that splits the text meets an empty last part.
    case KitTags: {
        QString tags;
        for (const OrvaniteDevice* tag : player->getTags())
            tags += QString::number(tag->getDecaEUI()) + QLatin1Char(',');
        return tags;
    }
    default:
        return QVariant();
    }
}

// The serial text is stored whatever it holds, while the tag follows what the devices model knows.
// If the text does not parse, no sensor has the serial or there is no devices model, the tag at
// the position is removed; this is how a shin is released.
void DecaKitModel::assignShin(
    DecaKit* player, int serialAttribute, const QString& serialText, int position)
{
    player->setKitAttribute(serialAttribute, serialText);
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(serialText, &ok);
    OrvaniteDevice* sensor = (ok && devModel) ? devModel->getDeviceBySerial(serial) : nullptr;
    if (sensor)
        player->addTag(sensor, OrvaniteDevice::HumanDevicePosition(position));
    else
        player->removeTag(OrvaniteDevice::HumanDevicePosition(position));
}

void DecaKitModel::setData(int row, const QVariant& value, int roleName)
{
    DecaKit* player = playerAt(row);
    qCDebug(ovData) << "Set value in Deca Kitsmodel. Role: " << roleName << " value: " << value
                    << " index: " << row << " Kit: " << player;
    if (!player)
        return;
    switch (roleName) {
    case KitShinLeftSerial:
        assignShin(player, DecaKit::ATTR_SHIN_LEFT_SERIAL, value.toString(),
            OrvaniteDevice::HUMAN_POS_LEFT_SHIN);
        break;
    case KitShinRightSerial:
        assignShin(player, DecaKit::ATTR_SHIN_RIGHT_SERIAL, value.toString(),
            OrvaniteDevice::HUMAN_POS_RIGHT_SHIN);
        break;
    case KitNameRole:
        player->setKitAttribute(DecaKit::ATTR_KIT_NAME, value);
        // The name plays no part in the sort order; the model reset inside makes the views read
        // the rows again.
        reorder();
        break;
    case KitSelectedRole:
        setKitSelected(player, value.toBool());
        break;
    default:
        break;
    }
}

void DecaKitModel::reorder()
{
    qCInfo(ovData) << " Before ordering Deca Kits Model";
    // The sort may move many rows at once, so it is wrapped in a reset, after which model indexes
    // held from before are invalid. std::sort is not stable: players of one team may change places
    // among themselves.
    beginResetModel();
    std::sort(dataList->begin(), dataList->end(), orderDecaKitsByTeam);
    endResetModel();
    qCInfo(ovData) << " After ordering Deca Kits Model";
}

void DecaKitModel::setKitUploaded(Kit* kit)
{
    Q_UNUSED(kit)
}

quint64 DecaKitModel::createKit()
{
    auto* player = new DecaKit(Helper::generateId64Bit());
    // The name and both shins stored as the empty text: the screens read an empty name as one
    // still to be entered and empty shins as not assigned (an unwritten attribute would reach
    // them as undefined); the new player is stored at once.
    QVariantMap kitMap = player->getAttributeMap().value(player->ATTRIBUTE_KIT).toMap();
    // Attributes are keyed by their number written as text, here "1" for the name and "2" and "3"
    // for the shins. kitMap is a copy, so it takes effect with the setAttribute call below.
    kitMap.insert(QString::number(DecaKit::ATTR_KIT_NAME), QString(""));
    kitMap.insert(QString::number(DecaKit::ATTR_SHIN_LEFT_SERIAL), QString(""));
    kitMap.insert(QString::number(DecaKit::ATTR_SHIN_RIGHT_SERIAL), QString(""));
    player->setAttribute(player->ATTRIBUTE_KIT, kitMap);
    player->saveToDiskImmediate();
    player->setParent(this); // the model's own (KitModel's session kits)
    addKit(player);
    // The new player has no team yet, so the sort brings it to the front among the other players
    // without one.
    reorder();
    return player->getID();
}

QString DecaKitModel::createKitQML()
{
    return QString::number(createKit(), 16);
}

quint64 DecaKitModel::createPlace(QString placeName)
{
    return placesModel->createPlace(placeName);
}

QString DecaKitModel::createPlaceQML(QString placeName)
{
    return QString::number(createPlace(placeName), 16);
}

void DecaKitModel::deletePlaceQML(QString placeID)
{
    placesModel->deletePlace(Helper::quint64FromHexString(placeID));
}

void DecaKitModel::addSelectedKitsToMeasurement(QString measurementID)
{
    QObject* object = measurementController ? measurementController->getMeasurementOnHostById(
                          Helper::quint64FromHexString(measurementID))
                                            : nullptr;
    MeasurementKits* holder = MeasurementKits::of(object);
    if (!holder)
        return;
    for (Kit* kit : kits()) {
        if (!kit->isSelected())
            continue;
        // Clearing the selection as each player is taken keeps a second call from adding the same
        // players again.
        kit->setSelected(false);
        qCDebug(ovData).noquote() << "adding kit "
                + kit->getKitAttribute(DecaKit::ATTR_KIT_NAME).toString() + " to measurement";
        // Set on the session's player before the copy is made, so that the copy starts out as
        // configured.
        kit->setKitAttribute(DecaKit::ATTR_KIT_STATE, int(DecaKit::STATE_CONFIGURED));
        holder->copyKitToMeasurement(kit);
    }
    if (auto* storable = qobject_cast<Storable*>(object))
        storable->saveToDisk();
    placesModel->copySelectedPlaceToMeasurement(qobject_cast<Measurement*>(object));
}

QString DecaKitModel::addKitToMeasurement(QString kitID, QString measurementID)
{
    Kit* player = getKitByIdString(kitID);
    QObject* object = (player && measurementController)
        ? measurementController->getMeasurementOnHostById(
            Helper::quint64FromHexString(measurementID))
        : nullptr;
    MeasurementKits* holder = MeasurementKits::of(object);
    if (!holder)
        return QString();
    // Unlike addSelectedKitsToMeasurement, this path sets no kit state, leaves the selection alone
    // and asks for no save of the measurement.
    Kit* copy = holder->copyKitToMeasurement(player);
    return copy ? QString::number(copy->getID(), 16) : QString();
}

QString DecaKitModel::getMeasurementPlace() const
{
    if (!isKitsInMeasurement || placesModel->rowCount() == 0)
        return QString();
    return placesModel->data(placesModel->index(0, 0), DecaPlacesModel::PlaceIDRole).toString();
}

// The base looks among the kits; the anchors are known to the places model, which is asked by the
// parsed serial.
bool DecaKitModel::contains(QString device) const
{
    return KitModel::contains(device)
        || (placesModel && placesModel->hasAnchor(Helper::quint64FromHexString(device)));
}

bool DecaKitModel::contains(QString kitID, QString device) const
{
    const auto* player
        = qobject_cast<const DecaKit*>(getKitByID(Helper::quint64FromHexString(kitID)));
    // The kit id is parsed as a number, but the device is compared as text, so it must be written
    // as hasDevice expects.
    return player && player->hasDevice(device);
}

void DecaKitModel::update(
    const QModelIndex& indexStart, const QModelIndex& indexEnd, const QVector<int>& foo)
{
    Q_UNUSED(indexEnd)
    Q_UNUSED(foo)
    if (!devModel || !indexStart.isValid())
        return;
    // Tag and anchor copies are separate objects from the live sensor, so the serial is what links
    // the changed row to them.
    const QString serialText
        = devModel->data(devModel->index(indexStart.row(), 0), DevicesModel::DeviceSerialRole)
              .toString();
    const quint64 serial = Helper::quint64FromHexString(serialText);
    const OrvaniteDevice* live = devModel->getDeviceBySerial(serial);
    if (!live)
        return;
    // Anchors are followed for the selected place; those of another place can be brought up to
    // date through updatePlaceDevices.
    if (DecaPlace* place = placesModel->getSelectedPlace()) {
        for (OrvaniteDevice* anchor : place->getAnchors()) {
            if (QString::number(anchor->getSerial(), 16) == serialText)
                KitMembers::followSensor(anchor, *live);
        }
    }
    const QList<Kit*> list = kits();
    for (Kit* kit : list) {
        auto* player = qobject_cast<DecaKit*>(kit);
        // Players without the tag are passed over, so their rows are not announced as changed.
        if (!player || !player->hasTag(serial))
            continue;
        for (OrvaniteDevice* tag : player->getTags()) {
            if (tag->getSerial() == serial)
                KitMembers::followSensor(tag, *live);
        }
        // The position in dataList is the row number. The empty role list tells the views that any
        // role may have changed, as online state and tag values reach them through several roles.
        const QModelIndex changed = index(dataList->indexOf(player), 0);
        emit dataChanged(changed, changed, {});
    }
}

void DecaKitModel::updatePlaceDevices(DecaPlace* place)
{
    if (!place || !devModel)
        return;
    for (OrvaniteDevice* anchor : place->getAnchors()) {
        // An anchor whose sensor the devices model does not know keeps the values it had.
        if (const OrvaniteDevice* live = devModel->getDeviceBySerial(anchor->getSerial()))
            KitMembers::followSensor(anchor, *live);
    }
}

// A cursor sample is converted to the player's own rate: with the bar at 100, the player at 10 and
// sample 250, it is 250 * 10 / 100 = 25, fractions cut off. The product is formed in 64 bits
// because a long recording could overflow 32, and a bar rate of 0 is taken as 1 to avoid a
// division by zero.
void DecaKitModel::setPlayerLocation(Measurement* currentMeasurement, uint inputSampleNumber)
{
    if (!currentMeasurement || !currentMeasurement->getKitList())
        return;
    // Walks a copy of the list, since moving a player runs listeners and signal handlers that
    // could change the original.
    const QList<Storable*> players = *currentMeasurement->getKitList();
    for (Storable* item : players) {
        auto* player = qobject_cast<DecaKit*>(item);
        if (!player)
            continue;
        // A player's processed tracks are kept under the player's id.
        TrackList* list = currentMeasurement->getTrackList(player->getID());
        Track* position = list
            ? list->getTrackById(Track::DW1000_3DPOSITION_SMOOTH_MEDIAN_AVG, false)
            : nullptr;
        Track* ball
            = list ? list->getTrackById(Track::FOOTBALL_BALL_CONTACT_UNIFY_PLAYER, false) : nullptr;
        // Without a position track the player is skipped altogether, and its ball possession stays
        // as it was too.
        if (!position)
            continue;
        // The cursor counts the bar's samples; the player's tracks are counted at the rate
        // its tags recorded at, which may be another.
        const quint32 sample = inputSampleNumber != 0
            ? quint32(quint64(inputSampleNumber) * currentMeasurement->getSamplingRateOf(player->getID())
                / qMax<quint16>(currentMeasurement->getSamplingRate(), 1))
            : position->getMaxSampleNumber();
        bool exact = false;
        bool nearest = false;
        const QList<double> values
            = position->getVectorSample(sample, &exact, &nearest, kAnyDistance, {});
        // The nearest sample will do, however far away, so a player stays visible across gaps in
        // the track. With no sample, or fewer than three values, the player keeps its last
        // location.
        if ((exact || nearest) && values.size() >= 3)
            player->setPlayerLocation(
                QVector3D(float(values.at(0)), float(values.at(1)), float(values.at(2))));
        if (ball) {
            bool ballExact = false;
            const double value
                = ball->getScalarSample(sample, &ballExact, nullptr, kAnyDistance, Track::Left);
            // Possession needs a value at exactly this sample: in a gap it falls to 0 instead of
            // carrying over a neighbour's. The low eight bits are kept, so 1.0 gives 1 and 257.0
            // gives 1 as well.
            player->setBallPossession(ballExact ? quint8(int(value) & 0xFF) : 0);
        }
    }
}
