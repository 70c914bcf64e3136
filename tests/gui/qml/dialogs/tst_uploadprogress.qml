import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import "qrc:/qml/Dialogs"
import "qrc:/qml/Components"
import "qrc:/qml"

// The upload progress of the main window's progress dialog: the size of the uploads, their speed
// and the time still to go, from the hub's reports and a clock the test sets; and the titles the
// dialog moves on to when an upload or a processing ends.
Item {
    id: root
    width: 900
    height: 1000

    DialogActiveTask {
        id: dialogIO
        showActions: false
    }

    Snackbar {
        id: snackbar
    }

    Scripts {
        id: scripts
    }

    ProgressHandlers {
        id: handlers
        progressDialog: dialogIO
        snackbar: snackbar
        scripts: scripts
        followUpload: true
        followProcessing: true
    }

    TestCase {
        name: "UploadProgress"
        when: windowShown

        property real now: 0

        function init() {
            now = 1000000
            handlers.clock = function() { return now }
            dialogIO.show()
            tryCompare(dialogIO, "opened", true)
        }

        function cleanup() {
            handlers.finishedCloseDelay = 2000
            notificationHub.progressUpload("all uploads done", 1, 0)
            dialogIO.close()
            tryCompare(dialogIO, "visible", false)
        }

        function content() {
            return dialogIO.taskProgressContent.text.split("\n")
        }

        function test_sizeSpeedAndTimeToGo_data() {
            return [
                { tag: "a quarter after 30 s", kiloBytes: 20480, seconds: 30, value: 0.25,
                  lines: ["Size: 20.0 MB", "Speed: 2.00 MB/s", "Time remaining: 1m 30s"] },
                { tag: "nearly done after an hour", kiloBytes: 51200, seconds: 3600, value: 0.9,
                  lines: ["Size: 50.0 MB", "Speed: 2.00 MB/s", "Time remaining: 6m 40s"] },
                { tag: "a small upload", kiloBytes: 600, seconds: 2, value: 0.5,
                  lines: ["Size: 600 kB", "Speed: 2.00 MB/s", "Time remaining: 2s"] },
                { tag: "too little done to tell", kiloBytes: 2048, seconds: 5, value: 0.001,
                  lines: ["Size: 2.0 MB", "Speed: 2.00 MB/s", "Time remaining: estimating..."] },
                { tag: "too soon to tell", kiloBytes: 2048, seconds: 0.5, value: 0.37,
                  lines: ["Size: 2.0 MB", "Speed: 2.00 MB/s", "Time remaining: estimating..."] },
                { tag: "size not yet known", kiloBytes: 0, seconds: 10, value: 0.5,
                  lines: ["Speed: 2.00 MB/s", "Time remaining: 10s"] }
            ]
        }

        // The round starts with its first report; the time to go follows the pace since then.
        function test_sizeSpeedAndTimeToGo(data) {
            notificationHub.progressUpload("Upload Started", 0, 0)
            now += data.seconds * 1000
            notificationHub.uploadSize(data.kiloBytes)
            notificationHub.progressUpload("Upload in Progress", data.value, 2048)
            compare(content(), data.lines)
            compare(dialogIO.title, "Upload in Progress")
        }

        // An upload over before its first progress report: the dialog says it is finished and how
        // much came, not "Upload Started" with a time still to go.
        function test_shortUploadSaysItIsDone() {
            notificationHub.progressUpload("Upload Started", 0, 0)
            compare(dialogIO.title, "Upload Started")
            notificationHub.uploadSize(600)
            notificationHub.progressUpload("all uploads done", 1, 0)
            compare(dialogIO.title, "Upload finished")
            compare(content(), ["Size: 600 kB"])
            compare(dialogIO.taskProgressValue.text, "100%")
        }

        function test_processingEndTitles_data() {
            return [
                { tag: "done", text: "All processings done", value: 1,
                  label: "Finished", percentage: "100%" },
                { tag: "not started", text: "Processing could not be started: no such processing in this program",
                  value: -1, label: "Failed.", percentage: "0%" }
            ]
        }

        // A processing that follows an upload in the same dialog ends under its own title.
        function test_processingEndTitles(data) {
            notificationHub.progressUpload("Upload in Progress", 0.5, 2048)
            notificationHub.progressProcess(data.text, data.value)
            compare(dialogIO.title, data.text)
            compare(dialogIO.taskProgressLabel.text, data.label)
            compare(dialogIO.taskProgressValue.text, data.percentage)
        }

        function test_lateReportOfAFinishedRound_data() {
            return [
                { tag: "a second sensor's end", text: "all uploads done", value: 1 }
            ]
        }

        // A round's end closes the dialog. A "done" that a device of that round sends afterwards
        // belongs to a finished task: it neither opens the dialog again nor, when the dialog has
        // opened since for another task (a stored run being opened), retitles that task.
        function test_lateReportOfAFinishedRound(data) {
            handlers.finishedCloseDelay = 10
            notificationHub.progressUpload("Upload Started", 0, 0)
            notificationHub.progressUpload("all uploads done", 1, 0)
            tryCompare(dialogIO, "visible", false)
            notificationHub.progressUpload(data.text, data.value, 0)
            compare(dialogIO.visible, false)
            dialogIO.title = "Opening run"
            dialogIO.show()
            tryCompare(dialogIO, "opened", true)
            notificationHub.progressUpload(data.text, data.value, 0)
            compare(dialogIO.title, "Opening run")
            compare(dialogIO.taskProgressLabel.text, "Please wait...")
            compare(dialogIO.negativeButton.text, "Abort")
            // The next round is followed again from its start, or from the screen's upload.
            notificationHub.progressUpload("Upload Started", 0, 0)
            compare(dialogIO.title, "Upload Started")
            notificationHub.progressUpload("all uploads done", 1, 0)
            dialogIO.showUpload(null)
            notificationHub.progressUpload(data.text, data.value, 0)
            compare(dialogIO.taskProgressValue.text, data.value === 1 ? "100%" : "0%")
        }

        function test_failureAfterAFinishedRoundIsShown_data() {
            return [
                { tag: "incomplete", text: "Upload incomplete for device 5e7000000012", value: -1,
                  label: "Upload incomplete from: \nUpload incomplete for device 5e7000000012" },
                { tag: "nothing to upload", text: "No data to upload. Every kit is already uploaded.",
                  value: -2, label: "Failed." }
            ]
        }

        // A request that fails before its first report (nothing left to upload, a sensor gone)
        // comes after the last round's end: it is a new request's answer, and shown.
        function test_failureAfterAFinishedRoundIsShown(data) {
            handlers.finishedCloseDelay = 10
            notificationHub.progressUpload("Upload Started", 0, 0)
            notificationHub.progressUpload("all uploads done", 1, 0)
            tryCompare(dialogIO, "visible", false)
            notificationHub.progressUpload(data.text, data.value, 0)
            // Asked at once: "nothing to upload" closes by itself after its short delay.
            compare(dialogIO.visible, true)
            compare(dialogIO.taskProgressLabel.text, data.label)
        }

        // The next round counts its own time and size, not the last one's.
        function test_nextRoundStartsAfresh() {
            notificationHub.progressUpload("Upload Started", 0, 0)
            now += 600000
            notificationHub.uploadSize(4096)
            notificationHub.progressUpload("Upload in Progress", 0.5, 2048)
            notificationHub.progressUpload("all uploads done", 1, 2048)
            now += 60000
            notificationHub.progressUpload("Upload Started", 0, 0)
            now += 20000
            notificationHub.progressUpload("Upload in Progress", 0.5, 2048)
            compare(content(), ["Speed: 2.00 MB/s", "Time remaining: 20s"])
        }
    }
}
