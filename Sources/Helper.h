#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <atomic>

// Process-wide entry to the per-user settings file. Every read opens the INI file anew (a change
// made by hand is seen), except the edition and the session's base path (see getBasePath).
// A change is written whole or not at all: into a copy of the file beside it, read back from the
// disk, and only then renamed over the file. A change that could not be written leaves the file
// as it was and is lost; it is logged, and told to the user once (NotificationHub::sendError)
// until a change is written again.
// Also the small utilities the whole system shares (protocol checksum, identifiers, file names,
// folders) and the base path of the selected session.
class QRandomGenerator;

class Helper : public QObject
{
    Q_OBJECT
public:
    static Helper* getInstance();

    void setCompanyAndProduct(const QString& company, const QString& product);
    QString company() const;
    QString product() const;

    Q_INVOKABLE QVariant getSetting(const QString& name, bool encrypted = false, quint64 key = 0);
    Q_INVOKABLE void setSetting(const QString& name, const QVariant& value, bool encrypted = false,
                                quint64 key = 0);
    Q_INVOKABLE void setDefaultSetting(const QString& name, const QVariant& value,
                                       bool encrypted = false, quint64 key = 0);
    Q_INVOKABLE bool settingExists(const QString& name);
    // A setting that drives a timer or a size (SettingRanges.h): the stored value when it is a
    // number in the setting's range, otherwise its default, with a warning.
    Q_INVOKABLE double getBoundedSetting(const QString& name);
    int getBoundedIntSetting(const QString& name);
    // setDefaultSetting for many plain values at once, with one write of the file.
    void setDefaultSettings(const QVector<QPair<QString, QVariant>>& defaults);

    // Path of the INI file the settings live in.
    QString settingsFileName() const;
    // Removes what changes of the settings that were killed half-way left beside the file (see
    // StaleTemporaries::isSettingsTemporary). Called at start.
    void removeStaleTemporaries();

    // Key used for enciphered values when a caller passes key 0: the build's factory value,
    // unless the environment variable ORVANI_CIPHER_KEY names another one.
    static quint64 defaultCipherKey();

    // --- General utilities ---

    // Checksum of the device protocol: CRC-16/ARC over size bytes starting at data + offset.
    static quint16 CRC16(const char* data, quint16 offset, quint16 size);
    // Unsigned 64-bit numbers from text; 0 (and *ok false) when the text does not convert.
    static quint64 quint64FromHexString(const QString& text, bool* ok = nullptr);
    static quint64 quint64FromDecString(const QString& text, bool* ok = nullptr);
    // A fresh identifier for a new measurement, kit or place: never 0, bits 31 and 63 clear,
    // and never the name of a record that already exists in the selected session.
    static quint64 generateId64Bit();
    // The same, drawing from the given generator.
    static quint64 generateId64Bit(QRandomGenerator& generator);
    // Date number written first in every stored record.
    static quint64 SerializationVersion() { return 20180606; }
    // Whitespace becomes "_"; everything but ASCII letters, digits, "_" and "-" is dropped.
    static QString SanitizeFileName(const QString& input);
    // The first width characters, padded with blanks to exactly width.
    static QString fixedWidthString(const QString& text, quint16 width);
    // Makes the folder and its missing parents; true when it exists afterwards.
    Q_INVOKABLE static bool AssureDirectoryExists(const QString& path);
    // IPv4 addresses of the machine's interfaces, without 127.0.0.1.
    Q_INVOKABLE static QStringList getIpAddresses();
    // Removes a folder with its contents; a missing folder counts as removed.
    static bool DeleteDirectoryIfExists(const QString& path);
    // Copies a folder tree breadth-first; files already present at the destination are kept.
    static void copyFolder(const QString& source, const QString& destination);
    // Makes a frame printable: backslashes doubled, zero bytes written as "\0".
    static QString debugCommMessage(const QByteArray& bytes);
    // Error replies are already in the log; no separate error file is written.
    static void debugToFile(const QString& fileName, const QString& text);
    void logLock(const QString& resource);
    void logUnLock(const QString& resource);
    QPair<quint32, quint32> lockCount(const QString& resource) const;
    // Processes the calling thread's events until the time has passed.
    static void delayProcessEvents(int seconds);
    // The number that starts at the first digit of a line of the process status file.
    static int parseMemUsageLine(const char* line);

    // --- Session base path ---

    // The setting "sessions" as a list; a single empty entry counts as no entry.
    Q_INVOKABLE QStringList getSessionSetting();
    // Local folder of the selected session followed by "/". When the selection is not usable
    // (no session listed, an index beyond the list, an entry that is no local folder, a settings
    // file that cannot be read) the default session's folder, with a warning in the log. Read
    // once; read again after "sessions" or "selectedSession" is written.
    Q_INVOKABLE static QString getBasePath();
    // Why getBasePath fell back to the default session; the empty text when it did not.
    Q_INVOKABLE static QString sessionFallbackReason();
    static QString getAppLogPath();
    // Name of the last folder of the base path.
    Q_INVOKABLE QString getSessionName();

signals:
    // Emitted after every setSetting, in the writing thread. The shared object (getInstance)
    // emits it also for changes written through any other settings object.
    void settingChanged(const QString& name);

protected:
    explicit Helper(QObject* parent = nullptr);

private:
    using Changes = QVector<QPair<QString, QVariant>>;
    static void prepareOwnerOnlyFile(const QString& fileName);
    // Writes the changes into the settings file; the caller holds the settings lock. False,
    // with the reason, when the file was left as it was.
    bool writeChanges(const Changes& changes, QString* reason);
    // After the lock is given back: the change told, or the failure reported.
    void finishWrite(const Changes& changes, bool written, const QString& reason);
    void notifyChanged(const QString& name);

    mutable QMutex m_namesMutex;
    QString Company;
    QString Product;
    mutable QMutex m_lockCountMutex;
    QMap<QString, QPair<quint32, quint32>> lockCreationCount;
};
