import QtQuick 2.15

// Turns the progress channels of the notification hub into updates of the main window's
// progress dialog and snackbar. Each channel is followed while its switch is on. A failed or
// incomplete task (-1) leaves the dialog open with a button that closes it. The hub's errors
// (a change of the settings that could not be saved) always go to the snackbar.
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
    // The running uploads: their size altogether (kB, 0 while unknown) and when their first
    // report came (ms), for the time still to go.
    property real uploadKiloBytes: 0
    property real uploadStartedMs: 0
    property var clock: function() { return Date.now() }

    // "12.4 MB" or "850 kB".
    function sizeText(kiloBytes) {
        return kiloBytes >= 1024 ? (kiloBytes / 1024).toFixed(1) + " MB" : Math.round(kiloBytes) + " kB"
    }

    // Size, speed and the time still to go of an upload at progress value (0..1), whose reports
    // began startedMs and which now stands at nowMs. The time to go follows the pace so far, so it
    // is given once a little of the work is done and a little time has passed.
    function uploadText(kiloBytes, speed, value, startedMs, nowMs) {
        var lines = []
        if (kiloBytes > 0)
            lines.push(qsTr("Size: ") + sizeText(kiloBytes))
        lines.push(qsTr("Speed: ") + handlers.scripts.toFormattedKilobytesString(speed))
        var elapsedSeconds = (nowMs - startedMs) / 1000
        if (value >= 0.01 && value < 1 && elapsedSeconds >= 2)
            lines.push(qsTr("Time remaining: ")
                       + handlers.scripts.secsToDHMString(Math.round(elapsedSeconds * (1 - value) / value), 3).trim())
        else
            lines.push(qsTr("Time remaining: ") + qsTr("estimating..."))
        return lines.join("\n")
    }

    // What a finished upload brought: its size, and its speed when one was measured (an upload
    // shorter than one report has none).
    function finishedUploadText(kiloBytes, speed) {
        var lines = []
        if (kiloBytes > 0)
            lines.push(qsTr("Size: ") + sizeText(kiloBytes))
        if (speed > 0)
            lines.push(qsTr("Speed: ") + handlers.scripts.toFormattedKilobytesString(speed))
        return lines.join("\n")
    }

    property list<QtObject> connections: [
        Connections {
            target: notificationHub
            function onError(text) {
                handlers.snackbar.open(text)
            }
        },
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
                    // A file task that failed says so, as a failed upload or processing does.
                    dialog.showFailure(qsTr("Failed."))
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
                var kiloBytes = handlers.uploadKiloBytes
                // A device's late "done" of a round that has ended (a second sensor's end after
                // the round's) neither opens the dialog again nor retitles the task it shows
                // now; a round's start or progress begins the next one. A failure is always
                // shown: a new request can fail before its first report, and the upload
                // controller tells nothing of a round that has ended.
                if (value === 1 && dialog.uploadRoundOver)
                    return
                dialog.uploadRoundOver = value === 1 || value === -2
                if (value < 0 || value === 1) {
                    // The round is over: the next starts its clock and size afresh.
                    handlers.uploadStartedMs = 0
                    handlers.uploadKiloBytes = 0
                }
                if (value === -2) {
                    dialog.showNothingDone(qsTr("Failed."), text, handlers.finishedCloseDelay)
                } else if (value === -1) {
                    // Other devices may still be uploading: the dialog stays, and can be closed.
                    dialog.showFailure(qsTr("Upload incomplete from: ") + "\n" + text)
                } else if (value === 1) {
                    // An upload may end before its first report: the title moves on from
                    // "Upload Started" however many reports came.
                    dialog.title = qsTr("Upload finished")
                    dialog.taskProgressContent.text = handlers.finishedUploadText(kiloBytes, speed)
                    dialog.timedClose(handlers.finishedCloseDelay)
                } else {
                    var now = handlers.clock()
                    if (handlers.uploadStartedMs === 0)
                        handlers.uploadStartedMs = now
                    dialog.title = text
                    dialog.taskProgressContent.text = handlers.uploadText(handlers.uploadKiloBytes, speed, value,
                                                                          handlers.uploadStartedMs, now)
                    dialog.taskProgressValue.text = Math.floor(value * 100) + "%"
                    dialog.taskProgressCircle.indeterminate = false
                    dialog.taskProgressCircle.value = value
                }
            }
        },
        Connections {
            target: notificationHub
            enabled: handlers.followUpload
            function onUploadSize(kiloBytes) {
                handlers.uploadKiloBytes = kiloBytes
            }
        },
        Connections {
            target: notificationHub
            enabled: handlers.followProcessing
            function onProgressProcess(text, value) {
                var dialog = handlers.progressDialog
                if (value === 1) {
                    // The dialog may still carry the title of the task before (the upload).
                    dialog.title = text
                    dialog.timedClose(handlers.finishedCloseDelay)
                } else if (value === -1) {
                    dialog.showFailure(qsTr("Failed."))
                    dialog.title = text
                } else {
                    dialog.title = text
                }
            }
        }
    ]
}
