#pragma once

#include "../data/RecordBytes.h"
#include "Datalayer/Kit.h"
#include "Datalayer/MeasurementDirectory.h"
#include "Datalayer/OrvaniteDevice.h"
#include "Datalayer/StandardModel.h"
#include "Datalayer/VantuKit.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

class Measurement;

namespace DeviceTest {

// Writes a record file by hand, making its folder first.
inline bool writeRecordFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writeFile(path, bytes);
}

// Deletes the kits; their members go with the last kit that shares them.
inline void deleteKits(QList<VantuKit*>& kits)
{
    qDeleteAll(kits);
    kits.clear();
}

// A session folder for the tests of one executable, selected in the program's settings once
// (every settings write is a synced file write). clear() empties it between tests.
class Session
{
public:
    Session()
    {
        OrvaniHelper* helper = OrvaniTest::useProgramSettings();
        helper->setSetting(QStringLiteral("sessions"),
            QStringList {QUrl::fromLocalFile(m_root.path()).toString()});
        helper->setSetting(QStringLiteral("selectedSession"), 0);
        setEdition(OrvaniHelper::VANTU);
    }

    // Empties the session and selects the general-recording edition.
    void clear()
    {
        const QStringList entries
            = QDir(m_root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& entry : entries) {
            const QString path = m_root.path() + QLatin1Char('/') + entry;
            if (QFileInfo(path).isDir())
                QDir(path).removeRecursively();
            else
                QFile::remove(path);
        }
        setEdition(OrvaniHelper::VANTU);
    }

    static void setEdition(int edition)
    {
        OrvaniHelper* helper = OrvaniHelper::getInstance();
        if (helper->getSetting(QStringLiteral("selectedApp")) != QVariant(edition))
            helper->setSetting(QStringLiteral("selectedApp"), edition);
    }

    // The files of a folder below the session, by name, sorted.
    QStringList files(const QString& folder) const
    {
        return QDir(m_root.path() + QLatin1Char('/') + folder)
            .entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    QString path() const { return m_root.path(); }

private:
    QTemporaryDir m_root;
};

// A list model of records showing their display name: the smallest concrete StandardModel.
class NameListModel : public StandardModel
{
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1 };
    explicit NameListModel(bool createLocalList = true)
        : StandardModel(nullptr, createLocalList)
    {
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount() || role != NameRole)
            return QVariant();
        return dataList->at(index.row())->displayName();
    }
    QHash<int, QByteArray> roleNames() const override { return {{NameRole, "Name"}}; }
};

// Stands in for the measurement record, which is built elsewhere: a measurement id, its folder
// in the session's data folder, the kit ids it holds and the copies of its kits in that folder.
// Copies are made and read the way a measurement does it, through the kits' own operations.
class FolderMeasurement : public QObject, public MeasurementKits
{
    Q_OBJECT
public:
    explicit FolderMeasurement(quint64 id)
        : m_id(id)
    {
    }
    // Kits let go by a reload were handed to deleteLater, as the measurement does; the test
    // functions return to no event loop that would carry it out, so they go here.
    ~FolderMeasurement() override
    {
        qDeleteAll(m_kits);
        for (const QPointer<Storable>& kit : qAsConst(m_retired))
            delete kit.data();
    }

    QString folder() const { return OrvaniHelper::getDataPath() + QString::number(m_id, 16); }

    QList<quint64> getKitIDsInMeasurement() override { return m_kitIds.values(); }

    Kit* copyKitToMeasurement(Kit* kit) override
    {
        if (m_kitIds.contains(kit->getID()))
            return nullptr;
        m_kitIds.insert(kit->getID());
        Kit* copy = kit->clone();
        addKit(copy);
        copy->saveToDiskImmediate();
        return copy;
    }

    bool loadKitsForMeasurement() override
    {
        for (Storable* kit : qAsConst(m_kits)) {
            kit->deleteLater();
            m_retired.append(kit);
        }
        m_kits.clear();
        for (quint64 id : getKitIDsInMeasurement()) {
            auto* loader = new VantuKit(0);
            connect(loader, &Kit::loadedKitFromDisk, this, &FolderMeasurement::addKit);
            const QString file
                = folder() + QLatin1Char('/') + QString::number(id, 16) + QStringLiteral(".bxvk");
            if (!loader->loadManualFromDisk(file))
                delete loader;
        }
        return true;
    }

    QList<Storable*>* getKitList() override { return &m_kits; }
    void setKitInMeasurementModel(KitModel* model) override { kitModel = model; }
    bool isDeviceUploaded(quint64 serial) override { return uploaded.contains(serial); }
    quint64 deviceTrackSampleCount(quint64 serial, int trackID) override
    {
        return samples.value(qMakePair(serial, trackID));
    }

    void markUploaded(quint64 serial)
    {
        uploaded.insert(serial);
        emit deviceUploaded(serial, reinterpret_cast<Measurement*>(this));
    }

    KitModel* kitModel = nullptr;
    QSet<quint64> uploaded;
    QHash<QPair<quint64, int>, quint64> samples;

signals:
    void deviceUploaded(qulonglong serial, Measurement* measurement);

private:
    void addKit(Kit* kit)
    {
        kit->setIsInMeasurement(true);
        kit->setStoragePath(folder());
        m_kits.prepend(kit);
    }

    quint64 m_id;
    QSet<quint64> m_kitIds;
    QList<Storable*> m_kits;
    QList<QPointer<Storable>> m_retired;
};

// Stands in for the measurement controller: the measurements on the host by id, and one list
// per device made on the first request.
class MeasurementsStandIn : public MeasurementDirectory
{
public:
    ~MeasurementsStandIn() override { qDeleteAll(lists); }

    QObject* getMeasurementOnHostById(quint64 id) override { return measurements.value(id); }
    StandardModel* getMeasurementsOnDeviceModel(quint64 serial) override
    {
        if (!lists.contains(serial))
            lists.insert(serial, new NameListModel());
        return lists.value(serial);
    }

    QHash<quint64, QObject*> measurements;
    QHash<quint64, StandardModel*> lists;
};

} // namespace DeviceTest
