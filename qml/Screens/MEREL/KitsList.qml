import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import MerelKitEnum 1.0
import ProcessorEnum 1.0
import "MerelLogic.js" as Logic

// The person kits: selection box (when selectable), identify, name, state (inside a
// measurement), hip, backpack and belt, then the plot and reprocess buttons of an uploaded kit,
// the person's values, delete and settings. Every kit is deselected when the list is made.
Column {
    id: list
    objectName: "kitsList"

    property var model: kitModel
    property bool kitEditable: false
    property bool kitSelectable: false
    property bool isInMeasurement: false
    property QtObject activeMeasurement: null
    property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    readonly property alias count: rows.count
    readonly property alias rows: rows
    readonly property alias configuration: kitConfiguration
    readonly property alias personDialog: soldierDetails
    readonly property alias deleteDialog: confirmDelete

    // Reprocessing shows this dialog (the measurement screen's processing dialog).
    property var processingDialog: null

    function rowOf(kitId) {
        for (var i = 0; i < rows.count; ++i) {
            var item = rows.itemAt(i)
            if (item && item.kitId === kitId)
                return item
        }
        return null
    }

    function identify(hip, backpack) {
        if (!setupController)
            return
        if (hip.length > 0)
            setupController.setTimedIdentifyDevice(hip)
        if (backpack.length > 0)
            setupController.setTimedIdentifyDevice(backpack)
    }

    // The main window owns the plot windows (each goes with its close); a list shown outside
    // it has no plot window to offer.
    function openPlotWindow(kitId) {
        if (!activeMeasurement || typeof mainWindow === "undefined" || !mainWindow.openPlotterWindow)
            return null
        return mainWindow.openPlotterWindow(activeMeasurement, kitId)
    }

    function reprocess(kitId) {
        if (!activeMeasurement || !processorController)
            return
        if (processingDialog)
            processingDialog.show()
        processorController.processMeasurementQml(activeMeasurement, Processors.KMerelProcessor, false, true, kitId)
    }

    function askToDelete(kitId, name) {
        confirmDelete.kitId = kitId
        confirmDelete.label = name
        confirmDelete.show()
    }

    function deleteKit(kitId) {
        if (isInMeasurement) {
            if (activeMeasurement)
                activeMeasurement.removeKit(kitId)
        } else if (kitModel) {
            kitModel.deleteKitByIdQML(kitId)
        }
    }

    function emptyTitle() {
        if (model === kitInMeasurementModel)
            return qsTr("No Kits in measurement")
        if (typeof kitsAvailableModel !== "undefined" && model === kitsAvailableModel)
            return qsTr("No Kits available for measurement")
        return qsTr("No Kits defined")
    }

    function emptyExplanation() {
        if (typeof kitsAvailableModel !== "undefined" && model === kitsAvailableModel)
            return qsTr("There are no available Kits to include in the new measurement. Please import the Kit definitions file for your Orvani MEREL sensors received from Orvani")
        if (model === kitInMeasurementModel)
            return ""
        return qsTr("There are no Kit definitions loaded. Either create your Kits manually or import Orvani Kit definition files.")
    }

    spacing: dp(4)
    Component.onCompleted: if (kitModel) kitModel.setAllKitsSelected(false)

    Row {
        objectName: "noKitsHint"
        visible: rows.count === 0
        spacing: dp(8)
        Label {
            objectName: "noKitsText"
            text: list.emptyTitle()
            anchors.verticalCenter: parent.verticalCenter
        }
        IconButton {
            objectName: "noKitsInfo"
            visible: list.emptyExplanation().length > 0
            iconName: "action/info_outline"
            onClicked: {
                dialogExplanation.title = list.emptyTitle()
                dialogExplanation.explanationText = list.emptyExplanation()
                dialogExplanation.show()
            }
        }
    }

    Repeater {
        id: rows
        model: list.model
        delegate: Rectangle {
            id: row
            objectName: "kitRow_" + kitId

            readonly property string kitId: String(KitID)
            readonly property string name: String(KitName)
            readonly property int state: Number(KitCurrentState)
            readonly property string hipSerial: KitHipDevice !== undefined ? String(KitHipDevice) : ""
            readonly property string backpackSerial: KitBackpackDevice !== undefined ? String(KitBackpackDevice) : ""
            readonly property string beltName: KitHrName !== undefined ? String(KitHrName) : ""
            readonly property string beltAddress: KitHrAddress !== undefined ? String(KitHrAddress) : ""

            // The kit's line without its sensors.
            readonly property real firstLineWidth: {
                var parts = [selectBox, identifyButton, nameLabel, stateLabel, plotButton, reprocessButton,
                             personButton, deleteButton, configureButton]
                var sum = 0
                for (var i = 0; i < parts.length; ++i) {
                    if (parts[i].visible)
                        sum += (parts[i].Layout.preferredWidth > 0 ? parts[i].Layout.preferredWidth : parts[i].implicitWidth)
                               + firstLine.spacing
                }
                return sum
            }
            readonly property bool sensorsBelow: width < firstLineWidth + sensors.implicitWidth + firstLine.spacing

            width: list.width
            height: sensorsBelow ? dp(52) + sensors.implicitHeight + dp(4) : dp(52)
            color: "transparent"

            MouseArea {
                anchors.fill: parent
                enabled: list.kitEditable
                onClicked: kitConfiguration.openFor(row.kitId)
            }

            RowLayout {
                id: firstLine
                anchors { left: parent.left; right: parent.right; top: parent.top }
                height: dp(52)
                spacing: dp(4)

                CheckBox {
                    id: selectBox
                    objectName: "kitSelected"
                    visible: list.kitSelectable
                    checked: KitSelected === true
                    onClicked: if (kitModel) kitModel.setDataByID(row.kitId, checked, MerelKitRole.SelectedRole)
                }
                IconButton {
                    id: identifyButton
                    objectName: "identifyKit"
                    iconName: "action/identify"
                    color: "red"
                    onClicked: list.identify(row.hipSerial, row.backpackSerial)
                }
                Label {
                    id: nameLabel
                    objectName: "kitName"
                    text: row.name
                    color: Theme.accentColor
                    font.pixelSize: dp(15)
                    elide: Text.ElideRight
                    Layout.preferredWidth: dp(140)
                    // Narrower, elided, where even the line without the sensors is too wide.
                    Layout.fillWidth: row.sensorsBelow
                    Layout.maximumWidth: dp(140)
                }
                Label {
                    id: stateLabel
                    objectName: "kitState"
                    visible: list.isInMeasurement
                    text: list.isInMeasurement && kitInMeasurementModel ? kitInMeasurementModel.kitStateToString(row.state) : ""
                    // Always whole: states that begin alike ("Processing", "Processed") must not
                    // read the same. Where the line is short the name gives way instead.
                    Layout.preferredWidth: Math.max(dp(90), implicitWidth)
                    Layout.minimumWidth: implicitWidth
                }
                // The sensors' place while they fit on this line.
                Item {
                    id: sensorsPlace
                    Layout.preferredWidth: row.sensorsBelow ? 0 : sensors.implicitWidth
                    Layout.preferredHeight: sensors.implicitHeight
                }
                Item { Layout.fillWidth: !row.sensorsBelow }
                IconButton {
                    id: plotButton
                    objectName: "plotKit"
                    visible: list.isInMeasurement && Logic.eyeShown(row.state)
                    enabled: Logic.eyeEnabled(row.state)
                    iconName: "action/visibility"
                    onClicked: list.openPlotWindow(row.kitId)
                }
                IconButton {
                    id: reprocessButton
                    objectName: "reprocessKit"
                    visible: list.isInMeasurement && list.expertMode && Logic.eyeShown(row.state)
                    iconName: "editor/multiline_chart_force"
                    onClicked: list.reprocess(row.kitId)
                }
                IconButton {
                    id: personButton
                    objectName: "personKit"
                    visible: list.isInMeasurement
                    iconName: "account/settings"
                    onClicked: soldierDetails.openFor(row.kitId, list.activeMeasurement)
                }
                IconButton {
                    id: deleteButton
                    objectName: "deleteKit"
                    visible: Logic.kitDeletable(list.isInMeasurement, row.state)
                    iconName: "action/delete"
                    onClicked: list.askToDelete(row.kitId, row.name)
                }
                IconButton {
                    id: configureButton
                    objectName: "configureKit"
                    visible: list.kitEditable
                    iconName: "action/settings"
                    onClicked: kitConfiguration.openFor(row.kitId)
                }
            }

            // Hip, backpack and belt: on the kit's line where the row is wide enough, else on a
            // second line under the kit's name.
            Row {
                id: sensors
                objectName: "kitSensors"
                spacing: dp(4)
                x: row.sensorsBelow ? nameLabel.x : sensorsPlace.x
                y: row.sensorsBelow ? dp(52) : (dp(52) - height) / 2
                SensorBox {
                    objectName: "hipBox"
                    serial: row.hipSerial
                    iconName: "action/accessibility"
                    tint: "dodgerblue"
                    online: KitHipOnline === true
                    voltage: Number(KitHipBattery)
                    charging: KitHipCharging === true
                }
                SensorBox {
                    objectName: "backpackBox"
                    serial: row.backpackSerial
                    iconName: "action/backpack"
                    tint: "orange"
                    online: KitBackpackOnline === true
                    voltage: Number(KitBackpackBattery)
                    charging: KitBackpackCharging === true
                }
                Row {
                    objectName: "beltBox"
                    spacing: dp(4)
                    width: dp(120)
                    height: dp(40)
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "device/heart_pulse"
                        color: row.beltAddress.length > 0 ? "red" : "lightgray"
                    }
                    Label {
                        objectName: "beltName"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.beltName
                        elide: Text.ElideRight
                        width: dp(90)
                    }
                }
            }
        }
    }

    component SensorBox: Rectangle {
        property string serial
        property string iconName
        property color tint
        property bool online: false
        property real voltage: 0
        property bool charging: false
        implicitWidth: dp(64)
        implicitHeight: dp(40)
        radius: dp(4)
        border.color: serial.length > 0 ? tint : "lightgray"
        color: "transparent"
        Icon {
            anchors { left: parent.left; leftMargin: dp(4); verticalCenter: parent.verticalCenter }
            name: parent.iconName
            color: parent.serial.length > 0 ? parent.tint : "lightgray"
        }
        Icon {
            anchors { right: parent.right; rightMargin: dp(2); top: parent.top; topMargin: dp(2) }
            size: dp(14)
            name: parent.online ? "device/usb" : "device/usb_unconnected"
            visible: parent.serial.length > 0
        }
        Icon {
            anchors { right: parent.right; rightMargin: dp(2); bottom: parent.bottom; bottomMargin: dp(2) }
            size: dp(14)
            visible: parent.online
            name: commonScripts.getBatteryLevelIcon(parent.voltage, parent.charging)
            color: commonScripts.getBatteryLevelColor(parent.voltage)
        }
    }

    KitConfiguration {
        id: kitConfiguration
    }

    SoldierDetailsForm {
        id: soldierDetails
    }

    Dialog {
        id: confirmDelete
        objectName: "deleteKitDialog"
        property string kitId
        property string label
        title: list.isInMeasurement ? qsTr("Delete From Measurement") : qsTr("Delete Kit Assignment")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: list.deleteKit(kitId)
        Label {
            text: list.isInMeasurement ? qsTr("Are you sure to remove the following kit from the measurement?")
                                       : qsTr("Are you sure to delete the following kit assignment?")
            wrapMode: Text.Wrap
            width: parent.width
        }
        Label { text: confirmDelete.label; style: "body2" }
    }
}
