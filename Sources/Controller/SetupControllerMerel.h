#pragma once

#include "Datalayer/MerelKit.h"
#include "SetupController.h"

#include <QList>
#include <QPointer>

class Kit;
class KitModel;
class MerelKitModel;

// The setup controller of the activity-monitoring edition: every person of a measurement wears a
// kit of a hip and a backpack sensor, and optionally a heart-rate belt paired with the hip. The
// set-up configures every configured kit whose sensors are all online and marks it initialized;
// the sensors then record on their own clocks between the measurement's start and stop times.
//
// The timed start (record on time, stop and start times, stored settings) is queued only once
// every sensor of the set-up has taken its configuration: a set-up that fails arms no sensor,
// and the kits it had marked initialized go back to configured.
class SetupControllerMerel : public SetupController
{
    Q_OBJECT
public:
    SetupControllerMerel(
        QObject* parent, DeviceManager* devManager, MeasurementController* measurementController);

    static constexpr quint32 kHipColor = 0x1F8FFF;
    static constexpr quint32 kBackpackColor = 0xFFA600;
    // Idle shutdown, the alive light in the device colour and blinking, the power manager, the
    // charge animation and low power; with the status lights also the recording, sampling and
    // Bluetooth activity lights. The sensor takes the word with its upper half set.
    static constexpr quint64 kFeaturesWithLeds = 0xFFFFFFFFC0807C02ULL;
    static constexpr quint64 kFeaturesWithoutLeds = 0xFFFFFFFFC0802402ULL;
    static constexpr quint32 kInactivityValue = 0x400B4;
    static constexpr quint32 kMotionInterrupt = 0x308003;
    // Firmware built after this date (YYMMDDhhmmss) records the belt's RR intervals.
    static constexpr quint64 kRrIntervalFirmware = 180926000000ULL;

public slots:
    void setupMEREL(Measurement* measurement, bool wipeDevices, bool btleLongRun,
        bool useStatusLEDs, bool recordRawData, bool recordPressure);
    void stopMERELRecording(Measurement* measurement);
    void stopMERELKit(Kit* kit);
    void stopRunningMerelKitsOtherMeasurement(
        Measurement* measurement, MerelKitModel* kitInMeasurementModel);
    void deleteSelectedMerelKitsMemory(KitModel* model);

private slots:
    // Every configuration is answered: arm the sensors of the kits set up.
    void startMerel();
    // The timed starts are answered: the set-up is over.
    void merelStartAnswered();
    // The set-up failed: its kits are not initialized, and any sensor already armed is disarmed.
    void revertFailedSetup();

private:
    void SetupMerelDevice(Measurement* measurement, MerelKit* kit, MerelKit::KitRole role,
        bool wipeDevice, bool btleLongRun, bool useStatusLEDs, bool recordRawData,
        bool recordPressure);
    void queueTimedStart(Measurement* measurement, quint64 serial);
    bool hasRrIntervalFirmware(quint64 serial) const;

    // The kits of the set-up in progress, until their timed starts are answered.
    QList<QPointer<MerelKit>> kitsInSetup;
    bool startQueued = false;
    static constexpr int kStartMessagesPerDevice = 4;
};
