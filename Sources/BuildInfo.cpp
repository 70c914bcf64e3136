#include "BuildInfo.h"

#include "OrvaniRevision.h"

#include <QStringList>

namespace BuildInfo {

QString buildStamp()
{
    // __DATE__ is "Mmm dd yyyy" (day padded with a blank), __TIME__ is "hh:mm:ss".
    static const QStringList months {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QStringList date = QString::fromLatin1(__DATE__).simplified().split(QLatin1Char(' '));
    const int month = months.indexOf(date.value(0)) + 1;
    return QStringLiteral("%1-%2-%3_%4")
        .arg(date.value(2))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(date.value(1).toInt(), 2, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(__TIME__));
}

QString revision()
{
    return QStringLiteral(ORVANI_REVISION);
}

} // namespace BuildInfo
