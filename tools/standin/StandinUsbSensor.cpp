/*
 * Plays the plugging and unplugging of a USB device by swapping two links, one for the sensor's
 * firmware and one for its boot loader. A link that goes away is dropped and the port cleared,
 * then a timer brings up the next one after the restart delay. Each change goes through setPort(),
 * so listeners learn of it from portChanged().
 */
#include "StandinUsbSensor.h"

#include "StandinBootloaderLink.h"
#include "StandinLog.h"
#include "StandinPtyLink.h"
#include "StandinSensor.h"

#include <QTimer>

namespace Standin {

StandinUsbSensor::StandinUsbSensor(StandinSensor* sensor, QObject* parent)
    : QObject(parent)
    , m_sensor(sensor)
{
    // Only notes the request; firmwareGone() acts on it once the link has detached.
    connect(sensor, &StandinSensor::bootloaderRequested, this,
        [this]() { m_bootloaderRequested = true; });
}

StandinUsbSensor::~StandinUsbSensor()
{
    delete m_link;
    delete m_bootloader;
}

bool StandinUsbSensor::inBootloader() const
{
    return m_bootloader != nullptr;
}

bool StandinUsbSensor::start(QString* error)
{
    if (m_link || m_bootloader || !m_sensor)
        return true;
    // A request from an earlier run must not turn a later power-off into a restart.
    m_bootloaderRequested = false;
    m_link = new StandinPtyLink(m_sensor);
    m_link->setShaping(m_shaping);
    if (!m_link->open(error)) {
        delete m_link;
        m_link = nullptr;
        return false;
    }
    connect(m_link, &StandinLink::detached, this, &StandinUsbSensor::firmwareGone);
    setPort({m_link->path(), kVendorId, kSensorProductId});
    return true;
}

void StandinUsbSensor::firmwareGone()
{
    if (!m_link)
        return;
    // This runs on a signal of the link itself, so deletion has to wait for the event loop.
    m_link->deleteLater();
    m_link = nullptr;
    setPort({});
    // Powered off: away for good. Into the boot loader: its port shows up after the restart.
    if (m_bootloaderRequested)
        QTimer::singleShot(m_restartDelayMs, this, &StandinUsbSensor::startBootloader);
}

void StandinUsbSensor::startBootloader()
{
    if (!m_sensor || m_bootloader)
        return;
    // Faults and chunk size are handed over here, so changing them later affects only the next
    // session.
    m_bootloader = new StandinBootloaderLink(m_sensor->serial());
    m_bootloader->bootloader().setFaults(m_faults);
    m_bootloader->setMaxChunk(m_chunk);
    QString error;
    if (!m_bootloader->open(&error)) {
        qCWarning(lcStandin) << "boot loader terminal:" << error;
        delete m_bootloader;
        m_bootloader = nullptr;
        return;
    }
    ++m_sessions;
    connect(m_bootloader, &StandinBootloaderLink::closed, this, &StandinUsbSensor::bootloaderGone);
    setPort({m_bootloader->path(), kVendorId, kBootloaderProductId});
}

void StandinUsbSensor::bootloaderGone()
{
    if (!m_bootloader)
        return;
    const StandinBootloader& bootloader = m_bootloader->bootloader();
    // Results are taken over before the link is given up. Violations add up over sessions, while
    // the image is replaced.
    m_violations += bootloader.violations();
    m_lastImage = bootloader.receivedImage();
    const QByteArray firmware = bootloader.acceptedFirmware();
    m_bootloader->deleteLater();
    m_bootloader = nullptr;
    setPort({});
    // Set before the restart, so the sensor comes back with it; an empty result keeps the old
    // firmware.
    if (m_sensor && !firmware.isEmpty())
        m_sensor->setFirmware(firmware);
    if (m_faults.neverReturns)
        return;
    QTimer::singleShot(m_restartDelayMs, this, [this]() { start(); });
}

void StandinUsbSensor::setPort(const Port& port)
{
    // Stored before the signal, so a listener calling port() already sees the new state.
    m_port = port;
    emit portChanged();
}

} // namespace Standin
