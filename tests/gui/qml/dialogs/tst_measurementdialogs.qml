import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import AppEnum 1.0
import ProcessorEnum 1.0
import MagnetoCalibrationEnum 1.0
import "qrc:/qml/Dialogs"

// The calibration, processor and video dialogs with the program's set-up and processor
// controllers and a measurement of the session.
Item {
    id: root
    width: 900
    height: 1000

    DialogActiveTask {
        id: dialogIO
        showActions: false
    }

    DialogCalibration {
        id: calibration
        deviceName: "left foot"
        deviceSerial: "1a2b"
        samplingDurationMs: 200
    }

    ProcessorChooser {
        id: processors
    }

    VideoAssigner {
        id: videos
    }

    SignalSpy {
        id: processingProgress
        target: notificationHub
        signalName: "progressProcess"
    }

    TestCase {
        name: "MeasurementDialogs"
        when: windowShown

        function cleanup() {
            calibration.close()
            calibration.deviceSerial = "1a2b"
            processors.close()
            videos.close()
            dialogIO.close()
            testSupport.drainWorkers()
        }

        function test_calibrationSteps_data() {
            return [
                { tag: "wait for unplug", step: MagnetoCalibration.MagCalWaitUnplug,
                  text: "Please unplug device", picture: "qrc:/qml/images/CalibUnplug.png", close: "Cancel" },
                { tag: "finished", step: MagnetoCalibration.MagCalFinished,
                  text: "Finished!", picture: "qrc:/qml/images/CalibFinished.png", close: "Done" },
                { tag: "device back", step: MagnetoCalibration.MagCalStop,
                  text: "Device plugged in again. Stopping the recording...", picture: "qrc:/qml/images/CalibPlug.png", close: "Cancel" },
                { tag: "reading", step: MagnetoCalibration.MagCalUpload,
                  text: "Reading the recording from the device...", picture: "qrc:/qml/images/CalibPlug.png", close: "Cancel" },
                { tag: "computing", step: MagnetoCalibration.MagCalProcess,
                  text: "Computing the calibration...", picture: "qrc:/qml/images/CalibPlug.png", close: "Cancel" },
                { tag: "a step the user need not see", step: MagnetoCalibration.MagCalIdle,
                  text: "To start calibration, press start", picture: "qrc:/qml/images/CalibInit.png", close: "Cancel" }
            ]
        }

        // The steps come from the set-up controller's signal.
        function test_calibrationSteps(data) {
            calibration.show()
            tryCompare(calibration, "opened", true)
            compare(calibration.stepText, "To start calibration, press start")
            setupController.calibrationStep(data.step)
            compare(calibration.stepText, data.text)
            compare(String(calibration.picture), data.picture)
            compare(findChild(calibration, "calibrationCloseButton").text, data.close)
        }

        // Turning is timed by the dialog alone; then the device goes back in.
        function test_calibrationSampling() {
            calibration.show()
            tryCompare(calibration, "opened", true)
            setupController.calibrationStep(MagnetoCalibration.MagCalSample)
            compare(calibration.stepText, "Now rotate device in every direction...")
            verify(findChild(calibration, "sampleBar").visible)
            tryCompare(calibration, "stepText", "Please replug the device", 10000)
            compare(String(calibration.picture), "qrc:/qml/images/CalibPlug.png")
            verify(!findChild(calibration, "sampleBar").visible)
        }

        // After the turning the text follows the calibration to its end; a device plugged in
        // before the turning time is over is not asked to be plugged in again.
        function test_calibrationTextFollowsSteps() {
            calibration.show()
            tryCompare(calibration, "opened", true)
            setupController.calibrationStep(MagnetoCalibration.MagCalSample)
            tryCompare(calibration, "stepText", "Please replug the device", 10000)
            var texts = []
            for (var step of [MagnetoCalibration.MagCalStop, MagnetoCalibration.MagCalUpload,
                              MagnetoCalibration.MagCalProcess, MagnetoCalibration.MagCalFinished]) {
                setupController.calibrationStep(step)
                texts.push(calibration.stepText)
            }
            compare(texts, ["Device plugged in again. Stopping the recording...",
                            "Reading the recording from the device...",
                            "Computing the calibration...", "Finished!"])

            calibration.close()
            calibration.show()
            tryCompare(calibration, "opened", true)
            setupController.calibrationStep(MagnetoCalibration.MagCalSample)
            setupController.calibrationStep(MagnetoCalibration.MagCalStop)
            verify(!findChild(calibration, "sampleBar").visible)
            // The turning time ends late: the text stays with the device's step.
            calibration.samplingOver()
            compare(calibration.stepText, "Device plugged in again. Stopping the recording...")
        }

        // A serial the device manager does not know starts no calibration.
        function test_calibrationStart() {
            calibration.show()
            tryCompare(calibration, "opened", true)
            // The dialog's device is not connected: the set-up controller refuses it.
            testSupport.expectWarning("^No device 1a2b to calibrate$")
            calibration.startCalibration()
            verify(!findChild(calibration, "calibrationStartButton").visible)
            compare(calibration.stepText, "To start calibration, press start")
        }

        // Cancel before the end cancels the calibration of the dialog's device: the next one
        // starts at once.
        function test_calibrationCancel() {
            testSupport.connectDevice("c0ffee01")
            calibration.deviceSerial = "c0ffee01"
            for (var round = 0; round < 2; ++round) {
                calibration.show()
                tryCompare(calibration, "opened", true)
                calibration.startCalibration()
                compare(testSupport.magCalibrationStep(), MagnetoCalibration.MagCalWaitUnplug)
                var cancel = findChild(calibration, "calibrationCloseButton")
                compare(cancel.text, "Cancel")
                mouseClick(cancel)
                compare(testSupport.magCalibrationStep(), MagnetoCalibration.MagCalIdle)
                tryCompare(calibration, "opened", false)
            }
            testSupport.disconnectDevice("c0ffee01")
        }

        function test_processorEntries_data() {
            return [
                { tag: "VANTU ball detection", app: OrvaniApp.VANTU, name: "Ball detection",
                  ids: [Processors.KEarthReferencedAndCompensated, Processors.KFootball] },
                { tag: "VANTU goniometry", app: OrvaniApp.VANTU, name: "Goniometry", ids: [Processors.KGonioMetry] },
                { tag: "VANTU magnitudes", app: OrvaniApp.VANTU, name: "Magnetometer Magnitudes",
                  ids: [Processors.KMagnetoMagnitudeProcessor] },
                { tag: "GORAL ball detection", app: OrvaniApp.GORAL, name: "Ball detection", ids: [Processors.KFootball] },
                { tag: "GORAL sprints", app: OrvaniApp.GORAL, name: "Detect Sprints", ids: [Processors.KSprintsDetection] }
            ]
        }

        function test_processorEntries(data) {
            var entries = processors.entriesFor(data.app)
            var found = null
            for (var i = 0; i < entries.length; ++i) {
                if (entries[i].name === data.name)
                    found = entries[i]
            }
            verify(found, data.name)
            compare(found.processors, data.ids)
        }

        function test_processorLists() {
            compare(processors.entriesFor(OrvaniApp.VANTU).length, 12)
            compare(processors.entriesFor(OrvaniApp.GORAL).length, 4)
            compare(processors.entriesFor(OrvaniApp.MEREL).length, 0)
            compare(processors.entriesFor(OrvaniApp.RILKO).length, 0)
            // The program runs as the general-recording edition here.
            compare(processors.entries.length, 12)
            compare(Processors.KFootball, 2561)
        }

        // Choosing queues the entry on the whole measurement and follows it in the progress
        // dialog until the queue reports its end.
        function test_processorChosen() {
            // The test program registers no processors: the job of each of the measurement's
            // two devices finds none.
            for (var device = 0; device < 2; ++device)
                testSupport.expectWarning("^ Warning, requested Processor not found, returning NULL\\.$")
            processors.activeMeasurement = testSupport.makeMeasurement([])
            processingProgress.clear()
            verify(processors.choose(6))
            verify(dialogIO.visible)
            tryVerify(function() { return processingProgress.count > 0 }, 20000)
            // Named as the user chose it, not by its number.
            compare(processingProgress.signalArguments[0][0],
                    "Processing could not be started: this program has no processor \"Ball detection\"")
            verify(!processors.choose(12))
        }

        // Several files are added one by one; anything but a local file is left out.
        function test_videoFiles() {
            var measurement = testSupport.makeMeasurement([])
            videos.activeMeasurement = measurement
            videos.show()
            tryCompare(videos, "opened", true)
            compare(videos.addFiles(["file:///videos/run%201.mp4", "https://example.org/run.mp4",
                                     "qrc:/qml/images/Orvani.png", "file:///videos/run2.mp4"]), 2)
            var mappings = measurement.videoMappings
            compare(mappings.length, 2)
            compare(mappings[0].videoFileName, "run 1.mp4")
            compare(mappings[1].videoFileName, "run2.mp4")
            compare(findChild(videos, "videoList").count, 2)
            videos.deleteMapping(0)
            tryCompare(findChild(videos, "videoList"), "count", 1)
            compare(measurement.videoMappings[0].videoFileName, "run2.mp4")
        }
    }
}
