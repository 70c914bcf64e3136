#include "Log/MemoryUsage.h"

#include "Helper.h"

#include <QFile>

std::atomic<quint64> MemoryUsage::counters[MemoryUsage::CounterCount] = {};

int MemoryUsage::ramUsageMB(const QString& statusFile)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // Files below /proc report no size, so read until a read comes back empty.
    for (;;) {
        const QByteArray line = file.readLine(128);
        if (line.isEmpty())
            break;
        if (line.startsWith("VmRSS:"))
            return Helper::parseMemUsageLine(line.constData()) / 1024;
    }
    return 0;
}

void MemoryUsage::resetCounters()
{
    for (auto& counter : counters)
        counter.store(0, std::memory_order_relaxed);
}
