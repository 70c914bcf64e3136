#pragma once

#include <QList>
#include <QMap>
#include <QRecursiveMutex>
#include <QtGlobal>

#include <atomic>

class Message;

// The one process-wide store of the per-device message queues, so that every device
// controller sees the same scheduled, active and listening messages of a device and at most
// one request per device is in flight whichever controller sent it. Data only: queueing,
// sending and removal are the controllers' work, all in the GUI thread.
class MessageLists
{
public:
    using MessageMap = QMap<quint64, QList<Message*>*>;

    static MessageLists* instance();

    MessageMap* getActiveMessageList() { return &activeMessageList; }
    MessageMap* getScheduledMessageList() { return &scheduledMessageList; }
    MessageMap* getListeningMessageList() { return &listeningMessageList; }
    QRecursiveMutex* getActiveMessageMutex() { return &activeMessageMutex; }
    QRecursiveMutex* getScheduledMessageMutex() { return &scheduledMessageMutex; }
    QRecursiveMutex* getListeningMessageMutex() { return &listeningMessageMutex; }

private:
    MessageLists() = default;
    Q_DISABLE_COPY(MessageLists)

    QRecursiveMutex activeMessageMutex;
    QRecursiveMutex scheduledMessageMutex;
    QRecursiveMutex listeningMessageMutex;
    MessageMap activeMessageList;
    MessageMap scheduledMessageList;
    MessageMap listeningMessageList;

    static std::atomic<MessageLists*> m_Instance;
};
