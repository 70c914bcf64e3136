#pragma once

#include <QDataStream>
#include <QFile>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>

// Raw logs of everything the host exchanges with the sensors, per interface: one file of both
// directions, one of the bytes received and one of the bytes sent, in the session's "commlogs"
// folder. Files are opened in append mode without buffering, so earlier runs stay and every chunk
// reaches the file at once. They serve diagnosis; a football measurement can replay an anchor's
// received log into its tracks (Measurement::testParseCommLog).
//
// The streams are used by the interface manager's thread only; instance() and drop() may be
// called from any thread, and the top-level object drops the store after the interface manager
// is gone. A change of session (the settings "sessions" and "selectedSession") closes the open
// logs: the next chunk of each interface opens its log in the new session's folder.
class Store : public QObject
{
    Q_OBJECT
public:
    static Store* instance();
    static void drop();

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

    QDataStream* log(LogMap& map, const char* prefix, const QString& InterfaceIdentifier);
    static std::unique_ptr<LogFile> openLog(const char* prefix, const QString& InterfaceIdentifier);

    // Closes every log when the session changed since the logs were opened.
    void followSession();

    LogMap CommLogStreams;
    LogMap CommLogOutStreams;
    LogMap CommLogInStreams;

    std::atomic<bool> sessionMayHaveChanged {false};

    static std::atomic<Store*> m_Instance;
    static QMutex s_instanceMutex; // creation and dropping
};
