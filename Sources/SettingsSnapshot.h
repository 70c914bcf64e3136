#pragma once

#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class Helper;

// A value derived from a few settings that is asked for far more often than it changes (the
// edition, the session's folder under every file path): read from the settings file once and
// kept until one of its settings is written through any settings object (the shared object
// hears of every write), or until it is asked of a settings object that names another file.
// A change made to the file by hand while the program runs is not seen.
//
// Any thread may ask; the read happens outside the snapshot's lock, and what was read is kept
// only when nobody wrote one of the settings meanwhile. Make it a function-local static: it
// listens to the shared settings object for as long as the process runs.
class SettingsSnapshot
{
public:
    using Reader = std::function<QVariant(Helper& settings)>;

    SettingsSnapshot(const QStringList& keys, Reader read);
    ~SettingsSnapshot();
    SettingsSnapshot(const SettingsSnapshot&) = delete;
    SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

    QVariant value(Helper& settings);

private:
    void forget(const QString& key);

    const QStringList keys;
    const Reader read;
    QMutex mutex;
    bool valid = false;
    quint64 writes = 0; // writes of the keys so far: a read that overlapped one is not kept
    QString company;
    QString product;
    QVariant kept;
    QMetaObject::Connection listening;
};
