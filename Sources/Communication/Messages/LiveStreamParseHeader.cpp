/*
 * Gathers a device's raw stream chunks and searches them for a recording header. Each chunk is
 * appended and searched under bufferMutex, and both a found and a refused header set isDone, which
 * makes later calls return early.
 */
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
        // True here also follows a refusal, so the return value alone does not prove that a header
        // was found.
        if (isDone)
            return true; // reported, or refused, once already
        // Joins a header split over several chunks; only the newest 2048 bytes are kept.
        appendToMessageBuffer(data);
        found = FindAndParseStaticHeaders(MessageDataBuffer);
        // A refused header ends the listening too: the sensor repeats it every second.
        isDone = found || refused;
        if (found)
            qCDebug(ovLive) << " Stream header parsed successfully";
    }
    if (ovThreading().isDebugEnabled())
        qCDebug(ovThreading) << " try parse stream in thread: " << QThread::currentThread();
    return found;
}

bool LiveStreamParseHeader::acceptTracks(quint64 serial, const QVector<parsedTrack>& tracks)
{
    if (!warnOfUnreadableTrack(header.measurementID, serial, tracks,
            QStringLiteral("the device's live samples are not read")))
        return true;
    // Lets tryToParseStream end the listening even though no header counts as found.
    refused = true;
    return false;
}
