#include "Measurement.h"

#include "Datalayer/DataContext.h"
#include "Datalayer/Kit.h"
#include "Datalayer/RecordStream.h"
#include "Datalayer/TrackList.h"
#include "Datalayer/VideoMapping.h"
#include "DisplayTexts.h"
#include "Edition.h"
#include "FolderRemoval.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QDir>
#include <QThread>

#include <algorithm>

namespace {

// Measurement records of these versions and older lack the field; a field is read only when
// the stored version is above its number.
constexpr quint64 kVersionLabelAttributes = 20140409; // label, attribute map
constexpr quint64 kVersionDevices = 20160623; // devices in the measurement
constexpr quint64 kVersionBtIdentifications = 20160705;
constexpr quint64 kVersionStopTime = 20160706;
constexpr quint64 kVersionMeasurementType = 20161103;
constexpr quint64 kVersionKits = 20170200;
constexpr quint64 kVersionUploadedDevices = 20170705;
constexpr quint64 kVersionVideoMappings = 20170825;
constexpr quint64 kVersionLastModification = 20171219;
constexpr quint64 kVersionStatus = 20180605;

// The football edition's radio network times its rounds at 20 Hz; a match whose devices
// announced no rate of their own is timed by it.
constexpr quint16 kRadioSamplingRate = 20;
// Attribute: device serial (hex) to the base frequency its recording announced.
const QString kDeviceSamplingRatesKey = QStringLiteral("DeviceSamplingRates");

// Smallest stream size of one video mapping: version, measurement id, empty URL, offset.
constexpr qint64 kMinVideoMappingBytes = 8 + 8 + 4 + 4;

// Sets are written in ascending order (Qt's set form: a count, then the elements), so that a
// record's bytes depend only on its content.
void writeSet(QDataStream& stream, const QSet<quint64>& set)
{
    QList<quint64> values = set.values();
    std::sort(values.begin(), values.end());
    stream << quint32(values.size());
    for (quint64 value : qAsConst(values))
        stream << value;
}

void registerPointerTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<Measurement*>("Measurement*");
        qRegisterMetaType<TrackList*>("TrackList*");
        return true;
    }();
    Q_UNUSED(registered)
}

} // namespace

// The stored fields, as read from or written to the record.
struct Measurement::Record
{
    qint64 version = 0;
    quint64 id = 0;
    QMap<quint64, quint32> startAddress;
    QMap<quint64, quint32> stopAddress;
    QString appName;
    QString setupName;
    QString label;
    QString userName;
    QDateTime startTime;
    QDateTime stopTime;
    quint16 samplingRate = 0;
    QMap<quint64, quint32> lastUploadAddresses;
    QVariantMap attributes;
    QSet<quint64> devices;
    QSet<quint64> uploaded;
    QSet<quint64> kits;
    QStringList btIdentifications;
    qint32 type = 0;
    bool hasVideoMappings = false; // read from the file: they replace the current ones
    QList<VideoMapping*> videoMappings;
    bool hasLastModification = false;
    RecordStream::StoredTime lastModification;
    quint8 status = MEASUREMENT_PENDING;
};

// --- Construction ---

Measurement::Measurement(QObject* parent, quint64 measurementId)
    : Storable(nullptr)
    , SerializationVersion(Helper::SerializationVersion())
{
    Q_UNUSED(parent)
    registerPointerTypes();
    StorableId = measurementId;
    // Its record, lists and chunks live in the data folder of the session it was made in or
    // read from: none of them is written into another session's folder.
    bindToSession();
    DataContext::current().counted(DataContext::Counted::Measurement, true);
}

Measurement::~Measurement()
{
    DataContext::current().counted(DataContext::Counted::Measurement, false);
    // Saved and released; a list that a writer still holds goes when its last writer ends.
    retireAllTrackLists(false);
    releaseKits();
    for (VideoMapping* mapping : qAsConst(videoMappings))
        mapping->deleteLater();
}

// --- Identity and storage ---

QString Measurement::displayName() const
{
    QMutexLocker locker(&fieldMutex);
    return Label;
}

QString Measurement::generateFileName()
{
    return Helper::SanitizeFileName(getMeasurementIDString());
}

quint8 Measurement::getStorableState() const
{
    QMutexLocker locker(&fieldMutex);
    return measurementStatus;
}

QString Measurement::storagePath()
{
    return SessionPaths::dataPath();
}

QString Measurement::measurementFolder() const
{
    return SessionPaths::dataPath() + getMeasurementIDString();
}

QString Measurement::entityName()
{
    return tr("Measurement");
}

QString Measurement::fileEnding()
{
    return QStringLiteral("bxm");
}

QString Measurement::StorageShortName()
{
    return QStringLiteral("Data/");
}

bool Measurement::eraseFromDisk()
{
    // The data goes: nothing held is written back into the folder afterwards.
    retireAllTrackLists(true);
    // The folder first: while it is not gone the record stays, so that a false answer leaves a
    // measurement the list still shows and a second erase can finish.
    const QString folder = measurementFolder();
    // A second object of the measurement (the sequence's own beside the listed one) or a chunk
    // file its pool work finishes may put an entry in while the folder is walked: the walk then
    // fails on a folder that is not empty, and one more pass takes what came in between.
    if (!FolderRemoval::removeTree(folder) && !FolderRemoval::removeTree(folder)) {
        qCWarning(ovData).noquote()
            << "Could not delete the measurement's data folder " + folder + "; its record is kept";
        return false;
    }
    return Storable::eraseFromDisk();
}

// --- Plain fields ---

template <typename T> bool Measurement::storeIfChanged(T& field, const T& value)
{
    QMutexLocker locker(&fieldMutex);
    if (field == value)
        return false;
    field = value;
    return true;
}

QString Measurement::getMeasurementIDString() const
{
    return QString::number(StorableId, 16);
}

void Measurement::setLabel(QString label)
{
    if (!storeIfChanged(Label, label))
        return;
    emit labelChanged(label);
    emit persistentChanged(this);
}

QString Measurement::getLabel() const
{
    QMutexLocker locker(&fieldMutex);
    return Label.isEmpty() ? QStringLiteral("-") : Label;
}

void Measurement::setUserName(QString name)
{
    QMutexLocker locker(&fieldMutex);
    UserName = name;
}

void Measurement::setAppName(QString name)
{
    QMutexLocker locker(&fieldMutex);
    AppName = name;
}

void Measurement::setSetupName(QString name)
{
    QMutexLocker locker(&fieldMutex);
    SetupName = name;
}

QString Measurement::getUserName() const
{
    QMutexLocker locker(&fieldMutex);
    return UserName.isEmpty() ? QStringLiteral("Default") : UserName;
}

QString Measurement::getAppName() const
{
    QMutexLocker locker(&fieldMutex);
    return AppName;
}

QString Measurement::getSetupName() const
{
    QMutexLocker locker(&fieldMutex);
    return SetupName;
}

void Measurement::setStartTime(QDateTime time)
{
    if (!storeIfChanged(StartTime, time))
        return;
    emit startTimeChanged(time);
    emit persistentChanged(this);
}

void Measurement::setStopTime(QDateTime time)
{
    if (!storeIfChanged(StopTime, time))
        return;
    emit stopTimeChanged(time);
    emit persistentChanged(this);
}

QDateTime Measurement::getStartTime() const
{
    QMutexLocker locker(&fieldMutex);
    return StartTime;
}

QDateTime Measurement::getStopTime() const
{
    QMutexLocker locker(&fieldMutex);
    return StopTime;
}

QString Measurement::getStartTimeFileName() const
{
    return getStartTime().toString(DisplayTexts::dateTimeFilenameFormat(*Helper::getInstance()));
}

void Measurement::setSamplingRate(quint16 rate)
{
    if (!storeIfChanged(SamplingRate, rate))
        return;
    emit samplingRateChanged();
    emit persistentChanged(this);
}

void Measurement::setStreamedSamplingRate(quint16 rate)
{
    if (!storeIfChanged(SamplingRate, rate))
        return;
    emit samplingRateChanged();
    emit volatileChanged(this);
}

quint16 Measurement::getSamplingRate() const
{
    qint32 type = 0;
    quint16 stored = 0;
    {
        QMutexLocker locker(&fieldMutex);
        type = MeasurementType;
        stored = SamplingRate;
    }
    // That edition records at a fixed rate whatever the record says.
    if (type == Edition::MEREL)
        return 64;
    if (type == Edition::GORAL) {
        // A match is timed by its players' tags (the samples its replay spans); one whose
        // devices announced no rate of their own by the rate stored, else the radio's.
        for (quint64 kitId : kitIDsSnapshot()) {
            if (const quint16 rate = kitSamplingRate(kitId))
                return rate;
        }
        return stored != 0 ? stored : kRadioSamplingRate;
    }
    if (stored == 0) {
        qCDebug(ovData) << "ERROR: returning sampling rate of 1 !!!";
        return 1;
    }
    return stored;
}

void Measurement::setDeviceSamplingRate(quint64 deviceSerial, quint16 rate)
{
    if (rate == 0 || deviceSerial == 0)
        return;
    const QString key = QString::number(deviceSerial, 16);
    const bool changed = updateAttribute(kDeviceSamplingRatesKey, [&key, rate](QVariant& value) {
        QVariantMap rates = value.toMap();
        if (rates.value(key).toUInt() == rate)
            return false;
        rates.insert(key, uint(rate));
        value = rates;
        return true;
    });
    if (!changed)
        return;
    emit samplingRateChanged();
    // Not saved here: the header that announces it arrives on the GUI thread, and the record
    // may be locked for long by a save under way; the upload's own saves write it.
    emit volatileChanged(this);
}

quint16 Measurement::announcedSamplingRate(quint64 key) const
{
    const QVariantMap rates = getAttributeMap().value(kDeviceSamplingRatesKey).toMap();
    const uint rate = rates.value(QString::number(key, 16)).toUInt();
    if (rate != 0 && rate <= 0xFFFF)
        return quint16(rate);
    return kitSamplingRate(key);
}

quint16 Measurement::kitSamplingRate(quint64 kitId) const
{
    const QVariantMap rates = getAttributeMap().value(kDeviceSamplingRatesKey).toMap();
    if (rates.isEmpty())
        return 0;
    for (quint64 tag : kitDeviceSerialsSnapshot(kitId)) {
        const uint rate = rates.value(QString::number(tag, 16)).toUInt();
        if (rate != 0 && rate <= 0xFFFF)
            return quint16(rate);
    }
    return 0;
}

quint16 Measurement::getSamplingRateOf(quint64 key) const
{
    if (getMeasurementType() == Edition::GORAL) {
        if (const quint16 rate = announcedSamplingRate(key))
            return rate;
    }
    return getSamplingRate();
}

int Measurement::getSamplingRateQml(QString key) const
{
    bool ok = false;
    const quint64 serial = Helper::quint64FromHexString(key, &ok);
    return ok && serial != 0 ? getSamplingRateOf(serial) : getSamplingRate();
}

void Measurement::setMeasurementType(int type)
{
    if (!storeIfChanged(MeasurementType, qint32(type)))
        return;
    emit persistentChanged(this);
}

int Measurement::getMeasurementType() const
{
    QMutexLocker locker(&fieldMutex);
    return MeasurementType;
}

void Measurement::setAttribute(QString key, QVariant value)
{
    Storable::setAttribute(key, value);
    emit persistentChanged(this);
}

quint64 Measurement::getSerializationVersion() const
{
    QMutexLocker locker(&fieldMutex);
    return SerializationVersion;
}

void Measurement::debugOut()
{
    qCDebug(ovData).noquote() << "measurement. id: " + getMeasurementIDString()
            + " Filename: " + generateFileName();
}

void Measurement::moveChildrenToThread(QThread* thread)
{
    QMutexLocker locker(&fieldMutex);
    for (VideoMapping* mapping : qAsConst(videoMappings)) {
        if (mapping->parent() == nullptr && mapping->thread() == QThread::currentThread())
            mapping->moveToThread(thread);
    }
}

// --- Record ---

Measurement::Record Measurement::currentRecord() const
{
    Record record;
    record.attributes = getAttributeMap();
    record.lastModification = getLastModification();
    QMutexLocker locker(&fieldMutex);
    record.version = qint64(SerializationVersion);
    record.id = StorableId;
    record.startAddress = StartAddress;
    record.stopAddress = StopAddress;
    record.appName = AppName;
    record.setupName = SetupName;
    record.label = Label;
    record.userName = UserName;
    record.startTime = StartTime;
    record.stopTime = StopTime;
    record.samplingRate = SamplingRate;
    record.lastUploadAddresses = LastUploadAddresses;
    record.devices = devicesInMeasurement;
    record.uploaded = devicesUploaded;
    record.kits = kitsInMeasurement;
    record.btIdentifications = btIdentificationsInMeasurement;
    record.type = MeasurementType;
    record.videoMappings = videoMappings;
    record.status = measurementStatus;
    // The record is written on a pool thread while the GUI thread goes on changing what an upload
    // changes (another sensor's page addresses, the sensors of the measurement). A container
    // shared with the record is written in place by the GUI thread's next insert as soon as the
    // writer has let go of its copy; Qt checks the sharing without ordering it after the
    // writer's last read, so the two threads' accesses to the same nodes are unordered. Copies
    // of their own, made here under the lock, share nothing.
    record.startAddress.detach();
    record.stopAddress.detach();
    record.lastUploadAddresses.detach();
    record.devices.detach();
    record.uploaded.detach();
    record.kits.detach();
    record.btIdentifications.detach();
    return record;
}

void Measurement::saveToStream(QDataStream& saveStream)
{
    const Record record = currentRecord();
    writeVersion(saveStream);
    saveStream << qint64(record.id) << record.startAddress << record.stopAddress << record.appName
               << record.setupName << record.label << record.userName << record.startTime
               << record.stopTime << record.samplingRate << record.lastUploadAddresses
               << record.attributes;
    writeSet(saveStream, record.devices);
    writeSet(saveStream, record.uploaded);
    writeSet(saveStream, record.kits);
    saveStream << record.btIdentifications << record.type;
    saveStream << quint32(record.videoMappings.size());
    for (VideoMapping* mapping : record.videoMappings)
        saveStream << *mapping;
    // The base sets the time of this save before it writes the record.
    saveStream << record.lastModification.toDateTime() << record.status;
}

bool Measurement::readRecord(QDataStream& stream, Record& record)
{
    // Fields a file does not carry keep the values they had.
    if (!RecordStream::readVersion(stream, record.version))
        return false;
    const quint64 version = quint64(record.version);
    qint64 id = 0;
    stream >> id;
    record.id = quint64(id);
    if (stream.status() != QDataStream::Ok
        || !RecordStream::readMap(stream, record.startAddress)
        || !RecordStream::readMap(stream, record.stopAddress))
        return false;
    stream >> record.appName >> record.setupName;
    if (version > kVersionLabelAttributes)
        stream >> record.label;
    stream >> record.userName >> record.startTime;
    if (version > kVersionStopTime)
        stream >> record.stopTime;
    stream >> record.samplingRate;
    if (stream.status() != QDataStream::Ok
        || !RecordStream::readMap(stream, record.lastUploadAddresses))
        return false;
    if (version > kVersionLabelAttributes) {
        if (!RecordStream::readVariantMap(stream, record.attributes))
            return false;
        if (version > kVersionDevices) {
            if (!RecordStream::readSet(stream, record.devices))
                return false;
            if (version > kVersionUploadedDevices && !RecordStream::readSet(stream, record.uploaded))
                return false;
        }
    }
    if (version > kVersionKits && !RecordStream::readSet(stream, record.kits))
        return false;

    // From here on the first field a file does not carry ends the record.
    if (version <= kVersionBtIdentifications)
        return stream.status() == QDataStream::Ok;
    if (!RecordStream::readList(stream, record.btIdentifications))
        return false;
    if (version <= kVersionMeasurementType)
        return stream.status() == QDataStream::Ok;
    stream >> record.type;
    if (version <= kVersionVideoMappings)
        return stream.status() == QDataStream::Ok;
    quint32 count = 0;
    if (!RecordStream::readCount(stream, count, kMinVideoMappingBytes))
        return false;
    record.hasVideoMappings = true;
    record.videoMappings.clear();
    for (quint32 i = 0; i < count; ++i) {
        VideoMapping* mapping = nullptr;
        stream >> mapping;
        if (!mapping) {
            qDeleteAll(record.videoMappings);
            record.videoMappings.clear();
            return false;
        }
        record.videoMappings.append(mapping);
    }
    if (version <= kVersionLastModification)
        return stream.status() == QDataStream::Ok;
    if (!RecordStream::readTime(stream, record.lastModification))
        return false;
    record.hasLastModification = true;
    if (version <= kVersionStatus)
        return stream.status() == QDataStream::Ok;
    stream >> record.status;
    return stream.status() == QDataStream::Ok;
}

void Measurement::assignRecord(Record& record)
{
    replaceAttributeMap(record.attributes);
    if (record.hasLastModification)
        setLastModification(record.lastModification);
    {
        QMutexLocker locker(&fieldMutex);
        SerializationVersion = quint64(record.version);
        StorableId = record.id;
        StartAddress = record.startAddress;
        StopAddress = record.stopAddress;
        AppName = record.appName;
        SetupName = record.setupName;
        Label = record.label;
        UserName = record.userName;
        StartTime = record.startTime;
        StopTime = record.stopTime;
        SamplingRate = record.samplingRate;
        LastUploadAddresses = record.lastUploadAddresses;
        devicesInMeasurement = record.devices;
        devicesUploaded = record.uploaded;
        kitsInMeasurement = record.kits;
        btIdentificationsInMeasurement = record.btIdentifications;
        MeasurementType = record.type;
        measurementStatus = record.status;
    }
    if (record.hasVideoMappings)
        takeVideoMappings(record.videoMappings);
}

void Measurement::takeVideoMappings(QList<VideoMapping*> mappings)
{
    // The mappings were read on this thread; they become children of the measurement, so they
    // follow it to whatever thread it is handed to.
    for (VideoMapping* mapping : qAsConst(mappings)) {
        if (mapping->thread() != thread())
            mapping->moveToThread(thread());
        mapping->setParent(this);
        connect(mapping, &VideoMapping::persistenChanged, this, &Storable::saveToDisk);
    }
    QList<VideoMapping*> previous;
    {
        QMutexLocker locker(&fieldMutex);
        previous.swap(videoMappings);
        videoMappings = mappings;
    }
    for (VideoMapping* mapping : qAsConst(previous))
        mapping->deleteLater();
}

bool Measurement::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    auto* target = replaceOwnValues ? this : new Measurement(nullptr, 0);
    if (!replaceOwnValues)
        target->setLoadMode(getLoadMode());
    Record record = target->currentRecord();
    // The current mappings are not part of what is read.
    record.videoMappings.clear();
    if (!readRecord(loadStream, record) && loadStream.status() == QDataStream::Ok)
        RecordStream::fail(loadStream, QStringLiteral("measurement record unreadable"));
    if (loadStream.status() != QDataStream::Ok)
        qDeleteAll(record.videoMappings);
    if (!acceptLoaded(loadStream, target, !replaceOwnValues, [target, &record] {
            target->assignRecord(record);
        }))
        return false;
    emit loadedMeasurementFromDisk(target);
    if (createdStorable)
        *createdStorable = target;
    return true;
}
