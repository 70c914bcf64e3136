#pragma once

#include "Message.h"

// Selects the sensor's power manager.
class SetPowerMan : public Message
{
    Q_OBJECT
public:
    enum PowerManagers { DEFAULT_POWER_MANAGER = 0, BIKE_POWER_MANAGER = 1 };
    Q_ENUM(PowerManagers)

    // Only for registering PowerManagers with QML; such a command is never sent.
    SetPowerMan();
    SetPowerMan(quint64 DeviceSerial, PowerManagers powerManagerToSet);
    void BeforeComposeHook() override;

private:
    PowerManagers PowerManToSet;
};
