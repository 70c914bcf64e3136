import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3
import "../Components"

// CSV export of the screen's measurement: which tracks and devices (when the screen lets the
// user choose), which files, which separator, fixed width or not. The export request reads an
// empty list as "all", so a shown selection with nothing chosen cannot be exported.
Dialog {
    id: dialogExport

    property QtObject measurementObj: null
    property string kitID: ""
    property var devicesToExport: []
    property var tracksToExport: []
    property var allDevices: []
    property var allTracks: []
    property bool devicesSelectable: false
    property bool tracksSelectable: false
    // A shown selection that names nothing would export everything: Export waits for a choice.
    readonly property bool selectionComplete: (!tracksSelectable || tracksToExport.length > 0)
                                              && (!devicesSelectable || devicesToExport.length > 0)
    readonly property string selectionHint: {
        var noTracks = tracksSelectable && tracksToExport.length === 0
        var noDevices = devicesSelectable && devicesToExport.length === 0
        if (noTracks && noDevices)
            return qsTr("Choose at least one track and one device to export.")
        if (noTracks)
            return qsTr("Choose at least one track to export.")
        if (noDevices)
            return qsTr("Choose at least one device to export.")
        return ""
    }

    function resetSelections() {
        allDevices = measurementObj ? measurementObj.getDeviceSerialsStringInMeasurement() : []
        allTracks = measurementObj ? measurementObj.getTrackIDsForMeasurement() : []
        devicesToExport = allDevices.slice()
        tracksToExport = allTracks.slice()
    }

    // The selection with the entry added or removed, never twice.
    function withEntry(list, entry, chosen) {
        var result = []
        for (var i = 0; i < list.length; ++i) {
            if (list[i] !== entry)
                result.push(list[i])
        }
        if (chosen)
            result.push(entry)
        return result
    }

    function chooseTrack(id, chosen) {
        tracksToExport = withEntry(tracksToExport, id, chosen)
    }

    function chooseDevice(serial, chosen) {
        devicesToExport = withEntry(devicesToExport, serial, chosen)
    }

    function chooseAllTracks(chosen) {
        tracksToExport = chosen ? allTracks.slice() : []
    }

    function chooseAllDevices(chosen) {
        devicesToExport = chosen ? allDevices.slice() : []
    }

    function loadSettings() {
        separateFilesBox.checked = String(helper.getSetting("Exporter/exportSeparateCSVFiles")) === "true"
        singleFileBox.checked = String(helper.getSetting("Exporter/exportSingleCSVFile")) === "true"
        var separator = String(helper.getSetting("Exporter/exportSeparationChar"))
        // Any other separator leaves the choice as it was.
        if (separator === ",")
            commaButton.checked = true
        else if (separator === "\t")
            tabButton.checked = true
        fixedWidthBox.checked = String(helper.getSetting("Exporter/exportFixedWidth")) === "true"
    }

    function storeSettings() {
        helper.setSetting("Exporter/exportSeparateCSVFiles", separateFilesBox.checked ? "true" : "false")
        helper.setSetting("Exporter/exportSingleCSVFile", singleFileBox.checked ? "true" : "false")
        helper.setSetting("Exporter/exportSeparationChar", tabButton.checked ? "\t" : ",")
        helper.setSetting("Exporter/exportFixedWidth", fixedWidthBox.checked ? "true" : "false")
    }

    // Starts the export; false (and nothing exported) without a file kind or a choice.
    function exportMeasurement() {
        if (!selectionComplete)
            return false
        if (!separateFilesBox.checked && !singleFileBox.checked) {
            snackbar.open(qsTr("Please select at least one file to export!"))
            return false
        }
        if (!measurementController || !measurementObj)
            return false
        dialogIO.taskProgressContent.text = ""
        dialogIO.show()
        dialogIO.followExport(measurementObj)
        storeSettings()
        measurementController.exportMeasurement(measurementObj, devicesToExport, tracksToExport)
        return true
    }

    title: qsTr("Export Measurement")
    dismissOnTap: false
    minimumWidth: dp(400)
    positiveButtonText: qsTr("Export")
    negativeButtonText: qsTr("Cancel")
    positiveButton.enabled: selectionComplete
    // Why Export is off, beside it: the end of a long track list may be far out of view.
    actionHint: selectionHint

    onMeasurementObjChanged: resetSelections()
    onAboutToShow: loadSettings()
    onAccepted: exportMeasurement()

    ExportSelection {
        objectName: "trackSelection"
        visible: dialogExport.tracksSelectable
        title: qsTr("Exported Tracks")
        entries: dialogExport.allTracks
        chosen: dialogExport.tracksToExport
        kind: "tracks"
        onEntryChosen: dialogExport.chooseTrack(entry, checked)
        onAllChosen: dialogExport.chooseAllTracks(checked)
    }

    ExportSelection {
        objectName: "deviceSelection"
        visible: dialogExport.devicesSelectable
        title: qsTr("Exported Devices")
        entries: dialogExport.allDevices
        chosen: dialogExport.devicesToExport
        kind: "devices"
        onEntryChosen: dialogExport.chooseDevice(entry, checked)
        onAllChosen: dialogExport.chooseAllDevices(checked)
    }

    Label {
        text: qsTr("Exported files:")
        style: "body2"
    }

    CheckBox {
        id: separateFilesBox
        objectName: "separateFilesBox"
        text: qsTr("Tracks in seperate files")
    }

    CheckBox {
        id: singleFileBox
        objectName: "singleFileBox"
        text: qsTr("All tracks in one file")
    }

    Label {
        text: qsTr("Separator to use:")
        style: "body2"
    }

    QQC2.ButtonGroup { id: separatorGroup }

    RadioButton {
        id: commaButton
        objectName: "commaButton"
        text: qsTr("Comma separated")
        QQC2.ButtonGroup.group: separatorGroup
    }

    RadioButton {
        id: tabButton
        objectName: "tabButton"
        text: qsTr("Tab separated")
        QQC2.ButtonGroup.group: separatorGroup
    }

    CheckBox {
        id: fixedWidthBox
        objectName: "fixedWidthBox"
        text: qsTr("Fixed width export")
    }
}
