import QtQuick 2.15
import Material 0.3

// The shared progress dialog of the main window (dialogIO): a progress circle with a
// percentage inside, a progress label beside it and a content text below. Every opening starts
// from the active state; timedClose switches to the finished state and closes after a delay;
// showFailure keeps it open with a "Done" button, so a failed task never leaves it waiting.
// A failure may arrive while the dialog is closed: the failure functions open it first, since
// the opening resets it, and only then show what went wrong. showUpload opens it for an upload
// that its Abort cancels; every edition's upload goes through it.
Dialog {
    id: dialog

    property alias taskProgressContent: contentText
    property alias taskProgressValue: percentage
    property alias taskProgressLabel: progressLabel
    property alias taskProgressCircle: circle
    property bool showActions: true
    property string activeLabelText: qsTr("Please wait...")
    property string finishedLabelText: qsTr("Finished")
    property string activeButtonText: qsTr("Abort")
    property string finishedButtonText: qsTr("Done")
    property bool indeterminate: true
    // A finished task whose outcome is to be read (where an export went): the finished state
    // stays, its "Done" enabled, until the user closes it. Cleared on every opening.
    property bool holdWhenFinished: false
    // The measurement whose uploads Abort cancels, set by showUpload. Every opening forgets it,
    // so an Abort offered for another task never cancels uploads. The dialog keeps it, not the
    // screen that started the upload: Abort still works once that screen has gone.
    property QtObject uploadToAbort: null
    // The last upload round has ended (done, or nothing to do): a "done" its devices report
    // after that belongs to a finished task and changes nothing here. A new round (showUpload,
    // or the first report of one) clears it; opening the dialog for another task does not.
    property bool uploadRoundOver: false

    function reset() {
        closeTimer.stop()
        holdWhenFinished = false
        uploadToAbort = null
        finishedLabelText = qsTr("Finished")
        negativeButtonText = activeButtonText
        negativeButton.enabled = true
        positiveButtonText = ""
        circle.indeterminate = indeterminate
        circle.value = 0
        percentage.text = ""
        contentText.text = ""
        progressLabel.text = activeLabelText
        hasActions = showActions
    }

    // After a failure was shown its "Done" goes: the finished state has one button.
    function showFinished() {
        positiveButtonText = ""
        negativeButtonText = finishedButtonText
        negativeButton.enabled = false
        circle.indeterminate = false
        circle.value = 1
        percentage.text = "100%"
        progressLabel.text = finishedLabelText
    }

    function timedClose(delay) {
        showFinished()
        if (holdWhenFinished) {
            closeTimer.stop()
            negativeButton.enabled = true
            hasActions = true
            return
        }
        closeTimer.interval = delay
        closeTimer.restart()
    }

    // An upload of the measurement is about to start: the dialog opens for it afresh (a dialog
    // still counting down to its close after the last task would otherwise close during the
    // upload), determinate, with an Abort that cancels the uploads. Opened before the upload
    // starts, so that a report of nothing to upload finds it open; the window's progress
    // handlers fill in the size, speed and time still to go.
    function showUpload(measurement) {
        show()
        reset()
        title = qsTr("Uploading")
        circle.indeterminate = false
        hasActions = true
        uploadToAbort = measurement
        uploadRoundOver = false
    }

    // Follows an export of the measurement that has just started: when it is done the dialog
    // stays and names the folder that holds the files.
    function followExport(measurement) {
        holdWhenFinished = true
        var shown = function() {
            measurement.allExportsDone.disconnect(shown)
            var folder = measurement.lastExportFolder()
            if (folder.length > 0)
                contentText.text = qsTr("Export folder: ") + folder
        }
        measurement.allExportsDone.connect(shown)
    }

    // The task failed or ended incomplete: say so (label, or the finished text) and offer to
    // close. The circle goes back to 0 %: a finish reported just before (another device done)
    // must not leave a full circle over a failure.
    function showFailure(label) {
        open() // an open dialog stays as it is; a closed or closing one opens and resets
        closeTimer.stop()
        if (label !== undefined)
            finishedLabelText = label
        circle.indeterminate = false
        circle.value = 0
        percentage.text = "0%"
        progressLabel.text = finishedLabelText
        negativeButtonText = ""
        positiveButtonText = finishedButtonText
        hasActions = true
    }

    // The task found nothing to do: the label, an empty circle at 0 % and the content text, then
    // the dialog closes after delay ms.
    function showNothingDone(label, content, delay) {
        open()
        finishedLabelText = label
        timedClose(delay)
        circle.value = 0
        percentage.text = "0%"
        contentText.text = content
    }

    positiveButtonText: ""
    negativeButtonText: activeButtonText
    dismissOnTap: false
    minimumWidth: dp(350)

    onAboutToShow: reset()
    onRejected: {
        var measurement = uploadToAbort
        uploadToAbort = null
        if (measurement && uploadController)
            uploadController.cancelAllUploads(measurement)
    }

    Timer {
        id: closeTimer
        onTriggered: dialog.close()
    }

    Row {
        spacing: dp(16)
        width: parent.width

        ProgressCircle {
            id: circle
            width: dp(40)
            height: dp(40)
            indeterminate: dialog.indeterminate

            Label {
                id: percentage
                style: "caption"
            }
        }

        Label {
            id: progressLabel
            anchors.verticalCenter: circle.verticalCenter
            width: parent.width - circle.width - parent.spacing
            style: "body1"
            wrapMode: Text.Wrap
            text: dialog.activeLabelText
        }
    }

    Label {
        id: contentText
        width: parent.width
        visible: text.length > 0
        font.pixelSize: dp(12)
        wrapMode: Text.Wrap
    }
}
