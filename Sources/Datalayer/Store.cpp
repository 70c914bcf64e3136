#include "Store.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

#include <QHash>
#include <QStringList>

#include <chrono>

std::atomic<Store*> Store::m_Instance {nullptr};
QMutex Store::s_instanceMutex;

Store* Store::instance()
{
    if (Store* store = m_Instance.load(std::memory_order_acquire))
        return store;
    QMutexLocker locker(&s_instanceMutex);
    Store* store = m_Instance.load(std::memory_order_relaxed);
    if (!store) {
        store = new Store;
        m_Instance.store(store, std::memory_order_release);
    }
    return store;
}

void Store::drop()
{
    QMutexLocker locker(&s_instanceMutex);
    delete m_Instance.exchange(nullptr, std::memory_order_acq_rel);
}

namespace {

// How long the writer lets a burst of chunks gather before it writes them: a read burst of many
// chunks then costs one write per file, and a log is at most this late.
constexpr std::chrono::milliseconds kGather(20);
// The most a batch's bytes for one file are gathered before they are written.
constexpr int kWriteBytes = 256 * 1024;

} // namespace

Store::Store()
    : QObject(nullptr)
{
    // Noted in whatever thread writes the setting; chunks appended from then on go to logs opened
    // anew.
    connect(Helper::getInstance(), &Helper::settingChanged, this,
        [this](const QString& name) {
            if (name == QLatin1String("sessions") || name == QLatin1String("selectedSession"))
                ++sessionChanges;
        },
        Qt::DirectConnection);
}

void Store::followSession(quint64 session)
{
    if (session == openSession)
        return;
    // Reopened at their next chunk, in whatever folder the session now has (appending, so a
    // setting written again without a change loses nothing).
    closeAll();
    openSession = session;
}

void Store::closeAll()
{
    for (LogMap* map : {&CommLogStreams, &CommLogOutStreams, &CommLogInStreams}) {
        for (auto& entry : *map)
            entry.second->file.close();
        map->clear();
    }
}

Store::~Store()
{
    qCDebug(ovData) << "In Store destructor.";
    stopWriter();
    closeAll();
    qCDebug(ovData) << "Store destructor done.";
}

void Store::append(
    const QString& InterfaceIdentifier, const QByteArray& chunk, Logs logs, WhenFull whenFull)
{
    if (!logs)
        return;
    // The folder is looked up here, not when the writer opens a file: a chunk goes to the
    // session it came in, however late it is written.
    QString folder;
    {
        const quint64 session = sessionChanges.load();
        QMutexLocker locker(&appendMutex);
        if (!appendFolderKnown || session != appendSession) {
            appendFolder = commLogFolder();
            appendSession = session;
            appendFolderKnown = true;
        }
        folder = appendFolder;
    }
    bool wasEmpty = false;
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        if (bytesQueued >= kMaxQueuedBytes && writer) {
            hurry = true;
            wake.notify_one();
            // The disk is behind: wait for the writer instead of holding more of the bytes,
            // unless the caller must not stand still.
            if (whenFull == WhenFull::Wait) {
                ++waiting;
                written.wait(lock, [this] { return bytesQueued < kMaxQueuedBytes || stopping; });
                --waiting;
            }
        }
        if (stopping) {
            written.notify_all(); // for stopWriter, which waits until no append waits
            return;
        }
        if (!writer) {
            writer = QThread::create([this] { writeQueued(); });
            writer->setObjectName(QStringLiteral("commLogWriter"));
            writer->start();
        }
        wasEmpty = queue.empty();
        queue.push_back({InterfaceIdentifier, chunk, logs, folder});
        ++appended;
        bytesQueued += chunk.size();
    }
    // Only a writer that found nothing to write sleeps without a deadline.
    if (wasEmpty)
        wake.notify_one();
}

bool Store::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(queueMutex);
    const quint64 target = appended;
    if (done >= target)
        return true;
    hurry = true;
    wake.notify_one();
    return written.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [&] { return done >= target; });
}

qint64 Store::queuedBytes()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return bytesQueued;
}

int Store::appendsWaiting()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return waiting;
}

void Store::stopWriter()
{
    {
        // An append waiting for room (on a thread that outlived its owner's wait for it) leaves
        // without its chunk before the store goes: none touches the store once this returns.
        std::unique_lock<std::mutex> lock(queueMutex);
        stopping = true;
        written.notify_all();
        written.wait(lock, [this] { return waiting == 0; });
    }
    wake.notify_one();
    if (!writer)
        return;
    // Writes what is still queued, then ends. Files are written locally: no bound.
    writer->wait();
    delete writer;
    writer = nullptr;
}

void Store::writeQueued()
{
    std::vector<Pending> batch;
    for (;;) {
        quint64 upTo = 0;
        qint64 bytes = 0;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            wake.wait(lock, [this] { return stopping || hurry || !queue.empty(); });
            if (queue.empty()) {
                hurry = false;
                if (stopping)
                    break;
                continue;
            }
            if (!stopping && !hurry)
                wake.wait_for(lock, kGather, [this] { return stopping || hurry; });
            hurry = false;
            // The queue takes the emptied batch's room: appending allocates nothing once the
            // two have grown to a burst's size.
            batch.swap(queue);
            upTo = appended;
        }
        writeBatch(batch);
        for (const Pending& pending : batch)
            bytes += pending.chunk.size();
        batch.clear(); // the chunks are let go here, not on the appending thread
        {
            std::lock_guard<std::mutex> lock(queueMutex);
            done = upTo;
            bytesQueued -= bytes;
        }
        written.notify_all();
    }
    // The files were opened on this thread; they are closed on it too.
    closeAll();
}

void Store::writeBatch(const std::vector<Pending>& batch)
{
    // One write per file for the whole batch, each file's chunks in the order they came.
    // Keyed by the file, not the stream: identifiers that sanitise alike share their file.
    struct Out
    {
        QDataStream* stream = nullptr;
        QByteArray bytes;
    };
    QHash<QString, Out> out;
    QStringList order;
    const auto write = [](Out& pending) {
        // A failed write (disk full) must not silence the log for the rest of the run.
        pending.stream->resetStatus();
        pending.stream->writeRawData(pending.bytes.constData(), pending.bytes.size());
        pending.bytes.resize(0);
    };
    const auto writeOut = [&] {
        for (const QString& name : qAsConst(order))
            write(out[name]);
        out.clear();
        order.clear();
    };
    const struct
    {
        Log log;
        LogMap* map;
        const char* prefix;
    } kinds[] = {{BothWays, &CommLogStreams, "CommLog "},
        {Received, &CommLogInStreams, "CommLogIn "}, {Sent, &CommLogOutStreams, "CommLogOut "}};
    for (const Pending& pending : batch) {
        if (pending.folder != writerFolder) {
            writeOut(); // into the files of the session the chunks came in
            closeAll();
            writerFolder = pending.folder;
        }
        for (const auto& kind : kinds) {
            if (!pending.logs.testFlag(kind.log))
                continue;
            LogFile* file = logFile(*kind.map, kind.prefix, pending.identifier, &pending.folder);
            if (!file)
                continue;
            const QString name = file->file.fileName();
            auto found = out.find(name);
            if (found == out.end()) {
                found = out.insert(name, Out {&file->stream, QByteArray()});
                order.append(name);
            }
            found->bytes.append(pending.chunk);
            found->bytes.append("||||", 4);
            // A long batch is written in parts: the copies stay small beside the chunks.
            if (found->bytes.size() >= kWriteBytes)
                write(*found);
        }
    }
    writeOut();
}

QString Store::commLogFolder()
{
    const QString base = Helper::getBasePath();
    if (base.isEmpty())
        return QString();
    return base + QStringLiteral("/commlogs/");
}

QDataStream* Store::commLog(const QString& InterfaceIdentifier)
{
    followSession(sessionChanges.load());
    LogFile* file = logFile(CommLogStreams, "CommLog ", InterfaceIdentifier, nullptr);
    return file ? &file->stream : nullptr;
}

QDataStream* Store::commLogIn(const QString& InterfaceIdentifier)
{
    followSession(sessionChanges.load());
    LogFile* file = logFile(CommLogInStreams, "CommLogIn ", InterfaceIdentifier, nullptr);
    return file ? &file->stream : nullptr;
}

QDataStream* Store::commLogOut(const QString& InterfaceIdentifier)
{
    followSession(sessionChanges.load());
    LogFile* file = logFile(CommLogOutStreams, "CommLogOut ", InterfaceIdentifier, nullptr);
    return file ? &file->stream : nullptr;
}

Store::LogFile* Store::logFile(
    LogMap& map, const char* prefix, const QString& InterfaceIdentifier, const QString* folder)
{
    auto found = map.find(InterfaceIdentifier);
    if (found == map.end()) {
        std::unique_ptr<LogFile> opened
            = openLog(prefix, InterfaceIdentifier, folder ? *folder : commLogFolder());
        if (!opened)
            return nullptr;
        found = map.emplace(InterfaceIdentifier, std::move(opened)).first;
    }
    return found->second.get();
}

std::unique_ptr<Store::LogFile> Store::openLog(
    const char* prefix, const QString& InterfaceIdentifier, const QString& folder)
{
    // Without a session there is no place for logs: the folder would land at the file system's
    // root.
    if (folder.isEmpty() || !SessionPaths::assureDirectoryExists(folder)) {
        qCDebug(ovData) << "Could not open comm log file, abort";
        return nullptr;
    }
    auto log = std::make_unique<LogFile>();
    log->file.setFileName(folder + QLatin1String(prefix)
        + Helper::SanitizeFileName(InterfaceIdentifier) + QStringLiteral(".dat"));
    if (!log->file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        qCDebug(ovData) << "Could not open comm log file, abort";
        return nullptr;
    }
    log->stream.setDevice(&log->file);
    RecordStream::prepare(log->stream);
    return log;
}

QByteArray Store::withoutSeparators(const QByteArray& log)
{
    QByteArray bytes = log;
    bytes.replace(QByteArrayLiteral("||||"), QByteArray());
    return bytes;
}

void Store::writeChunk(QDataStream* log, const QByteArray& chunk)
{
    if (!log)
        return;
    // A failed write (disk full) must not silence the log for the rest of the run.
    log->resetStatus();
    log->writeRawData(chunk.constData(), chunk.size());
    log->writeRawData("||||", 4);
}
