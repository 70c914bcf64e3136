/*
 * Collects the bed's state through setters and turns it into one JSON item per post. The alarm
 * setters stamp their start with the replaceable clock, and buildItem() reports the time elapsed
 * since then. post() sends the item and stamps the post time; the answer comes back through
 * parseServerResponse(), which stamps the online time. lastPostOlderThanLimit() and
 * checkIsOnline() compare these two stamps with the clock.
 */
#include "Monitoring.h"

#include "Helper.h"

#include <QDateTime>

#include <cmath>
#include <limits>

Monitoring::Monitoring(HospitalController* controller, QMutex* tokenRenewalMutex)
    : RestInterface(nullptr, tokenRenewalMutex)
    , controller(controller)
    , now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

// Converting a double outside the qint32 range is undefined in C++, so the value is clamped first
// and NaN becomes 0. For example, -3.7 gives -3 and 3e9 gives 2147483647.
qint32 Monitoring::truncated(double value)
{
    if (std::isnan(value))
        return 0;
    const double whole = std::trunc(value);
    if (whole >= double(std::numeric_limits<qint32>::max()))
        return std::numeric_limits<qint32>::max();
    if (whole <= double(std::numeric_limits<qint32>::min()))
        return std::numeric_limits<qint32>::min();
    return qint32(whole);
}

void Monitoring::setDisplacement(double value)
{
    displacement = truncated(value);
}

void Monitoring::setVariance(double value)
{
    variance = truncated(value);
}

void Monitoring::setPosition(double value)
{
    position = truncated(value);
}

void Monitoring::setMass(double value)
{
    mass = truncated(value);
}

// Each call stamps the start anew, so the reported duration counts from the latest call.
void Monitoring::setBedExit()
{
    bedExitAlarm = 2;
    bedExitAlarmStartTime = now();
}

// Only notes the confirmation for the next item; the alarm itself runs on until clearBedExit().
void Monitoring::setBedConfirm()
{
    bedExitConfirm = true;
}

void Monitoring::clearBedExit()
{
    // Only the bed-exit alarm ends here; a running mobility alarm keeps its start time.
    bedExitAlarm = 0;
    bedExitAlarmStartTime = 0;
}

void Monitoring::setMobilityAlarm()
{
    mobilityAlarm = true;
    mobilityAlarmStartTime = now();
}

// Unlike clearBedExit(), ending this alarm also counts as its confirmation, which the next item
// reports.
void Monitoring::clearMobilityAlarm()
{
    mobilityAlarm = false;
    mobilityAlarmStartTime = 0;
    mobilityConfirm = true;
}

// The limit itself is not yet over: after a post at 10000, 12000 gives false and 12001 true. The
// stamp starts at 0, so before the first post the difference is the whole time since 1970.
bool Monitoring::lastPostOlderThanLimit() const
{
    return quint64(now()) - lastPostTimeStamp > kPostIntervalMs;
}

bool Monitoring::checkIsOnline() const
{
    return quint64(now()) - lastOnlineTimeStamp < kOnlineWindowMs;
}

QJsonObject Monitoring::userInput(bool confirmation) const
{
    QJsonObject input;
    input.insert(QStringLiteral("Confirmation"), confirmation);
    input.insert(QStringLiteral("Repositioning"), mobilityConfirmReposition);
    return input;
}

QJsonObject Monitoring::buildItem()
{
    Helper* helper = Helper::getInstance();
    auto text = [helper](const char* key) {
        return helper->getSetting(QString::fromLatin1(key)).toString();
    };
    auto number = [helper](const char* key) {
        return helper->getSetting(QString::fromLatin1(key)).toInt();
    };
    // The clock is read once, so the timestamp and both call durations belong to the same moment.
    // An alarm started at 1000 and reported at 4500 has a "Call" of 3500.
    const qint64 time = now();

    QJsonObject item;
    item.insert(QStringLiteral("PatientId"), text("Hospital/PatientId"));
    item.insert(QStringLiteral("MonitoringDeviceId"), text("Hospital/DeviceId"));
    item.insert(QStringLiteral("UnixTimestamp"), double(time));
    item.insert(QStringLiteral("NurseId"), text("Hospital/LastVisitedNurseId"));

    QJsonObject location;
    location.insert(QStringLiteral("RoomId"), text("Hospital/RoomId"));
    location.insert(QStringLiteral("RoomSectionId"), text("Hospital/BedId"));
    item.insert(QStringLiteral("Location"), location);

    // The bed-exit setting takes precedence: with both alarms enabled the value is 2, and 1 is
    // sent only when the bed-edge alarm alone is on.
    int bedExitSetting = 0;
    if (number("Hospital/BedExitAlarmEnabled") > 0)
        bedExitSetting = 2;
    else if (number("Hospital/BedEdgeAlarmEnabled") > 0)
        bedExitSetting = 1;
    QJsonObject bedExit;
    bedExit.insert(QStringLiteral("FunctionSetting"), bedExitSetting);
    bedExit.insert(QStringLiteral("Alert"), bedExitAlarm);
    bedExit.insert(
        QStringLiteral("Call"), bedExitAlarm != 0 ? double(time - bedExitAlarmStartTime) : 0.0);
    bedExit.insert(QStringLiteral("UserInput"), userInput(bedExitConfirm));
    item.insert(QStringLiteral("BedExit"), bedExit);
    bedExitConfirm = false;

    QJsonObject mobility;
    mobility.insert(QStringLiteral("FunctionSetting"), number("Hospital/MobilityAlarmTimeout"));
    mobility.insert(QStringLiteral("Alert"), mobilityAlarm);
    mobility.insert(
        QStringLiteral("Call"), mobilityAlarm ? double(time - mobilityAlarmStartTime) : 0.0);
    mobility.insert(QStringLiteral("UserInput"), userInput(mobilityConfirm));
    item.insert(QStringLiteral("Mobility"), mobility);
    mobilityConfirm = false;

    QJsonObject measures;
    measures.insert(QStringLiteral("ControlSignal"), int(trafficLightstate));
    measures.insert(QStringLiteral("BedEmptyTimer"), double(bedEmptySince));
    measures.insert(QStringLiteral("RelevantMovement"), relevantMovement);
    relevantMovement = false;
    measures.insert(QStringLiteral("Displacement"), displacement);
    measures.insert(QStringLiteral("Variance"), variance);
    measures.insert(QStringLiteral("LastActivity"), int(lastActivity));
    measures.insert(QStringLiteral("Position"), position);
    measures.insert(QStringLiteral("Mass"), mass);
    item.insert(QStringLiteral("Measures"), measures);

    mobilityConfirmReposition = false;
    return item;
}

void Monitoring::post()
{
    const QJsonObject item = buildItem();
    // The stamp is set only when the request was really started. A refused address leaves it
    // unchanged, so the post stays due. It says nothing about whether the server answered.
    if (postJson(QStringLiteral("api/MonitoringItem"), item,
            QStringLiteral("================ Monitor post: "),
            QStringLiteral("================ /Monitor post: ")))
        lastPostTimeStamp = quint64(now());
}

// Runs for every finished request, before the status is judged, so an HTTP error answer with a
// body also counts as online. The base call must stay: it asks for authorization on status 401.
void Monitoring::parseServerResponse(QString body, int statusCode)
{
    RestInterface::parseServerResponse(body, statusCode);
    if (!body.isEmpty())
        lastOnlineTimeStamp = quint64(now());
}
