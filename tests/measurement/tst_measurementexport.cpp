/*
 * Tests how Measurement::Export picks what to export, starts its exporters and announces the end.
 * A maker installed through Exporter::setMaker hands out a logging exporter, which notes each
 * start in the shared exportLog and then reports exportDone from the global thread pool, or
 * directly for exportAll. The tests set up a measurement, attach signal spies, call Export, read
 * the log at once and then wait for the done progress. Spies must exist before Export, because
 * part of the signalling happens inside that call.
 */
#include "Datalayer/Exporters/Exporter.h"
#include "Datalayer/Kit.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "MeasurementTestSupport.h"
#include "NotificationHub.h"

#include <QSignalSpy>
#include <QThreadPool>

#include <memory>

using namespace MeasurementTest;

namespace {

constexpr Track::TrackIDs kAccX = Track::MPU9250_ACC_X_RAW;
constexpr Track::TrackIDs kAccY = Track::MPU9250_ACC_Y_RAW;
constexpr Track::TrackIDs kPressure = Track::MS5637_PRESS;
constexpr quint64 kThirdSerial = 0xf00d;

// What the exporters of one Export call were asked to do.
struct ExportLog
{
    struct Started
    {
        quint64 id = 0; // device serial or kit id
        qint64 tolerance = -1;
        Exporter::EXPORT_MODE mode = Exporter::EXPORT_NON_SPARSE;
        QSet<quint32> blackList;
        Kit* kit = nullptr;
        bool hasDateTime = false;
    };
    QList<Started> started;
    int reportsPerKit = 1; // of the running edition's kit exports
    int footballReports = 0;
    int statisticsWritten = 0;
    // Measurement type passed to the maker; it stays -1 when no exporter was asked for.
    int typeAsked = -1;
};

// Shared by the whole file because the exporters are created inside Export, so a test has no
// handle on them. It carries settings in (reportsPerKit, footballReports) and observations out.
ExportLog exportLog;

// A small exporter: each export reports from the global pool, the way the CSV exporters do.
class LoggingExporter : public Exporter
{
    Q_OBJECT
public:
    using Exporter::Exporter;

    void parallelExport(quint64 id) override
    {
        // The entry is made before the pool job is queued, and the job never touches exportLog, so
        // the log needs no lock and can be read as soon as Export returns.
        exportLog.started.append({id, getEnforcedSampleTolerance(), getExportMode(),
            getBlackList(), getKit(), getExportDateTime().isValid()});
        // pendingReports stays 0 unless prepareExportedDevices ran first, so a plain device export
        // reports once, while a prepared kit export with reportsPerKit 3 reports three times.
        const int reports = pendingReports > 0 ? pendingReports : 1;
        Measurement* measurement = getMeasurement();
        // The signal is emitted on a pool thread. With Qt's automatic connection, a receiver
        // living in the main thread gets it only when the event loop runs. The job uses this
        // exporter, which therefore has to outlive it.
        QThreadPool::globalInstance()->start([this, measurement, id, reports] {
            for (int i = 0; i < reports; ++i)
                emit exportDone(measurement, id);
        });
    }
    int prepareExportedDevices(Kit* kit) override
    {
        Q_UNUSED(kit)
        pendingReports = exportLog.reportsPerKit;
        // The same number goes to the caller and to the later parallelExport, so the announced and
        // the emitted report counts agree.
        return pendingReports;
    }
    void exportAll() override
    {
        // Reports come on the caller's thread before exportAll returns, with ids counting from 1:
        // footballReports 2 emits ids 1 and 2, and 0 emits nothing.
        for (int i = 0; i < exportLog.footballReports; ++i)
            emit exportDone(getMeasurement(), quint64(i + 1));
    }
    void exportMeasurementStatistics() override { ++exportLog.statisticsWritten; }

private:
    int pendingReports = 0;
};

QList<quint64> startedIds()
{
    QList<quint64> ids;
    for (const ExportLog::Started& started : qAsConst(exportLog.started))
        ids.append(started.id);
    // Sorted so that tests do not depend on the order in which Export starts its exporters.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A measurement of three devices with a track list each, the first with two tracks.
std::unique_ptr<Measurement> threeDevices()
{
    auto measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    measurement->AddTrackFromID(kSerial, kAccX, 0);
    measurement->AddTrackFromID(kSerial, kAccY, 0);
    measurement->AddTrackFromID(kOtherSerial, kAccX, 0);
    measurement->AddTrackFromID(kThirdSerial, kPressure, 0);
    return measurement;
}

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test function and each of its
// data rows, and cleanupTestCase at the end.
class TestMeasurementExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void generalExport_data();
    void generalExport();
    void chosenTracksOnly();
    void activityMonitoringExportsProcessedKits_data();
    void activityMonitoringExportsProcessedKits();
    void runningExportCountsEveryReport();
    void footballReportsEachCountAsLast();
    void withoutExporterNothingWaits();
    void hooks();

private:
    // Waits for the done progress; false when it does not come.
    bool waitForDone(QSignalSpy& progress);
    // Created before the track thread and kept longer: cleanupTestCase drops the thread
    // explicitly, while the session lives until the test object is destroyed.
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
};

void TestMeasurementExport::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
}

void TestMeasurementExport::init()
{
    session->clear();
    // Puts reportsPerKit back to 1 and typeAsked to -1, so no row sees the starts or settings of
    // the one before.
    exportLog = ExportLog();
    Exporter::setMaker([](Measurement* measurement, int type) -> Exporter* {
        exportLog.typeAsked = type;
        return new LoggingExporter(measurement, measurement);
    });
}

void TestMeasurementExport::cleanup()
{
    // Lets leftover pool jobs finish, for at most ten seconds, before the track thread is drained
    // and the maker removed.
    QThreadPool::globalInstance()->waitForDone(10000);
    trackThread->drain();
    Exporter::setMaker({});
}

void TestMeasurementExport::cleanupTestCase()
{
    trackThread.reset();
}

bool TestMeasurementExport::waitForDone(QSignalSpy& progress)
{
    // Searches every recorded entry, not just the newest, so a done that already arrived during
    // Export is found on the first check. Otherwise qWaitFor keeps processing events, which also
    // delivers queued reports.
    const auto done = [&progress] {
        for (const QList<QVariant>& args : qAsConst(progress)) {
            if (args.at(0).toString() == QStringLiteral("Done Exporting measurement"))
                return true;
        }
        return false;
    };
    return QTest::qWaitFor(done, 10000);
}

void TestMeasurementExport::generalExport_data()
{
    QTest::addColumn<QList<quint64>>("chosen");
    // Compared with the sorted result of startedIds(), so each list here must be in ascending
    // order of serial.
    QTest::addColumn<QList<quint64>>("exported");

    QTest::newRow("no device chosen: every device with a track list")
        << QList<quint64>() << QList<quint64> {kOtherSerial, kThirdSerial, kSerial};
    QTest::newRow("one device of three") << QList<quint64> {kOtherSerial}
                                         << QList<quint64> {kOtherSerial};
    QTest::newRow("a device without track list starts nothing")
        << QList<quint64> {kSerial, 0x1234} << QList<quint64> {kSerial};
    QTest::newRow("only devices without track list") << QList<quint64> {0x1234}
                                                     << QList<quint64>();
}

void TestMeasurementExport::generalExport()
{
    QFETCH(QList<quint64>, chosen);
    QFETCH(QList<quint64>, exported);
    // Differs from the -1 that ExportLog starts with, so finding 7 in the log shows that the
    // setting reached the exporter.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("Exporter/sampleLookupTolerance"), 7);
    auto measurement = threeDevices();
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    QSignalSpy allDone(measurement.get(), &Measurement::allExportsDone);

    measurement->Export(QSet<quint64>(chosen.cbegin(), chosen.cend()));
    QCOMPARE(progress.first().at(0).toString(), QStringLiteral("Exporting Measurement"));
    QCOMPARE(progress.first().at(1).toDouble(), 2.0);
    QCOMPARE(startedIds(), exported);
    QVERIFY(waitForDone(progress));
    // One signal per Export call, however many exporters ran: three devices give three reports and
    // one signal, and the row with no exportable device still gets its one.
    QCOMPARE(allDone.count(), 1);
    QCOMPARE(progress.last().at(1).toDouble(), 1.0);
    // Done after the last report, not before.
    QCOMPARE(progress.count(), 2);
    // With nothing to export the maker is not called and -1 remains. Otherwise it receives 0, the
    // type of a measurement on which setMeasurementType was not called.
    QCOMPARE(exportLog.typeAsked, exported.isEmpty() ? -1 : 0);
    for (const ExportLog::Started& started : qAsConst(exportLog.started)) {
        QCOMPARE(started.tolerance, qint64(7));
        QCOMPARE(started.mode, Exporter::EXPORT_SPARSE);
        QVERIFY(started.blackList.isEmpty());
    }
    // The exporters are the measurement's.
    QCOMPARE(measurement->findChildren<Exporter*>().size(), exported.size());
}

void TestMeasurementExport::chosenTracksOnly()
{
    auto measurement = threeDevices();
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    // The device has the tracks kAccX and kAccY. Choosing kAccY leaves kAccX for the black list,
    // and kPressure changes nothing because it belongs to another device.
    measurement->Export({kSerial}, {kAccY, kPressure});
    QVERIFY(waitForDone(progress));
    QCOMPARE(exportLog.started.size(), 1);
    // Every track of the device but the chosen ones stays out.
    QCOMPARE(exportLog.started.first().blackList, QSet<quint32> {quint32(kAccX)});
}

void TestMeasurementExport::activityMonitoringExportsProcessedKits_data()
{
    QTest::addColumn<bool>("exportStats");
    QTest::newRow("kits only") << false;
    QTest::newRow("with the statistics file") << true;
}

void TestMeasurementExport::activityMonitoringExportsProcessedKits()
{
    QFETCH(bool, exportStats);
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("MEREL/exportStats"), exportStats);
    Measurement measurement(nullptr, kMeasurement);
    VantuKit processedKit(0x11);
    VantuKit rawKit(0x22);
    // Attributes are set through the returned pointers, not on the local kits, and the log must
    // later show this same pointer as the exporter's kit.
    Kit* processed = measurement.copyKitToMeasurement(&processedKit);
    Kit* raw = measurement.copyKitToMeasurement(&rawKit);
    QVERIFY(processed && raw);
    // Attribute 0 separates the two kits: the one with 5 is expected to be exported, the one with
    // 3 to be left out. The expected id is kSerial, not the kit id 0x11.
    processed->setKitAttribute(0, 5);
    processed->setKitAttribute(2, QStringLiteral("C0FFEE"));
    raw->setKitAttribute(0, 3);
    measurement.setMeasurementType(OrvaniHelper::MEREL);
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    QSignalSpy allDone(&measurement, &Measurement::allExportsDone);

    measurement.Export();
    QCOMPARE(exportLog.typeAsked, int(OrvaniHelper::MEREL));
    QCOMPARE(exportLog.started.size(), 1);
    QCOMPARE(exportLog.started.first().id, kSerial);
    QCOMPARE(exportLog.started.first().kit, processed);
    QVERIFY(exportLog.started.first().hasDateTime);
    // The statistics file is written during the call and not counted.
    QCOMPARE(exportLog.statisticsWritten, exportStats ? 1 : 0);
    QVERIFY(waitForDone(progress));
    QCOMPARE(allDone.count(), 1);
    // The settings helper is shared by the whole process, so the value is put back for the tests
    // that follow.
    OrvaniHelper::getInstance()->setSetting(QStringLiteral("MEREL/exportStats"), false);
}

void TestMeasurementExport::runningExportCountsEveryReport()
{
    Measurement measurement(nullptr, kMeasurement);
    VantuKit first(0x31);
    VantuKit second(0x32);
    QVERIFY(measurement.copyKitToMeasurement(&first));
    QVERIFY(measurement.copyKitToMeasurement(&second));
    measurement.setMeasurementType(OrvaniHelper::RILKO);
    // Must be set before Export, since prepareExportedDevices reads it there. Two kits with three
    // reports each make six reports for a single allExportsDone.
    exportLog.reportsPerKit = 3;
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    QSignalSpy allDone(&measurement, &Measurement::allExportsDone);

    measurement.Export();
    // The kit ids go where the other exports pass a device serial.
    QCOMPARE(startedIds(), (QList<quint64> {0x31, 0x32}));
    for (const ExportLog::Started& started : qAsConst(exportLog.started)) {
        // This type exports with tolerance 0. The log would show -1 had nothing been recorded.
        QCOMPARE(started.tolerance, qint64(0));
        QCOMPARE(started.mode, Exporter::EXPORT_SPARSE);
    }
    QVERIFY(waitForDone(progress));
    QCOMPARE(allDone.count(), 1);
}

void TestMeasurementExport::footballReportsEachCountAsLast()
{
    Measurement measurement(nullptr, kMeasurement);
    measurement.setMeasurementType(OrvaniHelper::GORAL);
    QSignalSpy allDone(&measurement, &Measurement::allExportsDone);
    exportLog.footballReports = 2;
    measurement.Export();
    // No waiting is needed, as both reports are emitted inside Export. Each one raises
    // allExportsDone by itself, so two reports give two signals.
    QCOMPARE(allDone.count(), 2);

    // A football export that reports nothing still ends the waiting.
    exportLog.footballReports = 0;
    allDone.clear();
    measurement.Export();
    QCOMPARE(allDone.count(), 1);
}

void TestMeasurementExport::withoutExporterNothingWaits()
{
    // Replaces the maker that init installed, so that Export gets no exporter at all.
    Exporter::setMaker({});
    auto measurement = threeDevices();
    QSignalSpy progress(NotificationHub::instance(), &NotificationHub::progressIO);
    QSignalSpy allDone(measurement.get(), &Measurement::allExportsDone);
    // Registered before Export, because the warning is logged during that call.
    OrvaniTest::expectMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("No exporter for measurement type 0$")));
    measurement->Export();
    // Read without running the event loop: with no exporter to wait for, the end is announced
    // before Export returns.
    QCOMPARE(allDone.count(), 1);
    QCOMPARE(progress.last().at(0).toString(), QStringLiteral("Done Exporting measurement"));

    // An activity-monitoring measurement without a processed kit has nothing to export either.
    measurement->setMeasurementType(OrvaniHelper::MEREL);
    measurement->Export();
    // The spy was not cleared, so this is the one signal from before plus one from the second
    // call.
    QCOMPARE(allDone.count(), 2);
}

void TestMeasurementExport::hooks()
{
    Measurement measurement(nullptr, kMeasurement);
    QList<QByteArray> order;
    // Both handlers append to one list, because two separate spies could count the signals but not
    // show which came first.
    connect(&measurement, &Measurement::measurementTrackListComplete, this,
        [&order](Measurement*) { order.append("complete"); });
    connect(&measurement, &Measurement::trackIDsChanged, this,
        [&order] { order.append("trackIDs"); });
    QSignalSpy processed(&measurement, &Measurement::signalProcessingComplete);
    measurement.emitComplete();
    QCOMPARE(order, (QList<QByteArray> {"complete", "trackIDs"}));
    measurement.emitSignalProcessingComplete();
    QCOMPARE(processed.count(), 1);
    QCOMPARE(processed.first().at(0).value<Measurement*>(), &measurement);
}

// The moc include that follows is needed because classes with Q_OBJECT are defined in this source
// file and not in a header.
ORVANI_TEST_MAIN(TestMeasurementExport)
#include "tst_measurementexport.moc"
