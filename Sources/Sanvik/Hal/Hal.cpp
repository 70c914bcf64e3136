/*
 * Maps the device's switches onto GPIO pins and backlight files. Construction works in stages: it
 * exports four pins, sets the direction of three, then writes their starting levels, each stage
 * relying on the one before. Afterwards the slots write straight through and keep no record of the
 * levels they set.
 */
#include "Hal.h"

#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QThread>

#include <fstream>

Hal::Hal(QObject* parent)
    : Hal(parent, QString::fromStdString(GPIOClass::kDefaultSysfsRoot))
{
}

// sysfsRoot must stay declared ahead of the pins in the class: members are initialised in
// declaration order, and each pin takes its root from this one.
Hal::Hal(QObject* parent, const QString& root, int settleDelayMs)
    : QObject(parent)
    , sysfsRoot(root.toStdString())
    , gpioAlarm1Out("18", sysfsRoot)
    , gpioAlarm2Out("9", sysfsRoot)
    , gpioSensorOn("25", sysfsRoot)
    , gpioPowerOff("4", sysfsRoot)
{
    // Each step runs whatever the one before it reported: a missing line must not keep the
    // others from being set up.
    QThread::msleep(ulong(settleDelayMs));
    gpioAlarm1Out.export_gpio();
    gpioAlarm2Out.export_gpio();
    gpioSensorOn.export_gpio();
    gpioPowerOff.export_gpio();
    QThread::msleep(ulong(settleDelayMs));
    // Pin 4 is exported but left out here, because making it an output is itself the power-off
    // signal.
    gpioAlarm1Out.setdir_gpio("out");
    gpioAlarm2Out.setdir_gpio("out");
    gpioSensorOn.setdir_gpio("out");
    QThread::msleep(ulong(settleDelayMs));
    // Values come last because a sysfs pin accepts a level only once it is an output. The sensor
    // starts powered, both alarms off.
    setSensorOn(true);
    setPrimaryAlarm(false);
    setSecondaryAlarm(false);
}

void Hal::shutDown()
{
    qCDebug(ovHal) << " Turning off power, pin 4";
    // The change of direction is the whole signal, so no value is written after it.
    gpioPowerOff.setdir_gpio("out");
}

void Hal::setPrimaryAlarm(bool enabled)
{
    gpioAlarm1Out.setval_gpio(enabled);
}

void Hal::setSecondaryAlarm(bool enabled)
{
    gpioAlarm2Out.setval_gpio(enabled);
}

bool Hal::getPrimaryAlarmFeedback()
{
    return false;
}

// A file that cannot be opened is only logged, so setDisplayBrightness() still goes on to its
// second file.
void Hal::writeBacklightFile(const char* name, const QString& text, const char* failure)
{
    std::ofstream file((sysfsRoot + "/class/backlight/rpi_backlight/" + name).c_str());
    if (!file.is_open()) {
        qCDebug(ovHal) << failure;
        return;
    }
    file << text.toStdString();
    file.close();
}

void Hal::setDisplayBrightness(quint8 brightness)
{
    qCDebug(ovHal) << "Set Screen brightness to: " << brightness;
    // bl_power counts backwards, 0 meaning lit. Brightness 120 therefore writes "0" here and "120"
    // below, while brightness 0 writes "1" and then "0".
    writeBacklightFile("bl_power", brightness > 0 ? QStringLiteral("0") : QStringLiteral("1"),
        " Error opening powerFile file");
    writeBacklightFile("brightness", QString::number(brightness), " Error opening brightness file");
}

void Hal::setSensorOn(bool enabled)
{
    qCDebug(ovHal) << "Turn Hospital Bed sensor power on/off. " << (enabled ? "true" : "false");
    gpioSensorOn.setval_gpio(enabled);
}

QString Hal::processErrorText(QProcess::ProcessError error)
{
    switch (error) {
    case QProcess::FailedToStart:
        return QStringLiteral("Failed to start");
    case QProcess::Crashed:
        return QStringLiteral("Crashed");
    case QProcess::Timedout:
        return QStringLiteral("Timedout");
    case QProcess::ReadError:
        return QStringLiteral("ReadError");
    case QProcess::WriteError:
        return QStringLiteral("WriteError");
    case QProcess::UnknownError:
        return QStringLiteral("UnknownError");
    }
    // Reached only when error holds none of the values above; errorOccurred() then logs its prefix
    // alone.
    return QString();
}

void Hal::errorOccurred(QProcess::ProcessError error)
{
    qCDebug(ovHal).noquote() << "Error occured with system command: " + processErrorText(error);
}
