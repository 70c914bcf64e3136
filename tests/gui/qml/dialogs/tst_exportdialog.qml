import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import TrackEnum 1.0
import "qrc:/qml/Dialogs"
import "qrc:/qml/Components"

// The export dialog with a measurement of the session and the program's measurement controller.
Item {
    id: root
    width: 900
    height: 1000

    DialogActiveTask {
        id: dialogIO
        showActions: false
    }

    Snackbar {
        id: snackbar
    }

    DialogExport {
        id: dialog
    }

    // The main window's progress handling, followed only where a test turns it on.
    ProgressHandlers {
        id: handlers
        progressDialog: dialogIO
        snackbar: snackbar
    }

    SignalSpy {
        id: exportProgress
        target: notificationHub
        signalName: "progressIO"
    }

    TestCase {
        name: "ExportDialog"
        when: windowShown

        property QtObject measurement: null
        readonly property string accX: String(TrackIDs.MPU9250_ACC_X_RAW)
        readonly property string accY: String(TrackIDs.MPU9250_ACC_Y_RAW)

        function initTestCase() {
            measurement = testSupport.makeMeasurement([TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW])
        }

        function init() {
            dialog.measurementObj = null
            dialog.measurementObj = measurement
            dialog.tracksSelectable = true
            dialog.devicesSelectable = true
            helper.setSetting("Exporter/exportSingleCSVFile", "true")
            helper.setSetting("Exporter/exportSeparateCSVFiles", "false")
            exportProgress.clear()
            snackbar.close()
        }

        function cleanup() {
            handlers.followIO = false
            dialog.close()
            dialogIO.close()
            tryCompare(dialogIO, "visible", false)
            testSupport.drainWorkers()
        }

        function test_startsWithEverything() {
            compare(dialog.allDevices, ["a1", "b2"])
            compare(dialog.devicesToExport, ["a1", "b2"])
            compare(dialog.tracksToExport, [accX, accY])
            dialog.measurementObj = null
            compare(dialog.tracksToExport, [])
            compare(dialog.devicesToExport, [])
        }

        function test_choosing() {
            dialog.chooseTrack(accX, false)
            compare(dialog.tracksToExport, [accY])
            dialog.chooseTrack(accY, true)
            compare(dialog.tracksToExport, [accY])
            dialog.chooseTrack(accX, true)
            compare(dialog.tracksToExport, [accY, accX])
            dialog.chooseAllDevices(false)
            compare(dialog.devicesToExport, [])
            dialog.chooseAllDevices(true)
            compare(dialog.devicesToExport, ["a1", "b2"])
        }

        // An empty list asks the export for everything: a shown selection with nothing chosen
        // disables Export and exports nothing; a selection that is not shown never blocks.
        function test_noneChosenExportsNothing_data() {
            return [
                { tag: "no tracks", tracks: false, devices: true, shownTracks: true, shownDevices: true, exports: false,
                  hint: "Choose at least one track to export." },
                { tag: "no devices", tracks: true, devices: false, shownTracks: true, shownDevices: true, exports: false,
                  hint: "Choose at least one device to export." },
                { tag: "neither", tracks: false, devices: false, shownTracks: true, shownDevices: true, exports: false,
                  hint: "Choose at least one track and one device to export." },
                { tag: "no tracks, selector hidden", tracks: false, devices: true, shownTracks: false, shownDevices: true, exports: true,
                  hint: "" },
                { tag: "everything", tracks: true, devices: true, shownTracks: true, shownDevices: true, exports: true,
                  hint: "" }
            ]
        }

        function test_noneChosenExportsNothing(data) {
            dialog.tracksSelectable = data.shownTracks
            dialog.devicesSelectable = data.shownDevices
            dialog.chooseAllTracks(data.tracks)
            dialog.chooseAllDevices(data.devices)
            dialog.show()
            tryCompare(dialog, "opened", true)
            compare(dialog.positiveButton.enabled, data.exports)
            // A disabled Export says why.
            var hint = findChild(dialog, "selectionHint")
            compare(hint.text, data.hint)
            compare(hint.visible, data.hint.length > 0)
            compare(dialog.exportMeasurement(), data.exports)
            compare(dialogIO.visible, data.exports)
            if (data.exports)
                tryVerify(function() { return exportProgress.count > 0 && exportProgress.signalArguments[exportProgress.count - 1][1] === 1 }, 20000)
            else
                compare(exportProgress.count, 0)
        }

        // The finished export stays on screen with one "Done" and names the folder of its files.
        function test_doneNamesTheFolder() {
            handlers.followIO = true
            dialog.show()
            tryCompare(dialog, "opened", true)
            verify(dialog.exportMeasurement())
            tryCompare(dialogIO.taskProgressLabel, "text", "Done Exporting measurement", 20000)
            var folder = helper.getBasePath() + "Exports"
            compare(dialogIO.taskProgressContent.text, "Export folder: " + folder)
            verify(testSupport.folderExists("file://" + folder))
            // Not counting down to its close: its "Done" is there to be pressed.
            compare(dialogIO.negativeButton.text, "Done")
            verify(dialogIO.negativeButton.visible)
            verify(dialogIO.negativeButton.enabled)
            verify(!dialogIO.positiveButton.visible)
            mouseClick(dialogIO.negativeButton)
            tryCompare(dialogIO, "visible", false)
        }

        function test_noFileKindChosen() {
            dialog.show()
            tryCompare(dialog, "opened", true)
            findChild(dialog, "singleFileBox").checked = false
            findChild(dialog, "separateFilesBox").checked = false
            verify(!dialog.exportMeasurement())
            compare(snackbar.text, "Please select at least one file to export!")
            verify(!dialogIO.visible)
            compare(exportProgress.count, 0)
        }

        // Each opening reads the export settings; a separator other than "," or a tab leaves the
        // choice as it was, and the export stores "," unless "Tab separated" is chosen.
        function test_separatorSetting_data() {
            return [
                { tag: "comma", stored: ",", before: "tab", comma: true, written: "," },
                { tag: "tab", stored: "\t", before: "comma", comma: false, written: "\t" },
                { tag: "semicolon after comma", stored: ";", before: "comma", comma: true, written: "," },
                { tag: "semicolon after tab", stored: ";", before: "tab", comma: false, written: "\t" }
            ]
        }

        function test_separatorSetting(data) {
            findChild(dialog, data.before === "tab" ? "tabButton" : "commaButton").checked = true
            helper.setSetting("Exporter/exportSeparationChar", data.stored)
            helper.setSetting("Exporter/exportFixedWidth", "true")
            dialog.show()
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog, "commaButton").checked, data.comma)
            compare(findChild(dialog, "tabButton").checked, !data.comma)
            verify(findChild(dialog, "fixedWidthBox").checked)
            verify(findChild(dialog, "singleFileBox").checked)
            dialog.storeSettings()
            compare(String(helper.getSetting("Exporter/exportSeparationChar")), data.written)
        }
    }
}
