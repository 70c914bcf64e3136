#include "Controller/MeasurementController.h"
#include "Controller/SetupControllerVantu.h"
#include "Datalayer/Exporters/CsvExporters.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/TrackChunkRegistry.h"
#include "DefaultSettings.h"
#include "Gui/Material/MaterialModule.h"
#include "OrvaniHelper.h"
#include "OrvaniTest.h"
#include "ProgramObjects.h"
#include "QuickTestHome.h"
#include "QuickTestRunner.h"
#include "Startup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// The dialogs' logic, tested in QML (tests/gui/qml/dialogs/tst_*.qml) against the program's real
// controllers, models and settings: each test file's engine is prepared as the program prepares
// its own (component library, enumeration modules, context properties). Settings and sessions
// live in a temporary home folder. A warning nobody declared fails the test it comes in.
class DialogTestSetup : public QObject
{
    Q_OBJECT
public:
    // The temporary home as a folder URL (where tests make their session folders).
    Q_INVOKABLE QString homeUrl() const { return QUrl::fromLocalFile(home).toString(); }

    Q_INVOKABLE bool folderExists(const QString& url) const
    {
        return QDir(QUrl(url).toLocalFile()).exists();
    }

    // Writes a file of the user's (and its folders); true when it holds the text.
    Q_INVOKABLE bool writeFile(const QString& url, const QString& text) const
    {
        const QString path = QUrl(url).toLocalFile();
        QFile file(path);
        return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
            && file.write(text.toUtf8()) == text.toUtf8().size();
    }

    // Declares a warning the program is expected to log (a pattern); one declaration absorbs one.
    Q_INVOKABLE void expectWarning(const QString& pattern) const
    {
        OrvaniTest::expectMessage(QtWarningMsg, QRegularExpression(pattern));
    }

    // The file's text; empty when it cannot be read.
    Q_INVOKABLE QString readFile(const QString& url) const
    {
        QFile file(QUrl(url).toLocalFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // A measurement of the session with two devices (serials "a1" and "b2") and the tracks
    // given by id, each on both devices. It lives until the run ends.
    Q_INVOKABLE QObject* makeMeasurement(const QVariantList& trackIds)
    {
        auto* measurement = new Measurement(nullptr, 0x5e1ec7 + measurements.size());
        // Kept here, not by the engine that asked for it.
        QQmlEngine::setObjectOwnership(measurement, QQmlEngine::CppOwnership);
        measurement->setMeasurementType(OrvaniHelper::VANTU);
        for (quint64 serial : {quint64(0xa1), quint64(0xb2)}) {
            measurement->addDeviceToMeasurement(serial);
            for (const QVariant& id : trackIds)
                measurement->AddTrackFromID(serial, Track::TrackIDs(id.toInt()), 0);
        }
        measurements.emplace_back(measurement);
        return measurement;
    }

    // Puts the sample data archive the build made where the program looks for it, or takes it
    // away again; true when the archive is (or is no longer) there.
    Q_INVOKABLE bool provideSampleData(bool present) const
    {
        const QString archive = MeasurementController::sampleDataArchive();
        QFile::remove(archive);
        return present ? QFile::copy(QStringLiteral(ORVANI_SAMPLEDATA_ZIP), archive)
                       : !QFile::exists(archive);
    }

    // The record files of the session's measurements, by name.
    Q_INVOKABLE QStringList measurementRecords() const
    {
        return QDir(OrvaniHelper::getDataPath())
            .entryList({QStringLiteral("*.bxm")}, QDir::Files, QDir::Name);
    }

    // The program's general-recording set-up controller without a device manager: it refuses
    // every set-up, as it does when the program has no devices to speak to.
    Q_INVOKABLE QObject* refusingSetupController()
    {
        if (!refusingSetup) {
            refusingSetup = std::make_unique<SetupControllerVantu>(
                nullptr, nullptr, objects->measurements.get());
            QQmlEngine::setObjectOwnership(refusingSetup.get(), QQmlEngine::CppOwnership);
        }
        return refusingSetup.get();
    }

    // A sensor the program's device manager knows and holds connected; without a link, what is
    // sent to it goes nowhere.
    Q_INVOKABLE void connectDevice(const QString& serialText)
    {
        const quint64 serial = serialText.toULongLong(nullptr, 16);
        objects->manager->addDeviceBySerial(serial, QString());
        objects->manager->updateDeviceFirmware(serial, QStringLiteral("190513120000V4KQ"));
        objects->manager->setDeviceOnline(serial, true);
    }

    // The sensor goes offline and every message still queued is dropped.
    Q_INVOKABLE void disconnectDevice(const QString& serialText)
    {
        objects->manager->setDeviceOnline(serialText.toULongLong(nullptr, 16), false);
        AppController(nullptr, objects->manager.get(), nullptr).FlushAllMessages();
    }

    Q_INVOKABLE int magCalibrationStep() const
    {
        return int(objects->setup->getMagCalibrationStep());
    }

    // Lets the track thread and the chunk registry's thread run what was posted to them so
    // far: each QML test case calls it at the end of every row (cleanup), so that no worker
    // logs while the test runner moves on to the next row.
    Q_INVOKABLE void drainWorkers()
    {
        OrvaniTest::drainThread(&trackThread);
        OrvaniTest::drainThread(TrackChunkRegistry::getInstance()->thread());
    }

public slots:
    void applicationAvailable()
    {
        // The screens receive measurements and kits by pointer, as in the program.
        Startup::earlyRegisterMetaTypes();
        QuickTestHome::useGeneralRecordingSettings();
        OrvaniFactory::instance()->registerWorkerThread(
            &trackThread, QStringLiteral("TrackThread"));
        trackThread.start();
        // Exports write their files, as in the program.
        registerCsvExporters();
        objects = std::make_unique<ProgramObjects>();
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        MaterialModule::initialize(engine);
        gui = objects->guiManager();
        gui->registerCustomTypes();
        gui->registerContextProperties(engine->rootContext());
        engine->rootContext()->setContextProperty(QStringLiteral("testSupport"), this);
    }

    void cleanupTestCase()
    {
        measurements.clear();
        refusingSetup.reset();
        gui.reset();
        objects.reset();
        trackThread.quit();
        trackThread.wait(10000);
        OrvaniFactory::instance()->registerWorkerThread(nullptr, QString());
    }

public:
    QString home;

private:
    QThread trackThread;
    std::unique_ptr<ProgramObjects> objects;
    std::unique_ptr<GuiManager> gui;
    std::vector<std::unique_ptr<Measurement>> measurements;
    std::unique_ptr<SetupControllerVantu> refusingSetup;
};

int main(int argc, char** argv)
{
    QuickTestHome home;
    if (!home.isValid())
        return 1;

    DialogTestSetup setup;
    setup.home = home.path();
    return OrvaniTest::runQuickTest(argc, argv, "dialogs", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "tst_dialogs.moc"
