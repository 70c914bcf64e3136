/*
 * Each run() calls iwconfig, takes the first signal level from its text and emits it as
 * newLinkQuality. When no interface name was given, prepare() searches the output of "ip link
 * show" for one and keeps it for later runs. If that finds nothing, InterfaceName stays empty and
 * run() asks about all interfaces instead.
 */
#include "WiFiRssiReporter.h"

#include "Log/LoggingCategories.h"

#include <QRegularExpression>

WiFiRssiReporter::WiFiRssiReporter(QString interfaceName)
    : InterfaceName(interfaceName)
{
}

void WiFiRssiReporter::prepare()
{
    if (InterfaceName.isEmpty())
        tryToDetermineName();
}

QString WiFiRssiReporter::parseInterfaceName(const QString& output)
{
    // The whole name: predictable names go on after the first digits (wlp2s0, wlx00c0ffee00).
    static const QRegularExpression pattern(QStringLiteral("\\b(wl[a-z]+\\d[0-9a-z]*)"));
    const auto match = pattern.match(output);
    return match.hasMatch() ? match.captured(1) : QString();
}

double WiFiRssiReporter::parseSignalLevel(const QString& output)
{
    // "Signal level=70/100" (a fraction) or "Signal level=-45 dBm" (a level).
    static const QRegularExpression pattern(
        QStringLiteral("Signal level=(-?\\d+)(?:/(\\d+)|\\s*dBm)"));
    const auto match = pattern.match(output);
    if (!match.hasMatch())
        return 0.0;
    const int level = match.captured(1).toInt();
    const int scale = match.captured(2).isEmpty() ? 0 : match.captured(2).toInt();
    // "70/100" gives 70 / 100 = 0.7; "-45 dBm" captures no scale and gives -45. A printed scale of
    // 0 also takes the second way, so nothing is divided by zero.
    return scale > 0 ? double(level) / scale : double(level);
}

void WiFiRssiReporter::tryToDetermineName()
{
    const QString output
        = runCommand(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("show")});
    const QString name = parseInterfaceName(output);
    if (!name.isEmpty()) {
        InterfaceName = name;
        qCDebug(ovNet).noquote() << "found interface name: " + name;
    } else {
        qCDebug(ovNet) << "could not find interface name.";
    }
}

void WiFiRssiReporter::run()
{
    // Without a name iwconfig reports on every interface.
    const QStringList arguments
        = InterfaceName.isEmpty() ? QStringList() : QStringList{InterfaceName};
    const QString output = runCommand(QStringLiteral("iwconfig"), arguments);
    emit newLinkQuality(parseSignalLevel(output));
}

