import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// Chooses one sensor of a list (the unassigned sensors, or the free anchors): a click
// identifies the sensor and marks it chosen; OK reports it with deviceChosen.
Dialog {
    id: dialog
    objectName: "deviceSelection"

    property var devicesModel: devUnassignedModel
    property string chosenSerial
    // Done to a sensor when it is clicked (identify it, or colour and identify it).
    property var clickAction: function(serial) { if (setupController) setupController.setTimedIdentifyDevice(serial) }
    readonly property int count: devicesModel ? devicesModel.Count : 0
    // What the chosen sensor will be, shown above the list; none when empty.
    property string hint
    // Why the list can be empty, and what to do about it.
    property string emptyExplanation: qsTr("There are no available devices for assigning to a kit. Either release a device from an existing kit or connect more devices.")

    signal deviceChosen(string serial)

    title: qsTr("Device selection")
    minimumWidth: dp(420)
    onOpened: chosenSerial = ""
    // Sensors taken since the list was last judged (an anchor placed, a shin assigned) leave it.
    onAboutToShow: if (devicesModel && typeof devicesModel.updateFilter === "function") devicesModel.updateFilter()
    onAccepted: {
        if (chosenSerial.length > 0)
            deviceChosen(chosenSerial)
    }
    positiveButton.enabled: chosenSerial.length > 0

    Label {
        objectName: "selectionHint"
        visible: dialog.hint.length > 0
        text: dialog.hint
        width: parent.width
        wrapMode: Text.Wrap
    }

    RowLayout {
        width: parent.width
        Label { text: dialog.count + " " + qsTr("unassigned Devices"); Layout.fillWidth: true }
        Button {
            text: qsTr("Identify all")
            onClicked: if (setupController && kitModel) setupController.identifyAllUnassignedDevices(kitModel)
        }
    }

    Row {
        visible: dialog.count === 0
        spacing: dp(8)
        Label { text: qsTr("No unassigned devices"); anchors.verticalCenter: parent.verticalCenter }
        IconButton {
            iconName: "action/info_outline"
            onClicked: {
                dialogExplanation.title = qsTr("No unassigned devices")
                dialogExplanation.explanationText = dialog.emptyExplanation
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
                Icon { name: "image/orvani" }
                Label { text: String(Name); anchors.verticalCenter: parent.verticalCenter }
                Label { text: String(DeviceLabel); style: "caption"; anchors.verticalCenter: parent.verticalCenter }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: {
                    dialog.chosenSerial = String(Name)
                    dialog.clickAction(dialog.chosenSerial)
                }
            }
        }
    }
}
