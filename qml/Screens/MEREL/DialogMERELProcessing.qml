import QtQuick 2.15
import Material 0.3
import "MerelLogic.js" as Logic

// The processing of a measurement's kits: overall progress, the kits done of all, one line per
// kit in work, the time since the dialog opened, and Abort.
Dialog {
    id: dialog
    objectName: "merelProcessing"

    property int kitsDone: 0
    property int kitsTotal: 0
    property var kitStates: []
    property int elapsedSeconds: 0
    property bool aborting: false
    property bool finished: false
    property string finishedText: qsTr("Finished.")
    readonly property real share: finished ? 1 : Logic.processingShare(kitsDone, kitStates, kitsTotal)
    readonly property alias abortButton: abort
    readonly property alias statusLabel: status

    function reset() {
        closeTimer.stop()
        kitsDone = 0
        kitsTotal = 0
        kitStates = []
        elapsedSeconds = 0
        aborting = false
        finished = false
        finishedText = qsTr("Finished.")
    }

    function setStates(done, total, states) {
        kitsDone = done
        kitsTotal = total
        kitStates = states ? states : []
    }

    function showFinished() {
        finished = true
    }

    function timedClose(delay) {
        showFinished()
        closeTimer.interval = delay
        closeTimer.restart()
    }

    title: qsTr("Processing")
    hasActions: false
    dismissOnTap: false
    minimumWidth: dp(350)
    onAboutToShow: reset()

    Timer {
        id: closeTimer
        onTriggered: dialog.close()
    }

    // Counts while kits are still in work.
    Timer {
        interval: 1000
        repeat: true
        running: dialog.visible && !dialog.finished && (dialog.kitsTotal === 0 || dialog.kitsDone < dialog.kitsTotal)
        onTriggered: dialog.elapsedSeconds += 1
    }

    Row {
        spacing: dp(16)
        ProgressCircle {
            objectName: "processingCircle"
            width: dp(48)
            height: dp(48)
            indeterminate: false
            value: dialog.share
            Label {
                objectName: "processingPercent"
                style: "caption"
                text: Logic.roundedPercent(dialog.share) + "%"
            }
        }
        Label {
            id: status
            objectName: "processingStatus"
            anchors.verticalCenter: parent.verticalCenter
            text: dialog.finished ? dialog.finishedText : qsTr("Please wait...")
        }
    }

    Label {
        objectName: "kitsProcessedText"
        text: qsTr("Processed ") + dialog.kitsDone + qsTr(" of ") + dialog.kitsTotal + qsTr(" Kits")
    }

    Repeater {
        model: dialog.kitStates
        delegate: Row {
            spacing: dp(8)
            Label { text: qsTr("Processing ") + modelData.KitName + "..." }
            Label { text: Math.round(Number(modelData.KitProcess)) + "%" }
        }
    }

    Row {
        spacing: dp(8)
        Label { text: qsTr("Processing time:"); style: "body2" }
        Label { objectName: "processingTime"; text: commonScripts.secsToTimeString(dialog.elapsedSeconds, 3) }
    }

    Button {
        id: abort
        objectName: "abortProcessing"
        anchors.right: parent.right
        text: dialog.finished ? qsTr("Done") : dialog.aborting ? qsTr("Aborting...") : qsTr("Abort")
        enabled: !dialog.finished && !dialog.aborting
        onClicked: {
            dialog.aborting = true
            if (processorController)
                processorController.abortProcessing()
        }
    }
}
