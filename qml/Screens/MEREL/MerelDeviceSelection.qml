import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// Chooses one of the unassigned sensors for a kit: a click takes the sensor's colour away and
// has it identify itself; OK reports it with deviceChosen.
Dialog {
    id: dialog
    objectName: "merelDeviceSelection"

    property var devicesModel: devUnassignedModel
    property string chosenSerial
    readonly property int count: devicesModel ? devicesModel.Count : 0

    signal deviceChosen(string serial)

    function choose(serial) {
        chosenSerial = serial
        if (setupController) {
            setupController.setDeviceColor(serial, 0x00FFFFFF)
            setupController.setTimedIdentifyDevice(serial)
        }
    }

    title: qsTr("Device selection")
    minimumWidth: dp(420)
    // The list follows the sensors that came or went, and the kits changed, since it was last shown.
    onAboutToShow: if (devicesModel && devicesModel.updateFilter) devicesModel.updateFilter()
    onOpened: chosenSerial = ""
    onAccepted: {
        if (chosenSerial.length > 0)
            deviceChosen(chosenSerial)
    }
    positiveButton.enabled: chosenSerial.length > 0

    RowLayout {
        width: parent.width
        Label { objectName: "unassignedCount"; text: dialog.count + qsTr(" unassigned Devices"); Layout.fillWidth: true }
        Button {
            objectName: "identifyAll"
            text: qsTr("Identify all")
            onClicked: if (setupController && kitModel) setupController.identifyAllUnassignedDevices(kitModel)
        }
    }

    Row {
        objectName: "noDevicesHint"
        visible: dialog.count === 0
        spacing: dp(8)
        Label { text: qsTr("No unassigned devices"); anchors.verticalCenter: parent.verticalCenter }
        IconButton {
            iconName: "action/info_outline"
            onClicked: {
                dialogExplanation.title = qsTr("No unassigned devices")
                dialogExplanation.explanationText = qsTr("Please release or connect more devices.")
                dialogExplanation.show()
            }
        }
    }

    Repeater {
        model: dialog.devicesModel
        delegate: Rectangle {
            objectName: "selectable_" + String(Name)
            width: parent ? parent.width : dp(300)
            height: dp(40)
            color: dialog.chosenSerial === String(Name) ? "#e0f0ff" : "transparent"
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: dp(8)
                Icon { name: "image/orvani"; color: "red" }
                Icon { name: Online === true ? "device/usb" : "device/usb_unconnected"; size: dp(16); anchors.verticalCenter: parent.verticalCenter }
                Label { text: String(Name); anchors.verticalCenter: parent.verticalCenter }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: commonScripts.getBatteryLevelIcon(Number(BatteryVoltage), IsCharging === true)
                    color: commonScripts.getBatteryLevelColor(Number(BatteryVoltage))
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: dialog.choose(String(Name))
            }
        }
    }
}
