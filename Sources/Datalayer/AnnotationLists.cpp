/*
 * Replaces all annotations of one track with a new list, checking every entry before anything is
 * written. The entries become a map from sample number to their remaining fields, which is handed
 * over in one call between beginWritingTrackList and endWriting.
 */
#include "AnnotationLists.h"

#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunk.h"
#include "Datalayer/TrackList.h"
#include "Helper.h"

#include <QMap>
#include <QVariantMap>

#include <limits>

namespace {
const QString kSampleNumberKey = QStringLiteral("sampleNumber");
}

AnnotationLists::AnnotationLists(QObject* parent)
    : QObject(parent)
{
}

bool AnnotationLists::replace(
    QObject* measurementObject, QString key, int trackId, QVariantList annotations) const
{
    auto* measurement = qobject_cast<Measurement*>(measurementObject);
    const quint64 serial = Helper::quint64FromHexString(key);
    // The id must fit quint16, or the casts below would wrap: 65537 would address track 1.
    if (!measurement || serial == 0 || trackId <= 0 || trackId > 0xFFFF)
        return false;
    QMap<quint32, QVariantMap> samples;
    for (const QVariant& entry : qAsConst(annotations)) {
        QVariantMap annotation = entry.toMap();
        bool ok = false;
        const double sample = annotation.take(kSampleNumberKey).toDouble(&ok);
        if (!ok || sample < 0 || sample > double(std::numeric_limits<quint32>::max()))
            return false;
        // A fraction is cut off, so 12.7 becomes sample 12; of two entries with the same number
        // the later one wins.
        samples.insert(quint32(sample), annotation);
    }
    // Reading the list makes the key's list and its annotation track when they are missing.
    measurement->getAnnotationsQml(key, quint16(trackId));
    TrackList* list = measurement->beginWritingTrackList(serial);
    if (!list)
        return false;
    Track* track = list->getTrackById(quint16(trackId), false);
    const bool replaced = track && TrackChunk::replaceVariantMapSamples(track, samples);
    // Reached also when the track is missing, so the write begun above is ended either way.
    list->endWriting();
    return replaced;
}
