/*
 * Fills the settings store in two passes. The first overwrites a small set of keys with the values
 * an edition demands; the second offers a default for a long list of keys and, apart from one old
 * placeholder, leaves stored values alone. The order matters: what the first pass wrote counts as
 * present in the second, so a forced value wins over the table's. Plain defaults are handed over
 * in one batch, while the secrets follow one by one with the flag that asks for the cipher.
 */
#include "DefaultSettings.h"

#include "Log/LoggingCategories.h"
#include "OrvaniHelper.h"
#include "SessionPaths.h"
#include "SettingRanges.h"

#include <QDebug>

#ifndef ORVANI_ORGANISATION_DOMAIN
// Applies only when the build defines no domain itself. The value has to be a quoted string
// literal, because the addresses below are joined from adjacent literals at compile time; a bare
// word would not compile.
#define ORVANI_ORGANISATION_DOMAIN "orvani.example"
#endif

namespace {

struct DefaultValue
{
    // Not owned by the row, so it has to point to text that outlives the table, as a string
    // literal does.
    const char* key;
    QVariant value;
};

// Server addresses of the maker's services.
const char* const kFirmwareUrl = "https://firmware." ORVANI_ORGANISATION_DOMAIN "/";
const char* const kHostSoftwareUrl = "https://software." ORVANI_ORGANISATION_DOMAIN "/";
const char* const kCloudHost = "cloud." ORVANI_ORGANISATION_DOMAIN;
const char* const kHospitalRestBase = "https://hospital." ORVANI_ORGANISATION_DOMAIN "/wsDev/";

// The compiler has already resolved escapes when the text gets here: the separator "\t" arrives as
// a single tab character, not as a backslash and a letter.
QVariant text(const char* value)
{
    return QVariant(QString::fromUtf8(value));
}

} // namespace

// Touches only the keys named in the chosen case. Where two editions share a store, a value forced
// by one therefore survives a start of another that does not name it: GORAL sets
// Network/WifiReceiverActive to true, and a later VANTU start writes nothing but selectedApp.
void forceDefaultAppSettings(int edition)
{
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    auto set = [helper](const char* key, const QVariant& value) {
        helper->setSetting(QString::fromLatin1(key), value);
    };
    switch (edition) {
    case OrvaniHelper::VANTU:
        set("selectedApp", 0);
        break;
    // Four of these five export values are the opposite of the table's defaults; exportSampleNr
    // equals its default. Forcing that one still has an effect, because it puts back true where a
    // stored false would otherwise be kept.
    case OrvaniHelper::RILKO:
        set("selectedApp", 3);
        set("Exporter/exportSampleNr", true);
        set("Exporter/exportSecond", false);
        set("Exporter/exportDate", false);
        set("Exporter/exportSampleTime", true);
        set("Exporter/offsetSampleNr", true);
        break;
    case OrvaniHelper::GORAL:
        set("selectedApp", 2);
        set("Network/WifiReceiverActive", true);
        set("Interfaces/AutoConnectWifi", true);
        break;
    case OrvaniHelper::NYVOK:
        set("selectedApp", 4);
        break;
    // Apart from selectedApp, the values here equal the table's defaults. They are forced all the
    // same so that connections switched on in the store are switched off again at the next call.
    case OrvaniHelper::MEREL:
        qCDebug(ovApp) << " MEREL app chosen ";
        set("Network/HostAnnouncerActive", false);
        set("Network/WifiReceiverActive", false);
        set("Interfaces/AutoConnectWifi", false);
        set("Interfaces/AutoConnectBluetooth", false);
        set("selectedApp", 1);
        set("Exporter/exportDate", true);
        break;
    case OrvaniHelper::SANVI:
        qCDebug(ovApp) << " Sanvik app chosen ";
        set("Network/HostAnnouncerActive", true);
        set("Network/WifiReceiverActive", true);
        set("Interfaces/AutoConnectWifi", true);
        set("Interfaces/AutoConnectBluetooth", false);
        set("Hospital/BedSensorEnabled", true);
        set("selectedApp", 5);
        break;
    // An edition without a case forces nothing, not even selectedApp; the defaults are still
    // filled in by setupDefaultSettings.
    default:
        break;
    }
}

void setupDefaultSettings()
{
    OrvaniHelper* helper = OrvaniHelper::getInstance();
    // Forced values are written first, so this is the code of the build's edition.
    const QString codeName = helper->getAppCodeName();
    // Depends on the selected app, so it is worked out before the table, where it serves both
    // "sessions" and "lastSessionPath". Once those keys are stored, choosing another app does not
    // move them.
    const QString storage = SessionPaths::defaultSessionUrl(helper->getSelectedApp());

    // Timer intervals and sizes have their defaults beside their ranges (SettingRanges.cpp).
    const DefaultValue defaults[] = {
        {"Exporter/exportEmptyLines", true},
        {"Exporter/exportSingleCSVFile", true},
        {"Exporter/exportSeparateCSVFiles", false},
        {"Exporter/exportSeparationChar", text("\t")},
        {"Exporter/exportFixedWidth", false},
        {"Exporter/exportSampleNr", true},
        {"Exporter/offsetSampleNr", false},
        {"Exporter/exportSampleTime", false},
        {"Exporter/compensateSampleNumbers", false},
        {"Exporter/exportSecond", true},
        {"Exporter/exportDate", true},
        {"Exporter/exportStringValues", true},
        {"Exporter/sampleLookupTolerance", 10},

        {"MEREL/export64HzRawData", false},
        {"MEREL/export2sRawData", true},
        {"MEREL/export60sData", true},
        {"MEREL/exportDailyReport", true},
        {"MEREL/exportStats", false},
        {"MEREL/export2sClass", false},
        {"MEREL/AutomaticMode", true},
        {"MEREL/PreferTargetValues", true},

        {"Network/HostAnnouncerActive", false},
        {"Network/WifiReceiverActive", false},
        {"Network/WifiBridgeTcpPortData", 23456},
        {"Network/WifiBridgeTcpPortHeartBeat", 23457},
        {"Network/WifiBridgeUdpPort", 45678},
        {"Network/BeaconScannerUdpPort", 23458},
        {"Network/lastDecaMode", 0},
        {"Network/lastDecaRoundTimeIndex", 0},
        {"Network/lastPayloadSelect", 0},
        {"Network/lastDecaPlace", 0},

        {"Interfaces/AutoConnectWifi", false},
        {"Interfaces/AutoConnectBluetooth", false},
        {"Interfaces/AutoConnectUsb", true},

        {"Updater/RemoteBranch", QVariant(QStringLiteral("release_") + codeName)},
        {"Updater/FirmwareUrl", text(kFirmwareUrl)},
        {"Updater/HostSoftwareUrl", text(kHostSoftwareUrl)},
        // The publisher's Ed25519 public key (PEM) that every downloaded build must be signed
        // with; without one no build is taken.
        {"Updater/HostSoftwarePublicKey", QString()},
        {"Updater/AutoUpdateToLatestVersion", false},
        {"Updater/UpdaterActive", false},

        {"Logging/LoggingFilter", text("*.debug=false\n*.info=false")},
        {"Logging/WriteCommLog", true},
        {"Logging/WriteInCommLog", true},
        {"Logging/WriteOutCommLog", true},
        {"Logging/LogRamUsage", false},
        {"Logging/WriteApplicationLog", false},
        {"Logging/WriteLogToStdOut", false},

        {"Gui/GuiShowSplashScreen", true},
        {"Gui/GuiShowWelcomeScreen", true},
        {"Gui/GuiLanguage", text("en")},
        {"Gui/GuiVirtualKeyboard", false},

        {"Proximity/BeaconReceiverEnabled", true},
        {"Proximity/thresholdNextProximity", -70},
        {"Proximity/thresholdRoomLevelProximity", -80},
        {"Proximity/ThisAnchorMAC", text("D8:27:OD:7U:V7:3A")},

        {"ExpertMode", false},
        {"dateFormat", text("dd.MM.yy")},
        {"timeFormat", text("hh:mm:ss")},
        {"selectedSession", 0},
        {"sessions", QVariant(storage)},
        {"lastSessionPath", QVariant(storage)},
        {"ShowAllDeviceTypes", text("false")},
        {"rilko/lastAthleteID", QVariant(QString())},

        {"Hospital/BedSensorDevice", text("/dev/ttyS0")},
        {"Hospital/SensorInitPollTimeOut", 1000},
        {"Hospital/RestBaseAdress", text(kHospitalRestBase)},
        {"Hospital/DepartmentID", QVariant(QString())},
        {"Hospital/DepartmentName", QVariant(QString())},
        {"Hospital/RoomId", 0},
        {"Hospital/RoomNumber", text("TestRoom01")},
        {"Hospital/BedId", text("0")},
        {"Hospital/DeviceId", text("-")},
        {"Hospital/DeviceName", text("-")},
        {"Hospital/nurseFilter", text("nurse")},
        {"Hospital/AutoSaveTimeoutMs", 600000},
        {"Hospital/DisplayTimeoutMs", 10000},
        {"Hospital/LastVisitedNurseId", 0},
        {"Hospital/DeviceLockEnabled", true},
        {"Hospital/LogNurses", true},
        {"Hospital/AbsenceUntil", 0},
        {"Hospital/BedExitAlarmEnabled", 0},
        {"Hospital/BedEdgeAlarmEnabled", 0},
        {"Hospital/MobilityAlarmTimeout", 0},
        {"Hospital/Portname", text("/dev/ttyUSB0")},

        {"CloudSync/AddressFTP", text(kCloudHost)},
        {"CloudSync/AddressFTPport", 21},
        {"CloudSync/User", QVariant(QString())},
        {"CloudSync/FtpPollInterval", 60000},
        {"CloudSync/Enabled", true},
        {"CloudSync/UseHTTPS", true},
        // Credentials never travel unenciphered unless the user allows it for a plain-HTTP share.
        {"CloudSync/AllowPlainHttpCredentials", false},

        {"SignalProcessing/LiveProcessEnabled", true},

        {"GOARL/UploadTags", true},
        {"GOARL/UploadAnchors", false},

        {"Screen/NightTimeBegins", 22},
        {"Screen/NightTimeEnds", 7},
        {"Screen/BRIGHT_DAYTIME", 255},
        {"Screen/DARK_DAYTIME", 200},
        {"Screen/BRIGHT_NIGHTTIME", 255},
        {"Screen/DARK_NIGHTTIME", 200},
    };
    // Collects every candidate, including keys that are already stored; sorting out which ones are
    // missing is left to setDefaultSettings.
    QVector<QPair<QString, QVariant>> missing;
    for (const DefaultValue& d : defaults)
        missing.append({QString::fromLatin1(d.key), d.value});
    // Settings with a range are added from their own list, so a new one needs no row in the table
    // above. The end pointer is exclusive, and an empty list adds nothing.
    for (const SettingRange* r = SettingRanges::begin(); r != SettingRanges::end(); ++r)
        missing.append({QString::fromLatin1(r->key), SettingRanges::defaultValue(*r)});
    helper->setDefaultSettings(missing);

    // Secrets: kept enciphered in the file, even while empty.
    helper->setDefaultSetting(QStringLiteral("Network/WiFiConfigs"), QString(), true);
    helper->setDefaultSetting(QStringLiteral("CloudSync/Password"), QString(), true);
    // The device password's placeholder until the ward server pairs the device, stored the way
    // the token request reads it: through the cipher. Earlier starts wrote it in the clear,
    // which the cipher reads as empty; that placeholder (a text, where an enciphered value is
    // bytes) is written anew, and a password stored by pairing stays as it is.
    const QString devicePassword = QStringLiteral("Hospital/DevicePassword");
    const QVariant stored = helper->getSetting(devicePassword);
    // The type is tested before the text because QVariant also converts a byte array to a string,
    // so enciphered bytes could otherwise be compared as if they were plain text. A clear "-" is
    // rewritten through the cipher; from then on the value is bytes, so later starts take the else
    // branch, which writes only when the key is missing.
    if (stored.type() == QVariant::String && stored.toString() == QLatin1String("-"))
        helper->setSetting(devicePassword, QStringLiteral("-"), true);
    else
        helper->setDefaultSetting(devicePassword, QStringLiteral("-"), true);
}
