/*
 * Keeps the context in force in one atomic pointer, with null standing for the plain context,
 * which reads the selected edition and passes progress to the hub.
 */
#include "DataContext.h"

#include "Edition.h"
#include "NotificationHub.h"

#include <atomic>

namespace {

std::atomic<const DataContext*> installed {nullptr};

} // namespace

DataContext::~DataContext() = default;

quint8 DataContext::edition() const
{
    return Edition::selected();
}

void DataContext::progressIO(const QString& text, double progress) const
{
    NotificationHub::instance()->sendProgressIO(text, progress);
}

void DataContext::counted(Counted, bool) const {}

void DataContext::keepWithCpp(QObject*) const {}

const DataContext& DataContext::current()
{
    // Never deleted: tracks and measurements may still go while the process's statics do.
    static const DataContext* const plain = new DataContext;
    // Pairs with the release half of install's exchange: a thread that sees the new pointer also
    // sees the object built behind it.
    const DataContext* context = installed.load(std::memory_order_acquire);
    return context ? *context : *plain;
}

const DataContext* DataContext::install(const DataContext* context)
{
    return installed.exchange(context, std::memory_order_acq_rel);
}
