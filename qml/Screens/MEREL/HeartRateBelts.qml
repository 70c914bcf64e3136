import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// The heart-rate belts found so far: name, when last seen and how strong, and delete; the scan
// button asks the online sensors to look for belts for 20 seconds.
Item {
    id: screen
    objectName: "heartRateBeltsScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property alias belts: rows
    readonly property alias scanningDialog: scanning
    readonly property alias noSensorDialog: noSensor
    readonly property alias deleteDialog: confirmDelete
    property int scanDurationMs: 20000

    // Scanning needs a sensor that can listen for belts.
    function scan() {
        if (devOnlineModel && devOnlineModel.Count > 0) {
            if (setupController)
                setupController.startBtleScanning()
            scanning.show()
            return true
        }
        noSensor.show()
        return false
    }

    implicitHeight: card.height + dp(32)

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: column.implicitHeight + dp(16)

        Column {
            id: column
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16) - scanButton.width - dp(8)
            spacing: dp(4)

            Row {
                objectName: "noBeltsHint"
                visible: rows.count === 0
                spacing: dp(8)
                Label { text: qsTr("No available heart rate belts"); anchors.verticalCenter: parent.verticalCenter }
                IconButton {
                    objectName: "noBeltsInfo"
                    iconName: "action/info_outline"
                    onClicked: {
                        dialogExplanation.title = qsTr("No available heart rate belts")
                        dialogExplanation.explanationText = qsTr("Please power on at least one BTLE heart rate belt and press ") + "\"" + qsTr("Scan") + "\"" + qsTr(" to start search. Found heart rate belts will appear in this list")
                        dialogExplanation.show()
                    }
                }
            }

            Repeater {
                id: rows
                model: hrBeltModel
                delegate: RowLayout {
                    objectName: "beltRow_" + String(BtAddress)
                    width: column.width
                    height: dp(48)
                    Column {
                        Layout.fillWidth: true
                        Label { objectName: "beltName"; text: String(Name); style: "body2" }
                        Label {
                            text: commonScripts.btleStatusText(SecondsSinceLastUpdate, LastUpdate, Rssi)
                            style: "caption"
                        }
                    }
                    Icon {
                        size: dp(32)
                        name: commonScripts.getSignalStrengthIcon(SecondsSinceLastUpdate, Rssi)
                    }
                    IconButton {
                        objectName: "deleteBelt"
                        iconName: "action/delete"
                        onClicked: {
                            confirmDelete.address = String(BtAddress)
                            confirmDelete.label = String(Name)
                            confirmDelete.show()
                        }
                    }
                }
            }
        }

        ActionButton {
            id: scanButton
            objectName: "scanButton"
            anchors { right: parent.right; top: parent.top; margins: dp(8) }
            iconName: "action/search"
            onClicked: screen.scan()
        }
    }

    Dialog {
        id: confirmDelete
        objectName: "deleteBeltDialog"
        property string address
        property string label
        title: qsTr("Delete Heart Rate Belt")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        // Belts are deleted by their address: names repeat, addresses do not.
        onAccepted: if (hrBeltModel) hrBeltModel.deleteHrBelt(address)
        Label { text: qsTr("Are you sure to delete the following HR belt?"); wrapMode: Text.Wrap; width: parent.width }
        Label { text: confirmDelete.label; style: "body2" }
    }

    Dialog {
        id: scanning
        objectName: "scanningDialog"
        title: qsTr("Scanning...")
        hasActions: false
        dismissOnTap: false
        onOpened: scanProgress.restart()
        Label { text: qsTr("Scanning for heartrate belts. Please wait...") }
        ProgressBar {
            id: bar
            objectName: "scanProgress"
            width: parent.width
            from: 0
            to: 1
        }
        NumberAnimation {
            id: scanProgress
            target: bar
            property: "value"
            from: 0
            to: 1
            duration: screen.scanDurationMs
            onFinished: scanning.close()
        }
    }

    Dialog {
        id: noSensor
        objectName: "noSensorDialog"
        title: qsTr("Scan for heartrate belts")
        negativeButtonText: ""
        positiveButtonText: qsTr("Ok")
        Label {
            text: qsTr("Please connect at least one Orvani MEREL Sensor to scan for heartrate belts.")
            wrapMode: Text.Wrap
            width: parent.width
        }
    }
}
