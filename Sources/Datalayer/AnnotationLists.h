#pragma once

#include <QObject>
#include <QVariantList>

// Writes a whole list of user annotations (a key's variant-map samples on one track of a
// measurement) in one step, for the screens that edit such lists as a whole (the sports lessons
// of an activity-monitoring measurement): the new list is stored before the old one goes, so a
// write that fails keeps the old list.
class AnnotationLists : public QObject
{
    Q_OBJECT
public:
    explicit AnnotationLists(QObject* parent = nullptr);

    // measurement is a Measurement; key a device serial, the measurement id or a kit id in hex;
    // each entry a map with its "sampleNumber". False when nothing was stored: no measurement,
    // an entry without a sample number, or a write that failed.
    Q_INVOKABLE bool replace(
        QObject* measurement, QString key, int trackId, QVariantList annotations) const;
};
