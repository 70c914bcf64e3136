/*
 * Swaps the flag atomically, so of several threads failing together one sends.
 */
#include "SaveFailureNotice.h"

#include "NotificationHub.h"

bool SaveFailureNotice::failed(const QString& text)
{
    if (m_told.exchange(true))
        return false;
    NotificationHub::instance()->sendError(text);
    return true;
}
