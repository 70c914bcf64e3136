import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DecaKitEnum 1.0

// The players: selection box (when selectable), identify both shin sensors, name, team, the
// left (blue) and right (orange) shin sensors, and for an editable list delete and settings.
// The list deselects every player when it is made.
Column {
    id: list
    objectName: "playerList"

    property var playersModel: kitModel
    property bool selectable: false
    property bool editable: true
    readonly property alias count: rows.count
    readonly property alias rows: rows

    signal configure(string kitId)

    function teamText(team) {
        return qsTr("Team ") + (String(team) === "1" ? "A" : "B")
    }

    spacing: dp(4)
    Component.onCompleted: if (playersModel && playersModel.setAllKitsSelected) playersModel.setAllKitsSelected(false)

    Repeater {
        id: rows
        model: list.playersModel
        delegate: Item {
            id: row
            objectName: "playerRow_" + kitId

            readonly property string kitId: String(KitID)
            readonly property string name: String(KitName)
            readonly property string leftSerial: KitShinLeftSerial !== undefined ? String(KitShinLeftSerial) : ""
            readonly property string rightSerial: KitShinRightSerial !== undefined ? String(KitShinRightSerial) : ""

            width: list.width
            height: dp(48)

            RowLayout {
                anchors.fill: parent
                spacing: dp(8)

                CheckBox {
                    objectName: "playerSelected"
                    visible: list.selectable
                    checked: KitSelected === true
                    onClicked: if (list.playersModel) list.playersModel.setDataByID(row.kitId, checked, DecaKitRole.KitSelectedRole)
                }
                IconButton {
                    iconName: "image/orvani"
                    color: "red"
                    onClicked: {
                        if (!setupController)
                            return
                        if (row.leftSerial.length > 0)
                            setupController.setTimedIdentifyDevice(row.leftSerial)
                        if (row.rightSerial.length > 0)
                            setupController.setTimedIdentifyDevice(row.rightSerial)
                    }
                }
                Label {
                    objectName: "playerName"
                    text: row.name
                    style: "body2"
                    elide: Text.ElideRight
                    Layout.preferredWidth: dp(140)
                }
                Label {
                    objectName: "playerTeam"
                    text: list.teamText(KitTeam)
                    Layout.preferredWidth: dp(70)
                }
                ShinBox { serial: row.leftSerial; online: KitShinLeftOnline === true; tint: "dodgerblue" }
                ShinBox { serial: row.rightSerial; online: KitShinRightOnline === true; tint: "orange" }
                Item { Layout.fillWidth: true }
                IconButton {
                    objectName: "deletePlayer"
                    visible: list.editable
                    iconName: "action/delete"
                    onClicked: {
                        confirmDelete.kitId = row.kitId
                        confirmDelete.label = row.name
                        confirmDelete.show()
                    }
                }
                IconButton {
                    objectName: "configurePlayer"
                    visible: list.editable
                    iconName: "action/settings"
                    onClicked: list.configure(row.kitId)
                }
            }
        }
    }

    component ShinBox: Rectangle {
        property string serial
        property bool online: false
        property color tint
        implicitWidth: dp(48)
        implicitHeight: dp(40)
        radius: dp(4)
        border.color: serial.length > 0 ? tint : "lightgray"
        color: "transparent"
        Icon {
            anchors.centerIn: parent
            name: "image/orvani"
            color: parent.serial.length > 0 ? parent.tint : "lightgray"
        }
        Icon {
            anchors { right: parent.right; bottom: parent.bottom }
            size: dp(14)
            name: parent.online ? "device/usb" : "device/usb_unconnected"
            visible: parent.serial.length > 0
        }
    }

    Dialog {
        id: confirmDelete
        objectName: "deletePlayerDialog"
        property string kitId
        property string label
        title: qsTr("Delete Kit Assignment")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: if (list.playersModel) list.playersModel.deleteKitByIdQML(kitId)
        Label { text: qsTr("Are you sure to delete the following kit assignment?"); wrapMode: Text.Wrap; width: parent.width }
        Label { text: confirmDelete.label; style: "body2" }
    }
}
