#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QVector>

namespace Standin {

// One recorded track as the sensor generated it, before packing.
struct TruthTrack
{
    quint16 trackId = 0;
    quint8 dataWidth = 0; // 0: not transmitted, so no samples
    quint16 downSampling = 0;
    quint8 configIndex = 0;
    QVector<double> scales; // physical value = raw value x scale, per column
    QVector<quint32> sampleNumbers;
    QVector<qint64> raw; // columns() values per sample, sample after sample

    int columns() const { return scales.size(); }
    int sampleCount() const { return sampleNumbers.size(); }
    QVector<qint64> rawAt(int i) const { return raw.mid(i * columns(), columns()); }
    double physicalAt(int i, int column) const
    {
        return double(raw.at(i * columns() + column)) * scales.at(column);
    }
};

// The truth of one recording: every sample the sensor generated, and where it put them. Tests
// compare what the host uploaded with it.
//
// File form (text, one record a line, fields separated by ","):
//   # orvani stand-in truth 1
//   device,<serial hex>,<firmware text>
//   recording,<measurement id hex>,<base frequency>,<start address hex>,<stop address hex>,<time
//   stamp>,<closed 0|1> track,<track id hex>,<data width>,<down-sampling>,<configuration
//   index>,<scale>[;<scale>...] s,<track id hex>,<sample number>,<raw>[,<raw>...] damaged,<sample
//   number>      (a packet written with a spoiled CRC)
struct StandinTruth
{
    quint64 serial = 0;
    QByteArray firmware;
    quint64 measurementId = 0;
    quint16 baseFrequency = 0;
    quint32 startAddress = 0; // packed flash address of the header page
    quint32 stopAddress = 0; // packed flash address of the last page
    quint32 timeStamp = 0;
    bool closed = false;
    QVector<TruthTrack> tracks; // header order
    QSet<quint32> damagedSamples;

    int trackIndex(quint16 trackId) const;
    int totalSamples() const;

    bool writeFile(const QString& path, QString* error = nullptr) const;
    static bool readFile(const QString& path, StandinTruth* truth, QString* error = nullptr);
    static QString defaultFileName(quint64 serial, quint64 measurementId);
};

} // namespace Standin
