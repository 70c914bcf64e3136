/*
 * Holds one sensor's identity, settings and live readings, announces their changes, and keeps the
 * lasting part in a record file. Setters store a value and then emit persistentChanged or
 * volatileChanged, while some getters derive their answer from several fields. Saving and loading
 * both pass through StoredFields, a plain snapshot that is written or read as a whole and then
 * assigned without signals. The file name is built from serial and Bluetooth address, so changing
 * either first notes the old path, which the next save or erase cleans up. Devices marked as
 * memberCopy refuse to save or erase.
 */
#include "OrvaniteDevice.h"

#include "Communication/Flash/FlashLayout.h"
#include "Datalayer/CalibrationDataMatrix.h"
#include "Datalayer/DataContext.h"
#include "Datalayer/RecordStream.h"
#include "DisplayTexts.h"
#include "FirmwareCommon/common.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QFile>

#include <utility>

namespace {

// Serialization versions that introduced the record's later fields.
constexpr qint64 kVersionFirmware = 20161100;
// The reader compares with "greater than", so a file whose version equals one of these constants
// is still read without the field in question.
constexpr qint64 kVersionLabel = 20161025;
constexpr qint64 kVersionBeltLabel = 20161027;
constexpr qint64 kVersionBeltAddress = 20161101;
constexpr qint64 kVersionRadioIds = 20161114;
constexpr qint64 kVersionPlacement = 20170500;

// The reserved text of the file, written as this constant.
const char kReservedText[] = "please recycle";

// The radio edition, in which the feature bits decide a sensor's radio role.
constexpr quint8 kRadioEdition = 2;

// Uses the last four hex digits: serial 0x1a2b3c4d gives "Orvanite 3c4d". A shorter serial is
// shown whole, without padding.
QString defaultLabel(quint64 serial)
{
    return QStringLiteral("Orvanite ") + QString::number(serial, 16).right(4);
}

} // namespace

// The fields of the record file, read into this first so that a damaged file changes nothing.
struct OrvaniteDevice::StoredFields
{
    quint64 serial = 0;
    QString btAddress;
    QString usbPort;
    QString firmwareRevision;
    // Receives the text in the file's reserved place. Writing puts kReservedText there instead, so
    // this value does not survive a save.
    QString qstring;
    QString deviceLabel;
    QString heartRateDeviceLabel;
    QString heartRateBtAddress;
    quint64 decaNID = 0;
    quint64 decaEUI = 0;
    quint8 devicePosition = 0;
    QVector3D deviceLocation;
    quint8 deviceRole = 0;
};

OrvaniteDevice::OrvaniteDevice()
{
    init();
}

// With serial 0 the label stays at the "-" set by init().
OrvaniteDevice::OrvaniteDevice(quint64 serial, QString btAddress)
{
    init();
    this->serial = serial;
    this->btAddress = std::move(btAddress);
    if (serial != 0)
        setDeviceLabel(defaultLabel(serial));
}

// Sets the fields directly, so no change is announced. These values also remain in a newly loaded
// device for fields that an older record does not hold.
void OrvaniteDevice::init()
{
    usbConnected = false;
    btConnected = false;
    wifiConnected = false;
    btAddress = QStringLiteral("-");
    usbPort = QStringLiteral("-");
    firmwareRevision = QStringLiteral("0");
    qstring.clear();
    deviceLabel = QStringLiteral("-");
    heartRateDeviceLabel = QStringLiteral("-");
    heartRateBtAddress = QStringLiteral("-");
    decaNID = 0;
    decaEUI = 0;
    deviceRole = ROLE_TAG;
    deviceFeatures = 0;
    devicePosition = 0;
    deviceLocation = QVector3D(0, 0, 0);
    lastCalibration = QDateTime();
    state = STATE_NOT_CONNECTED;
    serial = 0;
    batVoltage = 4000;
    memoryLevel = 0;
    wifiLinkQuality = 0;
    pingTime = 0.0;
    isCharging = false;
    chargingCurrent = 0;
    online = false;
}

// --- Stored fields ---

void OrvaniteDevice::noteRecordBeforeRename()
{
    // Must be called before serial or btAddress is overwritten, because the path is built from
    // both. Without a serial there is no record to track, and a member copy has none of its own.
    if (serial == 0 || memberCopy)
        return;
    // The lock guards recordBeforeRename, which saveToDisk and eraseFromDisk take and clear under
    // the same lock. Changing the address from A to B to C without a save keeps A's path, so the
    // next save writes C's file and removes A's.
    lock();
    // The file of the name before the first change since the last save is the one on disk.
    if (recordBeforeRename.isEmpty())
        recordBeforeRename = recordFilePath();
    unlock();
}

void OrvaniteDevice::setSerial(quint64 newSerial)
{
    if (newSerial == serial)
        return;
    // A device without a serial has no record: its file goes at once.
    if (newSerial == 0 && serial != 0 && !memberCopy)
        eraseFromDisk();
    else
        noteRecordBeforeRename();
    // Assigned only after the erase or the note above, since both still need the path made from
    // the old serial.
    serial = newSerial;
    emit persistentChanged(this);
}

void OrvaniteDevice::setBtAddress(QString address)
{
    if (address == btAddress)
        return;
    noteRecordBeforeRename();
    btAddress = std::move(address);
    emit persistentChanged(this);
}

void OrvaniteDevice::setUsbPort(QString port)
{
    if (port == usbPort)
        return;
    usbPort = std::move(port);
    emit persistentChanged(this);
}

void OrvaniteDevice::setFirmware(QString firmware)
{
    if (firmware == firmwareRevision)
        return;
    firmwareRevision = std::move(firmware);
    emit persistentChanged(this);
}

// Announces each call, even with an unchanged label, so persistentChanged is no proof that
// something differs. setDevicePosition and setLastCalibration behave the same way.
void OrvaniteDevice::setDeviceLabel(QString label)
{
    deviceLabel = std::move(label);
    emit persistentChanged(this);
}

void OrvaniteDevice::setDecaNID(quint64 nid)
{
    if (nid == decaNID)
        return;
    decaNID = nid;
    emit persistentChanged(this);
}

void OrvaniteDevice::setDecaEUI(quint64 eui)
{
    if (eui == decaEUI)
        return;
    decaEUI = eui;
    emit persistentChanged(this);
}

void OrvaniteDevice::setDeviceRole(quint8 role)
{
    if (role == deviceRole)
        return;
    deviceRole = role;
    emit persistentChanged(this);
}

void OrvaniteDevice::setDevicePosition(int position)
{
    devicePosition = quint8(position);
    emit persistentChanged(this);
}

void OrvaniteDevice::setLastCalibration(const QDateTime& date)
{
    lastCalibration = date;
    emit persistentChanged(this);
}

void OrvaniteDevice::setDeviceLocation(QVector3D location)
{
    if (location.x() == deviceLocation.x() && location.y() == deviceLocation.y()
        && location.z() == deviceLocation.z())
        return;
    deviceLocation = location;
    emit volatileChanged(this);
}

// The calibration date is not among the stored fields, so it is taken from the device's latest
// matrix. The matrix itself is deleted at once, as just its date is needed. If no date is filled
// in, the null date replaces the one held.
void OrvaniteDevice::updateLastCalibration()
{
    QDateTime date;
    delete CalibrationDataMatrix::latestForDevice(serial, &date);
    if (date != lastCalibration)
        setLastCalibration(date);
}

// --- Live fields ---

void OrvaniteDevice::setUsbConnected(bool connected)
{
    if (connected == usbConnected)
        return;
    usbConnected = connected;
    emit volatileChanged(this);
}

void OrvaniteDevice::setBtConnected(bool connected)
{
    if (connected == btConnected)
        return;
    btConnected = connected;
    emit volatileChanged(this);
}

void OrvaniteDevice::setWifiConnected(bool connected)
{
    if (connected == wifiConnected)
        return;
    wifiConnected = connected;
    emit volatileChanged(this);
}

void OrvaniteDevice::newWifiLinkQuality(qint8 quality)
{
    // Compared after the cast because the field is unsigned: -50 is stored as 206, and comparing
    // 206 with a plain -50 would announce the same reading again and again.
    if (quint8(quality) == wifiLinkQuality)
        return;
    wifiLinkQuality = quint8(quality);
    emit volatileChanged(this);
}

void OrvaniteDevice::newPingTime(double time)
{
    // A NaN never equals anything, so it always counts as a change.
    if (time == pingTime)
        return;
    pingTime = time;
    emit volatileChanged(this);
}

void OrvaniteDevice::setBatVoltage(quint16 millivolts)
{
    if (millivolts == batVoltage)
        return;
    batVoltage = millivolts;
    emit volatileChanged(this);
}

void OrvaniteDevice::setMemoryLevel(quint8 percent)
{
    if (percent == memoryLevel)
        return;
    memoryLevel = percent;
    emit volatileChanged(this);
}

void OrvaniteDevice::calcMemoryLevel(quint32 lastAddress)
{
    // The address packs the LUN in its top byte, the block in the middle 16 bits and the page in
    // the lowest byte: 0x01000203 is LUN 1, block 2, page 3.
    qCDebug(ovData) << "----got LUN: " << ((lastAddress >> 24) & 0xff)
                    << " block: " << ((lastAddress >> 8) & 0xffff) << " page "
                    << (lastAddress & 0xff);
    // The share of the sensor's 2 × 4096 × 64 flash pages below the address.
    const qint64 level = FlashLayout::pageIndex(lastAddress) * 100
        / (qint64(FlashAddress::kMaxLun) * FlashAddress::kPagesPerLun);
    // The share is rounded down and kept within 0 to 100: page index 131072 of 524288 gives 25,
    // and an address just below the end gives 99.
    setMemoryLevel(quint8(qBound<qint64>(0, level, 100)));
}

void OrvaniteDevice::setIsCharging(bool charging)
{
    if (charging == isCharging)
        return;
    isCharging = charging;
    emit volatileChanged(this);
}

void OrvaniteDevice::setChargingCurrent(quint8 current)
{
    if (current == chargingCurrent)
        return;
    chargingCurrent = current;
    emit volatileChanged(this);
}

void OrvaniteDevice::setFeatures(quint64 features)
{
    if (features == deviceFeatures)
        return;
    deviceFeatures = features;
    // The time master bit wins when both bits are set, and neither bit means a tag. In other
    // editions the role is left alone. Since equal features return early, a role set through
    // setDeviceRole stays until the bits change.
    if (DataContext::current().edition() == kRadioEdition) {
        if (features & FEATURE_DECA_TIMEMASTER)
            setDeviceRole(ROLE_TIMEMASTER);
        else if (features & FEATURE_DECA_ROLE)
            setDeviceRole(ROLE_ANCHOR);
        else
            setDeviceRole(ROLE_TAG);
    }
    emit volatileChanged(this);
}

void OrvaniteDevice::setState(DeviceState newState)
{
    if (newState == state)
        return;
    // The state is stored before the first signal, so receivers that ask the device already see
    // the new one. The general change comes first, then the idle or running signal, then
    // newDeviceState.
    state = newState;
    emit volatileChanged(this);
    if (state == STATE_IDLE)
        emit deviceIdle();
    else if (state == STATE_RUNNING)
        emit deviceRunning();
    emit newDeviceState(state);
}

void OrvaniteDevice::setOnline(bool newOnline)
{
    if (newOnline == online)
        return;
    online = newOnline;
    emit volatileChanged(this);
    if (online) {
        emit connected(this);
    } else {
        // Going offline resets the state before disconnected is emitted, so its receivers no
        // longer find an idle or running device. Going online leaves the state as it is until
        // setState is called.
        setState(STATE_NOT_CONNECTED);
        emit disconnected(this);
    }
}

// --- Derived values ---

QString OrvaniteDevice::displayName() const
{
    return QString::number(serial, 16);
}

quint8 OrvaniteDevice::getChargingCurrent() const
{
    // The last reading is kept while the sensor is not charging and merely answered as 0.
    // getWifiLinkQuality does the same with its connection flag.
    return isCharging ? chargingCurrent : 0;
}

quint8 OrvaniteDevice::getWifiLinkQuality() const
{
    return wifiConnected ? wifiLinkQuality : 0;
}

quint64 OrvaniteDevice::getBtAddressQuint64() const
{
    // Works on a copy, so the stored address keeps its colons: "00:1A:7D" is parsed as "001A7D".
    QString digits = btAddress;
    digits.remove(QLatin1Char(':'));
    return Helper::quint64FromHexString(digits);
}

QString OrvaniteDevice::getBtIdentificationString() const
{
    // Expects an address without colons and shows its first ten characters: "a1b2c3d4e5f6" becomes
    // "A1B2C3-D4E5". Shorter text is no error, and the default "-" gives "--".
    return btAddress.mid(0, 6).toUpper() + QLatin1Char('-') + btAddress.mid(6, 4).toUpper();
}

quint8 OrvaniteDevice::getDecaAddress() const
{
    switch (deviceRole) {
    case ROLE_ANCHOR:
        // An anchor's address is the second-lowest byte of the EUI, that of the other two roles
        // the lowest: 0x1234 gives 0x12 for an anchor and 0x34 for a tag. An unknown role gives 0.
        return quint8((decaEUI >> 8) & 0xff);
    case ROLE_TAG:
    case ROLE_TIMEMASTER:
        return quint8(decaEUI & 0xff);
    default:
        return 0;
    }
}

bool OrvaniteDevice::isStreaming() const
{
    return deviceFeatures & (FEATURE_LIVE_USB | FEATURE_LIVE_BT);
}

QString OrvaniteDevice::getStateString() const
{
    return DisplayTexts::deviceState(state);
}

// The caller owns the copy. memberCopy is set so that it cannot overwrite or delete the original's
// record, whose file name it shares. Fields are assigned directly and without signals; one that is
// not listed here keeps its value from init().
OrvaniteDevice* OrvaniteDevice::clone() const
{
    auto* copy = new OrvaniteDevice();
    copy->memberCopy = true;
    copy->btAddress = btAddress;
    copy->usbPort = usbPort;
    copy->usbConnected = usbConnected;
    copy->btConnected = btConnected;
    copy->serial = serial;
    copy->online = online;
    copy->state = state;
    copy->firmwareRevision = firmwareRevision;
    copy->batVoltage = batVoltage;
    copy->memoryLevel = memoryLevel;
    copy->isCharging = isCharging;
    copy->deviceLabel = deviceLabel;
    copy->heartRateDeviceLabel = heartRateDeviceLabel;
    copy->heartRateBtAddress = heartRateBtAddress;
    copy->pingTime = pingTime;
    copy->decaEUI = decaEUI;
    copy->decaNID = decaNID;
    copy->deviceRole = deviceRole;
    copy->devicePosition = devicePosition;
    copy->deviceLocation = deviceLocation;
    copy->wifiConnected = wifiConnected;
    copy->wifiLinkQuality = wifiLinkQuality;
    return copy;
}

// --- Record file ---

QString OrvaniteDevice::generateFileName()
{
    // Whatever goes into this name must have a setter that calls noteRecordBeforeRename() first,
    // or the old file would stay behind after a change.
    return Helper::SanitizeFileName(QString::number(serial, 16) + QLatin1Char('_') + btAddress);
}

QString OrvaniteDevice::storagePath()
{
    return SessionPaths::devicePath();
}

QString OrvaniteDevice::entityName()
{
    return QStringLiteral("Device");
}

QString OrvaniteDevice::fileEnding()
{
    return QStringLiteral("bxd");
}

bool OrvaniteDevice::saveToDisk()
{
    if (serial == 0 || memberCopy)
        return false;
    // The new file is written before the former one is removed. If writing fails, the old record
    // and the note of its path both remain for the next attempt.
    if (!Storable::saveToDisk())
        return false;
    lock();
    const QString before = std::exchange(recordBeforeRename, QString());
    const QString now = recordFilePath();
    unlock();
    // An address changed and then changed back gives equal paths, and removing that file would
    // delete the record just written. A failed removal is logged, but the save still counts as
    // successful.
    if (!before.isEmpty() && before != now && QFile::exists(before) && !QFile::remove(before))
        qCWarning(ovData).noquote() << "The record of device " + displayName()
                + " under its former name could not be removed: " + before;
    return true;
}

bool OrvaniteDevice::eraseFromDisk()
{
    if (memberCopy)
        return false;
    // A record renamed since its last save is still on the disk under its former name.
    lock();
    const QString before = std::exchange(recordBeforeRename, QString());
    unlock();
    // The former file is removed here only if its path differs from the current one, which the
    // base class handles below. Either removal is enough for the answer to be true.
    const bool former = !before.isEmpty() && before != recordFilePath() && QFile::exists(before)
        && QFile::remove(before);
    const bool current = Storable::eraseFromDisk();
    return current || former;
}

// This list, assignStoredFields, writeStoredFields and readStoredFields have to be kept in step
// when a stored field is added.
OrvaniteDevice::StoredFields OrvaniteDevice::storedFields() const
{
    StoredFields fields;
    fields.serial = serial;
    fields.btAddress = btAddress;
    fields.usbPort = usbPort;
    fields.firmwareRevision = firmwareRevision;
    fields.qstring = qstring;
    fields.deviceLabel = deviceLabel;
    fields.heartRateDeviceLabel = heartRateDeviceLabel;
    fields.heartRateBtAddress = heartRateBtAddress;
    fields.decaNID = decaNID;
    fields.decaEUI = decaEUI;
    fields.devicePosition = devicePosition;
    fields.deviceLocation = deviceLocation;
    fields.deviceRole = deviceRole;
    return fields;
}

// Bypasses the setters, so loading neither announces changes nor notes a rename.
void OrvaniteDevice::assignStoredFields(const StoredFields& fields)
{
    serial = fields.serial;
    btAddress = fields.btAddress;
    usbPort = fields.usbPort;
    firmwareRevision = fields.firmwareRevision;
    qstring = fields.qstring;
    deviceLabel = fields.deviceLabel;
    heartRateDeviceLabel = fields.heartRateDeviceLabel;
    heartRateBtAddress = fields.heartRateBtAddress;
    decaNID = fields.decaNID;
    decaEUI = fields.decaEUI;
    devicePosition = fields.devicePosition;
    deviceLocation = fields.deviceLocation;
    deviceRole = fields.deviceRole;
}

void OrvaniteDevice::writeStoredFields(QDataStream& stream, const StoredFields& fields)
{
    // The order written here is the order readStoredFields expects. Position and role go out as
    // signed bytes and are cast back on reading: 200 is written as -56 and read as 200 again.
    writeVersion(stream);
    stream << fields.serial << fields.btAddress << fields.usbPort << fields.firmwareRevision
           << QString::fromLatin1(kReservedText) << fields.deviceLabel
           << fields.heartRateDeviceLabel << fields.heartRateBtAddress << fields.decaNID
           << fields.decaEUI << qint8(fields.devicePosition) << double(fields.deviceLocation.x())
           << double(fields.deviceLocation.y()) << double(fields.deviceLocation.z()) << qint8(0)
           << qint8(fields.deviceRole);
}

bool OrvaniteDevice::readStoredFields(QDataStream& stream, StoredFields& fields)
{
    // Fields a file of an older version does not hold keep the values they had.
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return false;
    stream >> fields.serial >> fields.btAddress >> fields.usbPort;
    // This check does not end the reading, because its version is higher than the next two. A file
    // of version 20161050 has no firmware or reserved text, yet its label and belt label are read
    // before the belt address check returns.
    if (version > kVersionFirmware)
        stream >> fields.firmwareRevision >> fields.qstring;
    if (version <= kVersionLabel)
        return stream.status() == QDataStream::Ok;
    stream >> fields.deviceLabel;
    if (version <= kVersionBeltLabel)
        return stream.status() == QDataStream::Ok;
    stream >> fields.heartRateDeviceLabel;
    if (version <= kVersionBeltAddress)
        return stream.status() == QDataStream::Ok;
    stream >> fields.heartRateBtAddress;
    if (version <= kVersionRadioIds)
        return stream.status() == QDataStream::Ok;
    stream >> fields.decaNID >> fields.decaEUI;
    if (version > kVersionPlacement) {
        // Read into locals first, so a record that breaks off in this group leaves position,
        // location and role as they were.
        qint8 position = 0;
        double x = 0;
        double y = 0;
        double z = 0;
        qint8 reserved = 0;
        qint8 role = 0;
        stream >> position >> x >> y >> z >> reserved >> role;
        if (stream.status() == QDataStream::Ok) {
            fields.devicePosition = quint8(position);
            fields.deviceLocation = QVector3D(float(x), float(y), float(z));
            fields.deviceRole = quint8(role);
        }
    }
    return stream.status() == QDataStream::Ok;
}

void OrvaniteDevice::saveToStream(QDataStream& saveStream)
{
    writeStoredFields(saveStream, storedFields());
}

bool OrvaniteDevice::tryLoadFromStream(
    QDataStream& loadStream, bool replaceOwnValues, Storable** createdStorable)
{
    // Fills either this device or a new one.
    OrvaniteDevice* target = replaceOwnValues ? this : new OrvaniteDevice();
    target->setLoadMode(getLoadMode());
    // Starting from the target's own values lets fields missing in an older record keep them. The
    // target itself is not touched while the stream is read; the assignment is handed to
    // acceptLoaded as a callback.
    StoredFields fields = target->storedFields();
    readStoredFields(loadStream, fields);
    const bool good = acceptLoaded(
        loadStream, target, !replaceOwnValues, [&] { target->assignStoredFields(fields); });
    if (!good)
        return false;
    // Taken before the announcement: a receiver may delete the device.
    const quint64 address = target->getBtAddressQuint64();
    const quint64 serial = target->serial;
    *createdStorable = target;
    emit loadedDeviceFromDisk(target);
    if (address != 0)
        emit foundKnownBluetoothAddress(address, serial);
    return true;
}

QDataStream& operator<<(QDataStream& stream, const OrvaniteDevice* device)
{
    // The pointer is dereferenced and must not be null.
    OrvaniteDevice::writeStoredFields(stream, device->storedFields());
    return stream;
}

QDataStream& operator>>(QDataStream& stream, OrvaniteDevice*& device)
{
    // Replaces the pointer passed in without deleting what it pointed to, and the caller receives
    // the new object. As a member copy it refuses to save or erase a record file.
    device = new OrvaniteDevice();
    device->memberCopy = true;
    OrvaniteDevice::StoredFields fields = device->storedFields();
    OrvaniteDevice::readStoredFields(stream, fields);
    device->assignStoredFields(fields);
    return stream;
}
