#include "Store.h"

#include "Datalayer/RecordStream.h"
#include "Helper.h"
#include "Log/LoggingCategories.h"
#include "SessionPaths.h"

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

Store::Store()
    : QObject(nullptr)
{
    // Noted in whatever thread writes the setting; the logs follow at their next chunk.
    connect(Helper::getInstance(), &Helper::settingChanged, this,
        [this](const QString& name) {
            if (name == QLatin1String("sessions") || name == QLatin1String("selectedSession"))
                sessionMayHaveChanged = true;
        },
        Qt::DirectConnection);
}

void Store::followSession()
{
    if (!sessionMayHaveChanged.exchange(false))
        return;
    // Reopened at their next chunk, in whatever folder the session now has (appending, so a
    // setting written again without a change loses nothing).
    for (LogMap* map : {&CommLogStreams, &CommLogOutStreams, &CommLogInStreams}) {
        for (auto& entry : *map)
            entry.second->file.close();
        map->clear();
    }
}

Store::~Store()
{
    qCDebug(ovData) << "In Store destructor.";
    for (LogMap* map : {&CommLogStreams, &CommLogOutStreams, &CommLogInStreams}) {
        for (auto& entry : *map)
            entry.second->file.close();
        map->clear();
    }
    qCDebug(ovData) << "Store destructor done.";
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
    return log(CommLogStreams, "CommLog ", InterfaceIdentifier);
}

QDataStream* Store::commLogIn(const QString& InterfaceIdentifier)
{
    return log(CommLogInStreams, "CommLogIn ", InterfaceIdentifier);
}

QDataStream* Store::commLogOut(const QString& InterfaceIdentifier)
{
    return log(CommLogOutStreams, "CommLogOut ", InterfaceIdentifier);
}

QDataStream* Store::log(LogMap& map, const char* prefix, const QString& InterfaceIdentifier)
{
    followSession();
    auto found = map.find(InterfaceIdentifier);
    if (found == map.end()) {
        std::unique_ptr<LogFile> opened = openLog(prefix, InterfaceIdentifier);
        if (!opened)
            return nullptr;
        found = map.emplace(InterfaceIdentifier, std::move(opened)).first;
    }
    return &found->second->stream;
}

std::unique_ptr<Store::LogFile> Store::openLog(
    const char* prefix, const QString& InterfaceIdentifier)
{
    // Without a session there is no place for logs: the folder would land at the file system's
    // root.
    const QString folder = commLogFolder();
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
