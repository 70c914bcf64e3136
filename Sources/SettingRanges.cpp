#include "SettingRanges.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QHash>
#include <QMutex>

#include <cmath>
#include <iterator>

namespace {

constexpr double kHour = 3600000.0;

// Lower bounds leave room for the short timers the tests set; what they keep out is a timer of
// 0 ms or one that never fires, and a screen scaled beyond use.
const SettingRange kRanges[] = {
    // key, default, minimum, maximum, integral, zero is off
    {"Network/WifiHeartBeatInterval", 2000, 10, 600000, true, false},
    {"Network/HostAnnouncerInterval", 10000, 10, kHour, true, false},
    {"Interfaces/DeviceStateRefreshInterval", 10000, 100, kHour, true, true},
    {"SignalProcessing/LiveProcessIntervalMs", 500, 100, kHour, true, false},
    // How long the received signal strengths of a tag are kept and averaged.
    {"Proximity/mSecsToAverage", 2000, 100, 600000, true, false},
    {"Gui/GuiScalingFactor", 1.0, 0.25, 4.0, false, false},
    // The activity sensors' radio bursts (seconds and tries), sent to the sensor in one byte.
    {"MEREL/BtleWaitInBurst", 60, 0, 255, true, false},
    {"MEREL/BtleBurstTries", 2, 1, 255, true, false},
    {"MEREL/BtleWaitBetweenBursts", 120, 0, 255, true, false},
    {"MEREL/BtleTimeoutAfter", 20, 0, 255, true, false},
};

// The stored text last warned about, per key: a timer read again and again warns once.
struct Warned
{
    QMutex mutex;
    QHash<QString, QString> texts;
};

Warned& warned()
{
    static Warned instance;
    return instance;
}

// A value written anew (even the same one) is warned about again when it is unusable.
void forgetWarningsOnWrite()
{
    static const QMetaObject::Connection listening = QObject::connect(Helper::getInstance(),
        &Helper::settingChanged, Helper::getInstance(),
        [](const QString& key) {
            QMutexLocker lock(&warned().mutex);
            warned().texts.remove(key);
        },
        Qt::DirectConnection);
    Q_UNUSED(listening)
}

bool usable(const SettingRange& range, double number)
{
    if (!std::isfinite(number))
        return false;
    if (range.zeroIsOff && number == 0)
        return true;
    return number >= range.minimum && number <= range.maximum;
}

} // namespace

namespace SettingRanges {

const SettingRange* begin()
{
    return std::begin(kRanges);
}

const SettingRange* end()
{
    return std::end(kRanges);
}

const SettingRange* find(const QString& key)
{
    for (const SettingRange& range : kRanges) {
        if (key == QLatin1String(range.key))
            return &range;
    }
    return nullptr;
}

QVariant defaultValue(const SettingRange& range)
{
    return range.integral ? QVariant(int(range.defaultValue)) : QVariant(range.defaultValue);
}

double value(Helper& settings, const QString& key)
{
    const SettingRange* range = find(key);
    Q_ASSERT_X(range, "SettingRanges::value", "no range for this key");
    if (!range)
        return settings.getSetting(key).toDouble();
    forgetWarningsOnWrite();

    const QVariant stored = settings.getSetting(key);
    if (!stored.isValid())
        return range->defaultValue;
    bool ok = false;
    double number = stored.toDouble(&ok);
    if (ok && range->integral)
        number = std::trunc(number);
    const QString text = stored.toString();
    {
        QMutexLocker lock(&warned().mutex);
        if (ok && usable(*range, number)) {
            warned().texts.remove(key);
            return number;
        }
        const auto last = warned().texts.constFind(key);
        if (last != warned().texts.constEnd() && *last == text)
            return range->defaultValue;
        warned().texts.insert(key, text);
    }
    const auto shown = [](double v) { return QString::number(v, 'g', 12); };
    qCWarning(ovApp).noquote()
        << QStringLiteral("Setting %1 = \"%2\" is not a number from %3 to %4%5; the default %6 is used")
               .arg(key, text, shown(range->minimum), shown(range->maximum),
                   range->zeroIsOff ? QStringLiteral(" (or 0 for off)") : QString(),
                   shown(range->defaultValue));
    return range->defaultValue;
}

} // namespace SettingRanges
