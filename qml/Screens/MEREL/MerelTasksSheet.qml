import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Layouts 1.15
import Material 0.3
import "MerelLogic.js" as Logic

// The tasks the kits run on their own in automatic mode, at the bottom of the window: collecting
// (upload) and processing, each with its bar and percentage. A row appears with its first value
// and goes 2 seconds after its last; the sheet closes when both have gone.
QQC2.Popup {
    id: sheet
    objectName: "activeTasksSheet"

    property real uploadShare: 0
    property real processingShare: 0
    property int kitsProcessed: 0
    property int kitCount: 0
    property bool uploadShown: false
    property bool processingShown: false
    property int expiryMs: 2000
    readonly property alias uploadRow: collecting
    readonly property alias processingRow: processing

    function showUpload(value) {
        uploadShare = Math.max(0, Math.min(1, Number(value)))
        uploadShown = true
        uploadExpiry.restart()
        open()
    }

    // The processing's share from the kits done and the percentages of those in work.
    function showProcessing(processed, states, count) {
        kitsProcessed = processed
        kitCount = count
        processingShare = Logic.processingShare(processed, states, count)
        processingShown = true
        processingExpiry.restart()
        open()
    }

    // The inline component below reaches the script through this.
    function percentOf(share) {
        return Logic.roundedPercent(share)
    }

    function expired() {
        if (!uploadShown && !processingShown)
            close()
    }

    parent: QQC2.Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    width: parent ? Math.min(parent.width, dp(600)) : dp(600)
    height: dp(150)
    modal: false
    closePolicy: QQC2.Popup.NoAutoClose
    padding: dp(16)

    Timer {
        id: uploadExpiry
        interval: sheet.expiryMs
        onTriggered: {
            sheet.uploadShown = false
            sheet.expired()
        }
    }

    Timer {
        id: processingExpiry
        interval: sheet.expiryMs
        onTriggered: {
            sheet.processingShown = false
            sheet.expired()
        }
    }

    component TaskRow: RowLayout {
        id: taskRow
        property string caption
        property real share
        Label { text: taskRow.caption; Layout.preferredWidth: dp(160) }
        ProgressBar { value: taskRow.share; Layout.fillWidth: true }
        Item {
            implicitWidth: dp(40)
            implicitHeight: dp(40)
            ProgressCircle {
                anchors.fill: parent
                visible: sheet.percentOf(taskRow.share) < 100
                indeterminate: false
                value: taskRow.share
                Label { style: "caption"; text: sheet.percentOf(taskRow.share) + "%" }
            }
            Icon {
                anchors.centerIn: parent
                visible: sheet.percentOf(taskRow.share) >= 100
                name: "action/check_circle"
                color: "yellowgreen"
            }
        }
    }

    Column {
        anchors.fill: parent
        spacing: dp(8)
        Label { text: qsTr("Active Tasks"); style: "title" }
        TaskRow {
            id: collecting
            objectName: "collectingRow"
            width: parent.width
            visible: sheet.uploadShown
            caption: qsTr("Collecting")
            share: sheet.uploadShare
        }
        TaskRow {
            id: processing
            objectName: "processingRow"
            width: parent.width
            visible: sheet.processingShown
            caption: qsTr("Processing") + " (" + sheet.kitsProcessed + "/" + sheet.kitCount + ")"
            share: sheet.processingShare
        }
    }
}
