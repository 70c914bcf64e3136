import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtTest 1.2
import Material 0.3
import StateStatusEnum 1.0
import TrackEnum 1.0
import "qrc:/qml"
import "qrc:/qml/Components"
import "qrc:/qml/Dialogs"
import "qrc:/qml/Screens/VANTU"

// The general-recording measurement screen with the program's controllers and models: the form's
// rules, the start of a new recording (this test has no sensors, so the set-up makes an empty
// kit), a set-up that fails, and an existing measurement.
Item {
    id: root
    width: 1200
    height: 1000

    Scripts {
        id: commonScripts
    }

    DialogActiveTask {
        id: dialogIO
        showActions: false
    }

    Snackbar {
        id: snackbar
    }

    QQC2.StackView {
        id: stack
        anchors.fill: parent
    }

    Component {
        id: detailsComponent
        MeasurementDetails {}
    }

    TestCase {
        name: "VantuDetails"
        when: windowShown

        function init() {
            snackbar.close()
        }

        function cleanup() {
            stack.clear()
            dialogIO.close()
            testSupport.drainWorkers()
        }

        function newScreen() {
            var screen = stack.push(detailsComponent)
            verify(screen)
            return screen
        }

        function field(screen, name) {
            var item = findChild(screen, name)
            verify(item, name)
            return item
        }

        function test_defaults() {
            var screen = newScreen()
            compare(screen.title, "Measurement Details")
            compare(screen.measurementCreated, false)
            compare(field(screen, "measurementForm").visible, true)
            compare(field(screen, "measurementStatus").visible, false)
            var checked = { accelerometerBoxCheck: true, gyroscopeBoxCheck: true, magnetometerBoxCheck: true,
                            quaternions6BoxCheck: false, quaternions9BoxCheck: false, pressureBoxCheck: false,
                            temperatureBoxCheck: false, wipeBox: false, syncBox: false, ledsBox: false,
                            timedBox: false, highSensitivityButton: true, highRangeButton: false }
            for (var name in checked)
                compare(field(screen, name).checked, checked[name], name)
            compare(screen.frequencyMenu.count, 10)
            compare(screen.frequencyMenu.selectedText, "1000 Hz")
            compare(screen.startButton.enabled, false)
            compare(screen.measurementLabelField.text, "")
            compare(screen.measurementLabelField.activeFocus, true)
            // Start today 06:00:00, end seven days later 23:00:00.
            var start = new Date()
            start.setHours(6, 0, 0, 0)
            var stop = new Date(start.getTime())
            stop.setDate(stop.getDate() + 7)
            stop.setHours(23, 0, 0, 0)
            compare(screen.startDateTime.getTime(), start.getTime())
            compare(screen.stopDateTime.getTime(), stop.getTime())
            compare(field(screen, "timedFields").visible, false)
            field(screen, "timedBox").checked = true
            compare(field(screen, "timedFields").visible, true)
        }

        function test_quaternionsForce200HzAndHighSensitivity_data() {
            return [
                { tag: "6 axis", box: "quaternions6BoxCheck" },
                { tag: "9 axis", box: "quaternions9BoxCheck" }
            ]
        }

        function test_quaternionsForce200HzAndHighSensitivity(data) {
            var screen = newScreen()
            field(screen, "highRangeButton").checked = true
            screen.frequencyMenu.currentIndex = 4
            field(screen, data.box).checked = true
            compare(screen.frequencyMenu.count, 1)
            compare(screen.frequencyMenu.selectedText, "200 Hz")
            compare(field(screen, "highSensitivityButton").checked, true)
            compare(field(screen, "highRangeButton").enabled, false)
            field(screen, data.box).checked = false
            compare(screen.frequencyMenu.count, 10)
            compare(screen.frequencyMenu.selectedText, "1000 Hz")
            compare(field(screen, "highRangeButton").enabled, true)
        }

        function test_frequencyOf_data() {
            return [
                { tag: "1000", text: "1000 Hz", hz: 1000 },
                { tag: "200", text: "200 Hz", hz: 200 },
                { tag: "1", text: "1 Hz", hz: 1 }
            ]
        }

        function test_frequencyOf(data) {
            var screen = newScreen()
            compare(screen.frequencyOf(data.text), data.hz)
        }

        function test_recordingTimes_data() {
            var now = new Date(2026, 11, 15, 12, 0, 0)
            var past = new Date(2026, 11, 15, 6, 0, 0)
            var future = new Date(2026, 11, 16, 6, 0, 0)
            var end = new Date(2026, 11, 22, 23, 0, 0)
            return [
                { tag: "not timed", timed: false, start: future, stop: end, now: now, wantStart: now, wantStop: now },
                { tag: "timed, start ahead", timed: true, start: future, stop: end, now: now, wantStart: future, wantStop: end },
                { tag: "timed, start past", timed: true, start: past, stop: end, now: now, wantStart: now, wantStop: end }
            ]
        }

        function test_recordingTimes(data) {
            var screen = newScreen()
            var times = screen.recordingTimes(data.timed, data.start, data.stop, data.now)
            compare(times.start.getTime(), data.wantStart.getTime())
            compare(times.stop.getTime(), data.wantStop.getTime())
        }

        function test_durationText() {
            var screen = newScreen()
            var start = new Date(2026, 11, 15, 12, 0, 0)
            var stop = new Date(2026, 11, 15, 12, 30, 0)
            var from = "From " + commonScripts.getFormattedDate(start) + "-" + commonScripts.getFormattedTime(start)
            compare(screen.durationText(start, start), from)
            compare(screen.durationText(start, stop),
                    from + " to " + commonScripts.getFormattedDate(stop) + "-" + commonScripts.getFormattedTime(stop))
        }

        function test_samplingModeText_data() {
            return [
                { tag: "high sensitivity", config: "true", text: "High Sensitivity (2G, 1000dps)" },
                { tag: "high range", config: "false", text: "High Range (16G, 2000dps)" },
                { tag: "not recorded", config: "", text: "High Range (16G, 2000dps)" }
            ]
        }

        function test_samplingModeText(data) {
            var screen = newScreen()
            compare(screen.samplingModeText(data.config), data.text)
        }

        function test_startWithoutName() {
            var screen = newScreen()
            var before = measurementsModel.rowCount()
            compare(screen.startMeasurement(), false)
            compare(snackbar.text, "Please enter a name for the measurement")
            compare(measurementsModel.rowCount(), before)
            compare(screen.measurementCreated, false)
        }

        // The Return key starts from the name field.
        function test_returnStarts() {
            var screen = newScreen()
            var before = measurementsModel.rowCount()
            screen.measurementLabelField.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(snackbar.text, "Please enter a name for the measurement")
            screen.measurementLabelField.text = "By the keyboard"
            keyClick(Qt.Key_Return)
            compare(screen.measurementCreated, true)
            compare(measurementsModel.rowCount(), before + 1)
        }

        function test_startWithNineAxisQuaternions() {
            var screen = newScreen()
            var before = measurementsModel.rowCount()
            screen.measurementLabelField.text = "Nine axes"
            field(screen, "quaternions9BoxCheck").checked = true
            verify(screen.startButton.enabled)
            mouseClick(screen.startButton)
            compare(screen.measurementCreated, true)
            compare(measurementsModel.rowCount(), before + 1)
            var measurement = screen.activeMeasurement
            compare(measurement.LabelText, "Nine axes")
            compare(measurement.SamplingRate, 200)
            verify(screen.kitID.length > 0)
            compare(measurement.getFirstKitIdInMeasurementString(), screen.kitID)
            compare(kitInMeasurementModel.getKitAttributeQML(screen.kitID, 1), "true")
            compare(field(screen, "samplingMode").text, "High Sensitivity (2G, 1000dps)")
            compare(field(screen, "samplingRate").text, "200Hz")
            compare(snackbar.text, "Measurement Nine axes started")
            // Not timed: start and stop are the same moment, and the duration shows the start only.
            compare(measurement.StartTime.getTime(), measurement.StopTime.getTime())
            verify(Math.abs(measurement.StartTime.getTime() - Date.now()) < 60000)
            verify(field(screen, "durationText").text.indexOf(" to ") < 0)
            compare(field(screen, "measurementForm").visible, false)
            compare(field(screen, "measurementStatus").visible, true)
            compare(screen.measurementLabelField.readOnly, true)
        }

        function test_highRangeRecordsFalse() {
            var screen = newScreen()
            screen.measurementLabelField.text = "Wide range"
            field(screen, "highRangeButton").checked = true
            screen.frequencyMenu.currentIndex = 4
            verify(screen.startMeasurement())
            compare(screen.activeMeasurement.SamplingRate, 100)
            compare(kitInMeasurementModel.getKitAttributeQML(screen.kitID, 1), "false")
            compare(field(screen, "samplingMode").text, "High Range (16G, 2000dps)")
        }

        // A timed start in the past starts now but keeps the chosen end.
        function test_timedStartInThePast() {
            var screen = newScreen()
            screen.measurementLabelField.text = "Timed"
            field(screen, "timedBox").checked = true
            var start = new Date(Date.now() - 3600 * 1000)
            var stop = new Date(Date.now() + 7 * 24 * 3600 * 1000)
            stop.setMilliseconds(0)
            screen.startDateTime = start
            screen.stopDateTime = stop
            var before = Date.now()
            verify(screen.startMeasurement())
            var measurement = screen.activeMeasurement
            verify(measurement.StartTime.getTime() >= before - 1000)
            compare(measurement.StopTime.getTime(), stop.getTime())
            verify(field(screen, "durationText").text.indexOf(" to ") > 0)
        }

        // A set-up that fails takes its measurement away again: nothing in the list, no record
        // file, and the form stays for another try.
        function test_failedSetupLeavesNoMeasurement_data() {
            return [
                { tag: "set-up refused", backend: "refusing" },
                { tag: "no set-up controller", backend: "none" }
            ]
        }

        function test_failedSetupLeavesNoMeasurement(data) {
            var screen = newScreen()
            screen.setupBackend = data.backend === "refusing" ? testSupport.refusingSetupController() : null
            var before = measurementsModel.rowCount()
            var records = testSupport.measurementRecords()
            screen.measurementLabelField.text = "Never recorded"
            compare(screen.startMeasurement(), false)
            compare(measurementsModel.rowCount(), before)
            compare(testSupport.measurementRecords(), records)
            compare(screen.measurementCreated, false)
            compare(field(screen, "measurementForm").visible, true)
            compare(screen.measurementLabelField.readOnly, false)
            compare(snackbar.text, "The measurement could not be set up")
            // The program's controller then sets it up.
            screen.setupBackend = setupController
            verify(screen.startMeasurement())
            compare(measurementsModel.rowCount(), before + 1)
        }

        // An existing measurement: its name, kit and state; the export step may be chosen again
        // once uploaded.
        function test_openExisting() {
            var first = newScreen()
            first.measurementLabelField.text = "Reopened"
            verify(first.startMeasurement())
            var measurement = first.activeMeasurement
            var kitId = first.kitID
            stack.clear()
            var screen = stack.push(detailsComponent, { activeMeasurement: measurement })
            compare(screen.measurementCreated, true)
            compare(screen.kitID, kitId)
            compare(screen.measurementLabelField.text, "Reopened")
            compare(field(screen, "measurementLabel").text, "Reopened")
            compare(screen.stopStep.active, false)
            compare(screen.exportStep.actionEnable, true)
            compare(screen.startStep.active, false)
        }

        // The strip's steps follow the kit state.
        function test_stripFollowsKitState_data() {
            return [
                { tag: "configured", state: 0, start: StateStatus.STATUS_NONE, stop: StateStatus.STATUS_NONE, upload: StateStatus.STATUS_NONE, stopActive: false, uploadActive: false, exportActive: false },
                { tag: "running", state: 1, start: StateStatus.STATUS_COMPLETELY, stop: StateStatus.STATUS_NONE, upload: StateStatus.STATUS_NONE, stopActive: true, uploadActive: false, exportActive: false },
                { tag: "stopped", state: 2, start: StateStatus.STATUS_COMPLETELY, stop: StateStatus.STATUS_COMPLETELY, upload: StateStatus.STATUS_NONE, stopActive: false, uploadActive: true, exportActive: false },
                { tag: "uploaded", state: 3, start: StateStatus.STATUS_COMPLETELY, stop: StateStatus.STATUS_COMPLETELY, upload: StateStatus.STATUS_COMPLETELY, stopActive: false, uploadActive: false, exportActive: true }
            ]
        }

        function test_stripFollowsKitState(data) {
            var screen = newScreen()
            screen.measurementLabelField.text = "Strip " + data.tag
            verify(screen.startMeasurement())
            kitInMeasurementModel.setKitAttributeQML(screen.kitID, 0, String(data.state))
            screen.updateStrip()
            compare(screen.startStatus, data.start)
            compare(screen.stopStatus, data.stop)
            compare(screen.uploadStatus, data.upload)
            compare(screen.stopStep.active, data.stopActive)
            compare(screen.uploadStep.active, data.uploadActive)
            compare(screen.exportStep.active, data.exportActive)
        }

        // Stopping makes now the stop time; the step also brings a start ahead back to now.
        function test_stop_data() {
            return [
                { tag: "step", adjustStart: true },
                { tag: "action", adjustStart: false }
            ]
        }

        function test_stop(data) {
            var screen = newScreen()
            screen.measurementLabelField.text = "Stopped " + data.tag
            field(screen, "timedBox").checked = true
            var ahead = new Date(Date.now() + 3600 * 1000)
            ahead.setMilliseconds(0)
            screen.startDateTime = ahead
            screen.stopDateTime = new Date(Date.now() + 7200 * 1000)
            verify(screen.startMeasurement())
            var before = Date.now()
            screen.stopMeasurement(data.adjustStart)
            var measurement = screen.activeMeasurement
            verify(measurement.StopTime.getTime() >= before - 1000)
            verify(measurement.StopTime.getTime() <= Date.now() + 1000)
            if (data.adjustStart)
                compare(measurement.StartTime.getTime(), measurement.StopTime.getTime())
            else
                compare(measurement.StartTime.getTime(), ahead.getTime())
            compare(screen.stopDateTime.getTime(), measurement.StopTime.getTime())
        }

        // The picked day and time of day land in the field asked for.
        function test_pickers() {
            var screen = newScreen()
            field(screen, "timedBox").checked = true
            screen.datePicker.field = "stop"
            screen.datePicker.picked(new Date(2027, 0, 31), "stop")
            compare(screen.stopDateTime.getFullYear(), 2027)
            compare(screen.stopDateTime.getMonth(), 0)
            compare(screen.stopDateTime.getDate(), 31)
            compare(screen.stopDateTime.getHours(), 23)
            var time = new Date()
            time.setHours(7, 15, 30, 0)
            screen.timePicker.picked(time, "start")
            compare(screen.startDateTime.getHours(), 7)
            compare(screen.startDateTime.getMinutes(), 15)
            compare(screen.startDateTime.getSeconds(), 30)
        }

        // Expert mode shows the actions; the video action appears once the measurement exists.
        function test_actions() {
            var screen = newScreen()
            var byName = {}
            for (var i = 0; i < screen.actions.length; ++i)
                byName[screen.actions[i].name] = screen.actions[i]
            compare(Object.keys(byName).sort(), ["AssignVideo", "Export", "Process", "Stop", "Upload"])
            screen.expertMode = true
            compare(byName["Stop"].visible, true)
            compare(byName["Stop"].enabled, false)
            compare(byName["AssignVideo"].visible, false)
            screen.measurementLabelField.text = "Actions"
            verify(screen.startMeasurement())
            compare(byName["Export"].enabled, true)
            compare(byName["AssignVideo"].visible, true)
            screen.expertMode = false
            compare(byName["Upload"].visible, false)
            compare(byName["AssignVideo"].visible, true)
        }

        // The export dialog gets this measurement and kit with its tracks to choose from.
        function test_exportDialog() {
            var screen = newScreen()
            screen.measurementLabelField.text = "Exported"
            verify(screen.startMeasurement())
            screen.openExport()
            tryCompare(screen.exportDialog, "opened", true)
            compare(screen.exportDialog.measurementObj, screen.activeMeasurement)
            compare(screen.exportDialog.kitID, screen.kitID)
            compare(screen.exportDialog.tracksSelectable, true)
            screen.exportDialog.close()
            screen.openProcessing()
            tryCompare(screen.processorDialog, "opened", true)
            compare(screen.processorDialog.activeMeasurement, screen.activeMeasurement)
            screen.processorDialog.close()
            screen.openVideos()
            tryCompare(screen.videoDialog, "opened", true)
            compare(screen.videoDialog.activeMeasurement, screen.activeMeasurement)
            screen.videoDialog.close()
        }

        SignalSpy {
            id: uploadsCancelled
            target: uploadController
            signalName: "abortAllUploadMessages"
        }

        // The upload opens the progress dialog afresh, even while the last task's dialog counts
        // down to its close; its Abort cancels the uploads once, still after the screen has gone;
        // the Abort of a later task in the dialog cancels none.
        function test_uploadDialog() {
            var screen = newScreen()
            screen.measurementLabelField.text = "Upload"
            verify(screen.startMeasurement())
            dialogIO.show()
            tryCompare(dialogIO, "opened", true)
            dialogIO.timedClose(50)
            uploadsCancelled.clear()
            screen.uploadMeasurement()
            // Counting down, the dialog showed "Done", disabled; opened for the upload it offers
            // its Abort.
            compare(dialogIO.opened, true)
            compare(dialogIO.title, "Uploading")
            compare(dialogIO.hasActions, true)
            compare(dialogIO.negativeButton.text, "Abort")
            compare(dialogIO.negativeButton.enabled, true)
            compare(dialogIO.taskProgressCircle.indeterminate, false)
            dialogIO.negativeButton.clicked()
            compare(uploadsCancelled.count, 1)
            tryCompare(dialogIO, "visible", false)

            screen.uploadMeasurement()
            tryCompare(dialogIO, "opened", true)
            stack.clear()
            dialogIO.negativeButton.clicked()
            compare(uploadsCancelled.count, 2)
            tryCompare(dialogIO, "visible", false)

            dialogIO.show()
            dialogIO.hasActions = true
            dialogIO.negativeButton.clicked()
            compare(uploadsCancelled.count, 2)
        }
    }
}
