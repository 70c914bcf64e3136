#include "SamplePacketReader.h"

#include "Log/LoggingCategories.h"
#include "RecordBytes.h"
#include "SamplePacketSink.h"

#include <QDebug>
#include <QThread>
#include <QtAlgorithms>

quint64 SamplePacketReader::firmwareRevision(const QString& firmwareText)
{
    if (firmwareText.size() < 12)
        return 0;
    bool ok = false;
    const quint64 revision = firmwareText.left(12).toULongLong(&ok, 10);
    return ok ? revision : 0;
}

bool SamplePacketReader::parse(
    const QByteArray& data, quint64 offset, int length, bool withSampleCrc, SamplePacketSink& sink)
{
    return parseInto(data, offset, length, withSampleCrc, sink);
}

void SamplePacketReader::logStart()
{
    if (ovThreading().isDebugEnabled())
        qCDebug(ovThreading) << "--------------------ParsePacket in thread: "
                             << QThread::currentThread();
}

void SamplePacketReader::logInvalidFlags()
{
    qCDebug(ovUpload) << " invalid sampleTrackFlags";
}

void SamplePacketReader::logUnknownTrack(int index)
{
    qCDebug(ovUpload) << "packet flags track" << index << "which has no track";
}

void SamplePacketReader::logCrcMismatch(quint32 sampleNumber)
{
    // Each lost sample is told where the data's losses are looked for, with its number behind
    // the debug switch.
    qCCritical(ovData).noquote() << QStringLiteral("sample dropped due to crc16 mismatch!");
    qCDebug(ovUpload) << "sample" << sampleNumber << "dropped due to crc16 mismatch";
}

void SamplePacketReader::logOutOfOrder(quint32 sampleNumber) const
{
    // One critical line per packet, where the chunk's ordering problems are looked for; the
    // packet's own number only behind the debug switch.
    qCCritical(ovChunk).noquote() << QStringLiteral(
        " uploaded Samplenumbers out of order for the %1 time. maxSampleNumber: %2")
                                         .arg(samplesOutOfOrderCount)
                                         .arg(maxSampleNumber);
    qCDebug(ovUpload) << "uploaded Samplenumber" << sampleNumber << "out of order";
}
