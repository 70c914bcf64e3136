/*
 * Times the same samples written to and read from one scratch file in three forms, one after the
 * other. run() does all the work in a single blocking call: it fills a map and two lists, then
 * writes, closes, reopens and reads back each form, putting the times in an array. One QFile, one
 * QDataStream and one timer serve throughout, so each form starts by closing and reopening the
 * file. Whether the data came back complete is gathered along the way and handed to checkResult()
 * in roundTripsWhole.
 */
#include "Test/TestLoadingTimes.h"

#include "Controller/TestController.h"
#include "Helper.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>

TestLoadingTimes::TestLoadingTimes(QObject* parent, TestController* controller)
    : TestCase(parent, controller)
{
}

QString TestLoadingTimes::testFilePath()
{
    return Helper::getBasePath() + QStringLiteral("Data/")
        + QStringLiteral("/testIOPerformance.dat");
}

// Needs no sensor, so it writes an empty precondition log and agrees every time.
bool TestLoadingTimes::checkPreconditions()
{
    startLogPreconditions();
    endLogPreconditions();
    return true;
}

void TestLoadingTimes::run()
{
    TestCase::run();
    overallResult = RESULT_RUNNING;
    currentTestStep = 1;
    testStart();
    const QString path = testFilePath();
    QFile file(path);
    QDataStream stream;
    QElapsedTimer timer;

    timer.start();
    QMap<quint32, double> map;
    for (quint32 i = 0; i < sampleCount; ++i)
        map.insert(i, double(i));
    log() << "creating samples in a map took: " << quint64(timer.elapsed()) << endLine();

    timer.restart();
    QList<double> values;
    QList<quint32> numbers;
    // Room is reserved up front, so the lists do not move their contents while ten million values
    // are appended.
    values.reserve(int(sampleCount));
    numbers.reserve(int(sampleCount));
    for (quint32 i = 0; i < sampleCount; ++i) {
        values.append(double(i));
        numbers.append(i);
    }

    quint32 times[6] = {0, 0, 0, 0, 0, 0}; // writes: map, lists, records; then the reads
    bool whole = false;
    // If the file cannot be opened, whole stays false and the times stay 0: the summary is still
    // logged, but the test fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log() << " could not open io test file " << path << endLine();
    } else {
        bool statusOk = true;
        // Map.
        stream.setDevice(&file);
        timer.restart();
        stream << map;
        // Flushing and closing count towards the write time, so data still sitting in the file's
        // buffer is not left out of the figure.
        file.flush();
        file.close();
        times[0] = quint32(timer.elapsed());
        log() << "Streaming samples from a map took: " << quint64(times[0]) << endLine();
        // Taken before the map is emptied: the number of entries read back is compared with it.
        const int mapEntries = map.size();
        // Emptied before the timer restarts, so freeing ten million entries is not counted as
        // reading.
        map.clear();
        timer.restart();
        bool opened = file.open(QIODevice::ReadOnly);
        stream.setDevice(&file);
        stream >> map;
        times[3] = quint32(timer.elapsed());
        log() << "Streaming samples in a map took: " << quint64(times[3]) << endLine();
        log() << "stream status: " << quint64(stream.status());
        // The size is compared as well as the status, because a stream can report no error and
        // still deliver fewer entries.
        statusOk = opened && stream.status() == QDataStream::Ok && map.size() == mapEntries;

        // Lists.
        file.close();
        opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        stream.setDevice(&file);
        timer.restart();
        stream << numbers << values;
        file.flush();
        file.close();
        times[1] = quint32(timer.elapsed());
        log() << "Streaming samples from lists took: " << quint64(times[1]) << endLine();
        numbers.clear();
        values.clear();
        timer.restart();
        // The open call stands first so that it is made even when opening for writing failed; the
        // && then keeps that earlier failure.
        opened = file.open(QIODevice::ReadOnly) && opened;
        stream.setDevice(&file);
        // The lists carry no names in the file, so they must be read in the order they were
        // written: numbers, then values.
        stream >> numbers >> values;
        times[4] = quint32(timer.elapsed());
        log() << "Streaming samples in lists took: " << quint64(times[4]) << endLine();
        log() << "stream status: " << quint64(stream.status()) << endLine();
        statusOk = statusOk && opened && stream.status() == QDataStream::Ok
            && quint32(numbers.size()) == sampleCount && quint32(values.size()) == sampleCount;

        // Records.
        file.close();
        opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        timer.restart();
        // Each record is 12 bytes, as much as one quint32 and one double; ten million of them make
        // 120,000,000 bytes.
        QByteArray record(12, '\0');
        for (int i = 0; i < 12; ++i)
            record[i] = char(i);
        bool written = opened;
        // The count comes from the map as it was read back. If entries were lost there, fewer
        // records are written and linesRead falls short of sampleCount too. The write stands
        // before && so that one failed record does not skip the rest.
        for (int i = 0; i < map.size(); ++i)
            written = file.write(record) == 12 && written;
        file.flush();
        file.close();
        times[2] = quint32(timer.elapsed());
        log() << "Writing samples from ByteArray took: " << quint64(times[2]) << endLine();
        timer.restart();
        opened = file.open(QIODevice::ReadOnly);
        quint64 linesRead = 0;
        while (opened && !file.atEnd()) {
            // A shorter piece at the end of the file is not counted as a record.
            if (file.read(12).size() == 12)
                ++linesRead;
        }
        times[5] = quint32(timer.elapsed());
        log() << "Read back samples to byteArray took: " << quint64(times[5])
              << " lines read: " << linesRead << endLine();
        log() << "stream status: " << quint64(stream.status()) << endLine();
        file.close();
        // The map is also checked against sampleCount here, since statusOk compared it only with
        // its own size before writing.
        whole = statusOk && written && linesRead == quint64(sampleCount)
            && mapEntries == int(sampleCount);
    }
    // The columns are map, lists and records, in milliseconds; the next line gives the reads in
    // the same order.
    log() << " write: " << quint64(times[0]) << ",\t" << quint64(times[1]) << ",\t"
          << quint64(times[2]) << endLine();
    log() << " read: " << quint64(times[3]) << ",\t" << quint64(times[4]) << ",\t"
          << quint64(times[5]) << endLine();
    log() << "=================" << endLine();
    roundTripsWhole = whole;
    checkResult();
}

// Needs both a complete round trip and a controller that counts no failure; without a controller
// the test fails.
void TestLoadingTimes::checkResult()
{
    log() << endLine() << "==============================";
    // Times of a file that could not be written or read back whole measure nothing.
    if (roundTripsWhole && testController && testController->getFail() == 0)
        overallResult = RESULT_PASS;
    else
        overallResult = RESULT_FAIL;
    testEnd();
}

// The whole run happens inside run(): nothing is waited for.
qint64 TestLoadingTimes::timeLimitMs() const
{
    return 0;
}
