#pragma once

#include <QString>

#include <atomic>

// Tells the user of saves of one kind that failed (NotificationHub::sendError), once for a run
// of failures: after one is told, the next is told only when a save of that kind succeeded in
// between. A full disk that fails every save of a burst thus shows one message, and a failure
// after the disk had room again shows another. Any thread; the caller logs each failure itself.
class SaveFailureNotice
{
public:
    // A save succeeded: the next failure is told again.
    void saved() { m_told.store(false); }
    // A save failed: text goes to the user unless a failure was told since the last success.
    // Answers whether it was told.
    bool failed(const QString& text);

private:
    std::atomic<bool> m_told {false};
};
