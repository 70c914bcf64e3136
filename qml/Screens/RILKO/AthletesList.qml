import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// The athletes: identify both sensors, the name, the left and right sensor with its link, delete
// and settings; a click on a row opens the configuration.
Column {
    id: list
    objectName: "athletesList"

    property var athletesModel: kitModel
    readonly property alias count: rows.count

    signal configure(string kitId)

    spacing: dp(4)

    Repeater {
        id: rows
        model: list.athletesModel
        delegate: Item {
            id: row
            objectName: "athleteRow_" + kitId
            readonly property string kitId: String(KitID)
            readonly property string leftSerial: KitLeftSerial !== undefined ? String(KitLeftSerial) : ""
            readonly property string rightSerial: KitRightSerial !== undefined ? String(KitRightSerial) : ""
            width: list.width
            height: dp(48)

            MouseArea {
                anchors.fill: parent
                onClicked: list.configure(row.kitId)
            }

            RowLayout {
                anchors.fill: parent
                spacing: dp(8)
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
                Label { objectName: "athleteName"; text: String(KitName); style: "body2"; Layout.preferredWidth: dp(160); elide: Text.ElideRight }
                SensorBox { serial: row.leftSerial; online: KitLeftOnline === true; tint: "#00bcd4" }
                SensorBox { serial: row.rightSerial; online: KitRightOnline === true; tint: "#7b60ca" }
                Item { Layout.fillWidth: true }
                IconButton {
                    iconName: "action/delete"
                    onClicked: {
                        confirmDelete.kitId = row.kitId
                        confirmDelete.label = String(KitName)
                        confirmDelete.show()
                    }
                }
                IconButton {
                    iconName: "action/settings"
                    onClicked: list.configure(row.kitId)
                }
            }
        }
    }

    component SensorBox: Rectangle {
        property string serial
        property bool online: false
        property color tint
        implicitWidth: dp(48)
        implicitHeight: dp(40)
        radius: dp(4)
        color: "transparent"
        border.color: serial.length > 0 ? tint : "lightgray"
        Icon { anchors.centerIn: parent; name: "image/orvani"; color: parent.serial.length > 0 ? parent.tint : "lightgray" }
        Icon {
            anchors { right: parent.right; bottom: parent.bottom }
            size: dp(14)
            visible: parent.serial.length > 0
            name: parent.online ? "device/bluetooth" : "device/bluetooth_disabled"
        }
    }

    Dialog {
        id: confirmDelete
        property string kitId
        property string label
        title: qsTr("Delete Kit Assignment")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: if (kitModel) kitModel.deleteKitByIdQML(kitId)
        Label { text: qsTr("Are you sure to delete the following kit assignment?"); wrapMode: Text.Wrap; width: parent.width }
        Label { text: confirmDelete.label; style: "body2" }
    }
}
