/*
 * Creates the message store on first use by double-checked locking; after that, callers need one
 * acquire load and no lock.
 */
#include "MessageLists.h"

#include <QMutex>
#include <QMutexLocker>

std::atomic<MessageLists*> MessageLists::m_Instance {nullptr};

MessageLists* MessageLists::instance()
{
    static QMutex creationMutex;
    MessageLists* existing = m_Instance.load(std::memory_order_acquire);
    if (existing)
        return existing;
    QMutexLocker locker(&creationMutex);
    // Another thread may have created it meanwhile.
    existing = m_Instance.load(std::memory_order_relaxed);
    if (!existing) {
        existing = new MessageLists; // lives as long as the process
        m_Instance.store(existing, std::memory_order_release);
    }
    return existing;
}
