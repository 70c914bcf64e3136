import QtQuick 2.15
import QtQuick.Window 2.15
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

    // The dialog alone in a window of the width a test chooses.
    Component {
        id: exportWindow
        Window {
            property alias dialog: windowDialog
            height: 700
            visible: true
            DialogExport {
                id: windowDialog
                tracksSelectable: true
                devicesSelectable: true
            }
        }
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
            var hint = findChild(dialog, "actionHint")
            compare(hint.text, data.hint)
            compare(hint.visible, data.hint.length > 0)
            compare(dialog.exportMeasurement(), data.exports)
            compare(dialogIO.visible, data.exports)
            if (data.exports)
                tryVerify(function() { return exportProgress.count > 0 && exportProgress.signalArguments[exportProgress.count - 1][1] === 1 }, 20000)
            else
                compare(exportProgress.count, 0)
        }

        // The first visible text item below `item` that reads `text`, or null.
        function shownText(item, text) {
            if (!item || !item.visible)
                return null
            if (item.text === text && item.width > 0)
                return item
            for (var i = 0; i < item.children.length; ++i) {
                var found = shownText(item.children[i], text)
                if (found)
                    return found
            }
            return null
        }

        // With a long track list open and "None" pressed at its top, the reason Export is off is
        // in view: inside the dialog's frame, and inside the view of its scrolled content when
        // it is part of that content.
        function test_reasonInView_data() {
            return [
                { tag: "normal", width: 1061 },
                { tag: "narrow", width: 420 }
            ]
        }

        function test_reasonInView(data) {
            var ids = [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW, TrackIDs.MPU9250_ACC_Z_RAW,
                       TrackIDs.MPU9250_GYR_X_RAW, TrackIDs.MPU9250_GYR_Y_RAW, TrackIDs.MPU9250_GYR_Z_RAW,
                       TrackIDs.MPU9250_MAG_X_RAW, TrackIDs.MPU9250_MAG_Y_RAW, TrackIDs.MPU9250_MAG_Z_RAW,
                       TrackIDs.MAG_X_COMP, TrackIDs.MAG_Y_COMP, TrackIDs.MAG_Z_COMP, TrackIDs.MS5637_PRESS,
                       TrackIDs.MS5637_TEMP, TrackIDs.MS5637_ASL, TrackIDs.MPU9250_FUS_Q_DMP, TrackIDs.MPU9250_FUS_Q_FUS]
            var shown = createTemporaryObject(exportWindow, root, { width: data.width })
            var windowDialog = shown.dialog
            windowDialog.measurementObj = testSupport.makeMeasurement(ids)
            windowDialog.show()
            tryCompare(windowDialog, "opened", true)
            var tracks = findChild(windowDialog, "trackSelection")
            tracks.expanded = true
            var none = findChild(tracks, "chooseNone")
            waitForItemPolished(tracks)
            mouseClick(none)
            compare(windowDialog.tracksToExport, [])
            compare(windowDialog.positiveButton.enabled, false)
            var content = windowDialog.contentItem
            var frame = content.parent
            // The dialog's content column lays the open list out.
            waitForItemPolished(content.contentItem.children[0])
            verify(content.contentHeight > content.height, "the content scrolls: " + content.contentHeight + " in " + content.height)
            var reason = shownText(frame, "Choose at least one track to export.")
            verify(reason, "the reason is shown")
            var at = reason.mapToItem(frame, 0, 0)
            verify(at.x >= -0.5 && at.x + reason.width <= frame.width + 0.5
                   && at.y >= -0.5 && at.y + reason.height <= frame.height + 0.5,
                   "the reason spans " + at.x + ".." + (at.x + reason.width) + ", " + at.y + ".."
                   + (at.y + reason.height) + " of the dialog's " + frame.width + " x " + frame.height)
            var inContent = false
            for (var up = reason.parent; up; up = up.parent)
                inContent = inContent || up === content
            if (inContent) {
                var inView = reason.mapToItem(content, 0, 0)
                verify(inView.y >= -0.5 && inView.y + reason.height <= content.height + 0.5,
                       "the reason lies at " + inView.y + " in the content's view of " + content.height)
            }
            windowDialog.close()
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
