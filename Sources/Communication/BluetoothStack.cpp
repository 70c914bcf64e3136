/*
 * Holds the process-wide Bluetooth stack, where an installed one takes precedence over the
 * platform's.
 */
#include "BluetoothStack.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex s_stackMutex;
BluetoothStack* s_installed = nullptr;
BluetoothStack* s_platform = nullptr;
} // namespace

BluetoothStack* BluetoothStack::instance()
{
    QMutexLocker locker(&s_stackMutex);
    if (s_installed)
        return s_installed;
    // Created under the lock, so two threads asking at once cannot make two.
    if (!s_platform)
        s_platform = createPlatformBluetoothStack();
    return s_platform;
}

void BluetoothStack::setInstance(BluetoothStack* stack)
{
    QMutexLocker locker(&s_stackMutex);
    s_installed = stack;
}
