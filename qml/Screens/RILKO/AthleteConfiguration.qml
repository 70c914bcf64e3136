import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import RilkoKitEnum 1.0
import "../GORAL"

// An athlete's name and the left and right foot sensors. A new athlete is created on opening
// and deleted again when the dialog is left without a name.
Dialog {
    id: dialog
    objectName: "athleteConfiguration"

    property string kitId
    property string leftSerial
    property string rightSerial

    function openFor(id) {
        kitId = id && id.length > 0 ? id : (kitModel ? kitModel.createKitQML("", "", "") : "")
        nameField.text = kitModel ? String(kitModel.getDataByID(kitId, RilkoKitRole.KitNameRole)) : ""
        readSensors()
        show()
    }

    function readSensors() {
        leftSerial = kitModel ? String(kitModel.getDataByID(kitId, RilkoKitRole.KitLeftDeviceRole)) : ""
        rightSerial = kitModel ? String(kitModel.getDataByID(kitId, RilkoKitRole.KitRightDeviceRole)) : ""
    }

    function assign(side, serial) {
        if (kitModel)
            kitModel.setDataByID(kitId, serial, side === "left" ? RilkoKitRole.KitLeftDeviceRole : RilkoKitRole.KitRightDeviceRole)
        readSensors()
    }

    function release(side) {
        if (kitModel)
            kitModel.setDataByID(kitId, "", side === "left" ? RilkoKitRole.KitLeftDeviceRole : RilkoKitRole.KitRightDeviceRole)
        if (devUnassignedModel)
            devUnassignedModel.updateFilter()
        readSensors()
    }

    title: qsTr("Athlete Configuration")
    minimumWidth: dp(400)
    dismissOnTap: false
    positiveButton.enabled: nameField.text.length > 0
    onAccepted: if (kitModel) kitModel.setDataByID(kitId, nameField.text, RilkoKitRole.KitNameRole)
    onRejected: {
        if (kitModel && String(kitModel.getDataByID(kitId, RilkoKitRole.KitNameRole)).length === 0)
            kitModel.deleteKitByIdQML(kitId)
    }

    component SensorRow: RowLayout {
        property string side
        readonly property string serial: side === "left" ? dialog.leftSerial : dialog.rightSerial
        Icon { name: "image/orvani"; color: serial.length > 0 ? (side === "left" ? "#00bcd4" : "#7b60ca") : "lightgray" }
        Label { text: serial.length > 0 ? serial : qsTr("(not assigned)"); Layout.fillWidth: true }
        Button {
            objectName: "sensorButton_" + side
            text: serial.length > 0 ? qsTr("Release") : qsTr("Select")
            onClicked: {
                if (serial.length > 0) {
                    dialog.release(side)
                } else {
                    if (devUnassignedModel)
                        devUnassignedModel.setRilkoKitID(dialog.kitId)
                    selection.side = side
                    selection.show()
                }
            }
        }
    }

    GridLayout {
        width: parent.width
        columns: 2
        Label { text: qsTr("Athlete name") }
        TextField { id: nameField; objectName: "athleteName"; placeholderText: qsTr("Please enter an Athlete name"); Layout.fillWidth: true }
        Label { text: qsTr("Left Foot Sensor") }
        SensorRow { side: "left" }
        Label { text: qsTr("Right Foot Sensor") }
        SensorRow { side: "right" }
    }

    DeviceSelection {
        id: selection
        property string side
        title: qsTr("Sensor Selection")
        hint: side === "left" ? qsTr("The sensor the athlete wears on the left foot.")
                              : qsTr("The sensor the athlete wears on the right foot.")
        emptyExplanation: qsTr("There are no available devices for assigning to an athlete. Either release a device from an existing kit or connect more devices.")
        onDeviceChosen: dialog.assign(side, serial)
    }
}
