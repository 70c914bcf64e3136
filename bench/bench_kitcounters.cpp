// The kit model's counter pass with 200 sensors in 50 kits of 4: the full pass over every kit
// (what forceUpdate does, and what every device change would cost without the cached shares)
// against the pass a single device change runs.

#include "Datalayer/DevicesModel.h"
#include "Datalayer/KitModel.h"
#include "Datalayer/VantuKit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kKits = 50;
constexpr int kDevicesPerKit = 4;
constexpr int kFullPasses = 200;
constexpr int kDeviceChanges = 4000;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // The kits save themselves when their members change; they do it in a folder of their own.
    QTemporaryDir folder;

    DevicesModel devices;
    KitModel model(&devices, nullptr, false);
    std::vector<std::unique_ptr<OrvaniteDevice>> sensors;
    std::vector<std::unique_ptr<VantuKit>> kits;
    const OrvaniteDevice blank;
    for (int k = 0; k < kKits; ++k) {
        auto kit = std::make_unique<VantuKit>(0x1000 + k);
        kit->setIsInMeasurement(true);
        kit->setStoragePath(folder.path());
        for (int d = 0; d < kDevicesPerKit; ++d) {
            // Copies of device records: set up like live sensors, but they write no files.
            std::unique_ptr<OrvaniteDevice> sensor(blank.clone());
            sensor->setSerial(0x10000 + quint64(k * kDevicesPerKit + d));
            sensor->setOnline(true);
            sensor->setState(OrvaniteDevice::STATE_IDLE);
            sensor->setBatVoltage(3900);
            sensor->setMemoryLevel(quint8(d * 10));
            devices.prependItem(sensor.get());
            kit->addDevice(sensor.get(), OrvaniteDevice::HUMAN_POS_LEFT_HAND);
            sensors.push_back(std::move(sensor));
        }
        kit->setSelected(true);
        model.addKit(kit.get());
        kits.push_back(std::move(kit));
    }

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kFullPasses; ++i)
        model.forceUpdate();
    const double fullPassUs = timer.nsecsElapsed() / 1000.0 / kFullPasses;

    timer.restart();
    for (int i = 0; i < kDeviceChanges; ++i) {
        OrvaniteDevice* sensor = sensors[size_t(i) % sensors.size()].get();
        sensor->setBatVoltage(sensor->getBatVoltage() == 3900 ? 3950 : 3900);
    }
    const double perChangeUs = timer.nsecsElapsed() / 1000.0 / kDeviceChanges;

    std::printf("kit-model counter pass, %d devices in %d kits of %d, all selected\n",
        kKits * kDevicesPerKit, kKits, kDevicesPerKit);
    std::printf("  full pass over every kit:   %8.1f us (mean of %d)\n", fullPassUs, kFullPasses);
    std::printf(
        "  pass after a device change: %8.1f us (mean of %d)\n", perChangeUs, kDeviceChanges);
    std::printf("  counters: %d selected, %d online, %d ready, fullest memory %d\n",
        model.getSelectedKitsNumber(), model.getSelectedKitsOnline(), model.getSelectedKitsReady(),
        int(model.getSelectedKitsFullestMemory()));

    for (auto& kit : kits) {
        for (OrvaniteDevice* member : kit->getDevices())
            delete member;
    }
    return 0;
}
