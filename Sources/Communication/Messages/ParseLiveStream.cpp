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
    // A stream started again into the same measurement goes on after what the first stretch
    // stored, instead of over it.
    continueAfterStoredSamples();
}

void ParseLiveStream::BeforeComposeHook() { }

void ParseLiveStream::replay(quint64 serial, quint64 measurementId, quint64 firmwareRevision,
    TrackList* list, const QByteArray& bytes)
{
    ParseLiveStream parser(serial, measurementId);
    if (firmwareRevision != 0)
        parser.setFirmwareRevision(firmwareRevision);
    parser.DeviceTrackListChanged(serial, measurementId, list);
    parser.trackListComplete(list); // the stored list holds every track of the device
    parser.tryToParseStream(bytes);
}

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

bool ParseLiveStream::tracksKnown() const
{
    return allTracksEntered();
}

void ParseLiveStream::tracksCompleted()
{
    // What waited for the tracks goes into them now, not only when the next chunk comes (a
    // stop may come first). Dropped with this listener if it is deleted before.
    QMetaObject::invokeMethod(
        this, [this] { FindAndParsePackets(); }, Qt::QueuedConnection);
}

void ParseLiveStream::scan(const QByteArray& chunk)
{
    if (ovThreading().isDebugEnabled())
        qCDebug(ovThreading) << " FindAndParsePackets in thread: " << QThread::currentThread();
    const QString serial = QString::number(DeviceSerial, 16);
    if (!tracksKnown()) {
        // Cut now, these frames would find no track: they wait for the header's tracks.
        held.append(chunk);
        if (held.size() > kMaxHeldBytes) {
            qCWarning(ovLive).noquote()
                << serial << "\t no tracks yet; dropped the oldest" << held.size() - kMaxHeldBytes
                << "bytes of the live stream";
            held.remove(0, held.size() - kMaxHeldBytes);
        }
        emit PacketComplete();
        return;
    }
    QByteArray input = chunk;
    if (!held.isEmpty()) {
        input.prepend(held);
        held.clear();
    }
    qCDebug(ovLive).noquote() << serial
                              << "\t message buffer size before parsing: " << cutter.buffer().size()
                              << " new bytes: " << input.size();
    const LiveFrameCutter::ScanResult result
        = cutter.feed(input, [this](const QByteArray& buffer, int payloadOffset, int length) {
              return ParsePacket(buffer, quint64(payloadOffset), length);
          });
    qCDebug(ovLive).noquote() << serial
                              << "\t message buffer size after parsing: " << cutter.buffer().size()
                              << " packet found? " << (result.lastResult ? "true" : "false")
                              << " packets parsed: " << result.framesParsed
                              << " packets error: " << result.frameErrors;
    if (result.lastResult)
        lastPacketTime = quint64(QDateTime::currentMSecsSinceEpoch());
    emit PacketComplete();
}
