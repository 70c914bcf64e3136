#pragma once

#include "GPIOClass.h"

#include <QObject>
#include <QProcess>
#include <QString>

// The bedside computer's hardware: two alarm outputs (pins 18 and 9), the bed sensor's power
// switch (pin 25), the line that powers the computer off (pin 4) and the display backlight.
// The constructor exports and configures the pins, pausing 1000 ms three times for the kernel to
// settle, so it blocks its thread for about three seconds. Every slot does blocking file I/O in
// the caller's thread; the status of each pin operation is ignored (failures are printed by the
// pin). Destroying it leaves the pins exported as they are.
class Hal : public QObject
{
    Q_OBJECT
public:
    static constexpr int kSettleDelayMs = 1000;

    explicit Hal(QObject* parent);
    // The kernel files below sysfsRoot in place of "/sys"; tests also shorten the pauses.
    Hal(QObject* parent, const QString& sysfsRoot, int settleDelayMs = kSettleDelayMs);

    // Makes pin 4 an output, which drives it low: the power-off signal.
    void shutDown();

    // The text logged for a failed system command.
    static QString processErrorText(QProcess::ProcessError error);

public slots:
    void setPrimaryAlarm(bool enabled);
    void setSecondaryAlarm(bool enabled);
    // No feedback line is wired: always false.
    bool getPrimaryAlarmFeedback();
    void setDisplayBrightness(quint8 brightness);
    void setSensorOn(bool enabled);
    void errorOccurred(QProcess::ProcessError error);

private:
    void writeBacklightFile(const char* name, const QString& text, const char* failure);

    std::string sysfsRoot;
    GPIOClass gpioAlarm1Out;
    GPIOClass gpioAlarm2Out;
    GPIOClass gpioSensorOn;
    GPIOClass gpioPowerOff;
};
