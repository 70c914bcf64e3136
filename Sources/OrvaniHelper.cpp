/*
 * Answers the screens' and older callers' requests mostly by forwarding them to the unit that
 * knows the answer, passing the helper along where that unit takes it as an argument. What it
 * keeps itself is small: the idle interfaces thread, the memory log with its peak, and the atomic
 * object counters. The shared instance is built on the first getInstance call, possibly before the
 * application object, so the thread is started either in the constructor or later by a routine run
 * with the application. The destructor undoes this in order: first the counter reader is
 * withdrawn, then the thread is stopped.
 */
#include "OrvaniHelper.h"

#include "BuildInfo.h"
#include "DSP/VectorMath.h"
#include "Datalayer/DecaKit.h"
#include "Datalayer/TrackSettings.h"
#include "DisplayTexts.h"
#include "Edition.h"
#include "JsonStore.h"
#include "Log/LoggingCategories.h"
#include "Log/LoggingFilter.h"
#include "Log/MemoryUsage.h"
#include "SaveFailureNotice.h"
#include "SessionPaths.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>

// The screens' facade: what it answers is kept in focused units (Edition, SessionPaths,
// DisplayTexts, JsonStore, LoggingFilter, VectorMath, DeviceLookup); the facade forwards to them
// so that the screens and older callers keep one entry point.

static_assert(int(OrvaniHelper::VANTU) == int(Edition::VANTU) && int(OrvaniHelper::MEREL) == int(Edition::MEREL)
        && int(OrvaniHelper::GORAL) == int(Edition::GORAL) && int(OrvaniHelper::RILKO) == int(Edition::RILKO)
        && int(OrvaniHelper::NYVOK) == int(Edition::NYVOK) && int(OrvaniHelper::SANVI) == int(Edition::SANVI),
    "the screens' edition numbers are the stored ones");

namespace {
// Starts the instance's idle thread once the application object exists (see the constructor).
void startInterfacesThreadWithApplication()
{
    // Pre-routines run when QCoreApplication::instance() already answers, so the check in
    // getInterfacesThread passes and the call starts the thread; the returned pointer is not
    // needed.
    OrvaniHelper::getInstance()->getInterfacesThread();
}
} // namespace

OrvaniHelper::OrvaniHelper(QObject* parent)
    : Helper(parent)
{
    // The thread gets no parent on purpose: a parent would delete it whether or not it had ended,
    // while the destructor deletes it only after a successful wait.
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
        // The instance is looked up when a figure is read, not captured. The reader must therefore
        // not be called before the constructor has returned, because getInstance would then
        // re-enter the initialisation of its own static object.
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
        // Reached only by a number outside the listed counters; the switch has no default, so a
        // compiler that checks enum switches can point out a counter added later.
        return 0;
    });
}

OrvaniHelper::~OrvaniHelper()
{
    // Withdrawn before anything is taken down, since the reader would otherwise go on reaching for
    // an instance that is being destroyed.
    MemoryUsage::setCounterReader(nullptr);
    QThread* thread = nullptr;
    {
        // The pointer is taken out under the lock, so a later getInterfacesThread returns null and
        // cannot start the thread again. The wait below happens after the lock is released;
        // otherwise another caller could be held up for as long as two seconds.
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
    // A function-local static is built once even when several threads arrive together, and is
    // destroyed at program exit.
    static OrvaniHelper instance;
    // The screens follow the football players through the shared instance.
    static const bool followsPlayers = [] {
        // The listener stays registered with DecaKit after the static instance is gone. The
        // QPointer turns null when the instance is destroyed, so a location reported during exit
        // is dropped and no signal is sent from a dead object.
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

quint8 OrvaniHelper::getSelectedApp()
{
    return Edition::selectedIn(*this);
}

QString OrvaniHelper::appCodeName(quint8 app)
{
    return Edition::codeName(app);
}

QString OrvaniHelper::appTitle(quint8 app)
{
    return Edition::title(app);
}

QString OrvaniHelper::getDeviceType(quint8 app) const
{
    return Edition::deviceType(app);
}

QString OrvaniHelper::getAppCodeName()
{
    return appCodeName(getSelectedApp());
}

QString OrvaniHelper::nameHostSoftware()
{
    // A static method has no object of its own to ask, so the title follows the selection of the
    // shared instance.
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
    return DisplayTexts::deviceState(state);
}

QString OrvaniHelper::deviceFeatureIndexToString(FeatureFlagIndex index) const
{
    return DisplayTexts::featureName(index);
}

QString OrvaniHelper::featureIndexToString(int index)
{
    // The screens pass a plain number. It is cast without a range check here, so the lookup
    // receives whatever number was handed in; trackLabelFromID does the same with track
    // identifiers.
    return deviceFeatureIndexToString(FeatureFlagIndex(index));
}

QString OrvaniHelper::stringFromFwErrorCode(FW_ERROR_CODES code)
{
    return DisplayTexts::fwError(code);
}

QString OrvaniHelper::stringFromMpuMode(MPU_MODES mode)
{
    return DisplayTexts::mpuMode(mode);
}

QString OrvaniHelper::stringFromActivityState(ActivityStates state)
{
    return DisplayTexts::activityState(state);
}

QString OrvaniHelper::getActivityClassName(int index)
{
    return DisplayTexts::activityClassName(index);
}

QString OrvaniHelper::hrZoneString(quint8 heartZone)
{
    return DisplayTexts::hrZone(heartZone);
}

QString OrvaniHelper::StringFromEvent(EventIDs event)
{
    return DisplayTexts::eventName(event);
}

QString OrvaniHelper::boolToConnectedString(bool connected)
{
    return DisplayTexts::connected(connected);
}

QString OrvaniHelper::boolToScanStatusString(bool scanning)
{
    return DisplayTexts::scanStatus(scanning);
}

QString OrvaniHelper::StringFromBTaddress(const QBluetoothAddress& address)
{
    // Because leading zeros are dropped, the text has no fixed width: the value 0x00000000012C
    // gives "12c". Code that compares such texts must build both sides the same way.
    return QString::number(address.toUInt64(), 16);
}

QString OrvaniHelper::trackLabelFromID(int trackID)
{
    return TrackSettings::LabelFromId(Track::TrackIDs(trackID));
}

QString OrvaniHelper::msToTimeString(quint32 ms)
{
    return DisplayTexts::msToTimeString(ms);
}

QString OrvaniHelper::getDateFormat()
{
    return DisplayTexts::dateFormat(*this);
}

QString OrvaniHelper::getTimeFormat()
{
    return DisplayTexts::timeFormat(*this);
}

QString OrvaniHelper::getDateTimeFormat()
{
    return DisplayTexts::dateTimeFormat(*this);
}

QString OrvaniHelper::getDateTimeFilenameFormat()
{
    return DisplayTexts::dateTimeFilenameFormat(*this);
}

double OrvaniHelper::parseGearRatio(const QString& RatioString)
{
    return DisplayTexts::parseGearRatio(RatioString);
}

quint8 OrvaniHelper::getScreenBrightness(int mode, const QTime& now)
{
    if (mode != DARK && mode != BRIGHT)
        return 255;
    OrvaniHelper* helper = getInstance();
    auto setting = [helper](const char* key) {
        // A setting that is no number reads as 0 here, for the hours as well as for the brightness
        // values.
        return helper->getSetting(QString::fromLatin1(key)).toUInt();
    };
    const int hour = now.hour();
    // The two tests are joined by "or" because the night runs across midnight. With a begin of 22
    // and an end of 6, the hours 23 and 3 are night, 6 and 21 are day. Only the hour counts, so
    // 21:59 is still day. A begin smaller than the end, such as 1 and 5, would make every hour
    // night.
    const bool night = hour >= int(setting("Screen/NightTimeBegins"))
        || hour < int(setting("Screen/NightTimeEnds"));
    // The cast keeps the low 8 bits, so the stored brightness has to lie within 0 to 255; 256
    // would come out as 0.
    if (mode == DARK)
        return quint8(setting(night ? "Screen/DARK_NIGHTTIME" : "Screen/DARK_DAYTIME"));
    return quint8(setting(night ? "Screen/BRIGHT_NIGHTTIME" : "Screen/BRIGHT_DAYTIME"));
}

// --- Session storage ---

void OrvaniHelper::setSessionSetting(const QStringList& l)
{
    // With no session left, the selection must go too, or it would still name a session that is no
    // longer listed. A list with entries leaves "selectedSession" as it is, even when the selected
    // session is not among them.
    if (l.isEmpty()) {
        setSetting(QStringLiteral("sessions"), QString());
        setSetting(QStringLiteral("selectedSession"), QString());
        return;
    }
    setSetting(QStringLiteral("sessions"), l);
}

QString OrvaniHelper::localFileFromUrl(const QString& urlString)
{
    return SessionPaths::localFileFromUrl(urlString);
}

bool OrvaniHelper::deleteSession(const QString& storagePath)
{
    return SessionPaths::deleteSession(*this, storagePath);
}

QString OrvaniHelper::newSessionFolderRefusal(const QString& localPath)
{
    // The tidied path with the platform's separators is only for the messages; the folder itself
    // is made from the path as it was given.
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(localPath));
    switch (SessionPaths::makeNewSessionFolder(localPath)) {
    case SessionPaths::NewSessionFolder::Ready:
        return QString();
    case SessionPaths::NewSessionFolder::NotEmpty:
        return tr("The folder %1 already holds files. A new session needs a new or empty folder.")
            .arg(shown);
    case SessionPaths::NewSessionFolder::NotAFolder:
        return tr("%1 is a file or a link, not a folder.").arg(shown);
    case SessionPaths::NewSessionFolder::Failed:
        // Leaves the switch for the shared message below, which also serves as the answer for a
        // result the switch does not list, so the method never ends without a text.
        break;
    }
    return tr("The folder %1 could not be created.").arg(shown);
}

bool OrvaniHelper::isBasePathWritable()
{
    return SessionPaths::isBasePathWritable();
}

bool OrvaniHelper::assureDirectoryExists(const QString& Path)
{
    return SessionPaths::assureDirectoryExists(Path);
}

bool OrvaniHelper::assureAllDirectoriesExist()
{
    return SessionPaths::assureAllDirectoriesExist();
}

bool OrvaniHelper::deleteDirectoryIfExists(const QString& Path)
{
    return Helper::DeleteDirectoryIfExists(Path);
}

bool OrvaniHelper::copyRecursively(const QString& sourceFolder, const QString& destFolder)
{
    return SessionPaths::copyRecursively(sourceFolder, destFolder);
}

// These getters keep no copy of a path. A caller that holds on to a returned text across a change
// of session goes on working in the earlier session's folders, so ask again for each piece of
// work.
QString OrvaniHelper::getDataPath() { return SessionPaths::dataPath(); }
QString OrvaniHelper::getDevicePath() { return SessionPaths::devicePath(); }
QString OrvaniHelper::getUserPath() { return SessionPaths::userPath(); }
QString OrvaniHelper::getTestLogPath() { return SessionPaths::testLogPath(); }
QString OrvaniHelper::getFirmwarePath() { return SessionPaths::firmwarePath(); }
QString OrvaniHelper::getHostSoftwarePath() { return SessionPaths::hostSoftwarePath(); }
QString OrvaniHelper::getJsObjectPath() { return SessionPaths::jsObjectPath(); }
QString OrvaniHelper::getCloudSyncOutDir() { return SessionPaths::cloudSyncOutDir(); }
QString OrvaniHelper::getCloudSyncInDir() { return SessionPaths::cloudSyncInDir(); }
QString OrvaniHelper::getJsonStoragePath() { return SessionPaths::jsonStoragePath(); }
QString OrvaniHelper::getBeaconWhiteListFile() { return SessionPaths::beaconWhiteListFile(); }
QString OrvaniHelper::getNurseMappingFile() { return SessionPaths::nurseMappingFile(); }
QString OrvaniHelper::getRoomMappingFile() { return SessionPaths::roomMappingFile(); }
QString OrvaniHelper::getCalibrationPath() { return SessionPaths::calibrationPath(); }
QString OrvaniHelper::getExportPath() { return SessionPaths::exportPath(); }
QString OrvaniHelper::getTempPath() { return SessionPaths::tempPath(); }
QString OrvaniHelper::getInterfacesPath() { return SessionPaths::interfacesPath(); }
QString OrvaniHelper::getHrBeltPath() { return SessionPaths::hrBeltPath(); }
QString OrvaniHelper::getKitPath() { return SessionPaths::kitPath(); }
QString OrvaniHelper::getDecaPlacePath() { return SessionPaths::decaPlacePath(); }
QString OrvaniHelper::getTestSettingsPath() { return SessionPaths::testSettingsPath(); }
QString OrvaniHelper::getDecaAnchorPath() { return SessionPaths::decaAnchorPath(); }
QString OrvaniHelper::getDecaTagPath() { return SessionPaths::decaTagPath(); }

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
    // The path is joined, not cleaned: an executable in "/opt/x/build" gives
    // "/opt/x/build/../bin/", the "bin" folder beside its own.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/");
}

// --- Vectors and quaternions ---

double OrvaniHelper::angleBetweenVectors(QVector3D vec0, QVector3D vec1)
{
    return VectorMath::angleBetweenVectors(vec0, vec1);
}

double OrvaniHelper::angleBetweenVectorsBeta(QVector3D vec0, QVector3D vec1)
{
    return VectorMath::angleBetweenVectorsBeta(vec0, vec1);
}

QQuaternion OrvaniHelper::normalQuat(double angle, QVector3D axis)
{
    return VectorMath::normalQuat(angle, axis);
}

QVector3D OrvaniHelper::rotateVectorByQuaternion(QVector3D vec, QQuaternion quat)
{
    // rotatedVector does not normalise the quaternion, and the result grows with the square of its
    // length: a quaternion of length 2 turns the vector and makes it 4 times as long. Pass a unit
    // quaternion when the length must stay.
    return quat.rotatedVector(vec);
}

QVector3D OrvaniHelper::addVectors(QVector3D vec0, QVector3D vec1)
{
    return vec0 + vec1;
}

QVector3D OrvaniHelper::getEulerFromQuaternion(QQuaternion quat)
{
    return VectorMath::eulerFromQuaternion(quat);
}

double OrvaniHelper::rad2Deg(double radians)
{
    return VectorMath::rad2Deg(radians);
}

QQuaternion OrvaniHelper::quaternionNoRoll(QQuaternion quat, double angle)
{
    return VectorMath::quaternionNoRoll(quat, angle);
}

QVector3D OrvaniHelper::getQuaternionAxis(QQuaternion quat, quint8 axis, double length)
{
    return VectorMath::quaternionAxis(quat, axis, length);
}

QVector3D OrvaniHelper::normVectorLength(QVector3D vec, double length)
{
    return VectorMath::normVectorLength(vec, length);
}

// --- JSON object store ---

void OrvaniHelper::saveJsObject(const QString& FileName, const QVariantMap& objectToSave)
{
    // The screens' layouts (the plot page's charts) are saved at each change, and the screens
    // let the answer go: a failure is told here, once until a layout is saved again.
    static SaveFailureNotice notice;
    QString reason;
    // The notice is one static object for all layouts. A successful save under any name resets it,
    // so the next failure is told again, even when it concerns a different layout.
    if (JsonStore::save(getJsObjectPath(), FileName, objectToSave, &reason)) {
        notice.saved();
        return;
    }
    notice.failed(tr("The layout \"%1\" could not be saved: %2. The layout saved before stays; "
                     "the change is lost unless it is saved again.")
                      .arg(FileName, reason));
}

QVariantMap OrvaniHelper::loadJsObject(const QString& FileName)
{
    return JsonStore::load(getJsObjectPath(), FileName);
}

// --- Services of the instance ---

void OrvaniHelper::startRamLog()
{
    ramLogTimer.setInterval(5000);
    // The unique connection makes repeated calls harmless: without it each further call would add
    // another updateRamLog per tick. Calling again only restarts the five seconds, and the first
    // figure appears after that interval, not at once.
    connect(
        &ramLogTimer, &QTimer::timeout, this, &OrvaniHelper::updateRamLog, Qt::UniqueConnection);
    ramLogTimer.start();
}

void OrvaniHelper::updateRamLog()
{
    const int current = getRamUsageMB();
    // The test for a positive figure comes before the cast, because -1 as quint32 is 4294967295
    // and would stay the maximum for good. With readings of 300, 450 and 420 the maximum stays at
    // 450.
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
    LoggingFilter::apply(*this);
}

void OrvaniHelper::initObjectCounters()
{
    // Each store is atomic, but the six together are not, so reset while no objects are being made
    // or destroyed. Objects alive at the reset are counted only when they go: three such tracks
    // later give 0 created and 3 destroyed.
    TracksCreated = 0;
    TracksDestroyed = 0;
    TrackListsCreated = 0;
    TracksListsDestroyed = 0;
    MeasurementsCreated = 0;
    MeasurementsDestroyed = 0;
}

QThread* OrvaniHelper::getGuiThread() const
{
    // The gui thread is taken to be the one the application object lives on, so there is no answer
    // before that object exists.
    return QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
}

QThread* OrvaniHelper::getInterfacesThread()
{
    QMutexLocker lock(&interfacesThreadMutex);
    // The lock keeps this check and the start together for concurrent callers, and shuts out the
    // destructor's hand-over. A thread that has ended is started again by the next call, and
    // before the application object exists the pointer comes back with the thread not yet running.
    if (interfacesThread && !interfacesThread->isRunning() && QCoreApplication::instance())
        interfacesThread->start();
    return interfacesThread;
}

QVariantMap OrvaniHelper::returnObject()
{
    // A fixed map holding a text and a QDate, which QML receives as a string and a Date.
    return QVariantMap {{QStringLiteral("language"), QStringLiteral("QML")},
        {QStringLiteral("released"), QDate(2010, 9, 21)}};
}
