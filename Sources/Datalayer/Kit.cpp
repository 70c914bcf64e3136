/*
 * Holds a kit's id, attributes and processing history, and moves them to and from its record.
 * Attribute writes meet in setKitAttribute, which announces real changes only, while the
 * processing setters go through saveHistory, which announces and also saves at once. Loading runs
 * from tryLoadFromStream to loadKitRecord, which reads the record into locals before the target
 * takes over the values. The base record and the history have helpers of their own, which derived
 * kits can call.
 */
#include "Kit.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "SessionPaths.h"

#include <atomic>

namespace {

// Files newer than this carry the processing history.
constexpr quint64 kVersionProcessings = 20180225;

// Atomic, so one thread can set the function while others read it.
std::atomic<Kit::ProcessorVersionLookup> processorVersionLookup {nullptr};

} // namespace

void Kit::setProcessorVersionLookup(ProcessorVersionLookup lookup)
{
    processorVersionLookup = lookup;
}

double Kit::currentProcessorVersion(int processorID)
{
    // Read once into a local: testing and then calling the atomic itself would be two reads,
    // between which the pointer could change.
    const ProcessorVersionLookup lookup = processorVersionLookup;
    return lookup ? lookup(processorID) : 0.0;
}

Kit::Kit(quint64 kitId)
    : ATTRIBUTE_KIT(QStringLiteral("KitsMap"))
{
    init();
    // Must follow init(), which sets the id to 0.
    StorableId = kitId;
}

// A QObject cannot be copied, so the Storable base is built afresh and the original's signal
// connections do not carry over.
Kit::Kit(const Kit& original)
    : Storable(nullptr)
    , ATTRIBUTE_KIT(QStringLiteral("KitsMap"))
{
    init();
    StorableId = original.StorableId;
}

void Kit::init()
{
    StorableId = 0;
    selected = false;
    isInMeasurement = false;
}

QString Kit::getName() const
{
    return QString::number(StorableId, 16);
}

void Kit::setSelected(bool select)
{
    selected = select;
    // The selection is not written by saveToStream, so this announces a volatile change, not a
    // persistent one.
    emit volatileChanged(this);
}

QVariant Kit::getKitAttribute(int attribute) const
{
    // A missing map or key needs no check: an invalid QVariant converts to an empty map, and
    // looking up an absent key gives an invalid value. Attribute 12 is found under the key "12".
    return getAttributeMap().value(ATTRIBUTE_KIT).toMap().value(QString::number(attribute, 10));
}

QString Kit::getKitAttributeQML(int kitAttribute) const
{
    return getKitAttribute(kitAttribute).toString();
}

void Kit::setKitAttribute(int attribute, QVariant value)
{
    // All attributes share one stored map, written by the processing on a pool thread (heart
    // rates, resting energy) while the screens write others (weight, height, age): the map is
    // read, compared and written back in one step, or one writer would put back the map it read
    // before the other's write and lose that write.
    const QString key = QString::number(attribute, 10);
    const bool changed = updateAttribute(ATTRIBUTE_KIT, [&key, &value](QVariant& stored) {
        QVariantMap map = stored.toMap();
        if (map.value(key) == value)
            return false;
        map.insert(key, value);
        stored = map;
        return true;
    });
    if (changed)
        emit persistentChanged(this);
}

void Kit::setKitAttributeQML(int kitAttribute, QString value)
{
    setKitAttribute(kitAttribute, QVariant(value));
}

bool Kit::setKitState(int stateAttribute, int newState)
{
    setKitAttribute(stateAttribute, QVariant(int(newState)));
    const bool saved = saveToDiskImmediate();
    // Emitted even when the save failed; only the return value tells the two cases apart.
    emit kitStateChanged(newState);
    return saved;
}

double Kit::getProcessedVersion(quint16 processorID) const
{
    // 0.0 stands for "no version recorded", which is what isProcessed tests for.
    return processingsDone.value(processorID, 0.0);
}

bool Kit::isProcessed(quint16 processorID) const
{
    return getProcessedVersion(processorID) != 0.0;
}

bool Kit::isProcessingNeeded(quint16 processorID) const
{
    // Strictly greater: with 1.2 recorded and 1.3 current the kit is due, with 1.3 recorded it is
    // not. A processor without an entry counts as 0.0, so any positive current version makes the
    // kit due.
    return currentProcessorVersion(processorID) > getProcessedVersion(processorID);
}

bool Kit::setIsProcessed(quint16 processorID)
{
    processingsDone.insert(processorID, currentProcessorVersion(processorID));
    return saveHistory();
}

bool Kit::setProcessingAborted(quint16 processorID)
{
    processingsDone.remove(processorID);
    return saveHistory();
}

bool Kit::saveHistory()
{
    // The announcement saves the record (and the measurement that holds the kit), but the
    // answer of that save goes to nobody: the record is written once more where it is heard. A
    // processing run that cannot record its end must say so.
    emit persistentChanged(this);
    return saveToDiskImmediate();
}

Kit* Kit::clone() const
{
    return nullptr;
}

QString Kit::displayName() const
{
    return QStringLiteral("Kit Name");
}

QString Kit::generateFileName()
{
    return Helper::SanitizeFileName(QString::number(StorableId, 16));
}

QString Kit::storagePath()
{
    // The custom folder counts only while the kit is flagged as in a measurement; setStoragePath
    // without setIsInMeasurement(true) leaves the kit in the session's folder.
    return isInMeasurement ? customStoragePath : SessionPaths::kitPath();
}

QString Kit::entityName()
{
    return QStringLiteral("Kit");
}

QString Kit::fileEnding()
{
    return QStringLiteral("none");
}

QList<quint64> Kit::getKitDeviceSerials()
{
    return {};
}

QList<OrvaniteDevice*> Kit::getTags()
{
    return {};
}

bool Kit::isMinimumKitState(int isHigher, int than)
{
    return isHigher >= than;
}

bool Kit::readBaseRecord(QDataStream& stream, BaseRecord& record)
{
    if (!RecordStream::readVersion(stream, record.version))
        return false;
    stream >> record.id;
    if (stream.status() != QDataStream::Ok)
        return false;
    return RecordStream::readVariantMap(stream, record.attributes);
}

void Kit::writeBaseRecord(QDataStream& stream) const
{
    writeVersion(stream);
    // The cast fixes the id at 64 bits on disk, which is the width readBaseRecord takes back.
    stream << quint64(StorableId) << getAttributeMap();
}

bool Kit::readProcessings(QDataStream& stream, qint64 version, QMap<quint16, double>& processings)
{
    processings.clear();
    // The bound itself still counts as older: version 20180225 gives an empty history without
    // touching the stream, 20180226 reads one.
    if (quint64(version) <= kVersionProcessings)
        return stream.status() == QDataStream::Ok;
    return RecordStream::readMap(stream, processings);
}

void Kit::assignBaseRecord(const BaseRecord& record)
{
    StorableId = record.id;
    replaceAttributeMap(record.attributes);
}

void Kit::saveToStream(QDataStream& saveStream)
{
    writeBaseRecord(saveStream);
    // The history follows the base record, in the order loadKitRecord reads them.
    saveStream << processingsDone;
}

bool Kit::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    // The id 0 of a new kit is a placeholder: assignBaseRecord replaces it with the id from the
    // record.
    return loadKitRecord(loadStream, replaceOwnValues ? this : new Kit(0), replaceOwnValues, createdStorable);
}

bool Kit::loadKitRecord(
    QDataStream& loadStream, Kit* target, bool replaceOwnValues, Storable** createdStorable)
{
    target->setLoadMode(getLoadMode());
    BaseRecord record;
    QMap<quint16, double> processings;
    if (readBaseRecord(loadStream, record))
        readProcessings(loadStream, record.version, processings);
    const bool good = acceptLoaded(loadStream, target, !replaceOwnValues, [&] {
        target->assignBaseRecord(record);
        target->processingsDone = processings;
    });
    if (!good)
        return false;
    // The loading object emits this and passes the target along, so a listener connects to the
    // loader, as KitModel::reloadStorables does with its scanner.
    emit loadedKitFromDisk(target);
    *createdStorable = target;
    return true;
}
