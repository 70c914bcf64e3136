import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// Chooses one of the heart-rate belts no kit holds yet; OK reports its address, name and type.
Dialog {
    id: dialog
    objectName: "beltSelection"

    property var beltsModel: hrUnassignedModel
    property string chosenAddress
    property string chosenName
    property string chosenType
    readonly property int count: beltsModel ? beltsModel.Count : 0

    signal beltChosen(string address, string name, string type)

    function choose(address, name, type) {
        chosenAddress = address
        chosenName = name
        chosenType = type
    }

    title: qsTr("Heartrate Belt selection")
    minimumWidth: dp(420)
    // The list follows the belts found, and the kits changed, since it was last shown.
    onAboutToShow: if (beltsModel && beltsModel.updateFilter) beltsModel.updateFilter()
    onOpened: {
        chosenAddress = ""
        chosenName = ""
        chosenType = ""
    }
    onAccepted: {
        if (chosenAddress.length > 0)
            beltChosen(chosenAddress, chosenName, chosenType)
    }
    positiveButton.enabled: chosenAddress.length > 0

    Label { objectName: "unassignedCount"; text: dialog.count + qsTr(" unassigned heart rate belts") }

    Row {
        objectName: "noBeltsHint"
        visible: dialog.count === 0
        spacing: dp(8)
        Label { text: qsTr("No unassigned heart rate belts"); anchors.verticalCenter: parent.verticalCenter }
        IconButton {
            iconName: "action/info_outline"
            onClicked: {
                dialogExplanation.title = qsTr("No unassigned heart rate belts")
                dialogExplanation.explanationText = qsTr("Please release or scan for new heart rate belts.")
                dialogExplanation.show()
            }
        }
    }

    Repeater {
        model: dialog.beltsModel
        delegate: Rectangle {
            objectName: "selectableBelt_" + String(BtAddress)
            width: parent ? parent.width : dp(300)
            height: dp(48)
            color: dialog.chosenAddress === String(BtAddress) ? "#e0f0ff" : "transparent"
            RowLayout {
                anchors { fill: parent; leftMargin: dp(8); rightMargin: dp(8) }
                Column {
                    Layout.fillWidth: true
                    Label { text: String(Name); style: "body2" }
                    Label {
                        text: commonScripts.btleStatusText(SecondsSinceLastUpdate, LastUpdate, Rssi)
                        style: "caption"
                    }
                }
                Icon {
                    size: dp(32)
                    name: commonScripts.getSignalStrengthIcon(SecondsSinceLastUpdate, Rssi)
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: dialog.choose(String(BtAddress), String(Name), String(Type))
            }
        }
    }
}
