// Speed of the CSV export: one device of one million sample numbers (an acceleration vector and
// a pressure track, default columns, sparse grid) exported by the general exporter, next to a
// bare writer that formats and writes the same lines from arrays in the same run. The ratio of
// the two is the figure; the load average is printed beside it. Checks nothing.
//
// Runs in a temporary home and session folder of its own. Usage: bench_csvexport [lines]
#include "BenchTrackSession.h"
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Measurement.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr quint64 kSerial = 0x1a2b3c4d;

double accAt(quint32 n, int axis)
{
    return 0.001 * double((n * (axis + 3)) % 2000) - 1.0;
}

double pressureAt(quint32 n)
{
    return 963.0 + 0.0001 * double(n % 5000);
}

// The same lines as the exporter writes, from arrays, with the same number formatting.
double bareWriter(const QString& path, quint32 lines, const QDateTime& start, quint16 rate)
{
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    QByteArray block;
    QString date;
    qint64 dateSecond = -1;
    const QString sep = QStringLiteral("\t");
    for (quint32 n = 0; n < lines; ++n) {
        const qint64 second = n / rate;
        if (second != dateSecond) {
            dateSecond = second;
            date = start.addSecs(second).toString(QStringLiteral("dd.MM.yy hh:mm:ss"));
        }
        QString line = QString::number(n) + sep + QString::number(second) + sep + date + sep;
        for (int axis = 0; axis < 3; ++axis)
            line += QString::number(accAt(n, axis), 'f', 4) + sep;
        line += QString::number(pressureAt(n), 'f', 4) + sep;
        block += line.toUtf8();
        block += "\r\n";
        if (block.size() > (1 << 16)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    file.close();
    return Bench::seconds(timer);
}


} // namespace

int main(int argc, char** argv)
{
    Bench::TrackSession home("bench_csvexport", argc, argv);
    if (!home.isValid())
        return 1;
    const long wanted = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (wanted <= 0)
        return 1;
    const quint32 lines = quint32(wanted);

    const QDateTime start(QDate(2021, 3, 14), QTime(9, 30));
    double exportSeconds = -1;
    {
        Measurement measurement(nullptr, 0xbe);
        measurement.setLabel(QStringLiteral("Bench"));
        measurement.setStartTime(start);
        measurement.setSamplingRate(100);
        Track* acc = measurement.AddTrackFromID(kSerial, Track::MPU9250_ACC_XYZ_RAW, 0);
        Track* pressure = measurement.AddTrackFromID(kSerial, Track::MS5637_PRESS, 0);
        for (quint32 n = 0; n < lines; ++n) {
            acc->AddVectorSample(n, QList<double> {accAt(n, 0), accAt(n, 1), accAt(n, 2)});
            pressure->addScalarSample(n, pressureAt(n));
        }
        measurement.saveAllTrackLists();
        measurement.releaseAllTrackLists();

        Exporter exporter(nullptr, &measurement);
        exporter.setExportMode(Exporter::EXPORT_SPARSE);
        exporter.setEnforcedSampleTolerance(10);
        QElapsedTimer timer;
        timer.start();
        const bool ok = exporter.ExportAllTracks(kSerial);
        exportSeconds = Bench::seconds(timer);
        if (!ok)
            std::fprintf(stderr, "export failed\n");
        else
            std::printf("export file: %lld bytes\n",
                QFileInfo(exporter.writtenFiles().value(0)).size());
    }
    const double bareSeconds = bareWriter(home.path() + QStringLiteral("/bare.csv"), lines, start, 100);
    std::printf("lines: %u   load average: %s\n", lines, qPrintable(Bench::loadAverage()));
    std::printf("exporter:    %.2f s  %.0f lines/s\n", exportSeconds, lines / exportSeconds);
    std::printf("bare writer: %.2f s  %.0f lines/s\n", bareSeconds, lines / bareSeconds);
    std::printf("ratio (exporter / bare writer speed): %.2f\n", bareSeconds / exportSeconds);
    return 0;
}
