#pragma once

#include <QDataStream>
#include <QObject>
#include <QUrl>

// Ties a video file to a measurement: the video's URL and the offset in milliseconds that
// aligns it with the measurement's data. Stored inside the measurement's record.
class VideoMapping : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString videoFileName READ getVideoFileName NOTIFY videoFileNameChanged)
    Q_PROPERTY(QUrl videoUrl READ getVideoUrl NOTIFY videoUrlChanged)
    Q_PROPERTY(int offset READ getOffset WRITE setOffset NOTIFY offsetChanged)
public:
    VideoMapping(QObject* parent, quint64 measurementId, QUrl url);

    qint32 getOffset() const { return offset; }
    void setOffset(const qint32& value);
    // The link the player opens: only a local file. A record (one synchronised from the cloud
    // among them) may carry any URL; anything else answers an empty URL and is never opened.
    Q_INVOKABLE QUrl getVideoUrl() const;
    // The URL as stored.
    QUrl getStoredUrl() const { return VideoUrl; }
    void setVideoUrl(const QUrl& value);
    // Last path element of the URL's local file; empty for a URL that names no local file.
    QString getVideoFileName() const;
    quint64 getMeasurementId() const { return measurementId; }

    friend QDataStream& operator<<(QDataStream& stream, const VideoMapping& mapping);
    friend QDataStream& operator>>(QDataStream& stream, VideoMapping& mapping);

signals:
    void videoFileNameChanged();
    void videoUrlChanged();
    void offsetChanged();
    // A change that must reach the measurement's record; the measurement saves on it.
    void persistenChanged();

private:
    QUrl VideoUrl;
    qint32 offset = 0;
    quint64 measurementId = 0;
};

// Reads a mapping record into a new mapping without parent (measurement id 0 and an empty URL
// until read). The caller owns it; on a damaged record it is deleted and mapping is null.
QDataStream& operator>>(QDataStream& stream, VideoMapping*& mapping);
