#include "ChartQuickSetup.h"
#include "Controller/MeasurementController.h"
#include "Controller/ProcessorController.h"
#include "DSP/MerelProcessor.h"
#include "Datalayer/Measurement.h"
#include "Datalayer/MerelKit.h"
#include "Datalayer/Track.h"

#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

#include <cmath>

// The activity-monitoring plot window (dashboard and detailed data) in QML test files
// (tests/gui/qml/merelplot) against the program's models, the chart feed on its own thread and a
// kit whose raw recording the test writes and the activity processor then processes. Any QML
// warning fails the run. Under a display (tst_merelplotviews) the window's screenshots are saved.
class MerelPlotSetup : public ChartQuickSetup
{
    Q_OBJECT
public:
    MerelPlotSetup()
        : ChartQuickSetup(OrvaniHelper::MEREL)
    {
    }

    static constexpr quint64 kHip = 0x41;
    static constexpr quint64 kBackpack = 0x42;
    static constexpr quint64 kKit = 0x51;
    static constexpr int kRate = 64;

    // A measurement of one kit over midnight (23:00 to 01:00, two days): an hour of slow walking,
    // then an hour of brisk marching with the backpack; the belt at 70 bpm, then 125 and 160 bpm;
    // the air pressure falling slowly (climbing). Processed by the activity processor; returns
    // the measurement's id text, or an empty text when the processing did not end.
    Q_INVOKABLE QString makeProcessedKit()
    {
        const quint64 id = 0x3e41 + quint64(made++);
        objects->measurements->addMeasurementOnHost(id);
        Measurement* measurement = objects->measurements->getMeasurementOnHostById(id);
        const QDateTime start(QDate(2026, 6, 10), QTime(23, 0));
        const int seconds = 2 * 3600;
        measurement->setMeasurementType(OrvaniHelper::MEREL);
        measurement->setLabel(QStringLiteral("Night march %1").arg(made));
        measurement->setSamplingRate(kRate);
        measurement->setStartTime(start);
        measurement->setStopTime(start.addSecs(seconds));

        MerelKit original(kKit);
        original.setKitAttribute(MerelKit::ATTR_KIT_NAME, QStringLiteral("Ana"));
        original.setKitAttribute(MerelKit::ATTR_HIP_SERIAL, QString::number(kHip, 16));
        original.setKitAttribute(MerelKit::ATTR_BACKPACK_SERIAL, QString::number(kBackpack, 16));
        original.setKitAttribute(MerelKit::ATTR_KIT_STATE, int(MerelKit::STATE_UPLOADED));
        original.setKitAttribute(MerelKit::ATTR_HEIGHT, 180);
        original.setKitAttribute(MerelKit::ATTR_WEIGHT, 75);
        original.setKitAttribute(MerelKit::ATTR_AGE, 31);
        original.setKitAttribute(MerelKit::ATTR_GENDER, QStringLiteral("female"));
        measurement->addDeviceToMeasurement(kHip);
        measurement->addDeviceToMeasurement(kBackpack);
        if (!measurement->copyKitToMeasurement(&original))
            return QString();

        const int samples = seconds * kRate;
        for (quint64 serial : {kHip, kBackpack}) {
            for (int axis = 0; axis < 3; ++axis) {
                const Track::TrackIDs ids[] = {
                    Track::MPU9250_ACC_X_RAW, Track::MPU9250_ACC_Y_RAW, Track::MPU9250_ACC_Z_RAW};
                Track* track = measurement->AddTrackFromID(serial, ids[axis], 0);
                for (int i = 0; i < samples; ++i)
                    track->addScalarSample(
                        quint32(i), walking(axis, i, i < samples / 2 ? 0.4 : 1.0));
                track->saveAndReleaseData();
            }
        }
        Track* hr = measurement->AddTrackFromID(kHip, Track::BLE_HEARTRATE, 0);
        Track* rr = measurement->AddTrackFromID(kHip, Track::BLE_RR_INTERVAL, 0);
        for (int s = 0; s < seconds; ++s) {
            const double base = s < seconds / 2 ? 70.0 : s < seconds * 3 / 4 ? 125.0 : 160.0;
            const double bpm = base + (s % 7) - 3;
            hr->addScalarSample(quint32(s * kRate), bpm);
            rr->addScalarSample(quint32(s * kRate + 3), std::round(60000.0 / bpm));
        }
        hr->saveAndReleaseData();
        rr->saveAndReleaseData();
        Track* pressure = measurement->AddTrackFromID(kHip, Track::MS5637_PRESS, 0);
        for (int i = 0; i < samples; i += 8)
            pressure->addScalarSample(quint32(i), 1000.0 - i * 1e-4);
        pressure->saveAndReleaseData();
        measurement->saveToDisk();

        auto* processor = new MerelProcessor;
        processor->setInputMeasurement(measurement);
        QEventLoop loop;
        bool done = false;
        connect(processor, &Processor::AllProcessingsDone, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(240000, &loop, &QEventLoop::quit);
        processor->startProcessingAllKits(false);
        if (!done)
            loop.exec();
        QThreadPool::globalInstance()->waitForDone(60000);
        delete processor;
        if (!done)
            return QString();
        measurement->saveToDisk();
        objects->kitsInMeasurement->loadKitsForMeasurement(measurement);
        return measurement->getMeasurementIDString();
    }

    Q_INVOKABLE QString kitId() const { return QString::number(kKit, 16); }
    Q_INVOKABLE QString hipSerial() const { return QString::number(kHip, 16); }

    // Every sample of a track of the measurement: [{n: sample number, v: value or values}].
    Q_INVOKABLE QVariantList samplesOf(
        const QString& measurementId, const QString& serial, int trackId)
    {
        QVariantList out;
        Measurement* measurement = objects->measurements->getMeasurementOnHostById(
            Helper::quint64FromHexString(measurementId));
        Track* track = measurement ? measurement->getDeviceTrack(
                           Helper::quint64FromHexString(serial), Track::TrackIDs(trackId))
                                   : nullptr;
        if (!track)
            return out;
        const QVector<quint32> numbers = track->getSampleNumbers(0, Track::kAllSamples);
        track->requestData(0, Track::kAllSamples);
        for (quint32 number : numbers) {
            QVariantMap sample {{QStringLiteral("n"), number}};
            if (track->getVectorLength() > 1) {
                QVariantList values;
                for (double value :
                    track->getVectorSample(number, nullptr, nullptr, Track::kAllSamples, {}))
                    values.append(value);
                sample.insert(QStringLiteral("v"), values);
            } else {
                sample.insert(
                    QStringLiteral("v"), track->getScalarSample(number, nullptr, nullptr, 0));
            }
            out.append(sample);
        }
        track->releaseData(0, Track::kAllSamples);
        return out;
    }

protected:
    void prepareSettings() override
    {
        OrvaniHelper::getInstance()->setSetting(QStringLiteral("MEREL/PreferTargetValues"), false);
        // Logged by the processing stages whose inputs the fixture kits (no raw motion) lack.
        OrvaniTest::allowMessage(
            QRegularExpression(QStringLiteral("Source sample numbers of downSample are empty")));
        // Kits record the processor's version; the controller names the versions.
        Kit::setProcessorVersionLookup(&ProcessorController::getProcessorVersion);
    }

private:
    // Walking at two steps a second: a sway on x, a little roll on y, gravity with a step pulse
    // every half second on z; strength scales the movement.
    static double walking(int axis, int i, double strength)
    {
        const double t = i / double(kRate);
        if (axis == 0)
            return strength * 0.45 * std::sin(2 * M_PI * 1.9 * t);
        if (axis == 1)
            return 0.1 * std::sin(2 * M_PI * 0.3 * t);
        const int d = i % 32 - 16;
        return 1.0 + strength * 0.9 * std::exp(-0.5 * (d / 2.0) * (d / 2.0));
    }

    int made = 0;
};

int main(int argc, char** argv)
{
    return runChartQuickTest<MerelPlotSetup>(argc, argv, "merelplot", QUICK_TEST_SOURCE_DIR);
}

#include "tst_merelplotwindow.moc"
