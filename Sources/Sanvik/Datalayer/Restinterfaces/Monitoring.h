#pragma once

#include "RestInterface.h"

#include <functional>

class HospitalController;

// The state of one monitored bed as the ward server receives it: the bed-exit and mobility
// alarms with their confirmations, the bed's control signal and the latest bed-sensor measures.
// post() builds one monitoring item from this state and a few settings and posts it to
// "api/MonitoringItem". Confirmations and the relevant-movement flag are reported in one item
// only: building an item clears them.
class Monitoring : public RestInterface
{
    Q_OBJECT
public:
    enum TrafficLightStates {
        NOT_OCCUPIED = 0,
        OCCUPIED_IDLE = 1,
        GOOD_ACTIVITY = 2,
        WARNING_ACTIVITY = 3,
        ALARM_ACTIVITY = 4
    };
    Q_ENUM(TrafficLightStates)

    // Milliseconds since 1970-01-01 UTC.
    using Clock = std::function<qint64()>;

    static constexpr quint64 kPostIntervalMs = 2000;
    static constexpr quint64 kOnlineWindowMs = 5000;

    // The owner is stored, never called; the endpoint has no QObject parent. Sends nothing.
    Monitoring(HospitalController* controller, QMutex* tokenRenewalMutex);

    void setTrafficLightstate(const TrafficLightStates& state) { trafficLightstate = state; }
    void setRelevantMovement(bool value) { relevantMovement = value; }
    void setLastActivity(const quint16& value) { lastActivity = value; }
    void setBedEmptySince(const quint64& value) { bedEmptySince = value; }
    // The measures are stored truncated toward zero.
    void setDisplacement(double value);
    void setVariance(double value);
    void setPosition(double value);
    void setMass(double value);

    // True when the last post is more than 2000 ms ago (or none was sent).
    bool lastPostOlderThanLimit() const;
    // True when a non-empty answer arrived less than 5000 ms ago.
    bool checkIsOnline() const;

    // The item post() sends; building it clears the one-shot confirmations and the movement flag.
    QJsonObject buildItem();

    // Tests replace the clock.
    void setClock(Clock clock) { now = std::move(clock); }

public slots:
    void setBedExit();
    void setBedConfirm();
    void clearBedExit();
    void setMobilityAlarm();
    void clearMobilityAlarm();
    void post() override;

protected:
    using RestInterface::parseServerResponse;
    void parseServerResponse(QString body, int statusCode) override;

private:
    static qint32 truncated(double value);
    QJsonObject userInput(bool confirmation) const;

    HospitalController* controller = nullptr;
    qint32 bedExitAlarm = 0;
    bool bedExitConfirm = false;
    qint64 bedExitAlarmStartTime = 0;
    bool mobilityAlarm = false;
    bool mobilityConfirm = false;
    bool mobilityConfirmReposition = false;
    qint64 mobilityAlarmStartTime = 0;
    TrafficLightStates trafficLightstate = NOT_OCCUPIED;
    bool relevantMovement = false;
    qint32 displacement = 0;
    qint32 variance = 0;
    qint32 position = 0;
    qint32 mass = 0;
    quint64 bedEmptySince = 0;
    quint16 lastActivity = 0;
    quint64 lastPostTimeStamp = 0;
    quint64 lastOnlineTimeStamp = 0;
    Clock now;
};
