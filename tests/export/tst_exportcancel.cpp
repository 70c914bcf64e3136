// Exports cut short while they read tracks: the measurement deleted under a running export (the
// export is cancelled, leaves no file and the tracks go only after it let go of them), an unload
// meanwhile (the export's tracks stay and its file is whole), and a new export after a cancelled
// one. Each export is held at a known line by a gated exporter, so no step races the clock.
#include "../measurement/MeasurementTestSupport.h"
#include "Datalayer/MeasurementJobs.h"
#include "Datalayer/MeasurementsModel.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "DefaultSettings.h"
#include "ExportTestSupport.h"
#include "GatedExporter.h"

#include <QPointer>
#include <QThreadPool>

#include <memory>

using namespace ExportTest;
using namespace MeasurementTest;

namespace {

constexpr quint32 kSamples = 500;
const QString kCancelledText = QStringLiteral("Export of c0ffee cancelled");

// One device with a pressure track (and a temperature track) of kSamples samples each, saved.
std::unique_ptr<Measurement> recording()
{
    auto measurement = std::make_unique<Measurement>(nullptr, kMeasurement);
    measurement->setLabel(QStringLiteral("Trial"));
    measurement->setStartTime(QDateTime(QDate(2021, 3, 14), QTime(9, 30)));
    measurement->setSamplingRate(100);
    Track* pressure = measurement->AddTrackFromID(kSerial, Track::MS5637_PRESS, 0);
    Track* temperature = measurement->AddTrackFromID(kSerial, Track::MS5637_TEMP, 0);
    for (quint32 n = 0; n < kSamples; ++n) {
        pressure->addScalarSample(n, 1000.0 + n);
        temperature->addScalarSample(n, 20.0);
    }
    measurement->saveAllTrackLists();
    measurement->saveToDisk();
    return measurement;
}

// The done report of an export (an unload meanwhile reports a progress of 1 of its own).
bool waitForDoneExporting(const ProgressLog& progress)
{
    return QTest::qWaitFor(
        [&progress] {
            for (const auto& entry : qAsConst(progress.entries)) {
                if (entry.first == QStringLiteral("Done Exporting measurement"))
                    return true;
            }
            return false;
        },
        30000);
}

QStringList dataLines(const QString& file)
{
    QStringList lines = readAll(file).split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines.mid(9); // the eight lines of the header block and the label line
}

} // namespace

class TestExportCancel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void deletingTheMeasurementCancelsItsExport_data();
    void deletingTheMeasurementCancelsItsExport();
    void unloadWhileExportingLeavesTheTracks();
    void exportAgainAfterACancel();

private:
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackThread> trackThread;
    std::shared_ptr<Gate> gate;
};

void TestExportCancel::initTestCase()
{
    session = std::make_unique<Session>();
    trackThread = std::make_unique<TrackThread>();
    TrackChunkRegistry::getInstance();
    setupDefaultSettings();
}

void TestExportCancel::init()
{
    session->clear();
    set("Exporter/exportSeparationChar", QStringLiteral(","));
    set("Exporter/exportSingleCSVFile", true);
    set("Exporter/exportSeparateCSVFiles", false);
    gate = std::make_shared<Gate>();
    Exporter::setMaker(GatedExporter::maker(gate));
}

void TestExportCancel::cleanup()
{
    // An export a failed check left waiting goes on now, and ends.
    gate->open.release(1000);
    QThreadPool::globalInstance()->waitForDone(30000);
    trackThread->drain();
    Exporter::setMaker({});
    OrvaniTest::verifyExpectations();
}

void TestExportCancel::cleanupTestCase()
{
    trackThread.reset();
}

void TestExportCancel::deletingTheMeasurementCancelsItsExport_data()
{
    QTest::addColumn<bool>("separateFiles");
    QTest::newRow("single file") << false;
    QTest::newRow("one file per track") << true;
}

// The screens delete a measurement while its export runs: the deletion cancels the export and
// waits for it before the tracks go; the export leaves nothing half written and says so.
void TestExportCancel::deletingTheMeasurementCancelsItsExport()
{
    QFETCH(bool, separateFiles);
    set("Exporter/exportSingleCSVFile", !separateFiles);
    set("Exporter/exportSeparateCSVFiles", separateFiles);
    auto measurement = recording();
    QPointer<TrackList> list = measurement->getTrackListConst(kSerial);
    QPointer<Track> track = list->getTrackById(Track::MS5637_PRESS);
    MeasurementsModel model(nullptr);
    model.addMeasurement(measurement.get());
    ProgressLog progress;

    measurement->Export();
    QVERIFY(gate->reached.tryAcquire(1, 30000));
    QVERIFY(MeasurementJobs::isBusy(measurement.get()));
    model.deleteMeasurement(measurement->getMeasurementIDString());

    // The deletion returned only after the export had ended, and it ended by the cancel.
    QVERIFY(gate->ended);
    QVERIFY(gate->sawCancel);
    QVERIFY(!MeasurementJobs::isBusy(measurement.get()));
    // It stopped at once: no line after the one it was held at, no further file.
    QCOMPARE(gate->lines.load(), gate->holdAtLine);
    QCOMPARE(session->files(QStringLiteral("Exports")), QStringList());
    QVERIFY(!QFileInfo::exists(measurementFolder()));
    QVERIFY(progress.waitForValue(-1.0));
    QVERIFY2(progress.entries.last().first.contains(kCancelledText),
        qPrintable(progress.entries.last().first));
    for (const auto& entry : qAsConst(progress.entries))
        QVERIFY(entry.first != QStringLiteral("Done Exporting measurement"));
    // The tracks go after the export let go of them.
    trackThread->drain();
    QVERIFY(!list);
    QVERIFY(!track);
}

// Leaving a measurement's screen unloads its data; an export running meanwhile keeps its tracks
// and writes its whole file.
void TestExportCancel::unloadWhileExportingLeavesTheTracks()
{
    auto measurement = recording();
    QPointer<Track> track
        = measurement->getTrackListConst(kSerial)->getTrackById(Track::MS5637_PRESS);
    ProgressLog progress;

    measurement->Export();
    QVERIFY(gate->reached.tryAcquire(1, 30000));
    OrvaniTest::expectMessage(QtWarningMsg,
        QRegularExpression(
            QStringLiteral("keeps the tracklist of device c0ffee: a writer still holds it")));
    measurement->unloadAllData();
    trackThread->drain();
    QVERIFY(track);

    gate->open.release();
    QVERIFY(waitForDoneExporting(progress));
    QVERIFY(gate->ended);
    QVERIFY(!gate->sawCancel);
    const QStringList files = session->files(QStringLiteral("Exports"));
    QCOMPARE(files.size(), 1);
    const QStringList lines = dataLines(OrvaniHelper::getExportPath() + files.first());
    QCOMPARE(lines.size(), int(kSamples));
    QVERIFY2(
        lines.last().contains(QStringLiteral(",1499.0000,20.0000,")), qPrintable(lines.last()));
}

// A cancel leaves nothing behind that stands in the way of the next export of the measurement.
void TestExportCancel::exportAgainAfterACancel()
{
    auto measurement = recording();
    ProgressLog progress;
    measurement->Export();
    QVERIFY(gate->reached.tryAcquire(1, 30000));
    MeasurementJobs::cancel(measurement.get());
    QVERIFY(MeasurementJobs::waitFor(measurement.get(), QDeadlineTimer(30000)));
    QVERIFY(gate->sawCancel);
    QVERIFY(progress.waitForValue(-1.0));
    QCOMPARE(session->files(QStringLiteral("Exports")), QStringList());

    gate->holdAtLine = -1; // not held this time
    measurement->Export();
    QVERIFY(waitForDoneExporting(progress));
    const QStringList files = session->files(QStringLiteral("Exports"));
    QCOMPARE(files.size(), 1);
    QCOMPARE(dataLines(OrvaniHelper::getExportPath() + files.first()).size(), int(kSamples));
}

ORVANI_TEST_MAIN(TestExportCancel)
#include "tst_exportcancel.moc"
