import QtQuick 2.15
import Material 0.3

// Asks before the recordings on one sensor are deleted; the deletion takes the sensor a few
// seconds, shown by a bar over deletionDuration before the dialog closes by itself.
Dialog {
    id: dialog
    objectName: "deleteDeviceDataDialog"

    property string deviceSerial
    property int deletionDuration: 5000
    readonly property bool deleting: bar.value > 0

    function show() {
        bar.value = 0
        fill.stop()
        open()
    }

    title: qsTr("Delete Device Data")
    hasActions: false
    dismissOnTap: false

    Label {
        text: qsTr("Are you sure to delete all measurement data on device?")
        wrapMode: Text.Wrap
        width: parent.width
    }
    Label {
        objectName: "pleaseWait"
        visible: dialog.deleting
        text: qsTr("Please wait...")
    }
    ProgressBar {
        id: bar
        objectName: "deletionProgress"
        visible: dialog.deleting
        width: parent.width
        from: 0
        to: 1
    }
    Row {
        anchors.right: parent.right
        spacing: dp(8)
        Button {
            objectName: "cancelDeletion"
            text: qsTr("Cancel")
            enabled: !dialog.deleting
            onClicked: dialog.close()
        }
        Button {
            objectName: "confirmDeletion"
            text: qsTr("Delete")
            enabled: !dialog.deleting
            onClicked: {
                if (setupController)
                    setupController.deleteMeasurementsOnDevice(dialog.deviceSerial)
                fill.start()
            }
        }
    }

    NumberAnimation {
        id: fill
        target: bar
        property: "value"
        from: 0.001
        to: 1
        duration: dialog.deletionDuration
        onFinished: dialog.close()
    }
}
