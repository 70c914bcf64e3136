/*
 * Holds one recording location: its attributes live in the kit attribute map, its anchors in a
 * pointer list that a devices model shows. Setters go through one function that stores the value
 * and then emits the signals, while anchors are added and removed through the model, which works
 * on the place's own list. The device objects belong to a reference-counted owner that clones
 * share, so taking an anchor off the list does not delete it. Saving and loading use the same
 * field order, and a loaded place is announced by a signal from the object that did the reading.
 */
#include "DecaPlace.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/DevicesModel.h"
#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>

DecaPlace::DecaPlace(quint64 DecaPlaceId)
    : Kit(0)
{
    StorableId = DecaPlaceId;
    init();
}

// init() gives the new place an empty member owner and a model of its own, so the two places share
// neither anchors nor model.
DecaPlace::DecaPlace(const DecaPlace& original)
    : Kit(0)
{
    StorableId = original.StorableId;
    init();
}

DecaPlace::~DecaPlace()
{
    // A place read on a pool thread and dropped there cannot delete a model of the GUI thread.
    if (anchorsInPlaceModel->thread() == QThread::currentThread())
        delete anchorsInPlaceModel;
    else
        anchorsInPlaceModel->deleteLater();
}

void DecaPlace::init()
{
    memberOwner = std::make_shared<KitMembers>();
    // Created without a parent because moveToThread() refuses an object that has one; the
    // destructor therefore has to dispose of it.
    anchorsInPlaceModel = new DevicesModel(nullptr);
    if (QCoreApplication::instance())
        anchorsInPlaceModel->moveToThread(QCoreApplication::instance()->thread());
    // The anchors are copies stored inside the place's file: removing one erases no file.
    anchorsInPlaceModel->setEraseFileOnRemove(false);
    // The model receives the address of the list, not a copy. Code that assigns AnchorList
    // directly, as clone() and loading do, bypasses the model, which is why getAnchorsModel() sets
    // the list again.
    anchorsInPlaceModel->setDataList(&AnchorList);
}

// The number at the start of a text is its index in the list, so " 9: 850_64_1k_CH1" is element 9.
// Inserting or reordering entries would break that match.
QStringList DecaPlace::configurationTexts()
{
    return {QStringLiteral(" 0: 110_64_2k_CH1"), QStringLiteral(" 1: 110_64_2k_CH2"),
        QStringLiteral(" 2: 110_64_2k_CH5"), QStringLiteral(" 3: 110_64_4k_CH1"),
        QStringLiteral(" 4: 110_64_4k_CH2"), QStringLiteral(" 5: 110_64_4k_CH5"),
        QStringLiteral(" 6: 850_64_512_CH1"), QStringLiteral(" 7: 850_64_512_CH2"),
        QStringLiteral(" 8: 850_64_512_CH5"), QStringLiteral(" 9: 850_64_1k_CH1"),
        QStringLiteral("10: 850_64_1k_CH2"), QStringLiteral("11: 850_64_1k_CH5"),
        QStringLiteral("12: 6M8_64_64_CH1"), QStringLiteral("13: 6M8_64_64_CH2"),
        QStringLiteral("14: 6M8_64_64_CH5"), QStringLiteral("15: 6M8_64_256_CH1"),
        QStringLiteral("16: 6M8_64_256_CH2"), QStringLiteral("17: 6M8_64_256_CH5")};
}

QObject* DecaPlace::getAnchorsModel()
{
    // A reset that registers every anchor, so anchors read from a file are shown and followed.
    anchorsInPlaceModel->setDataList(&AnchorList);
    // By default the QML engine takes ownership of a parentless object returned from an invokable
    // method, yet this model is deleted by the place's destructor.
    DataContext::current().keepWithCpp(anchorsInPlaceModel);
    return anchorsInPlaceModel;
}

QList<OrvaniteDevice*> DecaPlace::getAnchors() const
{
    return KitMembers::devices(AnchorList);
}

QString DecaPlace::getDecaPlaceName() const
{
    return getKitAttribute(ATTR_PLACE_NAME).toString();
}

QSizeF DecaPlace::getDecaPlaceSize() const
{
    return getKitAttribute(ATTR_PLACE_SIZE).toSizeF();
}

QString DecaPlace::getDecaPlaceConfig() const
{
    return getKitAttribute(ATTR_PLACE_CONFIG).toString();
}

QString DecaPlace::getDecaPlaceRoundTime() const
{
    return getKitAttribute(ATTR_PLACE_ROUNDTIME).toString();
}

// The value is stored before either signal goes out, so a slot that reads the property back gets
// the new one.
void DecaPlace::storePlaceValue(int attribute, const QVariant& value, void (DecaPlace::*changed)())
{
    setKitAttribute(attribute, value);
    emit(this->*changed)();
    emit persistentChanged(this);
}

void DecaPlace::setDecaPlaceName(QString name)
{
    if (getDecaPlaceName() != name)
        storePlaceValue(ATTR_PLACE_NAME, name, &DecaPlace::placeNameChanged);
}

void DecaPlace::setDecaPlaceSize(QSizeF size)
{
    // Written as !(x > 0.0) so that NaN, which fails every comparison, is refused as well;
    // infinity passes that test and is caught by isfinite().
    if (!(size.width() > 0.0) || !(size.height() > 0.0) || !std::isfinite(size.width())
        || !std::isfinite(size.height())) {
        qCWarning(ovData) << "Place size refused, width and height must be above 0:" << size;
        return;
    }
    if (getDecaPlaceSize() != size)
        storePlaceValue(ATTR_PLACE_SIZE, size, &DecaPlace::placeSizeChanged);
}

// Goes past setDecaPlaceSize(), which would refuse 0 x 0, and does not compare with the old value,
// so both signals are emitted each time.
void DecaPlace::setInitialSize()
{
    storePlaceValue(ATTR_PLACE_SIZE, QSizeF(0.0, 0.0), &DecaPlace::placeSizeChanged);
}

void DecaPlace::setPlaceConfig(QString config)
{
    if (getDecaPlaceConfig() != config)
        storePlaceValue(ATTR_PLACE_CONFIG, config, &DecaPlace::placeConfigChanged);
}

void DecaPlace::setPlaceRoundTime(QString roundTime)
{
    if (getDecaPlaceRoundTime() != roundTime)
        storePlaceValue(ATTR_PLACE_ROUNDTIME, roundTime, &DecaPlace::placeRoundTimeChanged);
}

void DecaPlace::addAnchor(OrvaniteDevice* anchorToAdd, OrvaniteDevice::DecaAnchorPosition position)
{
    if (!anchorToAdd)
        return;
    OrvaniteDevice* anchor = anchorToAdd->clone();
    // The owner takes the clone before it is listed. Position and role are set before the model
    // shows it, so views never see a half-prepared anchor.
    memberOwner->add(anchor);
    anchor->setDevicePosition(position);
    anchor->setDeviceRole(position == OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER
            ? OrvaniteDevice::ROLE_TIMEMASTER
            : OrvaniteDevice::ROLE_ANCHOR);
    anchorsInPlaceModel->prependItem(anchor);
    emit persistentChanged(this);
}

void DecaPlace::removeAnchor(quint64 serial)
{
    // getAnchors() returns a separate list, so removing from the model does not disturb this loop.
    // It runs on after a match because the same serial may be listed more than once.
    for (OrvaniteDevice* anchor : getAnchors()) {
        if (anchor->getSerial() != serial)
            continue;
        anchorsInPlaceModel->removeItem(anchor);
        emit persistentChanged(this);
    }
}

bool DecaPlace::hasAnchorPosition(OrvaniteDevice::DecaAnchorPosition position) const
{
    for (const OrvaniteDevice* anchor : getAnchors()) {
        if (anchor->getDevicePosition() == position)
            return true;
    }
    return false;
}

// For a pitch of 100 x 60 the top left anchor goes to (-50, 60), the top centre to (0, 60) and the
// bottom right to (50, 0). Clones list the same anchor objects, so they see the new locations too.
void DecaPlace::calculateAnchorLocations()
{
    const QSizeF size = getDecaPlaceSize();
    const double w = size.width();
    const double h = size.height();
    for (OrvaniteDevice* anchor : getAnchors()) {
        double x = 0.0;
        double y = 0.0;
        switch (anchor->getDevicePosition()) {
        case OrvaniteDevice::DECA_ANCHOR_POS_TOP_LEFT:
            x = -w / 2.0;
            y = h;
            break;
        case OrvaniteDevice::DECA_ANCHOR_POS_TOP_CENTER:
            y = h;
            break;
        case OrvaniteDevice::DECA_ANCHOR_POS_TOP_RIGHT:
            x = w / 2.0;
            y = h;
            break;
        case OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_LEFT:
            x = -w / 2.0;
            break;
        case OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER:
        // Both keep the initial (0, 0), the origin of the coordinates.
        case OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_CENTER_TIMEMASTER:
            break;
        case OrvaniteDevice::DECA_ANCHOR_POS_BOTTOM_RIGHT:
            x = w / 2.0;
            break;
        default:
            continue; // no position: the anchor stays where it is
        }
        anchor->setDeviceLocation(QVector3D(float(x), float(y), 0.0f));
    }
}

DecaPlace* DecaPlace::clone() const
{
    auto* copy = new DecaPlace(Helper::generateId64Bit());
    // Copies pointers, not devices. Sharing the owner on the next line keeps those devices alive
    // when either place is destroyed first; an anchor added later enters only the list of the
    // place it was added to.
    copy->AnchorList = AnchorList;
    copy->memberOwner = memberOwner;
    copy->replaceAttributeMap(getAttributeMap());
    return copy;
}

QString DecaPlace::displayName() const
{
    return QStringLiteral("Place Name");
}

// The measurement flag decides the folder: a path given to setStoragePath() has no effect here
// until setIsInMeasurement(true) is set as well.
QString DecaPlace::storagePath()
{
    return getIsInMeasurement() ? Kit::storagePath()
                                : Helper::getBasePath() + QStringLiteral("Places/");
}

QString DecaPlace::entityName()
{
    return QStringLiteral("DecaPlace");
}

QString DecaPlace::fileEnding()
{
    return QStringLiteral("dpl");
}

void DecaPlace::saveToStream(QDataStream& saveStream)
{
    // The anchors come before the attribute map, and there is no processing history.
    writeVersion(saveStream);
    // tryLoadFromStream() reads version, id, anchors and attributes in exactly this order, so a
    // change here needs the same change there.
    saveStream << quint64(StorableId);
    KitMembers::writeDevices(saveStream, AnchorList);
    saveStream << getAttributeMap();
}

bool DecaPlace::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    DecaPlace* target = replaceOwnValues ? this : new DecaPlace(0);
    target->setLoadMode(getLoadMode());

    // Everything is read into locals first, so a stream that breaks off halfway does not leave an
    // existing place with a mix of old and new values.
    qint64 version = 0;
    quint64 id = 0;
    QList<Storable*> anchors;
    QVariantMap attributes;
    if (RecordStream::readVersion(loadStream, version)) {
        loadStream >> id;
        if (loadStream.status() == QDataStream::Ok && KitMembers::readDevices(loadStream, anchors))
            RecordStream::readVariantMap(loadStream, attributes);
    }
    // The third argument tells whether the target was created here. Only the callback gives the
    // anchors an owner, which is why the failure branch below deletes them itself.
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->StorableId = id;
        target->replaceAttributeMap(attributes);
        target->AnchorList = anchors;
        target->memberOwner->add(anchors);
    });
    if (!good) {
        qDeleteAll(anchors);
        return false;
    }
    KitMembers::moveToThreadOf(anchors, target);
    // A place read from a measurement's folder keeps that folder.
    if (getIsInMeasurement()) {
        target->setIsInMeasurement(true);
        target->setStoragePath(storagePath());
    }
    // Emitted by the reading object, not by the target, so a listener connects to the scanner. It
    // comes after the folder is set, so receivers get a complete place.
    emit loadedDecaPlaceFromDisk(target);
    *createdStorable = target;
    return true;
}
