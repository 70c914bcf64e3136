#include "ParseLiveStream.h"

#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QThread>

ParseLiveStream::ParseLiveStream(quint64 DeviceSerial, quint64 MeasurementId)
    : ParseDataStream(DeviceSerial, MeasurementId)
    , lastPacketTime(quint64(QDateTime::currentMSecsSinceEpoch()))
{
    CommandToken = QByteArrayLiteral("<ParseLiveStream>");
    responseToken = QByteArrayLiteral("<ParseLiveStream>");
    responseTokenNOK = QByteArrayLiteral("<ParseLiveStream>");
}

void ParseLiveStream::BeforeComposeHook() { }

bool ParseLiveStream::tryToParseStream(const QByteArray& data)
{
    QMutexLocker locker(&bufferMutex);
    scan(data);
    return false;
}

void ParseLiveStream::FindAndParsePackets()
{
    QMutexLocker locker(&bufferMutex);
    scan(QByteArray());
}

void ParseLiveStream::scan(const QByteArray& chunk)
{
    if (ovThreading().isDebugEnabled())
        qCDebug(ovThreading) << " FindAndParsePackets in thread: " << QThread::currentThread();
    const QString serial = QString::number(DeviceSerial, 16);
    qCDebug(ovLive).noquote() << serial << "\t message buffer size before parsing: "
                              << cutter.buffer().size() << " new bytes: " << chunk.size();
    const LiveFrameCutter::ScanResult result
        = cutter.feed(chunk, [this](const QByteArray& buffer, int payloadOffset, int length) {
              return ParsePacket(buffer, quint64(payloadOffset), length);
          });
    qCDebug(ovLive).noquote() << serial << "\t message buffer size after parsing: "
                              << cutter.buffer().size()
                              << " packet found? " << (result.lastResult ? "true" : "false")
                              << " packets parsed: " << result.framesParsed
                              << " packets error: " << result.frameErrors;
    if (result.lastResult)
        lastPacketTime = quint64(QDateTime::currentMSecsSinceEpoch());
    emit PacketComplete();
}
