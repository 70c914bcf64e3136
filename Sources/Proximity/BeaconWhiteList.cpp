/*
 * Keeps a list of tag addresses in memory and mirrors it in a JSON file. Construction reads the
 * file once; after that the memory copy leads, and adding or removing an address writes the whole
 * list out again. Failures to read or write are only logged, so callers get no sign of them.
 */
#include "BeaconWhiteList.h"

#include "Log/LoggingCategories.h"
#include "SessionPaths.h"
#include "WholeFile.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

BeaconWhiteList::BeaconWhiteList(QObject* parent)
    : BeaconWhiteList(SessionPaths::beaconWhiteListFile(), parent)
{
}

BeaconWhiteList::BeaconWhiteList(const QString& fileName, QObject* parent)
    : QObject(parent)
    , FileName(fileName)
    , storageFile(fileName)
{
    load();
}

void BeaconWhiteList::load()
{
    // Emptied before the open, so a second load does not double the entries, and a file that
    // cannot be opened leaves an empty list.
    MacWhiteList.clear();
    if (!storageFile.open(QIODevice::ReadOnly)) {
        qCDebug(ovData).noquote() << "Failed to open " + FileName + " for reading.";
        return;
    }
    const QByteArray contents = storageFile.readAll();
    // Closed again because storageFile lives as long as the object, and a later load could not
    // open it while it is still open.
    storageFile.close();
    // Text that is not valid JSON, or whose root is not an array, gives an empty array here and so
    // an empty list.
    const QJsonArray entries = QJsonDocument::fromJson(contents).array();
    for (const QJsonValue& entry : entries)
        MacWhiteList.append(entry.toObject().value(QStringLiteral("MacAddress")).toString());
}

void BeaconWhiteList::save()
{
    QJsonArray entries;
    for (const QString& address : qAsConst(MacWhiteList)) {
        QJsonObject entry;
        entry.insert(QStringLiteral("MacAddress"), address);
        entries.append(entry);
    }
    // Written beside the file and renamed over it, so a failed write keeps the previous list.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(ovData).noquote() << "Failed to open " + FileName + " for writing.";
        return;
    }
    QString reason;
    if (!WholeFile::save(file, QJsonDocument(entries).toJson(QJsonDocument::Indented), &reason))
        qCDebug(ovData).noquote() << "Failed to write " + FileName + ": " + reason;
}

void BeaconWhiteList::addEntry(QString EntryToAdd)
{
    if (!MacWhiteList.contains(EntryToAdd, Qt::CaseSensitive))
        MacWhiteList.append(EntryToAdd);
    // The file is written even when the address was already listed.
    save();
}

void BeaconWhiteList::removeEntry(QString EntryToRemove)
{
    // Takes out the first exact match; an address not in the list changes nothing, but the file is
    // still written.
    MacWhiteList.removeOne(EntryToRemove);
    save();
}
