/*
 * Checks where LoggingHelper sends a log line: the application log, a file for the line's
 * category, a timing log in the working folder, or standard output. For each test and data row,
 * init removes the settings file, creates new session and working folders and turns on file
 * logging alone. A test then calls prepareStreams with a fixed time, which decides the file names,
 * and feeds lines through appendLog or through the installed message handler. The results are read
 * back from disk and compared byte for byte or by shape, including the carriage return and line
 * feed at each line's end.
 */
#include "FileSizeCap.h"
#include "Log/LoggingCategories.h"
#include "Log/LoggingHelper.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

class TestLogging : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void offByDefault();
    void routing_data();
    void routing();
    void manyThreadsAtOnce();
    void sameMinuteKeepsBothStarts();
    void switchesFollowTheSettings();
    void standardOutput();
    void logsGoOnOnceTheDiskHasRoomAgain_data();
    void logsGoOnOnceTheDiskHasRoomAgain();

private:
    static QByteArray read(const QString& path);
    static QMessageLogContext context(const char* category);
    QString logFolder() const { return session->path() + QStringLiteral("/ApplicationLog/"); }

    std::unique_ptr<QTemporaryDir> session;
    std::unique_ptr<QTemporaryDir> workDir;
    QString previousWorkDir;
    OrvaniHelper* helper = nullptr;
    // File names carry the time down to the minute, so 14:07:31 becomes 14_07 in the stamp below.
    // Changing one of the two means changing the other.
    const QDateTime now {QDate(2024, 3, 5), QTime(14, 7, 31)};
    const QString stamp = QStringLiteral("2024_03_05_14_07");
};

void TestLogging::initTestCase()
{
    helper = OrvaniTest::useProgramSettings();
    previousWorkDir = QDir::currentPath();
}

void TestLogging::init()
{
    // Drops the switches that an earlier test left behind, so it has to come before the new
    // settings are written.
    QFile::remove(helper->settingsFileName());
    session = std::make_unique<QTemporaryDir>();
    workDir = std::make_unique<QTemporaryDir>();
    QDir::setCurrent(workDir->path()); // the timing log goes to the working folder
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(session->path()).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
    helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), true);
    helper->setSetting(QStringLiteral("Logging/WriteLogToStdOut"), false);
}

void TestLogging::cleanup()
{
    // Leaves the temporary working folder before it is removed by the next init or by the end of
    // the class.
    QDir::setCurrent(previousWorkDir);
}

QByteArray TestLogging::read(const QString& path)
{
    QFile file(path);
    // The marker tells a missing file from an empty one, a difference that the routing test relies
    // on.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QMessageLogContext TestLogging::context(const char* category)
{
    // The context keeps the category pointer without copying the text, so the caller's characters
    // must outlive it. The class cannot be copied either; returning it like this relies on C++17
    // building it in place.
    return QMessageLogContext(__FILE__, __LINE__, Q_FUNC_INFO, category);
}

void TestLogging::offByDefault()
{
    helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), false);
    LoggingHelper log;
    log.prepareStreams(now);
    log.appendLog(QtWarningMsg, context("ov.Upload"), QStringLiteral("nowhere"));
    // Neither the session's log folder nor the timing log in the working folder may be created
    // while the switch is off.
    QVERIFY(!QFileInfo::exists(logFolder()));
    QVERIFY(QDir(workDir->path()).isEmpty());
}

void TestLogging::routing_data()
{
    QTest::addColumn<QByteArray>("category");
    QTest::addColumn<QString>("ownFile"); // empty: the application log only
    QTest::newRow("upload") << QByteArray("ov.Upload") << "UploadLog_%1.log";
    QTest::newRow("dsp") << QByteArray("ov.Dsp") << "DspLog_%1.log";
    QTest::newRow("processing") << QByteArray("ov.Processing") << "ProcessingLog_%1.log";
    QTest::newRow("kandrel") << QByteArray("ov.Kandrel") << "KandrelLog_%1.log";
    // Some names have an underscore before the stamp and others do not, so the patterns are
    // spelled out in full.
    QTest::newRow("chunk") << QByteArray("ov.Chunk") << "ChunkLog%1.log";
    QTest::newRow("lock") << QByteArray("ov.Lock") << "LockLog%1.log";
    QTest::newRow("rest") << QByteArray("ov.HospitalRest") << "RestLog%1.log";
    QTest::newRow("update") << QByteArray("ov.Update") << "UpdateLog%1.log";
    QTest::newRow("network") << QByteArray("ov.Network") << "";
    QTest::newRow("default") << QByteArray("default") << "";
    // Categories are matched exactly: this one lands in the application log and in no file of its
    // own.
    QTest::newRow("case matters") << QByteArray("ov.upload") << "";
}

void TestLogging::routing()
{
    QFETCH(QByteArray, category);
    QFETCH(QString, ownFile);
    {
        LoggingHelper log;
        log.prepareStreams(now);
        log.appendLog(QtDebugMsg, context(category.constData()), QStringLiteral("hello ÄÖ"));
        log.appendLog(QtDebugMsg, context("ov.Timing"), QStringLiteral("timing line"));
    }
    const QStringList all {"UploadLog_%1.log", "DspLog_%1.log", "ProcessingLog_%1.log",
        "KandrelLog_%1.log", "ChunkLog%1.log", "LockLog%1.log", "RestLog%1.log", "UpdateLog%1.log"};
    for (const QString& name : all) {
        // Every category file exists, even one nobody writes to.
        const QByteArray content = read(logFolder() + name.arg(stamp));
        // Names are compared while %1 is still in them, in the form the rows use. For a row
        // without its own file all eight have to be present and empty.
        QCOMPARE(content, name == ownFile ? QByteArray("hello ÄÖ\r\n") : QByteArray());
    }
    // The application log takes both lines whatever their category, in the order logged. The
    // timing line also goes to Timing.log, which has no stamp and lies in the working folder.
    QCOMPARE(read(logFolder() + QStringLiteral("ApplicationLog_%1.log").arg(stamp)),
        QByteArray("hello ÄÖ\r\ntiming line\r\n"));
    QCOMPARE(read(workDir->path() + QStringLiteral("/Timing.log")), QByteArray("timing line\r\n"));
    QVERIFY(!QFileInfo::exists(logFolder() + QStringLiteral("Timing.log")));
}

// Through the installed message handler, as the program logs: no line lost, split or mixed.
void TestLogging::manyThreadsAtOnce()
{
    const int threadCount = 8;
    const int linesPerThread = 400;
    const QString padding(120, QLatin1Char('x'));
    {
        LoggingHelper log;
        log.prepareStreams(now);
        log.installMessageHandler();
        QList<QThread*> threads;
        for (int t = 0; t < threadCount; ++t) {
            // t is copied because the loop changes it while threads are being made. padding may be
            // a reference, as it outlives the threads that are joined below.
            threads.append(QThread::create([t, &padding] {
                for (int i = 0; i < linesPerThread; ++i) {
                    // Odd numbers go to the network category and even ones to upload, so that
                    // lines with and without their own file are mixed.
                    if (i % 2)
                        qCDebug(ovNet).noquote()
                            << QStringLiteral("net %1 %2 %3").arg(t).arg(i).arg(padding);
                    else
                        qCDebug(ovUpload).noquote()
                            << QStringLiteral("up %1 %2 %3").arg(t).arg(i).arg(padding);
                }
            }));
        }
        for (QThread* thread : qAsConst(threads))
            thread->start();
        for (QThread* thread : qAsConst(threads)) {
            // A QThread must have finished before it is deleted.
            QVERIFY(thread->wait(20000));
            delete thread;
        }
    } // the helper's end gives the test runner its handler back

    const QByteArray overall
        = read(logFolder() + QStringLiteral("ApplicationLog_%1.log").arg(stamp));
    QVERIFY(overall.endsWith("\r\n"));
    QList<QByteArray> lines = overall.split('\n');
    // The text ends with a line feed, so split yields an empty last piece, which has to go before
    // the lines are counted.
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), threadCount * linesPerThread);
    QSet<QByteArray> seen;
    // Anchored at both ends, so a line that was cut or ran into another does not match. The
    // carriage return remains because the split was at the line feed.
    const QRegularExpression shape(QStringLiteral("^(up|net) (\\d+) (\\d+) x{120}\r$"));
    for (const QByteArray& line : lines) {
        QVERIFY2(shape.match(QString::fromLatin1(line)).hasMatch(), line.constData());
        seen.insert(line);
    }
    // Category, thread and number make each line unique, so 8 * 400 = 3200 different lines mean
    // that none was lost or written twice.
    QCOMPARE(seen.size(), threadCount * linesPerThread);

    const QByteArray upload = read(logFolder() + QStringLiteral("UploadLog_%1.log").arg(stamp));
    // Half of each thread's lines are uploads: 8 * 200 = 1600.
    QCOMPARE(upload.count("\r\n"), threadCount * linesPerThread / 2);
    QVERIFY(!upload.contains("net "));
}

void TestLogging::sameMinuteKeepsBothStarts()
{
    for (const char* run : {"first start", "second start"}) {
        LoggingHelper log;
        // The second start is at 14:07:51, still in the same minute, so both runs get the same
        // file names. Stamped logs have to be appended to and not emptied.
        log.prepareStreams(now.addSecs(run[0] == 'f' ? 0 : 20));
        log.appendLog(QtDebugMsg, context("ov.Upload"), QString::fromLatin1(run));
        log.appendLog(QtDebugMsg, context("ov.Timing"), QString::fromLatin1(run));
    }
    QCOMPARE(read(logFolder() + QStringLiteral("ApplicationLog_%1.log").arg(stamp)),
        QByteArray("first start\r\nfirst start\r\nsecond start\r\nsecond start\r\n"));
    QCOMPARE(read(logFolder() + QStringLiteral("UploadLog_%1.log").arg(stamp)),
        QByteArray("first start\r\nsecond start\r\n"));
    // The timing log belongs to the latest start only.
    QCOMPARE(read(workDir->path() + QStringLiteral("/Timing.log")), QByteArray("second start\r\n"));
}

void TestLogging::switchesFollowTheSettings()
{
    LoggingHelper log;
    log.prepareStreams(now);
    log.appendLog(QtDebugMsg, context("default"), QStringLiteral("one"));
    // Through either settings singleton.
    Helper::getInstance()->setSetting(QStringLiteral("Logging/WriteApplicationLog"), false);
    // A line logged while the switch is off is dropped, not held back until it is on again.
    log.appendLog(QtDebugMsg, context("default"), QStringLiteral("two"));
    helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), true);
    log.appendLog(QtDebugMsg, context("default"), QStringLiteral("three"));
    QCOMPARE(read(logFolder() + QStringLiteral("ApplicationLog_%1.log").arg(stamp)),
        QByteArray("one\r\nthree\r\n"));

    // Switched on after a start without files: nothing is kept.
    helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), false);
    QTemporaryDir otherSession;
    helper->setSetting(
        QStringLiteral("sessions"), QUrl::fromLocalFile(otherSession.path()).toString());
    LoggingHelper later;
    // The files are opened here or not at all, so turning the switch on afterwards does not create
    // them.
    later.prepareStreams(now);
    helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), true);
    later.appendLog(QtDebugMsg, context("default"), QStringLiteral("lost"));
    QVERIFY(QDir(otherSession.path()).isEmpty());
}

void TestLogging::standardOutput()
{
    helper->setSetting(QStringLiteral("Logging/WriteApplicationLog"), false);
    QTemporaryDir dir;
    const QString captured = dir.filePath(QStringLiteral("stdout"));
    // Empties the buffer first, so that earlier output goes to the real standard output and not
    // into the captured file.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, since freopen closes the first.
    const int saved = dup(STDOUT_FILENO);
    QVERIFY(std::freopen(qPrintable(captured), "w", stdout));
    {
        LoggingHelper log;
        log.prepareStreams(now);
        log.appendLog(QtDebugMsg, context("ov.Upload"), QStringLiteral("not shown"));
        helper->setSetting(QStringLiteral("Logging/WriteLogToStdOut"), true);
        log.appendLog(QtDebugMsg, context("ov.Upload"), QStringLiteral("shown"));
    }
    // The captured text has to leave the buffer before the descriptor is switched back, or it
    // would go to the real output.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The checks wait until the output is restored, so that a failure report is not written into
    // the captured file.
    QCOMPARE(read(captured), QByteArray("shown\r\n"));
    QVERIFY(!QFileInfo::exists(logFolder()));
}

void TestLogging::logsGoOnOnceTheDiskHasRoomAgain_data()
{
    QTest::addColumn<int>("lineLength"); // of the line the full disk cuts
    // Within the file's write buffer, and beyond it (written to the disk directly).
    QTest::newRow("small line") << 200;
    QTest::newRow("large line") << 100000;
}

// A full disk loses what is logged while it is full, never the lines of the rest of the run:
// once there is room again, every log takes the next line.
void TestLogging::logsGoOnOnceTheDiskHasRoomAgain()
{
    QFETCH(int, lineLength);
    const QString overall = logFolder() + QStringLiteral("ApplicationLog_%1.log").arg(stamp);
    const QString upload = logFolder() + QStringLiteral("UploadLog_%1.log").arg(stamp);
    {
        LoggingHelper log;
        log.prepareStreams(now);
        log.appendLog(QtDebugMsg, context("ov.Upload"), QStringLiteral("before"));
        {
            // "before" and its line end take 8 bytes in both logs, so the cap is 8 + 100 = 108 for
            // the small line and 8 + 50000 = 50008 for the large one. Both files are cut in the
            // middle of the long line.
            FileSizeCap cap {rlim_t(QFileInfo(overall).size() + lineLength / 2)};
            QVERIFY(cap.active());
            log.appendLog(QtDebugMsg, context("ov.Upload"), QString(lineLength, QLatin1Char('x')));
            log.appendLog(QtDebugMsg, context("ov.Upload"), QStringLiteral("while full"));
        }
        // The same helper goes on without a new prepareStreams, so its logs must recover from the
        // failed writes by themselves.
        log.appendLog(QtDebugMsg, context("ov.Upload"), QStringLiteral("after 1"));
        log.appendLog(QtDebugMsg, context("ov.Upload"), QStringLiteral("after 2"));
    }
    for (const QString& path : {overall, upload}) {
        const QByteArray content = read(path);
        // Only the start and the end are fixed; how much of the cut line or of "while full" was
        // kept is left open.
        QVERIFY2(content.startsWith("before\r\nxxx"), qPrintable(path));
        QVERIFY2(content.endsWith("after 1\r\nafter 2\r\n"),
            qPrintable(path + QStringLiteral(": ") + QString::fromLatin1(content.right(40))));
    }
}

ORVANI_TEST_MAIN(TestLogging)
#include "tst_logging.moc"
