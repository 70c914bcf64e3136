import QtQuick 2.15
import Material 0.3

// One measurement of a list: label, devices, duration, sensor icons, start and stop.
Item {
    id: row

    property string measurementId
    property string label
    property int numberOfDevices: 0
    property real duration: 0
    property var trackIds: []
    property var startTime
    property var stopTime
    readonly property var shownTrackIds: commonScripts.filterTrackIDs(trackIds)

    signal opened()
    signal deleteRequested()

    implicitHeight: Math.max(details.implicitHeight, dp(48))

    MouseArea {
        anchors.fill: parent
        onClicked: row.opened()
    }

    Column {
        id: details
        anchors { left: parent.left; right: deleteButton.left; rightMargin: dp(8) }
        spacing: dp(2)

        Label {
            objectName: "measurementLabel"
            width: parent.width
            text: row.label
            color: Theme.accentColor
            font.pixelSize: dp(15)
            wrapMode: Text.Wrap
        }

        // On a narrow window these wrap instead of running under the delete button.
        Flow {
            width: parent.width
            spacing: dp(16)

            Label {
                objectName: "devicesText"
                height: dp(20)
                verticalAlignment: Text.AlignVCenter
                text: row.numberOfDevices + qsTr(" devices")
            }
            Label {
                objectName: "durationText"
                height: dp(20)
                verticalAlignment: Text.AlignVCenter
                text: commonScripts.secsToTimeString(row.duration, 3)
            }
            Row {
                objectName: "trackIcons"
                spacing: dp(4)
                Repeater {
                    model: row.shownTrackIds
                    delegate: Icon {
                        name: commonScripts.getTrackIdIcon(modelData)
                        size: dp(20)
                    }
                }
            }
        }

        Flow {
            width: parent.width
            spacing: dp(8)
            Row {
                spacing: dp(8)
                Label {
                    text: qsTr("From")
                    style: "caption"
                }
                Label {
                    objectName: "fromText"
                    text: commonScripts.getFormattedDate(row.startTime) + " " + commonScripts.getFormattedTime(row.startTime)
                    style: "caption"
                }
            }
            Row {
                spacing: dp(8)
                Label {
                    text: qsTr("To")
                    style: "caption"
                }
                Label {
                    objectName: "toText"
                    text: commonScripts.getFormattedDate(row.stopTime) + " " + commonScripts.getFormattedTime(row.stopTime)
                    style: "caption"
                }
            }
        }
    }

    IconButton {
        id: deleteButton
        objectName: "deleteButton"
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        iconName: "action/delete"
        onClicked: row.deleteRequested()
    }
}
