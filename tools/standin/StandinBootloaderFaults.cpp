/*
 * Turns one command-line rule into fault settings. Plain words set a flag, while the others are
 * split at "=" and, for packet faults, at "/" into number and count. Fields are written after the
 * whole rule has parsed, so a refused rule changes nothing, and a later rule of the same kind
 * replaces the earlier one. On failure the reason is written to error, which must point to a
 * string.
 */
#include "StandinBootloaderFaults.h"

namespace Standin {

bool StandinBootloaderFaults::add(const QString& spec, QString* error)
{
    const QString rule = spec.trimmed();
    if (rule == QLatin1String("bad-image")) {
        badImage = true;
        return true;
    }
    if (rule == QLatin1String("never-returns")) {
        neverReturns = true;
        return true;
    }
    const int eq = rule.indexOf(QLatin1Char('='));
    // Without "=" the position is -1 and left() returns the whole rule, so a bare "corrupt-packet"
    // still matches a name below. The test of eq is what refuses it.
    const QString name = rule.left(eq);
    if (eq > 0 && name == QLatin1String("silent-reset")) {
        bool ok = false;
        const int ms = rule.mid(eq + 1).toInt(&ok);
        if (!ok || ms < 1) {
            *error = QStringLiteral("not a time in milliseconds: %1").arg(rule.mid(eq + 1));
            return false;
        }
        silentResetMs = ms;
        return true;
    }
    int* packet = nullptr;
    int* count = nullptr;
    if (name == QLatin1String("corrupt-packet")) {
        packet = &corruptPacket;
        count = &corruptCount;
    } else if (name == QLatin1String("missing-ack")) {
        packet = &missingAckPacket;
        count = &missingAckCount;
    }
    if (eq <= 0 || !packet) {
        *error = QStringLiteral("unknown boot loader fault: %1 (corrupt-packet=N[/COUNT], "
                                "missing-ack=N[/COUNT], bad-image, never-returns, "
                                "silent-reset=MS)")
                     .arg(spec);
        return false;
    }
    const QString value = rule.mid(eq + 1);
    const int slash = value.indexOf(QLatin1Char('/'));
    bool ok = false;
    const int number = value.left(slash).toInt(&ok);
    if (!ok || number < 1) {
        *error = QStringLiteral("not a packet number: %1").arg(value.left(slash));
        return false;
    }
    int times = 1;
    if (slash >= 0) {
        const QString countText = value.mid(slash + 1);
        times = countText == QLatin1String("*") ? -1 : countText.toInt(&ok);
        if (countText != QLatin1String("*") && (!ok || times < 1)) {
            *error = QStringLiteral("not a count: %1").arg(countText);
            return false;
        }
    }
    *packet = number;
    *count = times;
    return true;
}

} // namespace Standin
