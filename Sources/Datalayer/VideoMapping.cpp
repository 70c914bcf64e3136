/*
 * Keeps a video's URL and offset for a measurement, tells listeners about changes and streams the
 * record. The setters store the new value before they emit, so a slot that calls a getter sees it.
 * The read operators fill the fields directly instead of going through the setters, so loading a
 * record emits no change signals.
 */
#include "VideoMapping.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"

#include <QFileInfo>

#include <utility>

VideoMapping::VideoMapping(QObject* parent, quint64 measurementId, QUrl url)
    : QObject(parent)
    , VideoUrl(std::move(url))
    , measurementId(measurementId)
{
}

void VideoMapping::setOffset(const qint32& value)
{
    const bool changed = value != offset;
    offset = value;
    if (changed)
        emit offsetChanged();
    // Emitted even for an equal value: setting offset 40 over 40 skips offsetChanged but still
    // asks for a save.
    emit persistenChanged();
}

void VideoMapping::setVideoUrl(const QUrl& value)
{
    const bool changed = value != VideoUrl;
    VideoUrl = value;
    if (changed) {
        emit videoUrlChanged();
        emit videoFileNameChanged();
    }
    emit persistenChanged();
}

QUrl VideoMapping::getVideoUrl() const
{
    return VideoUrl.isLocalFile() ? VideoUrl : QUrl();
}

QString VideoMapping::getVideoFileName() const
{
    const QString local = VideoUrl.toLocalFile();
    return local.isEmpty() ? QString() : QFileInfo(local).fileName();
}

QDataStream& operator<<(QDataStream& stream, const VideoMapping& mapping)
{
    // An invalid URL is written as an empty URL text.
    stream << qint64(Helper::SerializationVersion()) << qint64(mapping.measurementId)
           << mapping.VideoUrl << mapping.offset;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, VideoMapping& mapping)
{
    // The version does not change the layout; it is checked only to recognise damage.
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return stream;
    qint64 measurementId = 0;
    QUrl url;
    qint32 offset = 0;
    stream >> measurementId >> url >> offset;
    if (stream.status() != QDataStream::Ok)
        return stream;
    // Assigned once all three values have been read, so a record cut short leaves the mapping as
    // it was.
    mapping.measurementId = quint64(measurementId);
    mapping.VideoUrl = url;
    mapping.offset = offset;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, VideoMapping*& mapping)
{
    mapping = new VideoMapping(nullptr, 0, QUrl());
    stream >> *mapping;
    // The stream keeps its failed status, so a caller can detect damage there or by the null
    // pointer.
    if (stream.status() != QDataStream::Ok) {
        delete mapping;
        mapping = nullptr;
    }
    return stream;
}
