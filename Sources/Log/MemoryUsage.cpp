/*
 * Scans a status file line by line for resident memory, and forwards counter queries to an
 * atomically stored callback.
 */
#include "Log/MemoryUsage.h"

#include "Helper.h"

#include <QFile>

#include <atomic>

namespace {
std::atomic<MemoryUsage::CounterReader> counterReader {nullptr};
} // namespace

int MemoryUsage::ramUsageMB(const QString& statusFile)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    // Files below /proc report no size, so read until a read comes back empty.
    for (;;) {
        // A blank line still holds its newline, so only end of file or a read error ends the loop.
        const QByteArray line = file.readLine(128);
        if (line.isEmpty())
            break;
        if (line.startsWith("VmRSS:"))
            return Helper::parseMemUsageLine(line.constData()) / 1024;
    }
    return 0;
}

quint64 MemoryUsage::value(Counter counter)
{
    // Loaded once, so the null check and the call use the same pointer.
    const CounterReader reader = counterReader.load();
    return reader ? reader(counter) : 0;
}

void MemoryUsage::setCounterReader(CounterReader reader)
{
    counterReader.store(reader);
}
