/*
 * Drives a self-test from its first log line to its final result. start() opens the log, checks
 * the preconditions, arms the time limit and calls run(), which subclasses extend. Success,
 * failure and time-out are all meant to finish in testEnd(), which stops the pending timer and
 * wait, writes the closing block and emits testEnded(). Subclasses queue messages through
 * queueMessage() and continue with whenQueuesIdle(); the controller's statistics, reset in run(),
 * then tell how the messages fared. Log text passes through one stream and file, which are
 * replaced at each start.
 */
#include "Test/TestCase.h"

#include "BuildInfo.h"
#include "Communication/Messages/Message.h"
#include "Controller/DeviceManager.h"
#include "Controller/SetupController.h"
#include "Controller/TestController.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QMetaObject>
#include <QSysInfo>
#include <QTextStream>

#include <limits>

TestCase::TestCase(QObject* parent, TestController* controller)
    : QObject(parent)
    , testController(controller)
{
    // Entry 0 matches the initial currentTestStep of 0, so a failure before run() is logged under
    // this name. The list is indexed by step, so further names have to be appended in step order.
    testParts << QStringLiteral("Part 0: Check preconditions");
    limitTimer.setSingleShot(true);
    connect(&limitTimer, &QTimer::timeout, this, &TestCase::timeLimitReached);
}

// The stream and the logger are raw pointers owned by this object. Closing first flushes what is
// still buffered into the file.
TestCase::~TestCase()
{
    closeTextStream();
    delete logger;
}

void TestCase::start()
{
    // The log comes first so that the outcome of the preconditions is written to it.
    InitLog();
    if (!checkPreconditions()) {
        // This path emits testEnded() without run() having been called, so a listener cannot count
        // on a testStarted() before it. The result stays as checkPreconditions() left it.
        testEnd();
        return;
    }
    const qint64 limit = effectiveTimeLimitMs();
    // Armed before run(), because a test may finish inside run(): testEnd() then stops the timer,
    // whereas arming it afterwards would let it fire on a finished test. QTimer takes an int of
    // milliseconds, so longer limits are capped at about 24.8 days.
    if (limit > 0)
        limitTimer.start(int(qMin<qint64>(limit, std::numeric_limits<int>::max())));
    run();
}

QString TestCase::overallResultString() const
{
    switch (overallResult) {
    case RESULT_PASS:
        return QStringLiteral("Succeeded ");
    case RESULT_FAIL:
        return QStringLiteral("Failed ");
    case RESULT_RUNNING:
        return QStringLiteral("Running");
    case RESULT_INDETERMINATE:
        return QStringLiteral("Indeterminate");
    }
    return QString();
}

QString TestCase::getLogDirectory()
{
    return Helper::getBasePath() + QStringLiteral("TestLog/");
}

QString TestCase::getSettingsDirectory()
{
    return Helper::getBasePath() + QStringLiteral("TestSettings/");
}

// The time is taken at each call, so a later call gives another name. Use logFilePath() to find
// the file a run has really opened.
QString TestCase::getLogFileName() const
{
    return Helper::SanitizeFileName(Name() + QLatin1Char('_')
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh.mm.ss"))
        + QStringLiteral(".log"));
}

QString TestCase::logFilePath() const
{
    return logFile ? logFile->fileName() : QString();
}

QString TestCase::settingsFilePath() const
{
    return getSettingsDirectory() + QLatin1Char('/') + Name() + QStringLiteral(".json");
}

// Needs textLogStream to exist, which InitLog() sees to. On failure logFile stays null and the
// test still runs, since InitLog() does not act on the returned value.
bool TestCase::openTextStream()
{
    const QString folder = getLogDirectory();
    const QString path = folder + QLatin1Char('/') + getLogFileName() + QStringLiteral(".log");
    if (!Helper::AssureDirectoryExists(folder)) {
        qCDebug(ovTesting).noquote() << " Could not create log directoy: " + folder;
        return false;
    }
    auto* file = new QFile(path);
    if (!file->open(
            QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered)) {
        qCDebug(ovTesting) << "Testcase " << Name() << " " << this
                           << " failed to open File for logging: " << file;
        delete file;
        return false;
    }
    // Set only after the file has opened, so a non-null logFile always means an open log.
    logFile = file;
    textLogStream->setDevice(logFile);
    return true;
}

void TestCase::InitLog()
{
    // Ends the log of a previous run of the same object, so that each start gets its own stream
    // and file.
    closeTextStream();
    delete logger;
    logger = new TestLogger(this);
    textLogStream = new QTextStream;
    openTextStream();
    writeLine(QStringLiteral("===================="));
    writeLine(QStringLiteral("Test case:\t\t") + Name() + QLatin1Char(' ')
        + QString::number(int(Id())) + QStringLiteral(" inititialized."));
    writeLine(QString());
    writeLine(QStringLiteral("====Environment==========="));
    writeLine(
        QStringLiteral("Date / Time:\t\t") + QDateTime::currentDateTime().toString(Qt::TextDate));
    writeLine(QStringLiteral("Host name:\t\t") + QSysInfo::machineHostName());
    writeLine(QStringLiteral("Host type:\t\t") + QSysInfo::productType());
    writeLine(QStringLiteral("Host version:\t\t") + QSysInfo::productVersion());
    writeLine(QString());
    writeLine(QStringLiteral("====Software version:==========="));
    writeLine(QStringLiteral("Git revision: \t\t") + BuildInfo::revision());
    writeLine(QStringLiteral("Build date: \t\t") + BuildInfo::buildStamp());
    writeLine(QStringLiteral("===================="));
}

// Can be called repeatedly: without a stream it returns at once. The flush has to come while the
// file is still open.
void TestCase::closeTextStream()
{
    if (!textLogStream)
        return;
    flushLog();
    if (logFile) {
        logFile->close();
        // Deferred deletion keeps the QFile alive while the stream that still points to it is
        // deleted below.
        logFile->deleteLater();
        logFile = nullptr;
        qCDebug(ovTesting) << " Testcase " << this << " closed logTextStream ";
    }
    delete textLogStream;
    textLogStream = nullptr;
}

void TestCase::writeLine(const QString& text)
{
    log() << text << endLine();
}

void TestCase::startLogPreconditions()
{
    writeLine(QString());
    writeLine(QStringLiteral("=====Check preconditions======="));
}

void TestCase::logPreconSuccess()
{
    writeLine(QStringLiteral("Success: All preconditions met."));
}

void TestCase::logPreconFailed(const QString& reason)
{
    writeLine(QStringLiteral("Fail: Precondition(s) not met: ") + reason);
}

void TestCase::logMalformedSettings()
{
    logPreconFailed(QStringLiteral(" the settings file ") + settingsFilePath()
        + QStringLiteral(" is no JSON object"));
    // Without this the result would stay indeterminate, as a failed precondition alone does not
    // set RESULT_FAIL.
    overallResult = RESULT_FAIL;
}

void TestCase::endLogPreconditions()
{
    writeLine(QStringLiteral("=====end preconditions======="));
}

void TestCase::logExecutionStarted()
{
    writeLine(QString());
    writeLine(QStringLiteral("=====Execution starts======="));
}

void TestCase::logPartStarted()
{
    writeLine(QString());
    writeLine(QStringLiteral("=====") + PartName() + QStringLiteral(" started at ") + TestTime());
}

void TestCase::logPartSuccess()
{
    writeLine(
        QStringLiteral("Success! ") + PartName() + QStringLiteral(" suceeded at ") + TestTime());
}

void TestCase::logPartFailed()
{
    writeLine(QStringLiteral("Fail!") + PartName() + QStringLiteral(" failed at ") + TestTime());
    // sender() is non-null only while a slot runs because of a signal, so this line names the
    // emitting class for a signalled failure and is left out when PartFailed() is called directly.
    if (QObject* from = sender())
        writeLine(QStringLiteral("Sender of failure:  ")
            + QString::fromLatin1(from->metaObject()->className()));
}

void TestCase::logTestEnd()
{
    writeLine(QString());
    writeLine(QStringLiteral("====Test ended :==========="));
    writeLine(QStringLiteral("Overall result: ") + overallResultString()
        + QStringLiteral(" result code: ") + QString::number(qint32(overallResult)));
    writeLine(QStringLiteral("Test duration: ") + TestTime());
}

bool TestCase::checkPreconditions()
{
    return true;
}

// Overrides call this before their own work: it clears the controller's statistics, so that they
// count this test's messages, and starts the clock behind TestTime().
void TestCase::run()
{
    if (testController)
        testController->resetStatistics();
    runTimer.start();
    logExecutionStarted();
}

// metaObject() is virtual, so each subclass with Q_OBJECT reports its own class name. The log and
// settings file names are built from it, so renaming a class also changes the settings file it
// looks for.
QString TestCase::Name() const
{
    return QString::fromLatin1(metaObject()->className());
}

TestCase::TestType TestCase::Id() const
{
    return TcNoTestCase;
}

void TestCase::PartFailed()
{
    logPartFailed();
    overallResult = RESULT_FAIL;
    testEnd();
}

void TestCase::PartFailed(quint64 deviceSerial)
{
    // The serial is not used; this overload lets a signal that carries one be connected to the
    // same handling.
    Q_UNUSED(deviceSerial)
    PartFailed();
}

// testEnded() has already been emitted when this returns, so the caller must return at once and
// not go on with the test.
void TestCase::failWith(const QString& reason)
{
    writeLine(QStringLiteral("Fail: ") + reason);
    overallResult = RESULT_FAIL;
    testEnd();
}

bool TestCase::checkForConnectedSensors()
{
    startLogPreconditions();
    const bool met = !connectedSerials().isEmpty();
    if (met)
        logPreconSuccess();
    else
        logPreconFailed(QStringLiteral(" needs at least one connected device"));
    endLogPreconditions();
    return met;
}

QList<quint64> TestCase::connectedSerials() const
{
    DeviceManager* devices = testController ? testController->getDeviceManager() : nullptr;
    return devices ? devices->getConnectedDeviceSerials() : QList<quint64>();
}

// Takes over the message in both cases: a refused one, or any message without a controller, is
// deleted here. The caller must not touch the pointer after a false return.
bool TestCase::queueMessage(Message* message)
{
    if (testController && testController->scheduleMessage(message, false)) {
        ++messagesTaken;
        return true;
    }
    ++messagesRefused;
    delete message;
    return false;
}

QString TestCase::statisticsItem(int which) const
{
    if (!testController)
        return QString();
    switch (which) {
    case 0:
        return QStringLiteral("success  = ") + QString::number(testController->getSuccess());
    case 1:
        return QStringLiteral("fail     = ") + QString::number(testController->getFail());
    case 2:
        return QStringLiteral("tAverage = ") + QString::number(testController->getTAverage());
    default:
        return QStringLiteral("kB/s Average = ")
            + QString::number(testController->getKbpsAverage());
    }
}

qint64 TestCase::timeLimitMs() const
{
    // Ten message lifetimes of 60,000 ms each, which makes 600,000 ms or 10 minutes for tests that
    // do not override this.
    return 10 * kMessageLifeMs;
}

qint64 TestCase::effectiveTimeLimitMs() const
{
    // The override starts at -1, meaning none. An override of 0 counts as set and switches the
    // limit off, because start() arms the timer only above 0.
    return timeLimitOverrideMs >= 0 ? timeLimitOverrideMs : timeLimitMs();
}

void TestCase::timeLimitReached()
{
    const qint64 limit = effectiveTimeLimitMs();
    writeLine(QStringLiteral("Fail!") + PartName()
        + QStringLiteral(" did not end within the time limit of ") + QString::number(limit / 1000.0)
        + QStringLiteral(" s at ") + TestTime());
    overallResult = RESULT_FAIL;
    testEnd();
}

void TestCase::whenQueuesIdle(bool queuedAnything, const std::function<void()>& next)
{
    // Dropping the earlier wait first keeps two continuations from running on the same idle
    // signal.
    disconnect(idleLink);
    if (!queuedAnything) {
        // Queued rather than called directly, so the calling step finishes before the next one
        // begins.
        QMetaObject::invokeMethod(this, next, Qt::QueuedConnection);
        return;
    }
    idleLink = connect(testController, &AppController::queuesIdle, this, [this, next] {
        // Disconnects before next() runs, because next() may begin a wait of its own and store it
        // in idleLink; disconnecting afterwards would cut that new wait.
        disconnect(idleLink);
        next();
    });
}

void TestCase::logStatisticsLines(const char* title)
{
    log() << endLine() << title << "==============================" << endLine()
          << statisticsItem(0) << endLine() << statisticsItem(1) << endLine() << statisticsItem(2)
          << endLine() << statisticsItem(3) << endLine();
}

bool TestCase::everyMessageAnswered(quint64 queued) const
{
    // Needs a controller. Success may exceed queued, but a single failure is enough for false.
    return queued > 0 && testController->getFail() == 0 && testController->getSuccess() >= queued;
}

void TestCase::pauseStateRefresh()
{
    if (SetupController* setup = testController ? testController->getSetupController() : nullptr) {
        setup->setStateRefreshEnabled(false);
        // Set only when a setup controller was really switched off, so resumeStateRefresh() can
        // use testController without checking it and leaves the refresh alone if this test never
        // paused it.
        refreshPaused = true;
    }
}

void TestCase::resumeStateRefresh()
{
    if (!refreshPaused)
        return;
    // Cleared first, so a second testEnd() does not switch the refresh on again.
    refreshPaused = false;
    if (SetupController* setup = testController->getSetupController())
        setup->setStateRefreshEnabled(true);
}

void TestCase::logMessageLosses()
{
    if (!testController || (messagesTaken == 0 && messagesRefused == 0))
        return;
    const quint64 answered = testController->getSuccess();
    const quint64 failed = testController->getFail();
    // Capped at failed, so that failed - unanswered below cannot wrap around as an unsigned value.
    // The comparisons for waiting and lost guard their subtractions in the same way.
    const quint64 unanswered = qMin(testController->getUnanswered(), failed);
    const quint64 dropped = testController->getAborted();
    const quint64 ended = answered + failed + dropped;
    const quint64 waiting = messagesTaken > ended ? messagesTaken - ended : 0;
    // Example: 100 taken, 90 answered, 6 failed (4 of them unanswered) and 3 dropped make 99
    // ended, so 1 is waiting and 10 are lost. The causes add up to the same 10: 4 unanswered, 2
    // refused by the sensor, 3 dropped and 1 waiting.
    const quint64 lost = messagesTaken > answered ? messagesTaken - answered : 0;
    if (lost == 0 && failed == 0 && messagesRefused == 0)
        return;
    writeLine(QString());
    writeLine(QStringLiteral("Messages queued: %1, answered: %2, lost: %3")
                  .arg(messagesTaken)
                  .arg(answered)
                  .arg(lost));
    const auto cause = [this](quint64 count, const char* why) {
        if (count > 0)
            writeLine(QStringLiteral(" ") + QString::number(count) + QLatin1Char(' ')
                + QLatin1String(why));
    };
    cause(unanswered, "unanswered after every try");
    cause(failed - unanswered, "refused by the sensor or answered unreadably");
    cause(dropped, "dropped before their answer (queue flushed or sensor gone)");
    cause(waiting, "still waiting for their answer when the test ended");
    // Counted apart from the lost ones, since a refused message never entered the queue and is not
    // part of messagesTaken.
    cause(messagesRefused, "not queued: the sensor was not connected");
}

void TestCase::testEnd()
{
    // The timer and the idle wait go first, so that neither can carry on a test that is over.
    limitTimer.stop();
    disconnect(idleLink);
    resumeStateRefresh();
    if (reportMessageLosses && overallResult == RESULT_FAIL)
        logMessageLosses();
    logTestEnd();
    flushLog();
    // Emitted last, when the log is complete and flushed and the state refresh is back on, since a
    // receiver may read the log or start other work straight away.
    emit testEnded();
}

void TestCase::testStart()
{
    // start() does not call this; a concrete test calls it from its run().
    emit testStarted();
}

void TestCase::logAndDebug(const QString& text)
{
    qCDebug(ovTesting).noquote() << text;
    // Without a stream, before InitLog() or after closing, the text goes to the debug output
    // alone.
    if (textLogStream)
        *textLogStream << text;
}

QString TestCase::endLine()
{
    // Flushes what was written so far and only then hands the line end to the caller, so the line
    // end itself goes out with a later flush. testEnd() flushes once more for the last line.
    flushLog();
    return QStringLiteral("\r\n");
}

QString TestCase::TestTime() const
{
    // A test that ends at its preconditions has not started the timer in that run; if it was never
    // started, the time is given as 0 ms.
    const qint64 ms = runTimer.isValid() ? runTimer.elapsed() : 0;
    return QString::number(ms) + QStringLiteral(" ms ");
}

// Both pointers are optional. They tell three outcomes apart: no file could be opened (both
// false), a file without a JSON object (malformed true), and usable settings (ok true).
QJsonObject TestCase::readTestSettings(bool* ok, bool* malformed)
{
    if (malformed)
        *malformed = false;
    const QString path = settingsFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(ovTesting).noquote() << "No settings File for test found: " + path;
        if (ok)
            *ok = false;
        return QJsonObject();
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Valid JSON is not enough: a file holding [1, 2] parses without an error but is no object,
    // and counts as malformed too.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Zeros in place of the settings would run a meaningless test and could pass it.
        qCWarning(ovTesting).noquote() << "Settings file of the test is no JSON object: " + path
                + (error.error != QJsonParseError::NoError
                        ? QStringLiteral(" (") + error.errorString() + QStringLiteral(")")
                        : QString());
        if (ok)
            *ok = false;
        if (malformed)
            *malformed = true;
        return QJsonObject();
    }
    if (ok)
        *ok = true;
    return document.object();
}

quint16 TestCase::settingU16(const QJsonObject& settings, const QString& key)
{
    // toInt() gives 0 for text and for fractions such as 1.5. The cast then keeps 16 bits, so
    // 65537 becomes 1 and -1 becomes 65535.
    return quint16(settings.value(key).toInt());
}

void TestCase::flushLog()
{
    if (textLogStream) {
        // A stream whose write failed once (a full disk) writes nothing more until its status
        // is reset: each line tries again, so the report goes on once there is room.
        textLogStream->resetStatus();
        textLogStream->flush();
    }
    // Comes after the stream's flush, which first hands the buffered text to the file.
    if (logFile)
        logFile->flush();
}

QString TestCase::PartName() const
{
    // Steps without a registered name get a numbered one: with only the constructor's entry, step
    // 1 is " Part 1".
    if (currentTestStep < testParts.size())
        return testParts.at(currentTestStep);
    return QStringLiteral(" Part ") + QString::number(currentTestStep);
}
