import QtQuick 2.15
import Material 0.3

// The sensors' event logs: read them from every connected sensor and show their entries, or
// delete them there.
Item {
    id: screen
    objectName: "eventLogScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property alias entries: entries
    // What the last read or delete did; empty before the first.
    property string status

    function readLogs() {
        if (!setupController)
            return
        entries.clear()
        var asked = setupController.requestEventLog()
        status = asked > 0 ? qsTr("Reading the event logs of %n connected sensor(s)...", "", asked)
                           : qsTr("No sensor is connected: connect the sensors whose event logs you want to read.")
    }

    function deleteLogs() {
        if (!setupController)
            return
        setupController.deleteEventLog()
        entries.clear()
        status = qsTr("The event logs of the connected sensors are being deleted.")
    }

    // An entry's time: the sensor's clock counts seconds since 1970 (UTC), shown as a local date
    // and time in the program's formats.
    function timeText(seconds) {
        var number = Number(seconds)
        if (String(seconds).length === 0 || isNaN(number) || typeof helper === "undefined" || !helper)
            return String(seconds)
        return Qt.formatDateTime(new Date(number * 1000), helper.getDateTimeFormat())
    }

    implicitHeight: card.height + dp(32)

    ListModel { id: entries }

    Connections {
        target: typeof setupController !== "undefined" ? setupController : null
        function onEventLogEntryRead(device, time, event, argument) {
            entries.append({ "device": device, "time": time, "event": event, "argument": argument })
            screen.status = qsTr("%n entries read", "", entries.count)
        }
    }

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: content.implicitHeight + dp(16)

        Column {
            id: content
            x: dp(16)
            y: dp(8)
            width: parent.width - dp(32)
            spacing: dp(4)

            Row {
                spacing: dp(8)

                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Event Logs")
                    style: "title"
                }
                IconButton {
                    objectName: "readEventLogButton"
                    iconName: "file/file_upload"
                    onClicked: screen.readLogs()
                }
                IconButton {
                    objectName: "deleteEventLogButton"
                    iconName: "content/delete_sweep"
                    onClicked: screen.deleteLogs()
                }
            }

            Label {
                objectName: "eventLogStatus"
                width: parent.width
                wrapMode: Text.Wrap
                text: screen.status.length > 0 ? screen.status
                                               : qsTr("Read the event logs of the connected sensors with the upload button; their entries show here.")
                style: "caption"
            }

            // A full log holds thousands of entries: a list of its own that scrolls.
            ListView {
                objectName: "eventLogEntries"
                width: parent.width
                height: Math.min(contentHeight, dp(400))
                clip: true
                model: entries
                delegate: Label {
                    objectName: "eventLogEntry_" + index
                    width: ListView.view.width
                    elide: Text.ElideRight
                    text: model.device + "  " + screen.timeText(model.time) + "  " + model.event + ": " + model.argument
                }
            }
        }
    }
}
