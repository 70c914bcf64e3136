#include "OrvaniHelper.h"

#include "BuildInfo.h"
// The parse-stream table deletes its streams with this object: a declaration of the stream class
// alone would free them without running their destructors.
#include "Communication/Messages/ParseDataStream.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/TrackSettings.h"

#include "Log/LoggingCategories.h"
#include "Log/MemoryUsage.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>
#include <QtMath>

#include <cmath>

namespace {

struct EditionRow
{
    const char* codeName;
    const char* title;
    const char* deviceType;
};

// Indexed by OrvaniHelper::OrvaniApp.
const EditionRow kEditions[] = {
    {"VANTU", "Orvani VANTU", "V4KQ"},
    {"MEREL", "Orvani MEREL", "M4KQ"},
    {"GORAL", "Orvani GORAL", "G5KQ"},
    {"RILKO", "Orvani RILKO", "L4KQ"},
    {"Nyvok", "Orvani Testings", "NONE"},
    {"SANVI", "Sanvik", "V4KQ"},
};
constexpr int kEditionCount = int(sizeof(kEditions) / sizeof(kEditions[0]));

const char* const kDeviceStates[] = {
    QT_TRANSLATE_NOOP("OrvaniHelper", "Initializing"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Hardware Error"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Idle"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Waiting To Record"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Running"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Paused"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Low Battery"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Not Connected"),
};

// Indexed by FeatureFlagIndex.
const char* const kFeatureNames[] = {
    "FEATURE_TIMED_IDENTIFY",
    "FEATURE_IDLE_SHUTDOWN",
    "FEATURE_SENSOR_TEST",
    "FEATURE_DEBUG_MESSAGES",
    "FEATURE_LIVE_USB",
    "FEATURE_LIVE_BT",
    "FEATURE_RECORD",
    "FEATURE_ENTER_BT_OTA_MODE",
    "FEATURE_FREQ_MEAS",
    "FEATURE_EVENT_LOGGER",
    "FEATURE_LED_ALIVE_DEVCOLOR",
    "FEATURE_LED_RECORDING",
    "FEATURE_LED_SAMPLING",
    "FEATURE_LED_ALIVE_BLINK",
    "FEATURE_LED_BT_ACTIVITY",
    "FEATURE_LED_IDENTIFY",
    "FEATURE_REC_ON_TIME",
    "FEATURE_DISABLE_CHARGING",
    "FEATURE_BTLE_ADVERTISING",
    "FEATURE_BT_ENABLED",
    "FEATURE_RECORDING_PAUSABLE",
    "FEATURE_BTLE_HR_SLEEPABLE",
    "FEATURE_COM_TEST",
    "FEATURE_POWER_MANAGER",
    "FEATURE_SAMPLE",
    "FEATURE_STREAM_TIMEOUT",
    "FEATURE_DECA_ALWAYS_ACTIVE",
    "FEATURE_DECA_ROLE",
    "FEATURE_DECA_TIMEMASTER",
    "FEATURE_SYNC_ON_START",
    "FEATURE_CHARGE_ANIMATION",
    "FEATURE_LOW_POWER_MODE",
};

// Indexed by the negated FW_ERROR_CODES value.
const char* const kFwErrorNames[] = {
    "COMMAND_RESULT_SUCCESS",
    "ERROR_ALREADY_RECORDING",
    "ERROR_PARTLY_FAILED",
    "ERROR_BASE_FREQ_INVALID",
    "ERROR_NOT_SAMPLING",
    "ERROR_TRACK_NOT_ADDED",
    "ERROR_LOW_BATTERY",
    "ERROR_DELETE_FLASH_PAGE",
    "ERROR_GET_FLASH_PAGE",
    "ERROR_COMMAND_NOT_IMPLEMENTED",
    "ERROR_READ_SETTINGS_FAILED",
    "ERROR_TRACK_DATA_NOT_AVAILABLE",
    "ERROR_FLASH_ADDRESS",
    "ERROR_ALREADY_UPLOADING",
    "ERROR_INCORRECT_ARGUMENT_LENGTH",
    "ERROR_NO_MESSAGE_FOUND",
    "ERROR_ALREADY_SAMPLING",
    "ERROR_INVALID_POWERMAN_ID",
    "ERROR_BTLE_NOT_IDLE",
    "ERROR_START_TIME_INVALID",
    "ERROR_DEVICE_NOT_IDLE",
    "ERROR_MESSAGE_NOT_UNDERSTOOD",
};

// Indexed by MERELclasses.
const char* const kActivityClasses[] = {
    QT_TRANSLATE_NOOP("QObject", "Inactivity"),
    QT_TRANSLATE_NOOP("QObject", "Low Activity"),
    QT_TRANSLATE_NOOP("QObject", "Walking"),
    QT_TRANSLATE_NOOP("QObject", "March With Backpack"),
    QT_TRANSLATE_NOOP("QObject", "Material Handling"),
    QT_TRANSLATE_NOOP("QObject", "Moderate Activity"),
    QT_TRANSLATE_NOOP("QObject", "Running"),
    QT_TRANSLATE_NOOP("QObject", "Sport"),
    QT_TRANSLATE_NOOP("QObject", "Intense Activity"),
};

const char* const kHeartRateZones[] = {
    QT_TRANSLATE_NOOP("OrvaniHelper", "Resting"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Very Light"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Light"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Moderate"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Hard"),
    QT_TRANSLATE_NOOP("OrvaniHelper", "Maximum"),
};

template <typename T, int N> constexpr int countOf(T (&)[N])
{
    return N;
}

} // namespace

namespace {
// Starts the instance's idle thread once the application object exists (see the constructor).
void startInterfacesThreadWithApplication()
{
    OrvaniHelper::getInstance()->getInterfacesThread();
}
} // namespace

OrvaniHelper::OrvaniHelper(QObject* parent)
    : Helper(parent)
{
    interfacesThread = new QThread;
    interfacesThread->setObjectName(QStringLiteral("InterfacesThread"));
    // The program makes the instance before its application object, and an event loop cannot
    // run before that: the thread then starts as the application object is made.
    if (QCoreApplication::instance())
        interfacesThread->start();
    else
        qAddPreRoutine(&startInterfacesThreadWithApplication);
    // Diagnostics below the screens read the object counters through the memory figures.
    MemoryUsage::setCounterReader([](MemoryUsage::Counter counter) -> quint64 {
        const OrvaniHelper* helper = OrvaniHelper::getInstance();
        switch (counter) {
        case MemoryUsage::TracksCreated:
            return helper->TracksCreated;
        case MemoryUsage::TracksDestroyed:
            return helper->TracksDestroyed;
        case MemoryUsage::TrackListsCreated:
            return helper->TrackListsCreated;
        case MemoryUsage::TrackListsDestroyed:
            return helper->TracksListsDestroyed;
        case MemoryUsage::MeasurementsCreated:
            return helper->MeasurementsCreated;
        case MemoryUsage::MeasurementsDestroyed:
            return helper->MeasurementsDestroyed;
        }
        return 0;
    });
}

OrvaniHelper::~OrvaniHelper()
{
    MemoryUsage::setCounterReader(nullptr);
    QThread* thread = nullptr;
    {
        QMutexLocker lock(&interfacesThreadMutex);
        thread = interfacesThread;
        interfacesThread = nullptr;
    }
    if (thread) {
        thread->quit();
        // Nothing runs on it, so it ends at once; never hold up the exit for it.
        if (thread->wait(2000))
            delete thread;
    }
}

OrvaniHelper* OrvaniHelper::getInstance()
{
    static OrvaniHelper instance;
    // The screens follow the football players through the shared instance.
    static const bool followsPlayers = [] {
        QPointer<OrvaniHelper> shared(&instance);
        DecaKit::setLocationListener([shared](quint64 id, const QVector3D& location) {
            if (shared)
                emit shared->playerLocationChanged(id, location);
        });
        return true;
    }();
    Q_UNUSED(followsPlayers)
    return &instance;
}

// --- Edition identity ---

namespace {

// The edition is fixed for a settings file, yet the data layer asks for it on every chunk
// release and the list models on every row: it is read from the file once per settings
// identity and again only after somebody writes it.
struct EditionCache
{
    QMutex mutex;
    bool valid = false;
    quint64 writes = 0;
    QString company;
    QString product;
    quint8 edition = 0;
};

EditionCache& editionCache()
{
    static EditionCache cache;
    static const QMetaObject::Connection forgetOnWrite = QObject::connect(
        Helper::getInstance(), &Helper::settingChanged, Helper::getInstance(),
        [](const QString& name) {
            if (name != QLatin1String("selectedApp"))
                return;
            QMutexLocker lock(&cache.mutex);
            cache.valid = false;
            ++cache.writes;
        },
        Qt::DirectConnection);
    Q_UNUSED(forgetOnWrite)
    return cache;
}

} // namespace

quint8 OrvaniHelper::getSelectedApp()
{
    EditionCache& cache = editionCache();
    const QString ownCompany = company();
    const QString ownProduct = product();
    quint64 writesBefore = 0;
    {
        QMutexLocker lock(&cache.mutex);
        if (cache.valid && cache.company == ownCompany && cache.product == ownProduct)
            return cache.edition;
        writesBefore = cache.writes;
    }
    // Read outside the cache's lock; what was read is kept only when nobody wrote meanwhile.
    const quint8 edition = quint8(getSetting(QStringLiteral("selectedApp")).toUInt() & 0xff);
    QMutexLocker lock(&cache.mutex);
    if (cache.writes != writesBefore)
        return edition;
    cache.valid = true;
    cache.company = ownCompany;
    cache.product = ownProduct;
    cache.edition = edition;
    return edition;
}

QString OrvaniHelper::appCodeName(quint8 app)
{
    return app < kEditionCount ? QString::fromLatin1(kEditions[app].codeName) : QString();
}

QString OrvaniHelper::appTitle(quint8 app)
{
    return app < kEditionCount ? QString::fromLatin1(kEditions[app].title) : QString();
}

QString OrvaniHelper::getDeviceType(quint8 app) const
{
    return app < kEditionCount ? QString::fromLatin1(kEditions[app].deviceType)
                               : QStringLiteral("NONE");
}

QString OrvaniHelper::getAppCodeName()
{
    return appCodeName(getSelectedApp());
}

QString OrvaniHelper::nameHostSoftware()
{
    return appTitle(getInstance()->getSelectedApp());
}

QString OrvaniHelper::getAppDeviceType()
{
    return getDeviceType(getSelectedApp());
}

QString OrvaniHelper::buildDateHostSoftware()
{
    const QString stamp = BuildInfo::buildStamp();
    qCDebug(ovApp).noquote() << " Build Date Host: " + stamp;
    return stamp;
}

QString OrvaniHelper::revisionHostSoftware()
{
    return BuildInfo::revision();
}

// --- Display texts ---

QString OrvaniHelper::devStateToString(int state) const
{
    if (state >= 0 && state < countOf(kDeviceStates))
        return tr(kDeviceStates[state]);
    return tr("Unknown Device State");
}

QString OrvaniHelper::deviceFeatureIndexToString(FeatureFlagIndex index) const
{
    const int i = int(index);
    if (i >= 0 && i < countOf(kFeatureNames))
        return QString::fromLatin1(kFeatureNames[i]);
    return QStringLiteral("UNKNOWN_FEATURE");
}

QString OrvaniHelper::featureIndexToString(int index)
{
    return deviceFeatureIndexToString(FeatureFlagIndex(index));
}

QString OrvaniHelper::stringFromFwErrorCode(FW_ERROR_CODES code)
{
    const int value = int(code);
    if (value <= 0 && -value < countOf(kFwErrorNames))
        return QString::fromLatin1(kFwErrorNames[-value]);
    return QStringLiteral("ERROR CODE ") + QString::number(value)
        + QStringLiteral(" NOT UNDERSTOOD");
}

QString OrvaniHelper::stringFromMpuMode(MPU_MODES mode)
{
    switch (mode) {
    case MPU_MODE_MOTION_IRQ:
        return QStringLiteral("Motion IRQ");
    case MPU_MODE_SAMPLING:
        return QStringLiteral("Sampling");
    }
    return QStringLiteral("Unknown MPU mode: ") + QString::number(int(mode));
}

QString OrvaniHelper::stringFromActivityState(ActivityStates state)
{
    switch (state) {
    case Sleeping:
        return QStringLiteral("Sleeping");
    case Active:
        return QStringLiteral("Active");
    case AboutToSleep:
        return QStringLiteral("AboutToSleep");
    case DeepSleep:
        return QStringLiteral("DeepSleep");
    }
    return QStringLiteral("Unknown Activity State");
}

QString OrvaniHelper::getActivityClassName(int index)
{
    if (index >= 0 && index < countOf(kActivityClasses))
        return QCoreApplication::translate("QObject", kActivityClasses[index]);
    return QString();
}

QString OrvaniHelper::hrZoneString(quint8 heartZone)
{
    if (heartZone < countOf(kHeartRateZones))
        return tr(kHeartRateZones[heartZone]);
    return tr("Unknown");
}

QString OrvaniHelper::StringFromEvent(EventIDs event)
{
    switch (event) {
    case EVENT_DEVICE_BOOTED:
        return QStringLiteral("Device Booted");
    case EVENT_HW_TEST_FINISHED:
        return QStringLiteral("Hardware test finished");
    case EVENT_RECORDING:
        return QStringLiteral("Recording changed");
    case EVENT_POWERMAN_STATE:
        return QStringLiteral("PowerState changed");
    case EVENT_BATTERY:
        return QStringLiteral("Battery Voltage");
    case EVENT_MPU_MODE:
        return QStringLiteral("MPU mode changed");
    case EVENT_INTERRUPT_PIN:
        return QStringLiteral("GPIO Interrupt");
    case EVENT_SPI:
        return QStringLiteral("SPI Event");
    case EVENT_BTLE_STATE: // has no text of its own
        break;
    }
    return QStringLiteral("Unknown Event");
}

QString OrvaniHelper::boolToConnectedString(bool connected)
{
    return connected ? QCoreApplication::translate("QObject", "connected")
                     : QCoreApplication::translate("QObject", "disconnected");
}

QString OrvaniHelper::boolToScanStatusString(bool scanning)
{
    return scanning ? QCoreApplication::translate("QObject", "Scanning")
                    : QCoreApplication::translate("QObject", "Scan");
}

QString OrvaniHelper::StringFromBTaddress(const QBluetoothAddress& address)
{
    return QString::number(address.toUInt64(), 16);
}

QString OrvaniHelper::trackLabelFromID(int trackID)
{
    return TrackSettings::LabelFromId(Track::TrackIDs(trackID));
}

QString OrvaniHelper::msToTimeString(quint32 ms)
{
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3:%4")
        .arg(ms / 3600000, 2, 10, zero)
        .arg((ms % 3600000) / 60000, 2, 10, zero)
        .arg((ms % 60000) / 1000, 2, 10, zero)
        .arg(ms % 1000, 3, 10, zero);
}

QString OrvaniHelper::getDateFormat()
{
    return getSetting(QStringLiteral("dateFormat")).toString();
}

QString OrvaniHelper::getTimeFormat()
{
    return getSetting(QStringLiteral("timeFormat")).toString();
}

QString OrvaniHelper::getDateTimeFormat()
{
    return getDateFormat() + QLatin1Char(' ') + getTimeFormat();
}

QString OrvaniHelper::getDateTimeFilenameFormat()
{
    QString format = getDateTimeFormat();
    format.replace(QLatin1Char('.'), QLatin1Char('-'));
    format.replace(QLatin1Char('/'), QLatin1Char('-'));
    format.replace(QLatin1Char(':'), QLatin1Char('-'));
    format.replace(QLatin1Char(' '), QLatin1Char('_'));
    return format;
}

double OrvaniHelper::parseGearRatio(const QString& RatioString)
{
    const QStringList parts = RatioString.split(QLatin1Char(':'));
    if (parts.size() != 2) {
        qCDebug(ovApp).noquote() << "GearRatio to parse had incorrect format: " + RatioString;
        return 1.0;
    }
    const double first = parts.at(0).toDouble();
    const double second = parts.at(1).toDouble();
    if (first == 0.0 || second == 0.0) {
        qCDebug(ovApp).noquote() << " Gearratio cotainted zero " + RatioString;
        return 1.0;
    }
    return first / second;
}

quint8 OrvaniHelper::getScreenBrightness(int mode, const QTime& now)
{
    if (mode != DARK && mode != BRIGHT)
        return 255;
    OrvaniHelper* helper = getInstance();
    auto setting = [helper](const char* key) {
        return helper->getSetting(QString::fromLatin1(key)).toUInt();
    };
    const int hour = now.hour();
    const bool night = hour >= int(setting("Screen/NightTimeBegins"))
        || hour < int(setting("Screen/NightTimeEnds"));
    if (mode == DARK)
        return quint8(setting(night ? "Screen/DARK_NIGHTTIME" : "Screen/DARK_DAYTIME"));
    return quint8(setting(night ? "Screen/BRIGHT_NIGHTTIME" : "Screen/BRIGHT_DAYTIME"));
}

// --- Session storage ---

namespace {

// The folders assureAllDirectoriesExist makes, in this order.
const char* const kSessionFolders[] = {
    "Data/",     "Devices/",     "Users/",         "TestLog/",           "Firmware/",
    "HostSoftware/", "JsObject/", "CloudSync/Outgoing/", "CloudSync/Incoming/", "JsonStorage/",
};

QString sessionFolder(const char* name)
{
    return Helper::getBasePath() + QLatin1String(name);
}

// Canonical form of an existing folder, the empty text otherwise.
QString canonicalFolder(const QString& path)
{
    if (path.isEmpty())
        return QString();
    const QFileInfo info(path);
    return info.isDir() ? info.canonicalFilePath() : QString();
}

bool isInside(const QString& path, const QString& folder)
{
    if (folder.isEmpty() || path == folder)
        return false;
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// A session folder holds the folders the program makes in every session it opens, as folders of
// its own (not links). A folder of the user's that merely shares a name or two ("Data", "Temp")
// does not.
bool holdsSessionTree(const QString& folder)
{
    for (const char* name : kSessionFolders) {
        // Without its trailing "/": a link is then seen as the link, not as what it points to.
        const QFileInfo info(folder + QLatin1Char('/') + QLatin1String(name).chopped(1));
        if (!info.isDir() || info.isSymLink())
            return false;
    }
    return true;
}

} // namespace

void OrvaniHelper::setSessionSetting(const QStringList& l)
{
    if (l.isEmpty()) {
        setSetting(QStringLiteral("sessions"), QString());
        setSetting(QStringLiteral("selectedSession"), QString());
        return;
    }
    setSetting(QStringLiteral("sessions"), l);
}

QString OrvaniHelper::localFileFromUrl(const QString& urlString)
{
    return QUrl(urlString, QUrl::TolerantMode).toLocalFile();
}

bool OrvaniHelper::deleteSession(const QString& storagePath)
{
    auto refuse = [&storagePath](const char* why) {
        qCWarning(ovApp).noquote() << QStringLiteral("Session %1 not deleted: %2")
                                    .arg(storagePath, QString::fromLatin1(why));
        return false;
    };
    const QString local = localFileFromUrl(storagePath);
    if (local.isEmpty())
        return refuse("not the URL of a local folder");
    // Removing through a link would remove whatever the link points to.
    if (QFileInfo(QDir::cleanPath(local)).isSymLink())
        return refuse("it is a link");
    const QString target = canonicalFolder(local);
    if (target.isEmpty())
        return refuse("no such folder");

    // Only a folder the program keeps as one of its sessions; the profile dialog deletes a
    // session before it takes it off the list.
    bool listed = false;
    for (const QString& session : getSessionSetting()) {
        const QString path = localFileFromUrl(session);
        if (!path.isEmpty() && !QFileInfo(QDir::cleanPath(path)).isSymLink()
            && canonicalFolder(path) == target)
            listed = true;
    }
    if (!listed)
        return refuse("not a listed session");

    const QString active = canonicalFolder(getBasePath());
    if (!active.isEmpty() && (target == active || isInside(active, target)))
        return refuse("it is or holds the active session");
    if (!holdsSessionTree(target))
        return refuse("the folder is no session");

    // Links inside are removed as links; what they point to stays.
    return QDir(target).removeRecursively();
}

bool OrvaniHelper::isBasePathWritable()
{
    const QString base = getBasePath();
    // A uniquely named file, so that a file of the user's in the folder is never touched.
    QTemporaryFile probe(base + QStringLiteral("orvani-write-test-XXXXXX"));
    const bool writable = probe.open();
    if (ovData().isDebugEnabled())
        qCDebug(ovData).noquote() << QStringLiteral("Storage ") + base + QStringLiteral(" writable: ")
                + QLatin1String(writable ? "true" : "false");
    return writable;
}

bool OrvaniHelper::assureDirectoryExists(const QString& Path)
{
    return Helper::AssureDirectoryExists(Path);
}

bool OrvaniHelper::assureAllDirectoriesExist()
{
    bool all = true;
    for (const char* folder : kSessionFolders)
        all = assureDirectoryExists(sessionFolder(folder)) && all;
    return all;
}

bool OrvaniHelper::deleteDirectoryIfExists(const QString& Path)
{
    return Helper::DeleteDirectoryIfExists(Path);
}

bool OrvaniHelper::copyRecursively(const QString& sourceFolder, const QString& destFolder)
{
    const QDir source(sourceFolder);
    if (!source.exists())
        return false;
    if (!QFileInfo(destFolder).isDir() && !QDir().mkdir(destFolder))
        return false;
    const QString sep = QDir::separator();
    const QStringList files = source.entryList(QDir::Files, QDir::NoSort);
    for (const QString& name : files) {
        if (!QFile::copy(sourceFolder + sep + name, destFolder + sep + name))
            return false;
    }
    // Linked folders are not followed: a link back up the tree would never end.
    const QStringList folders =
        source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    for (const QString& name : folders) {
        if (!copyRecursively(sourceFolder + sep + name, destFolder + sep + name))
            return false;
    }
    return true;
}

QString OrvaniHelper::getDataPath() { return sessionFolder("Data/"); }
QString OrvaniHelper::getDevicePath() { return sessionFolder("Devices/"); }
QString OrvaniHelper::getUserPath() { return sessionFolder("Users/"); }
QString OrvaniHelper::getTestLogPath() { return sessionFolder("TestLog/"); }
QString OrvaniHelper::getFirmwarePath() { return sessionFolder("Firmware/"); }
QString OrvaniHelper::getHostSoftwarePath() { return sessionFolder("HostSoftware/"); }
QString OrvaniHelper::getJsObjectPath() { return sessionFolder("JsObject/"); }
QString OrvaniHelper::getCloudSyncOutDir() { return sessionFolder("CloudSync/Outgoing/"); }
QString OrvaniHelper::getCloudSyncInDir() { return sessionFolder("CloudSync/Incoming/"); }
QString OrvaniHelper::getJsonStoragePath() { return sessionFolder("JsonStorage/"); }
QString OrvaniHelper::getBeaconWhiteListFile()
{
    return getJsonStoragePath() + QStringLiteral("BeaconWhiteList.json");
}
QString OrvaniHelper::getNurseMappingFile()
{
    return getJsonStoragePath() + QStringLiteral("NurseMapping.json");
}
QString OrvaniHelper::getRoomMappingFile()
{
    return getJsonStoragePath() + QStringLiteral("RoomMapping.json");
}
QString OrvaniHelper::getCalibrationPath() { return sessionFolder("Calibration/"); }
QString OrvaniHelper::getExportPath() { return sessionFolder("Exports/"); }
QString OrvaniHelper::getTempPath() { return sessionFolder("Temp/"); }
QString OrvaniHelper::getInterfacesPath() { return sessionFolder("Interfaces/"); }
QString OrvaniHelper::getHrBeltPath() { return sessionFolder("HeartRateBelts/"); }
QString OrvaniHelper::getKitPath() { return sessionFolder("Kits/"); }
QString OrvaniHelper::getDecaPlacePath() { return sessionFolder("Places/"); }
QString OrvaniHelper::getTestSettingsPath() { return sessionFolder("TestSettings/"); }
QString OrvaniHelper::getDecaAnchorPath() { return sessionFolder("DecaAnchors/"); }
QString OrvaniHelper::getDecaTagPath() { return sessionFolder("DecaTags/"); }

QString OrvaniHelper::getLastManualFirmwarePath()
{
    return getSetting(QStringLiteral("LastManualFirmwarePath")).toString();
}

QString OrvaniHelper::getBinPath()
{
    return QCoreApplication::applicationDirPath();
}

QString OrvaniHelper::getBinary()
{
    return QCoreApplication::applicationFilePath();
}

QString OrvaniHelper::getContentPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
}

// --- Vectors and quaternions ---

double OrvaniHelper::angleBetweenVectors(QVector3D vec0, QVector3D vec1)
{
    // In double: in single precision the quotient of vectors a small angle apart rounds to 1
    // (angle 0), and rounding can carry the quotient of parallel vectors just beyond 1 (NaN).
    const double x0 = vec0.x(), y0 = vec0.y(), z0 = vec0.z();
    const double x1 = vec1.x(), y1 = vec1.y(), z1 = vec1.z();
    const double lengths = std::sqrt(x0 * x0 + y0 * y0 + z0 * z0) * std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    const double quotient = (x0 * x1 + y0 * y1 + z0 * z1) / lengths;
    if (std::isnan(quotient))
        return std::nan("");
    return std::acos(qBound(-1.0, quotient, 1.0));
}

double OrvaniHelper::angleBetweenVectorsBeta(QVector3D vec0, QVector3D vec1)
{
    if (ovDsp().isDebugEnabled())
        qCDebug(ovDsp).noquote() << QStringLiteral("X/Y:%1/%2").arg(vec0.x()).arg(vec0.y());
    const double angle = angleBetweenVectors(vec0, vec1);
    return vec0.y() > 0 ? -angle : angle;
}

QQuaternion OrvaniHelper::normalQuat(double angle, QVector3D axis)
{
    return QQuaternion::fromAxisAndAngle(axis, float(angle)).normalized();
}

QVector3D OrvaniHelper::rotateVectorByQuaternion(QVector3D vec, QQuaternion quat)
{
    return quat.rotatedVector(vec);
}

QVector3D OrvaniHelper::addVectors(QVector3D vec0, QVector3D vec1)
{
    return vec0 + vec1;
}

QVector3D OrvaniHelper::getEulerFromQuaternion(QQuaternion quat)
{
    // In double precision, for the rotation R = Ry(yaw) Rx(pitch) Rz(roll).
    double w = quat.scalar(), x = quat.x(), y = quat.y(), z = quat.z();
    const double length = std::sqrt(w * w + x * x + y * y + z * z);
    if (length > 0) {
        w /= length;
        x /= length;
        y /= length;
        z /= length;
    }
    // sin(pitch) is -R12; rounding can carry it beyond +-1, where asin has no answer.
    const double sinPitch = qBound(-1.0, -2.0 * (y * z - w * x), 1.0);
    const double pitch = std::asin(sinPitch);
    double yaw = 0;
    double roll = 0;
    if (1.0 - std::abs(sinPitch) < 1e-9) {
        // Gimbal lock (within about 0.003 degrees of +-90, where single-precision components
        // can no longer tell yaw from roll): both turn about the same axis; all of it goes to
        // yaw.
        const double r01 = 2.0 * (x * y - w * z);
        const double r00 = 1.0 - 2.0 * (y * y + z * z);
        yaw = sinPitch > 0 ? std::atan2(r01, r00) : std::atan2(-r01, r00);
    } else {
        yaw = std::atan2(2.0 * (x * z + w * y), 1.0 - 2.0 * (x * x + y * y));
        roll = std::atan2(2.0 * (x * y + w * z), 1.0 - 2.0 * (x * x + z * z));
    }
    return QVector3D(float(qRadiansToDegrees(pitch)), float(qRadiansToDegrees(yaw)),
                     float(qRadiansToDegrees(roll)));
}

double OrvaniHelper::rad2Deg(double radians)
{
    return radians * 57.29577951308232;
}

QQuaternion OrvaniHelper::quaternionNoRoll(QQuaternion quat, double angle)
{
    return quat * QQuaternion::fromAxisAndAngle(QVector3D(0, 0, 1), float(angle));
}

QVector3D OrvaniHelper::getQuaternionAxis(QQuaternion quat, quint8 axis, double length)
{
    QVector3D axes[3];
    quat.getAxes(&axes[0], &axes[1], &axes[2]);
    return axis < 3 ? axes[axis] * float(length) : QVector3D();
}

QVector3D OrvaniHelper::normVectorLength(QVector3D vec, double length)
{
    return vec * float(length / double(vec.length()));
}

// --- JSON object store ---

void OrvaniHelper::saveJsObject(const QString& FileName, const QVariantMap& objectToSave)
{
    const QString name = SanitizeFileName(FileName);
    QSaveFile file(getJsObjectPath() + name);
    if (name.isEmpty() || !file.open(QIODevice::WriteOnly)) {
        qCWarning(ovApp).noquote() << "Couldn't open save file:" << FileName;
        return;
    }
    file.write(QJsonDocument(QJsonObject::fromVariantMap(objectToSave)).toJson(QJsonDocument::Indented));
    if (!file.commit())
        qCWarning(ovApp).noquote() << "Couldn't write save file:" << FileName;
}

QVariantMap OrvaniHelper::loadJsObject(const QString& FileName)
{
    const QString name = SanitizeFileName(FileName);
    QFile file(getJsObjectPath() + name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(ovApp).noquote() << "Couldn't open save file." << FileName;
        return QVariantMap();
    }
    return QJsonDocument::fromJson(file.readAll()).object().toVariantMap();
}

// --- Services of the instance ---

void OrvaniHelper::startRamLog()
{
    ramLogTimer.setInterval(5000);
    connect(
        &ramLogTimer, &QTimer::timeout, this, &OrvaniHelper::updateRamLog, Qt::UniqueConnection);
    ramLogTimer.start();
}

void OrvaniHelper::updateRamLog()
{
    const int current = getRamUsageMB();
    if (current > 0 && quint32(current) > maxRamUseage)
        maxRamUseage = quint32(current);
    qCDebug(ovApp).noquote() << QStringLiteral("Ram usage: ") + QString::number(current)
            + QStringLiteral("MB (Max: ") + QString::number(maxRamUseage) + QStringLiteral("MB)");
}

int OrvaniHelper::getRamUsageMB(const QString& statusFile)
{
    return MemoryUsage::ramUsageMB(statusFile);
}

void OrvaniHelper::setLoggingFilter()
{
    const QString rules = getSetting(QStringLiteral("Logging/LoggingFilter")).toString();
    if (!rules.isEmpty())
        QLoggingCategory::setFilterRules(rules);
}

void OrvaniHelper::initObjectCounters()
{
    TracksCreated = 0;
    TracksDestroyed = 0;
    TrackListsCreated = 0;
    TracksListsDestroyed = 0;
    MeasurementsCreated = 0;
    MeasurementsDestroyed = 0;
}

QThread* OrvaniHelper::getGuiThread() const
{
    return QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
}

QThread* OrvaniHelper::getInterfacesThread()
{
    QMutexLocker lock(&interfacesThreadMutex);
    if (interfacesThread && !interfacesThread->isRunning() && QCoreApplication::instance())
        interfacesThread->start();
    return interfacesThread;
}

QVariantMap OrvaniHelper::returnObject()
{
    return QVariantMap {{QStringLiteral("language"), QStringLiteral("QML")},
        {QStringLiteral("released"), QDate(2010, 9, 21)}};
}
