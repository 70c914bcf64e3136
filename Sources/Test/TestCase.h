#pragma once

#include "Test/TestLogger.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class Message;
class QFile;
class QTextStream;
class TestController;

// One run of one built-in self-test. The test controller creates it, calls start() and learns
// from testStarted() and testEnded() when it runs and when it is over. Each run writes its own
// log file in the session's "TestLog/" folder (fixed header and block texts, "\r\n" line ends);
// a test may read its settings from "TestSettings/<class name>.json" of the session.
//
// A test passes only on what it checked: every concrete test sets RESULT_PASS itself, after the
// check that its name promises; anything else (preconditions not met, a test still running)
// counts as not passed.
class TestCase : public QObject
{
    Q_OBJECT
    friend class TestLogger;

public:
    enum TestType {
        TcNoTestCase = 0,
        TcTestMultipleRecords = 1,
        TcUploadFlashPages = 2,
        TcManySmallMessages = 3,
        TcCurrentValues = 4,
        TcSetupRecordUpload = 5,
        TcInvalidAddressRange = 6,
        TcLoadingTimes = 7,
        TcManyInvalidMessages = 8,
        TcManyProcessings = 9,
        TcMEREL = 10,
        TcBigDataMEREL = 11,
    };
    Q_ENUM(TestType)

    enum ResultCode : qint32 {
        RESULT_PASS = 1,
        RESULT_FAIL = -1,
        RESULT_RUNNING = -2,
        RESULT_INDETERMINATE = -3,
    };
    Q_ENUM(ResultCode)

    // Without a controller the object only carries the enumerations to the screens.
    explicit TestCase(QObject* parent = nullptr, TestController* controller = nullptr);
    ~TestCase() override;

    // Opens the log, checks the preconditions and runs the test, or ends it when they are not met.
    void start();
    ResultCode getResult() const { return overallResult; }
    QString overallResultString() const;
    static QString getLogDirectory();
    QString getLogFileName() const;
    // The file the current run logs to; empty before InitLog() or when it could not be opened.
    QString logFilePath() const;
    bool openTextStream();
    void InitLog();
    TestLogger log() { return TestLogger(this); }
    void closeTextStream();

    void startLogPreconditions();
    void logPreconSuccess();
    void logPreconFailed(const QString& reason);
    void endLogPreconditions();
    void logExecutionStarted();
    void logPartStarted();
    void logPartSuccess();
    void logPartFailed();
    void logTestEnd();

    virtual bool checkPreconditions();
    virtual void run();
    virtual QString Name() const;
    virtual TestType Id() const;

    // How long a run may take from the end of its preconditions before it ends as failed: a
    // signal that never comes (a sensor gone, an upload that never completes) must not hold the
    // schedule for ever. Each test sizes it from its own work; 0: no limit.
    virtual qint64 timeLimitMs() const;
    // Replaces the test's own limit (a run with fewer messages, a test of the limit itself).
    void setTimeLimitMs(qint64 ms) { timeLimitOverrideMs = ms; }
    qint64 effectiveTimeLimitMs() const;

    // The settings folder and the path of this test's settings file.
    static QString getSettingsDirectory();
    QString settingsFilePath() const;

public slots:
    void PartFailed();
    void PartFailed(quint64 deviceSerial);
    virtual void testEnd();
    virtual void testStart();

signals:
    void testStarted();
    void testEnded();

protected:
    void logAndDebug(const QString& text);
    QString endLine();
    QString TestTime() const;
    // The test's settings object. ok: whether the settings are to be taken from it (a file was
    // found and read as a JSON object); a missing file leaves the defaults (ok false, no
    // failure). A file that is there but unreadable or not a JSON object is a fault of the
    // test's set-up: `malformed` is set, and the test must fail rather than run on zeros.
    QJsonObject readTestSettings(bool* ok = nullptr, bool* malformed = nullptr);
    // The preconditions line of a settings file that is there but no JSON object; the test is
    // failed (it must not run on settings it could not read).
    void logMalformedSettings();
    // Reads a whole-number setting the way the tests take them (missing: 0; low 16 bits).
    static quint16 settingU16(const QJsonObject& settings, const QString& key);
    // Ends the test as failed with a reason in the log (preconditions or set-up faults).
    void failWith(const QString& reason);
    // The preconditions block of a test that needs at least one connected sensor; whether met.
    bool checkForConnectedSensors();
    // The serials of the connected sensors at this moment, in the device manager's order.
    QList<quint64> connectedSerials() const;
    // Queues a message through the test controller, which counts its outcome; a message the
    // queue refuses (sensor gone) is deleted and false returned.
    bool queueMessage(Message* message);
    // The test controller's message statistics, one "name = value" item each.
    QString statisticsItem(int which) const;

    // Calls `next` once the test controller's queues have all run empty (every message of the
    // part has finished); through the event loop at once when the part queued nothing, since
    // then no idle comes. One wait at a time: a new wait or the end of the test drops the last.
    void whenQueuesIdle(bool queuedAnything, const std::function<void()>& next);
    // The statistics block of the message tests: a line end, the title and a rule line, then
    // one line per statistic.
    void logStatisticsLines(const char* title);
    // Every one of `queued` messages answered and none failed; nothing queued checked nothing.
    bool everyMessageAnswered(quint64 queued) const;
    // A test whose result rests on every message being answered sets this: when it fails with
    // messages of queueMessage lost, its end says how many were queued, answered and lost, and
    // why (unanswered, refused, dropped, still waiting, or not queued at all).
    bool reportMessageLosses = false;
    // The setup controller's periodic state queries pause for the test's own messages; the end
    // of the test, however it comes, switches them back on.
    void pauseStateRefresh();

    // The longest a single request can stay unanswered before it fails (20 tries, 3 s apart):
    // the unit of the tests' time limits.
    static constexpr qint64 kMessageLifeMs = 60000;

    QTextStream* textLogStream = nullptr;
    QFile* logFile = nullptr;
    TestLogger* logger = nullptr;
    TestController* testController = nullptr;
    ResultCode overallResult = RESULT_INDETERMINATE;
    QStringList testParts;
    quint16 currentTestStep = 0;
    QElapsedTimer runTimer;

private slots:
    void timeLimitReached();

private:
    void flushLog();
    QString PartName() const;
    void logMessageLosses();
    void writeLine(const QString& text);

    void resumeStateRefresh();

    QTimer limitTimer;
    qint64 timeLimitOverrideMs = -1;
    QMetaObject::Connection idleLink;
    bool refreshPaused = false;
    // Counted by queueMessage: the messages the queue took, and those it refused.
    quint64 messagesTaken = 0;
    quint64 messagesRefused = 0;
};
