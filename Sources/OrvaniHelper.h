#pragma once

#include "FirmwareCommon/common.h"
#include "Helper.h"

#include <QPointer>
#include <QQuaternion>
#include <QTime>
#include <QTimer>
#include <QVariantMap>
#include <QVector3D>

#include <atomic>

class CalibrationDataMatrix;
class QBluetoothAddress;
class DevicesModel;
class FlashAddress;
class MeasurementDirectory;
class ParseDataStream;
class QThread;
class Track;
class TrackList;

// The edition helper: the process-wide singleton through which the system and the screens
// (context property "helper") reach the edition's identity and display texts, the session
// folders and the small services that need one shared instance.
class OrvaniHelper : public Helper
{
    Q_OBJECT
public:
    // The edition, as stored in the setting "selectedApp".
    enum OrvaniApp { VANTU = 0, MEREL = 1, GORAL = 2, RILKO = 3, NYVOK = 4, SANVI = 5 };
    Q_ENUM(OrvaniApp)

    // Person defaults of the activity-monitoring edition.
    enum SoldierDefaults {
        DEFAULT_SOLDIER_AGE = 20,
        DEFAULT_SOLDIER_WEIGHT = 75,
        DEFAULT_SOLDIER_HEIGHT = 170,
        DEFAULT_SOLDIER_RESTING_HR = 57,
        DEFAULT_SOLDIER_MAXIMUM_HR = 200
    };
    Q_ENUM(SoldierDefaults)

    enum ScreenBrightnessModes { DARK = 0, BRIGHT = 1 };
    Q_ENUM(ScreenBrightnessModes)

    explicit OrvaniHelper(QObject* parent = nullptr);
    ~OrvaniHelper() override;

    static OrvaniHelper* getInstance();

    // --- Edition identity ---

    // The low 8 bits of the setting "selectedApp".
    quint8 getSelectedApp();
    Q_INVOKABLE QString getAppCodeName();
    Q_INVOKABLE static QString nameHostSoftware();
    QString getDeviceType(quint8 app) const;
    QString getAppDeviceType();
    // The same tables for a given edition index.
    static QString appCodeName(quint8 app);
    static QString appTitle(quint8 app);
    // Build stamp "yyyy-MM-dd_hh:mm:ss" and short source revision, fixed when built.
    Q_INVOKABLE static QString buildDateHostSoftware();
    Q_INVOKABLE static QString revisionHostSoftware();

    // --- Display texts ---

    QString devStateToString(int state) const;
    QString deviceFeatureIndexToString(FeatureFlagIndex index) const;
    Q_INVOKABLE QString featureIndexToString(int index);
    QString stringFromFwErrorCode(FW_ERROR_CODES code);
    QString stringFromMpuMode(MPU_MODES mode);
    QString stringFromActivityState(ActivityStates state);
    Q_INVOKABLE QString getActivityClassName(int index);
    Q_INVOKABLE QString hrZoneString(quint8 heartZone);
    static QString StringFromEvent(EventIDs event);
    static QString boolToConnectedString(bool connected);
    static QString boolToScanStatusString(bool scanning);
    // The 48-bit address as one lower-case hex number, without separators or leading zeros.
    static QString StringFromBTaddress(const QBluetoothAddress& address);

    // The label the track catalogue gives a track identifier.
    Q_INVOKABLE QString trackLabelFromID(int trackID);
    // "hh:mm:ss:fff", hours not limited to 24.
    Q_INVOKABLE QString msToTimeString(quint32 ms);
    Q_INVOKABLE QString getDateFormat();
    Q_INVOKABLE QString getTimeFormat();
    Q_INVOKABLE QString getDateTimeFormat();
    // The date-time format with ".", "/", ":" turned into "-" and blanks into "_".
    Q_INVOKABLE QString getDateTimeFilenameFormat();

    // "52:13" gives 4.0; anything unusable gives 1.0.
    static double parseGearRatio(const QString& RatioString);
    // The brightness of a ScreenBrightnessModes number at the given time of day; any number
    // that names no mode gives 255. The mode is a plain number, as it comes from outside.
    static quint8 getScreenBrightness(int mode, const QTime& now = QTime::currentTime());

    // --- Session storage ---
    // Every folder below the base path of the selected session ends in "/" and is derived anew
    // on every call, so a change of session redirects all later file work at once.

    // Stores the session list; an empty list also clears the selection.
    Q_INVOKABLE void setSessionSetting(const QStringList& l);
    // Deletes a session's data: only a listed session (so call it before the session leaves the
    // list) that holds the session folders the program makes, never the active session or a
    // folder holding it, never a link; anything else is refused with a warning and false. Only
    // what the program makes in a session goes; files of the user's beside it stay.
    Q_INVOKABLE bool deleteSession(const QString& storagePath);
    // Makes the folder of a new session (an existing empty folder will do). The empty text when
    // the folder is ready, otherwise the reason it cannot be a new session, for the screen.
    Q_INVOKABLE QString newSessionFolderRefusal(const QString& localPath);
    // Local path of a "file" URL; the empty text for any other URL.
    Q_INVOKABLE QString localFileFromUrl(const QString& urlString);
    // Whether a file can be created in the base path (user files there are never touched).
    Q_INVOKABLE bool isBasePathWritable();
    Q_INVOKABLE static bool assureDirectoryExists(const QString& Path);
    // Makes the fixed folders of the session; every folder is tried, true when all exist.
    Q_INVOKABLE static bool assureAllDirectoriesExist();
    static bool deleteDirectoryIfExists(const QString& Path);

    static QString getDataPath();
    static QString getDevicePath();
    static QString getUserPath();
    static QString getTestLogPath();
    static QString getFirmwarePath();
    static QString getHostSoftwarePath();
    static QString getJsObjectPath();
    static QString getCloudSyncOutDir();
    static QString getCloudSyncInDir();
    static QString getJsonStoragePath();
    static QString getBeaconWhiteListFile();
    static QString getNurseMappingFile();
    static QString getRoomMappingFile();
    static QString getCalibrationPath();
    static QString getExportPath();
    static QString getTempPath();
    static QString getInterfacesPath();
    static QString getHrBeltPath();
    static QString getKitPath();
    QString getDecaPlacePath();
    static QString getTestSettingsPath();
    static QString getDecaAnchorPath();
    static QString getDecaTagPath();

    Q_INVOKABLE QString getLastManualFirmwarePath();
    // Folder of the running executable, without a trailing "/".
    Q_INVOKABLE QString getBinPath();
    static QString getBinary();
    // Folder of the executable + "/../bin/".
    static QString getContentPath();

    // --- Vectors and quaternions (degrees where angles go in or out, except the two
    // angleBetweenVectors, which answer in radians) ---

    // NaN when a vector has no length.
    Q_INVOKABLE double angleBetweenVectors(QVector3D vec0, QVector3D vec1);
    // The same angle, negative when vec0 points along +y.
    Q_INVOKABLE double angleBetweenVectorsBeta(QVector3D vec0, QVector3D vec1);
    Q_INVOKABLE QQuaternion normalQuat(double angle, QVector3D axis);
    Q_INVOKABLE QVector3D rotateVectorByQuaternion(QVector3D vec, QQuaternion quat);
    Q_INVOKABLE QVector3D addVectors(QVector3D vec0, QVector3D vec1);
    // (pitch about x, yaw about y, roll about z) in degrees, in the convention of
    // QQuaternion::fromEulerAngles; finite for every quaternion that has a length.
    Q_INVOKABLE QVector3D getEulerFromQuaternion(QQuaternion quat);
    Q_INVOKABLE double rad2Deg(double radians);
    // quat × rotation by angle about z; not normalised.
    Q_INVOKABLE QQuaternion quaternionNoRoll(QQuaternion quat, double angle);
    // Axis 0, 1 or 2 of quat scaled to length; the zero vector for any other axis.
    Q_INVOKABLE QVector3D getQuaternionAxis(QQuaternion quat, quint8 axis, double length = 1.0);
    Q_INVOKABLE QVector3D normVectorLength(QVector3D vec, double length);

    // --- JSON object store for the screens ---
    // One JSON object per file in "JsObject/". Names come from the screens and are sanitised
    // into a file name inside that folder; saves replace the file atomically.

    Q_INVOKABLE QVariantMap loadJsObject(const QString& FileName);

    // --- Services of the instance ---

    void startRamLog();
    // Resident memory of the process in MB, from the process status file.
    static int getRamUsageMB(const QString& statusFile = QStringLiteral("/proc/self/status"));
    // Applies the setting "Logging/LoggingFilter" as the logging filter rules when not empty.
    void setLoggingFilter();

    void initObjectCounters();
    void countTrackCreation() { ++TracksCreated; }
    void countTrackDestruction() { ++TracksDestroyed; }
    void countTrackListCreation() { ++TrackListsCreated; }
    void countTrackListDestruction() { ++TracksListsDestroyed; }
    void countMeasurementCreation() { ++MeasurementsCreated; }
    void countMeasurementDestruction() { ++MeasurementsDestroyed; }

    QThread* getGuiThread() const;
    // An idle worker thread named "InterfacesThread", made with the instance and running from
    // the moment an application object exists.
    QThread* getInterfacesThread();

    Q_INVOKABLE QVariantMap returnObject();

    // --- Lookups in the devices model, the measurements and the records ---
    // The application object hands in the two directories at start (and takes them back at
    // the end); until then the lookups find nothing.

    void setDevicesModel(DevicesModel* model);
    void setMeasurementController(MeasurementDirectory* controller);
    // The device's label, or its serial in lower-case hex when the devices model lacks it.
    QString getDeviceLabel(quint64 dev);
    // The firmware text the device reported, or "DEVICE_OFFLINE".
    QString getDeviceFw(quint64 dev);
    // The firmware's build time (its first twelve characters, yyMMddhhmmss) as a number; 0
    // when they are not one.
    quint64 getDeviceFwRevision(quint64 dev);
    // (lun + 1) * 262144 + (block + 1) * 64 + page + 1: the page distance of two addresses is
    // the difference of their numbers.
    static quint32 getAbsolutePagesNumberFromAddress(const FlashAddress& address);
    // The newest usable magnetometer calibration of the device (a default record without one);
    // the caller owns it.
    static CalibrationDataMatrix* getLatestCalibration(quint64 DeviceSerial, QDateTime* calibrationDate);
    // Drops every sample of the track; a null track is left alone.
    void clearTrackSamples(Track* track);
    // The device's track list in the loaded measurement of that id (made when the device has
    // none); null when the measurement is not loaded. The radio-tag lookups below forward to
    // RadioTagStreams, which the parsers below the screens use directly.
    TrackList* getLoadedTrackList(quint64 measurementID, quint64 deviceSerial);
    // The parse stream of a device in a measurement, made on first use (with the device's track
    // list when the measurement is loaded) and kept for the life of the program; the radio
    // payloads other devices recorded are parsed into the tag's tracks through it. Never null.
    ParseDataStream* getParseDataStream(quint64 measurementID, quint64 deviceSerial);
    // The serial of the first tag, in kit order and then tag order, among the kits of the
    // loaded measurement whose one-byte radio address is tagID; 0 when none has it or the
    // measurement is not loaded.
    quint64 decaTagIdToDeviceSerial(quint64 measurementID, quint8 tagID);

public slots:
    QString getDeviceLabelBySerialString(QString devSerial);
    // The measurement controller's announcement of a device's changed track list, handed to the
    // device's parse stream when it has one: a tag's list made anew (its upload started again)
    // is followed by the stream that parses the tag's radio payloads.
    void deviceTrackListChanged(quint64 deviceSerial, quint64 measurementID, TrackList* trackList);

    void updateRamLog();
    // Copies a folder tree; never overwrites, false at the first failure (what was copied
    // stays).
    bool copyRecursively(const QString& sourceFolder, const QString& destFolder);
    // Saves a screen's layout in the session's JSON store; a failure is told to the user
    // (NotificationHub::sendError), once until a layout is saved again.
    void saveJsObject(const QString& FileName, const QVariantMap& objectToSave);
    static QString getPlatform() { return QString(); }

signals:
    void playerLocationChanged(quint64 id, QVector3D location);

private:
    QTimer ramLogTimer;
    quint32 maxRamUseage = 0;
    QMutex interfacesThreadMutex;
    QThread* interfacesThread = nullptr;
    std::atomic<quint64> TracksCreated {0};
    std::atomic<quint64> TracksDestroyed {0};
    std::atomic<quint64> TrackListsCreated {0};
    std::atomic<quint64> TracksListsDestroyed {0};
    std::atomic<quint64> MeasurementsCreated {0};
    std::atomic<quint64> MeasurementsDestroyed {0};
};
