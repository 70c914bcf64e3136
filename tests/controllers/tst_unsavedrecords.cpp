// Records whose save the callers let go (a screen's edit of a measurement, a player's tag, a
// device's record) on a full disk, a file-size limit standing in for it: the user is told once
// of what was not saved and why, the record on disk stays the one saved before, the next save
// with room writes the change, and a later failure is told again.
#include "ControllerRig.h"
#include "FileSizeCap.h"

#include "Datalayer/DecaKit.h"
#include "Datalayer/DecaKitModel.h"
#include "NotificationHub.h"

#include <QSignalSpy>

#include <cerrno>
#include <cstring>
#include <functional>

using namespace MeasurementTest;

namespace {

enum class Caller { RenamedOnTheScreen, AttributeThroughTheController, ShinAssigned, DeviceFound };

constexpr quint64 kTag = 0x7a01;
constexpr quint64 kOtherTag = 0x7a02;

// Larger than the write buffer of a record's file, so that the file-size limit cuts its tail.
const QString kLongText(40000, QLatin1Char('l'));

} // namespace

class TestUnsavedRecords : public QObject, private ControllerSession
{
    Q_OBJECT
private slots:
    void initTestCase() { startControllerSession(); }
    void cleanup() { clearControllerSession(); }
    void editThatCannotBeSavedIsToldOnce_data();
    void editThatCannotBeSavedIsToldOnce();
};

void TestUnsavedRecords::editThatCannotBeSavedIsToldOnce_data()
{
    QTest::addColumn<int>("caller");
    QTest::addColumn<bool>("large");
    QTest::addColumn<QString>("entity"); // as the message names the record
    // The saves of the record that one edit makes, each logged when it fails: the list model's
    // on the record's change signal and the caller's own.
    QTest::addColumn<int>("savesPerEdit");
    for (bool large : {false, true}) {
        const char* size = large ? "large record" : "small record";
        QTest::addRow("measurement renamed as its screen does, %s", size)
            << int(Caller::RenamedOnTheScreen) << large << "Measurement" << 2;
        QTest::addRow("measurement attribute set through the controller, %s", size)
            << int(Caller::AttributeThroughTheController) << large << "Measurement" << 2;
        QTest::addRow("player's shin tag assigned in the kit model, %s", size)
            << int(Caller::ShinAssigned) << large << "Kit" << 2;
    }
    // A device's record holds no free text: it is small. Its file is named by its address; the
    // device manager saves it for the address and again for the serial.
    QTest::addRow("device's address found, small record")
        << int(Caller::DeviceFound) << false << "Device" << 3;
}

void TestUnsavedRecords::editThatCannotBeSavedIsToldOnce()
{
    QFETCH(int, caller);
    QFETCH(bool, large);
    QFETCH(QString, entity);
    QFETCH(int, savesPerEdit);
    ControllerRig rig({kTag, kOtherTag});
    DecaKitModel players(rig.model.get(), rig.measurements.get(), false);

    // The record, saved once with room, and the edit its caller saves without looking at the
    // answer; each edit changes the record.
    Storable* record = nullptr;
    std::function<void(int)> edit;
    switch (Caller(caller)) {
    case Caller::RenamedOnTheScreen:
    case Caller::AttributeThroughTheController: {
        rig.measurements->addMeasurementOnHost(kMeasurement);
        Measurement* measurement = rig.measurements->getMeasurementOnHostById(kMeasurement);
        QVERIFY(measurement);
        measurement->setLabel(QStringLiteral("Run"));
        if (large)
            measurement->Storable::setAttribute(QStringLiteral("Notes"), kLongText);
        record = measurement;
        if (Caller(caller) == Caller::RenamedOnTheScreen) {
            // What the screens do: the property written, then the record's save slot.
            edit = [measurement](int n) {
                QVERIFY(measurement->setProperty("LabelText", QStringLiteral("Run %1").arg(n)));
                QVERIFY(QMetaObject::invokeMethod(measurement, "saveToDisk"));
            };
        } else {
            edit = [&rig](int n) {
                rig.measurements->setAttribute(hex(kMeasurement), QStringLiteral("Comment"),
                    QStringLiteral("Comment %1").arg(n));
            };
        }
        break;
    }
    case Caller::ShinAssigned: {
        const QString id = players.createKitQML();
        if (large)
            players.setDataByID(id, kLongText, DecaKitModel::KitNameRole);
        record = players.getKitByIdString(id);
        QVERIFY(record);
        edit = [&players, id](int n) {
            players.setDataByID(id, hex(n % 2 ? kTag : kOtherTag), DecaKitModel::KitShinLeftSerial);
        };
        break;
    }
    case Caller::DeviceFound:
        record = rig.device(kTag);
        QVERIFY(record);
        edit = [&rig](int n) {
            rig.manager->addDeviceBySerial(kTag, QStringLiteral("a1b2c3d4e%1").arg(n));
        };
        break;
    }
    QVERIFY(record->saveToDisk()); // room: what failed before in this process is told again
    const QString path = record->recordFilePath();
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Every file of the record's folder, by name: what a failed save must leave as it was.
    const auto files = [folder] {
        QMap<QString, QByteArray> contents;
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            contents.insert(name, fileBytes(folder + name));
        return contents;
    };
    const QMap<QString, QByteArray> before = files();
    const qint64 size = before.value(QFileInfo(path).fileName()).size();
    QVERIFY2(
        large ? size > 32 * 1024 : size > 50 && size < 4096, qPrintable(QString::number(size)));
    // The whole of a small record, the tail of a large one.
    const rlim_t cap = large ? rlim_t(size - 100) : 50;

    QSignalSpy told(NotificationHub::instance(), &NotificationHub::error);
    const QRegularExpression logged(QStringLiteral("^Record not saved: %1 \".*\" \\(%2[^/]+\\): "
                                                   ".+; the file keeps its last save$")
                                        .arg(entity, QRegularExpression::escape(folder)));
    for (int i = 0; i < 2 * savesPerEdit; ++i)
        OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap capped(cap);
        QVERIFY(capped.active());
        edit(1);
        edit(2); // still failing: not told again
    }
    OrvaniTest::verifyExpectations();
    QCOMPARE(told.count(), 1);
    const QString text = told.at(0).at(0).toString();
    QVERIFY2(text.startsWith(entity + QStringLiteral(" \""))
            && text.contains(QStringLiteral(" could not be saved: ")
                + QString::fromLocal8Bit(std::strerror(EFBIG))),
        qPrintable(text));
    // Nothing cut under a record's name or beside it, nothing gone.
    QCOMPARE(files().keys(), before.keys());
    QCOMPARE(files(), before);

    // Room again: the next edit is saved, and a failure after it is told again.
    edit(3);
    QCOMPARE(told.count(), 1);
    const QMap<QString, QByteArray> saved = files();
    QVERIFY(saved != before);
    for (int i = 0; i < savesPerEdit; ++i)
        OrvaniTest::expectMessage(QtWarningMsg, logged);
    {
        FileSizeCap capped(cap);
        edit(4);
    }
    QCOMPARE(told.count(), 2);
    QVERIFY(told.at(1).at(0).toString().startsWith(entity + QStringLiteral(" \"")));
    QCOMPARE(files(), saved);
}

ORVANI_TEST_MAIN(TestUnsavedRecords)
#include "tst_unsavedrecords.moc"
