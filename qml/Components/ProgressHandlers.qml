import QtQuick 2.15

// Turns the progress channels of the notification hub into updates of the main window's
// progress dialog and snackbar. Each channel is followed while its switch is on. A failed or
// incomplete task (-1) leaves the dialog open with a button that closes it.
QtObject {
    id: handlers

    property QtObject progressDialog
    property QtObject snackbar
    property QtObject scripts
    property bool followConnection: false
    property bool followIO: false
    property bool followUpload: false
    property bool followProcessing: false
    // How long a finished task stays on screen.
    property int ioCloseDelay: 1000
    property int finishedCloseDelay: 2000

    property list<QtObject> connections: [
        Connections {
            target: notificationHub
            enabled: handlers.followConnection
            function onProgressConnection(text, value) {
                handlers.snackbar.open(text)
            }
        },
        Connections {
            target: notificationHub
            enabled: handlers.followIO
            function onProgressIO(text, value) {
                var dialog = handlers.progressDialog
                if (value === 1) {
                    dialog.timedClose(handlers.ioCloseDelay)
                    dialog.taskProgressLabel.text = text
                } else if (value === -1) {
                    dialog.showFailure()
                    dialog.title = text
                } else {
                    dialog.show()
                    dialog.title = text
                }
            }
        },
        Connections {
            target: notificationHub
            enabled: handlers.followUpload
            function onProgressUpload(text, value, speed) {
                var dialog = handlers.progressDialog
                if (value === -2) {
                    dialog.showNothingDone(qsTr("Failed."), text, handlers.finishedCloseDelay)
                } else if (value === -1) {
                    // Other devices may still be uploading: the dialog stays, and can be closed.
                    dialog.showFailure(qsTr("Upload incomplete from: ") + "\n" + text)
                } else if (value === 1) {
                    dialog.timedClose(handlers.finishedCloseDelay)
                } else {
                    dialog.title = text
                    dialog.taskProgressContent.text = qsTr("Speed: ") + handlers.scripts.toFormattedKilobytesString(speed)
                    dialog.taskProgressValue.text = Math.floor(value * 100) + "%"
                    dialog.taskProgressCircle.indeterminate = false
                    dialog.taskProgressCircle.value = value
                }
            }
        },
        Connections {
            target: notificationHub
            enabled: handlers.followProcessing
            function onProgressProcess(text, value) {
                var dialog = handlers.progressDialog
                if (value === 1) {
                    dialog.timedClose(handlers.finishedCloseDelay)
                } else if (value === -1) {
                    dialog.showFailure()
                    dialog.title = text
                } else {
                    dialog.title = text
                }
            }
        }
    ]
}
