import QtQuick 2.15
import Material 0.3

// The sensors' event logs: read them from every connected sensor, or delete them there.
Item {
    id: screen
    objectName: "eventLogScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0

    implicitHeight: card.height + dp(32)

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: row.implicitHeight + dp(16)

        Row {
            id: row
            x: dp(16)
            y: dp(8)
            spacing: dp(8)

            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Event Logs")
                style: "title"
            }
            IconButton {
                objectName: "readEventLogButton"
                iconName: "file/file_upload"
                onClicked: if (setupController) setupController.requestEventLog()
            }
            IconButton {
                objectName: "deleteEventLogButton"
                iconName: "content/delete_sweep"
                onClicked: if (setupController) setupController.deleteEventLog()
            }
        }
    }
}
