/*
 * Takes over Qt's message handler and copies each message to the open log files and, if wanted, to
 * standard output. Qt calls the static messageOutput, which finds the current helper through
 * g_installed and passes the message to its appendLog. prepareStreams reads the switches and opens
 * the files; until it has run, both switches are false unless reloadSwitches was called. LogMutex
 * guards files and streams, while the switches are atomics read before it is taken.
 */
#include "LoggingHelper.h"

#include "Helper.h"
#include "Log/LoggingCategories.h"

#include <QDebug>
#include <QDir>

#include <cstdio>
#include <cstring>

LoggingHelper logHelper;

namespace {

std::atomic<LoggingHelper*> g_installed {nullptr};

const QString kWriteApplicationLog = QStringLiteral("Logging/WriteApplicationLog");
const QString kWriteLogToStdOut = QStringLiteral("Logging/WriteLogToStdOut");

} // namespace

LoggingHelper::LoggingHelper(QObject* parent)
    : QObject(parent)
{
    for (Log& log : logs)
        log.stream.setCodec("UTF-8");
    stdOutStream.setCodec("UTF-8");
}

LoggingHelper::~LoggingHelper()
{
    LoggingHelper* self = this;
    // Only the helper still installed puts the old handler back; if another has taken over, its
    // routing stays. This comes before the files close, so new messages no longer head for them.
    if (g_installed.compare_exchange_strong(self, nullptr))
        qInstallMessageHandler(previousHandler);
    QMutexLocker lock(&LogMutex);
    for (int i = LogCount - 1; i >= 0; --i) {
        // Detaching the stream flushes it, which needs the file still open.
        logs[i].stream.setDevice(nullptr);
        logs[i].file.close();
    }
}

void LoggingHelper::reloadSwitches()
{
    Helper* helper = Helper::getInstance();
    writeApplicationLog = helper->getSetting(kWriteApplicationLog).toBool();
    writeLogToStdOut = helper->getSetting(kWriteLogToStdOut).toBool();
}

void LoggingHelper::prepareStreams(const QDateTime& now)
{
    // The shared settings object tells of changes written through any settings object.
    if (!followingSettings) {
        // Set once, so that repeated calls of prepareStreams do not add a second connection.
        followingSettings = true;
        // The direct connection runs the lambda in the writing thread, so a switch is in force
        // without waiting for an event loop.
        connect(
            Helper::getInstance(), &Helper::settingChanged, this,
            [this](const QString& name) {
                if (name == kWriteApplicationLog || name == kWriteLogToStdOut)
                    reloadSwitches();
            },
            Qt::DirectConnection);
    }
    reloadSwitches();

    // Fetched before LogMutex is taken: a message logged during this call would come back through
    // appendLog, and QMutex is not recursive.
    const QString folder = Helper::getAppLogPath();
    {
        QMutexLocker lock(&LogMutex);
        for (Log& log : logs) {
            log.stream.setDevice(nullptr);
            log.file.close();
        }
        // The old files are closed by now. Turning the switch on later opens none of them; that
        // takes another call of prepareStreams.
        if (!writeApplicationLog)
            return;

        // Local 24-hour time as now carries it: a start at 14:07 gives names ending in
        // "14_07.log".
        const QString stamp = now.toString(QStringLiteral("yyyy_MM_dd_hh_mm"));
        // The timing log belongs to this run only.
        openLog(Timing, QStringLiteral("Timing.log"), QIODevice::Truncate);

        QDir().mkpath(folder);
        // The application log last, once every category file is ready.
        static const struct
        {
            LogIndex index;
            const char* prefix;
        } files[] = {
            {Upload, "UploadLog_"},
            {Dsp, "DspLog_"},
            {Processing, "ProcessingLog_"},
            {Kandrel, "KandrelLog_"},
            {Chunk, "ChunkLog"},
            {Lock, "LockLog"},
            {Rest, "RestLog"},
            {Update, "UpdateLog"},
            {Overall, "ApplicationLog_"},
        };
        for (const auto& f : files) {
            openLog(f.index, folder + QLatin1String(f.prefix) + stamp + QStringLiteral(".log"),
                QIODevice::Append);
        }
    }
    // Outside the lock: with the handler installed this line comes back through appendLog.
    qCDebug(ovApp).noquote() << " Created directory: " + folder;
}

void LoggingHelper::openLog(LogIndex index, const QString& fileName, QIODevice::OpenMode extraMode)
{
    Log& log = logs[index];
    log.file.setFileName(fileName);
    // A file that cannot be opened stays closed and receives nothing.
    if (log.file.open(QIODevice::WriteOnly | extraMode))
        log.stream.setDevice(&log.file);
}

int LoggingHelper::logForCategory(const char* category)
{
    if (!category)
        return -1;
    static const struct
    {
        const char* name;
        LogIndex index;
    } routes[] = {
        {"ov.Timing", Timing},
        {"ov.Upload", Upload},
        {"ov.Dsp", Dsp},
        {"ov.Processing", Processing},
        {"ov.Kandrel", Kandrel},
        {"ov.Chunk", Chunk},
        {"ov.Lock", Lock},
        {"ov.HospitalRest", Rest},
        {"ov.Update", Update},
    };
    // The whole name must match: "ov.Upload" finds its file, a longer name such as "ov.Upload.x"
    // does not.
    for (const auto& route : routes) {
        if (std::strcmp(category, route.name) == 0)
            return route.index;
    }
    // No file of its own: the message goes to the application log alone.
    return -1;
}

void LoggingHelper::writeLine(QTextStream& stream, const QString& message)
{
    // A stream whose write failed once (a full disk) takes nothing more until its status is
    // reset: each line tries again, so the log goes on once there is room.
    stream.resetStatus();
    stream << message << "\r\n";
    stream.flush();
}

void LoggingHelper::appendLog(
    QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    Q_UNUSED(type)
    if (writeApplicationLog) {
        QMutexLocker lock(&LogMutex);
        if (logs[Overall].file.isOpen())
            writeLine(logs[Overall].stream, message);
        // The category file comes in addition: a message of "ov.Chunk" is written to both the
        // application log and the chunk log.
        const int index = logForCategory(context.category);
        if (index >= 0 && logs[index].file.isOpen())
            writeLine(logs[index].stream, message);
    }
    if (writeLogToStdOut) {
        QMutexLocker lock(&LogMutex);
        // Opened at the first message wanted there, independently of the log files.
        if (!stdOutFile.isOpen() && stdOutFile.open(stdout, QIODevice::WriteOnly))
            stdOutStream.setDevice(&stdOutFile);
        if (stdOutFile.isOpen())
            writeLine(stdOutStream, message);
    }
}

void LoggingHelper::messageOutput(
    QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (LoggingHelper* helper = g_installed.load())
        helper->appendLog(type, context, message);
}

void LoggingHelper::installMessageHandler()
{
    LoggingHelper* before = g_installed.exchange(this);
    QtMessageHandler previous = qInstallMessageHandler(&LoggingHelper::messageOutput);
    // When a helper was already installed, Qt returns messageOutput itself as the previous
    // handler. Restoring that in the destructor would leave g_installed null and drop every
    // message, so the handler from before the first helper is inherited instead.
    previousHandler = before ? before->previousHandler : previous;
}
