import QtQuick 2.15
import Material 0.3

// Says why a list of the connected sensors is empty: none is connected, or the connected ones
// were built for another edition and are left out unless "ShowAllDeviceTypes" is on; its info
// button explains, and names the setting that lists them. Its parts are named from partPrefix
// (partPrefix + "Hint", "Text", "Info"), so that two hints of one screen stay apart.
Row {
    id: hint

    property var devicesModel
    property string partPrefix: "noDevices"
    readonly property int hidden: devicesModel && typeof devicesModel.hiddenOtherTypes === "number"
        ? devicesModel.hiddenOtherTypes : 0

    objectName: partPrefix + "Hint"
    spacing: dp(8)

    Label {
        objectName: hint.partPrefix + "Text"
        width: hint.width - info.width - hint.spacing
        anchors.verticalCenter: parent.verticalCenter
        wrapMode: Text.Wrap
        text: hint.hidden > 0
            ? qsTr("No connected devices of this edition's type: %1 connected device(s) of other types are hidden").arg(hint.hidden)
            : qsTr("No connected devices")
    }
    IconButton {
        id: info
        objectName: hint.partPrefix + "Info"
        iconName: "action/info_outline"
        onClicked: {
            if (hint.hidden > 0) {
                dialogExplanation.title = qsTr("Devices of other types are hidden")
                dialogExplanation.explanationText = qsTr("This edition lists only devices whose type code begins with \"%1\"; %2 connected device(s) have another type. To list every device, close the program, set ShowAllDeviceTypes=true in %3 and start it again.")
                    .arg(hint.devicesModel.deviceType).arg(hint.hidden).arg(hint.devicesModel.settingsFile)
            } else {
                dialogExplanation.title = qsTr("No connected devices")
                dialogExplanation.explanationText = qsTr("Please connect devices to view them in this list")
            }
            dialogExplanation.show()
        }
    }
}
