#pragma once

#include <QDataStream>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// Raw logs of everything the host exchanges with the sensors, per interface: one file of both
// directions, one of the bytes received and one of the bytes sent, in the session's "commlogs"
// folder. Files are opened in append mode without buffering, so earlier runs stay and every write
// reaches the file at once. They serve diagnosis; a football measurement can replay an anchor's
// received log into its tracks (Measurement::testParseCommLog).
//
// Chunks are handed over with `append` and written by a thread of the store's own, in the order
// they were appended, several at once (a read burst of many chunks becomes one write per file).
// A chunk reaches its file within a few tens of milliseconds; `flush` waits until everything
// appended before it is written, and dropping the store writes what is still queued. The file
// streams (commLog, commLogIn, commLogOut) belong to the writer thread once anything is
// appended; a caller that appends nothing (a tool, a test) may use them directly from one thread.
//
// Who waits when the disk is behind: the interface manager's transport thread appends the
// received chunks (LinkReceiveStage) and waits once kMaxQueuedBytes are queued, so that it stops
// reading and the links' flow control holds the sensors back. The application's main thread
// appends the chunks it sends, before it hands them to the link, and never waits: a request is
// always in the queue before the reply it causes, and what it adds beyond the bound is what is
// sent while the disk stands still.
//
// instance() and drop() may be called from any thread, append() and flush() from any thread but
// the writer's; the top-level object drops the store after the interface manager is gone. A
// change of session (the settings "sessions" and "selectedSession") closes the open logs: chunks
// appended after the change go to logs opened anew in the new session's folder, chunks appended
// before it to the logs of the session they came in.
class Store : public QObject
{
    Q_OBJECT
public:
    static Store* instance();
    static void drop();

    // The logs a chunk goes to.
    enum Log : quint8 {
        BothWays = 1, // "CommLog "
        Received = 2, // "CommLogIn "
        Sent = 4, // "CommLogOut "
    };
    Q_DECLARE_FLAGS(Logs, Log)

    // At most this many bytes wait for the writer from the appends that wait when it is full:
    // when the disk is slower than the sensors, those wait for the writer rather than holding
    // ever more of the received bytes.
    static constexpr qint64 kMaxQueuedBytes = 2 * 1024 * 1024;

    // What an append does when kMaxQueuedBytes are queued already.
    enum class WhenFull {
        Wait, // until the writer is below the bound (a thread that may stand still)
        Queue, // queues all the same and only hurries the writer (the main thread)
    };

    // Queues the chunk for the interface's `logs`; written on the store's thread, in order.
    void append(const QString& InterfaceIdentifier, const QByteArray& chunk, Logs logs,
        WhenFull whenFull = WhenFull::Wait);
    // The bytes appended and not yet written.
    qint64 queuedBytes();
    // The appends waiting for room now.
    int appendsWaiting();
    // Waits until every chunk appended before the call is in its files; false when that took
    // longer than `timeoutMs`.
    bool flush(int timeoutMs = 30000);

    // The log of an interface, opened on first use; none when its file cannot be opened (then
    // the next call tries again). Keyed by the unchanged identifier; the file name carries its
    // sanitised form, so identifiers that sanitise alike share their files.
    QDataStream* commLog(const QString& InterfaceIdentifier);
    QDataStream* commLogIn(const QString& InterfaceIdentifier);
    QDataStream* commLogOut(const QString& InterfaceIdentifier);

    // Appends one chunk exactly as it passed, followed by the separator "||||"; a missing log
    // skips the chunk.
    static void writeChunk(QDataStream* log, const QByteArray& chunk);

    // The bytes of a log's chunks in order, without their separators. A chunk that itself held
    // the separator's four bytes loses them: the format cannot tell them apart.
    static QByteArray withoutSeparators(const QByteArray& log);

    // The folder of the logs below the session's base path; empty without a session.
    static QString commLogFolder();

private:
    Store();
    ~Store() override;

    struct LogFile
    {
        QFile file;
        QDataStream stream;
    };
    using LogMap = std::map<QString, std::unique_ptr<LogFile>>;

    // The log, opened in `folder` (none: the session's folder now) when it is not open yet.
    LogFile* logFile(
        LogMap& map, const char* prefix, const QString& InterfaceIdentifier, const QString* folder);
    static std::unique_ptr<LogFile> openLog(
        const char* prefix, const QString& InterfaceIdentifier, const QString& folder);

    // Closes every log when the logs were opened for another session than `session` (a
    // count of session changes).
    void followSession(quint64 session);
    void closeAll();

    // The writer thread: waits for chunks, writes them a batch at a time.
    struct Pending
    {
        QString identifier;
        QByteArray chunk;
        Logs logs;
        QString folder; // of the session the chunk came in
    };
    void writeQueued();
    void writeBatch(const std::vector<Pending>& batch);
    void stopWriter();

    LogMap CommLogStreams;
    LogMap CommLogOutStreams;
    LogMap CommLogInStreams;

    // Counts the session changes noted; the logs opened directly are those of `openSession`.
    std::atomic<quint64> sessionChanges {0};
    quint64 openSession = 0;
    // The folder the queued chunks go to, looked up again after each session change
    // (appendMutex); the writer's logs are those of `writerFolder`.
    QMutex appendMutex;
    quint64 appendSession = 0;
    bool appendFolderKnown = false;
    QString appendFolder;
    QString writerFolder;

    std::mutex queueMutex; // a leaf
    std::condition_variable wake; // for the writer: chunks came, or hurry, or stop
    std::condition_variable written; // for flush: a batch is in the files
    std::vector<Pending> queue;
    quint64 appended = 0; // chunks appended so far
    quint64 done = 0; // of them written (or skipped for want of a file)
    qint64 bytesQueued = 0; // appended and not yet written
    bool hurry = false; // a flush waits: write without gathering
    bool stopping = false;
    int waiting = 0; // appends waiting for room
    QThread* writer = nullptr; // "commLogWriter", started with the first chunk

    static std::atomic<Store*> m_Instance;
    static QMutex s_instanceMutex; // creation and dropping
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Store::Logs)
