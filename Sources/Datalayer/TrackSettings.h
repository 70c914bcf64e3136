#pragma once

#include "Datalayer/Track.h"

#include <QString>
#include <QVector>

class VectorIndex;

// The catalogue record of one track identifier: how its samples are stored, how raw device
// values are scaled, and what it is called. Every lookup builds a fresh record; nothing is
// cached, so lookups may run on any thread at once.
//
// Ownership: the record owns the array of column pointers, not the columns. Whoever keeps the
// columns (a track applying the record) deletes them; a caller that only reads a label or a flag
// calls deleteVectorIndices().
class TrackSettings
{
public:
    explicit TrackSettings(Track::TrackIDs id);

    // The defaults, then the identifier's catalogue entry; a number that names no identifier
    // keeps the defaults.
    static TrackSettings TrackSettingsFromId(Track::TrackIDs id);
    static QString LabelFromId(Track::TrackIDs id);
    // The variable name (the part of an export file's name that names the track).
    static QString VarNameFromId(Track::TrackIDs id);

    void deleteVectorIndices();

    // Samples per chunk for every identifier.
    static constexpr quint32 kSamplesPerChunk = 99968;
    // Largest distance two 32-bit sample numbers can have: inexact lookups bridge any gap.
    static constexpr quint32 kAnyDistance = 0xFFFFFFFF;

    Track::TrackIDs TrackId;
    TrackType Type = Scalar;
    qint8 precisionScalar = -1;
    bool Signed = true;
    double ScaleFactor = 1.0;
    QString Unit;
    QString Label;
    QString VarName;
    double minY = -17.0;
    double maxY = 17.0;
    QVector<VectorIndex*> VectorIndices;
    quint8 VectorLength = 0;
    bool doEmitUpdates = false;
    quint32 maxNumberOfSamplesPerChunk = kSamplesPerChunk;
    quint32 sampleLookupTolerance = kAnyDistance;
};
