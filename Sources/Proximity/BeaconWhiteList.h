#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

// The Bluetooth LE tag addresses the hospital edition accepts, kept in "BeaconWhiteList.json"
// of the session's JSON storage folder: a JSON array of objects with the one member
// "MacAddress", in list order. Loaded once at construction; every change rewrites the file whole.
// Addresses are compared exactly (letter case counts). Used from one thread.
class BeaconWhiteList : public QObject
{
    Q_OBJECT
public:
    // The whitelist file of the session selected now.
    explicit BeaconWhiteList(QObject* parent);
    // The whitelist in the given file.
    BeaconWhiteList(const QString& fileName, QObject* parent);

    QStringList getMacWhiteList() const { return MacWhiteList; }
    QString fileName() const { return FileName; }

public slots:
    void load();
    void save();
    void addEntry(QString EntryToAdd);
    void removeEntry(QString EntryToRemove);

private:
    QStringList MacWhiteList;
    QString FileName;
    QFile storageFile;
};
