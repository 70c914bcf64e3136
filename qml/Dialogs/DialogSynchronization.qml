import QtQuick 2.15
import Material 0.3

// The cloud synchronisation dialog: the worker's state as status and, while no run is in
// progress, a button that asks for one. A run counts as in progress while the state text
// contains "Sync:".
Dialog {
    id: dialog

    readonly property string stateText: cloudSync ? cloudSync.stateString : ""
    readonly property bool busy: stateText.indexOf("Sync:") >= 0

    // What the sync button does (also for tests, which do not click).
    function synchronize() {
        if (cloudSync && !busy)
            cloudSync.autoSync()
    }

    title: qsTr("Orvani Cloud Sync")
    minimumWidth: dp(450)
    dismissOnTap: false
    positiveButtonText: qsTr("Done")
    negativeButtonText: ""

    Row {
        spacing: dp(16)
        width: parent.width

        Label {
            id: status
            objectName: "syncStatus"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - action.width - parent.spacing
            style: "body1"
            wrapMode: Text.Wrap
            text: qsTr("Status:") + " " + dialog.stateText
        }

        Item {
            id: action
            width: Math.max(syncColumn.implicitWidth, waitColumn.implicitWidth)
            height: Math.max(syncColumn.implicitHeight, waitColumn.implicitHeight)

            Column {
                id: syncColumn
                objectName: "syncButtonColumn"
                visible: !dialog.busy
                spacing: dp(4)

                IconButton {
                    objectName: "syncButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    iconName: "notification/sync"
                    size: dp(32)
                    enabled: cloudSync !== null
                    onClicked: dialog.synchronize()
                }

                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    style: "caption"
                    text: qsTr("Synchronize")
                }
            }

            Column {
                id: waitColumn
                objectName: "syncWaitColumn"
                visible: dialog.busy
                spacing: dp(4)

                ProgressCircle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: dp(32)
                    height: dp(32)
                    indeterminate: true
                }

                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    style: "caption"
                    text: qsTr("Please wait...")
                }
            }
        }
    }
}
