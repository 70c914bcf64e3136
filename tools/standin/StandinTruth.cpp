/*
 * Saves the generated samples of a recording as text and reads them back for comparison.
 * writeFile() puts the device, recording and track lines ahead of the samples, and readFile()
 * depends on the tracks coming first, because a sample line is checked against the column count of
 * its track. Samples are kept flat, with the columns of one sample next to each other in `raw` and
 * its number in `sampleNumbers`. Both directions report trouble through a false result and an
 * optional error text.
 */
#include "StandinTruth.h"

#include <QFile>
#include <QSaveFile>

namespace Standin {

namespace {

    // readFile() accepts a file only if its first line equals this text, so changing it shuts out
    // files written before.
    const QByteArray kMagic = QByteArrayLiteral("# orvani stand-in truth 1");

    QByteArray hex(quint64 v)
    {
        return QByteArray::number(v, 16);
    }

    // Returns false in each case, so a caller can store the text and leave in one statement;
    // `error` may be null.
    bool fail(QString* error, const QString& text)
    {
        if (error)
            *error = text;
        return false;
    }

} // namespace

// Gives the first match if an id occurs twice, and -1 if there is none.
int StandinTruth::trackIndex(quint16 trackId) const
{
    for (int i = 0; i < tracks.size(); ++i) {
        if (tracks.at(i).trackId == trackId)
            return i;
    }
    return -1;
}

int StandinTruth::totalSamples() const
{
    int n = 0;
    for (const TruthTrack& t : tracks)
        n += t.sampleCount();
    return n;
}

// Both numbers are in hex without padding: serial 0x1A and measurement 0x2F give truth_1a_2f.csv.
QString StandinTruth::defaultFileName(quint64 serial, quint64 measurementId)
{
    return QStringLiteral("truth_%1_%2.csv").arg(serial, 0, 16).arg(measurementId, 0, 16);
}

bool StandinTruth::writeFile(const QString& path, QString* error) const
{
    // The target is replaced only by commit(), so a failure on the way leaves an existing file as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, file.errorString());
    QByteArray out = kMagic + '\n';
    out += "device," + hex(serial) + ',' + firmware + '\n';
    out += "recording," + hex(measurementId) + ',' + QByteArray::number(baseFrequency) + ','
        + hex(startAddress) + ',' + hex(stopAddress) + ',' + QByteArray::number(timeStamp) + ','
        + (closed ? '1' : '0') + '\n';
    for (const TruthTrack& t : tracks) {
        QByteArrayList scales;
        // 17 significant digits are enough to get exactly the same double back. The scales share
        // one field, joined by ";", so a track line has six fields whatever its column count.
        for (double s : t.scales)
            scales.append(QByteArray::number(s, 'g', 17));
        out += "track," + hex(t.trackId) + ',' + QByteArray::number(t.dataWidth) + ','
            + QByteArray::number(t.downSampling) + ',' + QByteArray::number(t.configIndex) + ','
            + scales.join(';') + '\n';
    }
    for (const TruthTrack& t : tracks) {
        const QByteArray prefix = "s," + hex(t.trackId) + ',';
        for (int i = 0; i < t.sampleCount(); ++i) {
            out += prefix + QByteArray::number(t.sampleNumbers.at(i));
            // With three columns, sample 2 takes its values from raw[6] to raw[8].
            for (int c = 0; c < t.columns(); ++c)
                out += ',' + QByteArray::number(t.raw.at(i * t.columns() + c));
            out += '\n';
        }
        // Checked after each whole track, so the buffer can grow past 1 MiB by the lines of one
        // track before it is written out.
        if (out.size() > (1 << 20)) {
            file.write(out);
            out.clear();
        }
    }
    // A set has no fixed order; sorting makes equal truths give equal lines here.
    QList<quint32> damaged = damagedSamples.values();
    std::sort(damaged.begin(), damaged.end());
    for (quint32 n : damaged)
        out += "damaged," + QByteArray::number(n) + '\n';
    file.write(out);
    // QSaveFile remembers a failed write, so this one check also covers the write() calls above.
    if (!file.commit())
        return fail(error, file.errorString());
    return true;
}

bool StandinTruth::readFile(const QString& path, StandinTruth* truth, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, file.errorString());
    // Everything is read into a local object and copied out at the end, so a failed read leaves
    // `truth` untouched.
    StandinTruth t;
    if (file.readLine().trimmed() != kMagic)
        return fail(error, QStringLiteral("not a truth file"));
    // The first line is already consumed, and blank lines count too, so the number in an error
    // matches the file.
    int lineNumber = 1;
    while (!file.atEnd()) {
        ++lineNumber;
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QList<QByteArray> f = line.split(',');
        bool ok = true;
        // A bad number clears `ok` for the whole line and reads as 0; the check after the branches
        // then rejects the line.
        auto u64 = [&ok](const QByteArray& v, int base) {
            bool good = false;
            const quint64 r = v.toULongLong(&good, base);
            ok = ok && good;
            return r;
        };
        if (f.at(0) == "s" && f.size() >= 4) {
            const int index = t.trackIndex(quint16(u64(f.at(1), 16)));
            // Three fields come before the values: "s,113,42,5,6,7" has six, so track 0x0113 must
            // have three columns.
            if (index < 0 || f.size() - 3 != t.tracks.at(index).columns())
                return fail(
                    error, QStringLiteral("line %1: sample of an unknown track").arg(lineNumber));
            TruthTrack& track = t.tracks[index];
            track.sampleNumbers.append(quint32(u64(f.at(2), 10)));
            for (int c = 3; c < f.size(); ++c) {
                bool good = false;
                // Raw values can be negative, so they do not go through u64().
                track.raw.append(f.at(c).toLongLong(&good));
                ok = ok && good;
            }
        } else if (f.at(0) == "device" && f.size() == 3) {
            t.serial = u64(f.at(1), 16);
            t.firmware = f.at(2);
        } else if (f.at(0) == "recording" && f.size() == 7) {
            t.measurementId = u64(f.at(1), 16);
            t.baseFrequency = quint16(u64(f.at(2), 10));
            t.startAddress = quint32(u64(f.at(3), 16));
            t.stopAddress = quint32(u64(f.at(4), 16));
            t.timeStamp = quint32(u64(f.at(5), 10));
            t.closed = f.at(6) == "1";
        } else if (f.at(0) == "track" && f.size() == 6) {
            TruthTrack track;
            track.trackId = quint16(u64(f.at(1), 16));
            track.dataWidth = quint8(u64(f.at(2), 10));
            track.downSampling = quint16(u64(f.at(3), 10));
            track.configIndex = quint8(u64(f.at(4), 10));
            for (const QByteArray& s : f.at(5).split(';')) {
                bool good = false;
                track.scales.append(s.toDouble(&good));
                ok = ok && good;
            }
            t.tracks.append(track);
        } else if (f.at(0) == "damaged" && f.size() == 2) {
            t.damagedSamples.insert(quint32(u64(f.at(1), 10)));
        } else {
            // Unknown record types and known ones with a wrong field count both end the read.
            ok = false;
        }
        if (!ok)
            return fail(error, QStringLiteral("line %1: unreadable").arg(lineNumber));
    }
    *truth = t;
    return true;
}

} // namespace Standin
