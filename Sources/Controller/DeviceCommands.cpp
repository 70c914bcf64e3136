/*
 * Holds the process-wide pointer to the device commands in force and falls back to plain ones,
 * which answer with null, an empty list or no action. The engine asks current() while it carries
 * out a command, so an install takes effect without the engine being told. The static queue and
 * watchStateQuery lead the other way, from the commands back into the engine.
 */
#include "DeviceCommands.h"

#include "AppController.h"

#include <atomic>

namespace {

std::atomic<const DeviceCommands*> installed {nullptr};

} // namespace

DeviceCommands::~DeviceCommands() = default;

DeviceManager* DeviceCommands::deviceManager(DeviceGateway*) const
{
    return nullptr;
}

QList<quint64> DeviceCommands::connectedDevices(DeviceGateway*) const
{
    return {};
}

void DeviceCommands::requestDeviceState(AppController&, quint64) const {}

void DeviceCommands::recordAnswers(DeviceGateway*, GetDecaEUI*) const {}

void DeviceCommands::recordAnswers(DeviceGateway*, GetDecaNID*) const {}

void DeviceCommands::recordAnswers(DeviceGateway*, GetFirmware*) const {}

void DeviceCommands::recordAnswers(DeviceGateway*, GetBtAddress*) const {}

void DeviceCommands::recordAnswers(DeviceGateway*, GetBtleAddress*) const {}

void DeviceCommands::addMeasurementOnHost(MeasurementController*, quint64) const {}

// Reads the first 12 characters as a decimal number: "170608104229" followed by a type code gives
// 170608104229.
quint64 DeviceCommands::firmwareDate(const QString& firmware, bool* ok)
{
    return firmware.left(12).toULongLong(ok, 10);
}

const DeviceCommands& DeviceCommands::current()
{
    // Never deleted: controllers may still send while the process's statics go.
    static const DeviceCommands* const plain = new DeviceCommands;
    // Pairs with the release in install, so a reader on another thread sees a fully built object
    // behind the pointer.
    const DeviceCommands* commands = installed.load(std::memory_order_acquire);
    return commands ? *commands : *plain;
}

const DeviceCommands* DeviceCommands::install(const DeviceCommands* commands)
{
    return installed.exchange(commands, std::memory_order_acq_rel);
}

bool DeviceCommands::queue(AppController& engine, Message* message)
{
    return engine.queue(message);
}

void DeviceCommands::watchStateQuery(AppController& engine, GetState* query)
{
    engine.watchStateQuery(query);
}
