#pragma once

#include "InterfaceManager.h"

// The desktop interface manager: besides the base's work it looks for sensors on the USB serial
// ports at every scan step (first right after start-up, then every 5000 ms) and registers one
// USB link per matching port (vendor 0x10C4, product 0x8AE8).
class InterfaceManagerPC : public InterfaceManager
{
    Q_OBJECT
public:
    static constexpr quint16 kSensorVendorId = 0x10C4;
    static constexpr quint16 kSensorProductId = 0x8AE8;

    explicit InterfaceManagerPC(const Config& config = Config::fromSettings());

public slots:
    void startScan() override;
    void scanUSB();
};
