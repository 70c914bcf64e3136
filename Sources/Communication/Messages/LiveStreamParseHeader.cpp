#include "LiveStreamParseHeader.h"

#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QMutexLocker>
#include <QThread>

LiveStreamParseHeader::LiveStreamParseHeader(quint64 DeviceSerial)
    : ParseHeader(DeviceSerial)
{
    CommandToken = QByteArrayLiteral("<LiveStreamParseHeader>");
    responseToken = QByteArrayLiteral("<LiveStreamParseHeader>");
    responseTokenNOK = QByteArrayLiteral("<LiveStreamParseHeader>");
}

void LiveStreamParseHeader::BeforeComposeHook() { }

bool LiveStreamParseHeader::tryToParseStream(const QByteArray& data)
{
    bool found = false;
    {
        QMutexLocker locker(&bufferMutex);
        if (isDone)
            return true; // reported once already
        appendToMessageBuffer(data);
        found = FindAndParseStaticHeaders(MessageDataBuffer);
        isDone = found;
        if (found)
            qCDebug(ovLive) << " Stream header parsed successfully";
    }
    if (ovThreading().isDebugEnabled())
        qCDebug(ovThreading) << " try parse stream in thread: " << QThread::currentThread();
    return found;
}
