#pragma once

#include "Datalayer/RecordStream.h"
#include "Datalayer/Storable.h"

#include <QStringList>

#include <thread>

// A small stored class for the base's tests: a name and a number as its descriptive fields, a
// list of notes, the attribute map and the time of its last save as its data. It lives in a
// folder the test chooses.
class TestRecord : public Storable
{
    Q_OBJECT
public:
    enum class WriteFault { None, StreamError };

    explicit TestRecord(QString folder, quint64 id = 0)
        : m_folder(std::move(folder))
    {
        StorableId = id;
    }

    QString displayName() const override { return Name; }
    QString generateFileName() override { return QString::number(StorableId, 16); }
    quint8 getStorableState() const override { return State; }

    QString Name;
    qint32 Value = 0;
    QStringList Notes;
    quint8 State = 0;
    WriteFault fault = WriteFault::None;

    // Threads the last read and the last announcement ran on, for the hand-over tests.
    QThread* readThread = nullptr;
    int saves = 0;

    using Storable::setLoadedMarks;
    using Storable::writeRecordBeside;
    using Storable::commitRecord;
    // Another name for the record (a device given another serial).
    void setId(quint64 id) { StorableId = id; }

    // Whether another thread could take the record's lock at this moment.
    bool lockFreeForOthers()
    {
        bool free = false;
        std::thread other([this, &free] {
            free = ModifyMutex.tryLock();
            if (free)
                ModifyMutex.unlock();
        });
        other.join();
        return free;
    }

signals:
    void loadedTestRecordFromDisk(TestRecord* record);

protected:
    QString storagePath() override { return m_folder; }
    QString entityName() override { return QStringLiteral("TestRecord"); }
    QString fileEnding() override { return QStringLiteral("tstr"); }

    void saveToStream(QDataStream& s) override
    {
        ++saves;
        writeVersion(s);
        s << qint64(StorableId) << Name << Value << Notes << getAttributeMap()
          << getLastModification();
        if (fault == WriteFault::StreamError)
            s.setStatus(QDataStream::WriteFailed);
    }

    bool tryLoadFromStream(QDataStream& s, bool replaceOwnValues, Storable** created) override
    {
        TestRecord* target = replaceOwnValues ? this : new TestRecord(m_folder);
        target->setLoadMode(getLoadMode());
        target->readThread = QThread::currentThread();

        // Read into locals: a damaged file changes nothing.
        qint64 version = 0;
        qint64 id = 0;
        QString name;
        qint32 value = 0;
        QList<QString> notes;
        QVariantMap attributes;
        QDateTime changed;
        RecordStream::readVersion(s, version);
        s >> id >> name >> value;
        if (target->getLoadMode() == AllData) {
            RecordStream::readList(s, notes);
            RecordStream::readVariantMap(s, attributes);
            s >> changed;
        }
        const bool good = acceptLoaded(s, target, !replaceOwnValues, [&] {
            target->StorableId = quint64(id);
            target->Name = name;
            target->Value = value;
            if (target->getLoadMode() == AllData) {
                target->Notes = notes;
                target->replaceAttributeMap(attributes);
                target->setLastModification(changed);
            }
        });
        if (!good)
            return false;
        emit loadedTestRecordFromDisk(target);
        *created = target;
        return true;
    }

private:
    QString m_folder;
};
