#pragma once

#include "StandinBootloaderFaults.h"
#include "StandinLink.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

namespace Standin {

class StandinBootloaderLink;
class StandinPtyLink;
class StandinSensor;

// A stand-in sensor as a USB device: the sensor's firmware on a pseudo-terminal (USB ids of the
// sensor) and, after "<Reboot>" into the boot loader, its boot loader on another one (USB ids of
// the boot loader). When the boot loader is asked to reset, the device goes away for a moment
// and comes back as the sensor: with the firmware of the image the boot loader accepted, or with
// the one it had. Whoever lists the system's serial ports (a test's port list) follows port().
class StandinUsbSensor : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kVendorId = 0x10C4;
    static constexpr quint16 kSensorProductId = 0x8AE8;
    static constexpr quint16 kBootloaderProductId = 0x8B43;

    struct Port
    {
        QString path; // empty while the device is away
        quint16 vendorId = 0;
        quint16 productId = 0;
    };

    explicit StandinUsbSensor(StandinSensor* sensor, QObject* parent = nullptr);
    ~StandinUsbSensor() override;

    // Plugs the device in, running its firmware.
    bool start(QString* error = nullptr);

    Port port() const { return m_port; }
    bool inBootloader() const;
    StandinSensor* sensor() const { return m_sensor; }

    // How the firmware's link hands its replies over.
    void setLinkShaping(const StandinLink::Shaping& shaping) { m_shaping = shaping; }
    void setBootloaderFaults(const StandinBootloaderFaults& faults) { m_faults = faults; }
    // The boot loader's answers in pieces of 1..n bytes (0: whole).
    void setBootloaderChunk(int maxChunk) { m_chunk = maxChunk; }
    // How long the device is away while it restarts.
    void setRestartDelayMs(int ms) { m_restartDelayMs = ms; }

    // What every boot loader session of this device saw the host get wrong.
    QStringList bootloaderViolations() const { return m_violations; }
    // The data the last boot loader session received, padding included.
    QByteArray lastReceivedImage() const { return m_lastImage; }
    int bootloaderSessions() const { return m_sessions; }

signals:
    void portChanged();

private:
    void firmwareGone();
    void startBootloader();
    void bootloaderGone();
    void setPort(const Port& port);

    QPointer<StandinSensor> m_sensor;
    StandinPtyLink* m_link = nullptr;
    StandinBootloaderLink* m_bootloader = nullptr;
    Port m_port;
    StandinLink::Shaping m_shaping;
    StandinBootloaderFaults m_faults;
    int m_chunk = 0;
    int m_restartDelayMs = 200;
    bool m_bootloaderRequested = false;
    QStringList m_violations;
    QByteArray m_lastImage;
    int m_sessions = 0;
};

} // namespace Standin
