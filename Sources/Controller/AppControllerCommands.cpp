// The device-wide commands and state queries of every device controller. What they need of the
// controllers above the engine (the device manager's records, the measurement controller) they ask
// of the device commands in force.
#include "AppController.h"
#include "DeviceCommands.h"

#include "Communication/Messages/DeleteFlashBlock.h"
#include "Communication/Messages/DeleteMeasurements.h"
#include "Communication/Messages/GetBtAddress.h"
#include "Communication/Messages/GetBtleAddress.h"
#include "Communication/Messages/GetDecaEUI.h"
#include "Communication/Messages/GetDecaNID.h"
#include "Communication/Messages/GetFirmware.h"
#include "Communication/Messages/ParseBtleScan.h"
#include "Communication/Messages/PowerOff.h"
#include "Communication/Messages/Reboot.h"
#include "Communication/Messages/SetDecaEUI.h"
#include "Communication/Messages/SetFeature.h"
#include "Communication/Messages/SetMeasurementId.h"
#include "Communication/Messages/SetPowerMan.h"
#include "Communication/Messages/StartBtleScan.h"
#include "Communication/Messages/StoreSettings.h"
#include "Communication/Messages/UploadEventLog.h"
#include "Edition.h"
#include "FirmwareCommon/common.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

namespace {
// Firmware built after this date knows the Bluetooth-address query.
constexpr quint64 kBluetoothAddressSince = 170608104229ULL;
} // namespace

// Null while the plain commands are in force, so callers have to check the result before using it.
DeviceManager* AppController::deviceManager() const
{
    return DeviceCommands::current().deviceManager(devManager);
}

// Takes over the message in either case. When scheduleMessage refuses it, the message is freed
// here, through deleteLater, so the pointer stays valid until control is back in the event loop.
// After a false result a caller must not keep the pointer or queue it again.
bool AppController::queue(Message* message, bool flushOldCommands)
{
    if (scheduleMessage(message, flushOldCommands))
        return true;
    message->deleteLater();
    return false;
}

// The serials are fetched once, before the first step, so a device that connects or drops while
// the steps run does not disturb the loop. A step can therefore be called for a device that has
// just gone offline.
void AppController::forEachConnectedDevice(const std::function<void(quint64)>& step)
{
    const QList<quint64> serials = DeviceCommands::current().connectedDevices(devManager);
    for (quint64 serial : serials)
        step(serial);
}

// Calls make once for each serial, because every queued message belongs to one device and is freed
// on its own; make must return a new object each time. The result of queue is ignored, so a
// refusal for one device does not keep the command from the next.
void AppController::toConnectedDevices(const std::function<Message*(quint64 serial)>& make)
{
    forEachConnectedDevice([&](quint64 serial) { queue(make(serial)); });
}

// The index is cast to FeatureFlagIndex without a range check, so callers have to pass one of the
// INDEX_FEATURE_ values.
void AppController::featureToConnectedDevices(int featureIndex, bool value, quint32 retryTime)
{
    toConnectedDevices([=](quint64 serial) {
        return new SetFeature(serial, FeatureFlagIndex(featureIndex), value, retryTime);
    });
}

void AppController::enableStreamTimeout(bool enable)
{
    featureToConnectedDevices(INDEX_FEATURE_STREAM_TIMEOUT, enable);
}

void AppController::enableBluetooth(bool enable)
{
    // The other switches that go through featureToConnectedDevices leave the retry time at its
    // default; this one passes its own.
    featureToConnectedDevices(INDEX_FEATURE_BT_ENABLED, enable, 10000);
}

void AppController::enableLedAlive(bool enable)
{
    featureToConnectedDevices(INDEX_FEATURE_LED_ALIVE_BLINK, enable);
}

void AppController::setAliveLed(bool value)
{
    enableLedAlive(value);
}

void AppController::enableLedSampling(bool enable)
{
    featureToConnectedDevices(INDEX_FEATURE_LED_SAMPLING, enable);
}

void AppController::enableLedRecording(bool enable)
{
    featureToConnectedDevices(INDEX_FEATURE_LED_RECORDING, enable);
}

void AppController::enableLedBtActivity(bool enable)
{
    featureToConnectedDevices(INDEX_FEATURE_LED_BT_ACTIVITY, enable);
}

void AppController::enableLedIdentify(bool enable)
{
    featureToConnectedDevices(INDEX_FEATURE_LED_IDENTIFY, enable);
}

void AppController::enableChargingAnimation(bool enable)
{
    featureToConnectedDevices(INDEX_FEATURE_CHARGE_ANIMATION, enable);
}

// Two calls of featureToConnectedDevices would serve all devices with the first flag before any
// got the second. Looping here keeps the pair together: for devices A and B the order is A
// recording, A sampling, B recording, B sampling.
void AppController::setLedOnRecord(bool value)
{
    // Per device: the recording LED first, then the sampling LED.
    forEachConnectedDevice([=](quint64 serial) {
        queue(new SetFeature(serial, INDEX_FEATURE_LED_RECORDING, value, 0));
        queue(new SetFeature(serial, INDEX_FEATURE_LED_SAMPLING, value, 0));
    });
}

void AppController::setLowPowerMode(bool value)
{
    featureToConnectedDevices(INDEX_FEATURE_LOW_POWER_MODE, value);
}

void AppController::setPowerManagerEnabled(bool value)
{
    featureToConnectedDevices(INDEX_FEATURE_POWER_MANAGER, value);
}

void AppController::setDecaAlwaysOn(bool value)
{
    featureToConnectedDevices(INDEX_FEATURE_DECA_ALWAYS_ACTIVE, value);
}

void AppController::setFeature(int featureIndex, bool value)
{
    featureToConnectedDevices(featureIndex, value);
}

void AppController::stopRecording()
{
    // Per device: recording off, then recording on time off.
    forEachConnectedDevice([this](quint64 serial) {
        queue(new SetFeature(serial, INDEX_FEATURE_RECORD, false, 0));
        queue(new SetFeature(serial, INDEX_FEATURE_REC_ON_TIME, false, 0));
    });
}

void AppController::setPowerManager(int powerManagerToSet)
{
    toConnectedDevices([=](quint64 serial) {
        return new SetPowerMan(serial, SetPowerMan::PowerManagers(powerManagerToSet));
    });
}

void AppController::storeSettings()
{
    toConnectedDevices([](quint64 serial) { return new StoreSettings(serial); });
}

void AppController::rebootAllDevicesToFirmware()
{
    toConnectedDevices([](quint64 serial) { return new Reboot(serial, REBOOT_FIRMWARE); });
}

void AppController::powerOffAllDevices()
{
    toConnectedDevices([](quint64 serial) { return new PowerOff(serial); });
}

void AppController::deleteMeasurementsOnAllDevices()
{
    toConnectedDevices([](quint64 serial) { return new DeleteMeasurements(serial); });
}

// Answers how many devices were asked, not how many entries there are: the entries arrive later,
// one eventLogEntryRead each. The count goes up while the message is built, before it is queued,
// so a refused upload is counted too. Zero means that no device was connected.
int AppController::requestEventLog()
{
    int asked = 0;
    // Capturing the local counter by reference is allowed because toConnectedDevices calls the
    // lambda before it returns.
    toConnectedDevices([&](quint64 serial) {
        auto* upload = new UploadEventLog(serial);
        connect(upload, &UploadEventLog::entryRead, this,
            [this](quint64 device, quint64 rtcTime, QString event, QString argument) {
                // The serial goes out as hexadecimal text and the time as decimal: a serial of 255
                // becomes "ff", a time of 255 stays "255".
                emit eventLogEntryRead(
                    QString::number(device, 16), QString::number(rtcTime), event, argument);
            });
        ++asked;
        return upload;
    });
    return asked;
}

void AppController::deleteEventLog()
{
    // The event log fills block (0, 2).
    toConnectedDevices([](quint64 serial) {
        return new DeleteFlashBlock(serial, FlashAddress(0, 2, 0), FlashAddress(0, 2, 0));
    });
}

// Builds a listener and does not register it; the caller has to hand it to addListeningMessage.
// Its own answerTimePassed signal takes it off the listening list again.
ParseBtleScan* AppController::getBtleScan(quint64 dev)
{
    auto* scan = new ParseBtleScan(dev);
    connect(scan, &ParseBtleScan::HeartBeltFound, this, &AppController::HeartBeltFound);
    connect(scan, &ParseBtleScan::answerTimePassed, this, &AppController::removeListeningMessage);
    return scan;
}

void AppController::startBtleScanning()
{
    forEachConnectedDevice([this](quint64 serial) {
        // The listener is in place before the start command is queued, so that no early scan
        // result goes unheard.
        addListeningMessage(getBtleScan(serial));
        queue(new StartBtleScan(serial), true);
    });
}

void AppController::storeSettings(QString device)
{
    queue(new StoreSettings(Helper::quint64FromHexString(device, nullptr)));
}

void AppController::setDeviceFeature(QString device, int featureIndex, bool value)
{
    queue(new SetFeature(
        Helper::quint64FromHexString(device, nullptr), FeatureFlagIndex(featureIndex), value, 0));
}

// The time master flag is cleared whichever role is chosen. The state is requested last, after
// both writes are queued, so that the answers can show the new flags.
void AppController::setDecaRole(QString device, bool isAnchor)
{
    const quint64 serial = Helper::quint64FromHexString(device, nullptr);
    queue(new SetFeature(serial, INDEX_FEATURE_DECA_ROLE, isAnchor, 0));
    queue(new SetFeature(serial, INDEX_FEATURE_DECA_TIMEMASTER, false, 0));
    requestDeviceState(serial);
}

void AppController::setDecaEUIAddress(QString device, QString decaEUI)
{
    const quint64 serial = Helper::quint64FromHexString(device, nullptr);
    queue(new SetDecaEUI(serial, quint64(decaEUI.toInt()), 0));
    requestDeviceState(serial);
}

void AppController::requestDeviceStateQml(QString device)
{
    // A screen asking for a device's state: no step of anything.
    queueStandaloneQueries(
        [&] { requestDeviceState(Helper::quint64FromHexString(device, nullptr)); });
}

// Does nothing with the query here. The commands in force reach this step through
// DeviceCommands::watchStateQuery.
void AppController::watchStateQuery(GetState* query)
{
    Q_UNUSED(query)
}

// The commands in force decide which queries to send, and they get the engine itself so that they
// can queue through it. Under the plain commands nothing is sent.
void AppController::requestDeviceState(quint64 dev)
{
    DeviceCommands::current().requestDeviceState(*this, dev);
}

void AppController::requestDecaConfig(quint64 dev)
{
    const DeviceCommands& commands = DeviceCommands::current();
    auto* eui = new GetDecaEUI(dev);
    auto* nid = new GetDecaNID(dev);
    // Both queries are tied to the device's record before either is queued: once queued, a message
    // may be answered, or be on its way to deletion if it was refused.
    commands.recordAnswers(devManager, eui);
    commands.recordAnswers(devManager, nid);
    queue(eui);
    queue(nid);
}

void AppController::requestDeviceFirmware(quint64 dev)
{
    auto* firmware = new GetFirmware(dev);
    DeviceCommands::current().recordAnswers(devManager, firmware);
    // The queries that the firmware's answer calls for are asked as the firmware query was: on
    // their own, or as part of a set-up.
    QPointer<GetFirmware> asked(firmware);
    // The handler holds a guarded pointer, not a raw one, so it can tell when the query object is
    // already gone; the follow-up queries are then scheduled as part of a set-up. Whether the
    // query was standalone is read when the answer arrives.
    connect(firmware, &GetFirmware::gotFirmwareRevision, this,
        [this, asked](quint64 DeviceSerial, QString revision) {
            if (asked && asked->isStandaloneQuery()) {
                queueStandaloneQueries(
                    [&] { scheduleFwRevDependentInitialQueries(DeviceSerial, revision); });
            } else {
                scheduleFwRevDependentInitialQueries(DeviceSerial, revision);
            }
        });
    queue(firmware);
}

void AppController::requestBluetoothAddress(quint64 dev)
{
    auto* address = new GetBtAddress(dev);
    DeviceCommands::current().recordAnswers(devManager, address);
    queue(address);
}

void AppController::requestDeviceBTLEadress(quint64 dev)
{
    auto* address = new GetBtleAddress(dev);
    DeviceCommands::current().recordAnswers(devManager, address);
    queue(address);
}

// The text has to start with the build date and end with a four-character type code. With a date
// part of 170608104230 the address is requested, unless the type code is that of
// Edition::deviceType(1); 170608104229 itself is not enough, as the comparison is strict. A date
// that does not parse ends the method with a log entry and no query.
void AppController::scheduleFwRevDependentInitialQueries(quint64 DeviceSerial, QString firmware)
{
    bool ok = false;
    const quint64 date = DeviceCommands::firmwareDate(firmware, &ok);
    if (!ok) {
        qCCritical(ovData) << "Fatal: Invalid FW revision parsed";
        return;
    }
    const QString typeCode = firmware.right(4);
    if (date > kBluetoothAddressSince && typeCode != Edition::deviceType(1))
        requestBluetoothAddress(DeviceSerial);
}

// One id is shared by the host and all connected devices. The host gets its measurement first, so
// it already knows the id when the devices are told. The id is returned even if no device is
// connected.
quint64 AppController::generateNewMeasurement()
{
    const quint64 id = Helper::generateId64Bit();
    DeviceCommands::current().addMeasurementOnHost(measurementController, id);
    toConnectedDevices([id](quint64 serial) { return new SetMeasurementId(serial, id); });
    return id;
}
