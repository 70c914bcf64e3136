#pragma once

#include "FirmwareCommon/common.h"
#include "Helper.h"

#include <QTime>
#include <QTimer>
#include <QVariantMap>
#include <QVector3D>

#include <atomic>

class QThread;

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

    // "hh:mm:ss:fff", hours not limited to 24.
    Q_INVOKABLE QString msToTimeString(quint32 ms);
    Q_INVOKABLE QString getDateFormat();
    Q_INVOKABLE QString getTimeFormat();
    Q_INVOKABLE QString getDateTimeFormat();
    // The date-time format with ".", "/", ":" turned into "-" and blanks into "_".
    Q_INVOKABLE QString getDateTimeFilenameFormat();

    // "52:13" gives 4.0; anything unusable gives 1.0.
    static double parseGearRatio(const QString& RatioString);
    static quint8 getScreenBrightness(
        ScreenBrightnessModes mode, const QTime& now = QTime::currentTime());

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
    // An idle worker thread named "InterfacesThread", started on first request.
    QThread* getInterfacesThread();

    Q_INVOKABLE QVariantMap returnObject();

public slots:
    void updateRamLog();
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
