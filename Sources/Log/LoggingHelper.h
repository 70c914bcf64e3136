#pragma once

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QTextStream>

#include <atomic>

// Writes every log message that passes the filter rules to the application log and, for nine
// categories, to a file of the category; optionally also to standard output. Any thread may
// log: one mutex serialises the writes, and the two switches ("Logging/WriteApplicationLog",
// "Logging/WriteLogToStdOut") are kept in memory and refreshed when they are written, so a
// message costs no settings access.
class LoggingHelper : public QObject
{
    Q_OBJECT
public:
    explicit LoggingHelper(QObject* parent = nullptr);
    ~LoggingHelper() override;

    // Opens the log files when "Logging/WriteApplicationLog" is on: the timing log in the
    // working folder, the others in the session's log folder, named with the minute of now.
    // Files of the same name are continued, so two starts within one minute keep both logs.
    void prepareStreams(const QDateTime& now = QDateTime::currentDateTime());

    // Writes one message: the text and "\r\n", flushed at once.
    void appendLog(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // Routes every Qt message to this helper until it is destroyed or another helper installs.
    void installMessageHandler();

    // Re-reads the two switches from the settings.
    void reloadSwitches();

private:
    struct Log
    {
        QFile file;
        QTextStream stream;
    };
    enum LogIndex {
        Overall,
        Timing,
        Upload,
        Dsp,
        Processing,
        Kandrel,
        Chunk,
        Lock,
        Rest,
        Update,
        LogCount
    };

    static void messageOutput(
        QtMsgType type, const QMessageLogContext& context, const QString& message);
    static int logForCategory(const char* category);
    void openLog(LogIndex index, const QString& fileName, QIODevice::OpenMode extraMode);
    static void writeLine(QTextStream& stream, const QString& message);

    QMutex LogMutex;
    Log logs[LogCount];
    QFile stdOutFile;
    QTextStream stdOutStream;
    std::atomic<bool> writeApplicationLog {false};
    std::atomic<bool> writeLogToStdOut {false};
    QtMessageHandler previousHandler = nullptr;
    bool followingSettings = false;
};

// The program's one logging helper; it outlives the application object so that log lines of
// destructors still reach the files.
extern LoggingHelper logHelper;
