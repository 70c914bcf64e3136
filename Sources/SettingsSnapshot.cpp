/*
 * Caches what the reader returns, tagged with the company and product of the settings object it
 * came from; forget() drops it, and the next value() reads again.
 */
#include "SettingsSnapshot.h"

#include "Helper.h"

SettingsSnapshot::SettingsSnapshot(const QStringList& keys, Reader read)
    : keys(keys)
    , read(std::move(read))
{
    Helper* shared = Helper::getInstance();
    // Direct, so forget() runs in the writing thread, inside the signal, not later from an event
    // loop.
    listening = QObject::connect(
        shared, &Helper::settingChanged, shared, [this](const QString& key) { forget(key); },
        Qt::DirectConnection);
}

SettingsSnapshot::~SettingsSnapshot()
{
    // A setting written while the process's statics go must not reach a snapshot that is gone.
    QObject::disconnect(listening);
}

void SettingsSnapshot::forget(const QString& key)
{
    if (!keys.contains(key))
        return;
    QMutexLocker lock(&mutex);
    valid = false;
    ++writes;
}

QVariant SettingsSnapshot::value(Helper& settings)
{
    const QString ownCompany = settings.company();
    const QString ownProduct = settings.product();
    quint64 writesBefore = 0;
    {
        QMutexLocker lock(&mutex);
        if (valid && company == ownCompany && product == ownProduct)
            return kept;
        writesBefore = writes;
    }
    const QVariant fresh = read(settings);
    QMutexLocker lock(&mutex);
    // A write during read() raised the count, say from 4 to 5: fresh may predate it, so it is
    // returned but not kept.
    if (writes != writesBefore)
        return fresh;
    valid = true;
    company = ownCompany;
    product = ownProduct;
    kept = fresh;
    return fresh;
}
