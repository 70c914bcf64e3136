import QtQuick 2.15
import Material 0.3

// Which files the export of a measurement writes; the choice is kept in the settings.
Dialog {
    id: dialog
    objectName: "merelExportDialog"

    property QtObject activeMeasurement: null
    property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    readonly property var boxes: [raw64, processed2s, processed60s, dailyReport]

    function load() {
        for (var i = 0; i < boxes.length; ++i)
            boxes[i].checked = String(helper.getSetting(boxes[i].setting)) === "true"
    }

    function store() {
        for (var i = 0; i < boxes.length; ++i)
            helper.setSetting(boxes[i].setting, boxes[i].checked ? "true" : "false")
    }

    title: qsTr("Export Measurement")
    positiveButtonText: qsTr("Export")
    negativeButtonText: qsTr("Cancel")
    onAboutToShow: load()
    onAccepted: {
        store()
        if (!activeMeasurement || !measurementController)
            return
        dialogIO.show()
        dialogIO.followExport(activeMeasurement)
        measurementController.exportMeasurement(activeMeasurement, [], [])
    }

    component SettingBox: CheckBox {
        property string setting
    }

    Label { text: qsTr("Exported files:"); style: "subheading" }
    SettingBox { id: raw64; objectName: "export64HzRawData"; setting: "MEREL/export64HzRawData"; text: qsTr("Raw Data (64Hz)"); visible: dialog.expertMode }
    SettingBox { id: processed2s; objectName: "export2sRawData"; setting: "MEREL/export2sRawData"; text: qsTr("Processed Data (2s)") }
    SettingBox { id: processed60s; objectName: "export60sData"; setting: "MEREL/export60sData"; text: qsTr("Processed Data (60s)") }
    SettingBox { id: dailyReport; objectName: "exportDailyReport"; setting: "MEREL/exportDailyReport"; text: qsTr("Daily Reports") }
}
