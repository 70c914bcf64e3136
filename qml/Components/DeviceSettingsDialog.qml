import QtQuick 2.15
import Material 0.3
import DeviceRoleEnum 1.0

// The settings of one sensor, from its device list row: serial, firmware, Bluetooth module,
// label, battery, memory (with deleting the recordings on it) and calibration.
Dialog {
    id: dialog

    property var device
    readonly property string serial: device ? String(device.Name) : ""
    // How long the deletion view stays before the tile returns to normal, whatever the device
    // reports.
    property int deletionDuration: 5000
    // "normal", "confirm" or "deleting"
    property string memoryView: "normal"

    signal calibrate(string deviceName, string deviceSerial)

    function confirmDeletion() {
        memoryView = "confirm"
    }

    function deleteRecordings() {
        if (setupController)
            setupController.deleteMeasurementsOnDevice(serial)
        memoryView = "deleting"
        deletionProgress.value = 0
        deletionAnimation.restart()
    }

    function setLabel(text) {
        if (devModel)
            devModel.setDataBySerial(serial, text, DeviceRoles.DeviceLabel)
    }

    title: qsTr("Device Settings")
    minimumWidth: dp(550)
    positiveButtonText: qsTr("Close")
    negativeButtonText: ""

    onAboutToShow: {
        memoryView = "normal"
        labelField.text = ""
    }

    Flow {
        width: parent.width
        spacing: dp(8)

        SettingsTile {
            title: qsTr("Serial number")
            Label { objectName: "serialText"; text: dialog.serial }
        }

        SettingsTile {
            title: qsTr("Firmware revision")
            Label { text: dialog.device ? String(dialog.device.Firmware) : "" }
        }

        SettingsTile {
            title: qsTr("Bluetooth")
            // The text wraps beside the switch: the tile is narrower than both on one line.
            Row {
                width: parent.width
                spacing: dp(8)
                Label {
                    width: parent.width - bluetoothSwitch.width - parent.spacing
                    wrapMode: Text.Wrap
                    text: qsTr("Bluetooth Module Enabled")
                    anchors.verticalCenter: parent.verticalCenter
                }
                Switch {
                    id: bluetoothSwitch
                    objectName: "bluetoothSwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: dialog.device ? Boolean(dialog.device.BluetoothEnabled) : false
                    onToggled: {
                        if (setupController)
                            setupController.setBluetoothEnabled(dialog.serial, checked)
                    }
                }
            }
        }

        SettingsTile {
            title: qsTr("Device Label")
            TextField {
                id: labelField
                objectName: "labelField"
                width: dp(200)
                placeholderText: dialog.device ? String(dialog.device.DeviceLabel) : ""
                onTextEdited: dialog.setLabel(text)
            }
        }

        SettingsTile {
            title: qsTr("Battery voltage")
            Column {
                Label { text: dialog.device ? dialog.device.BatteryVoltage + "V" : "" }
                Label {
                    objectName: "chargingText"
                    visible: dialog.device ? dialog.device.IsCharging && dialog.device.ChargingCurrent > 0 : false
                    text: dialog.device ? qsTr("Charging: ") + dialog.device.ChargingCurrent + qsTr(" mA") : ""
                    style: "caption"
                }
            }
        }

        SettingsTile {
            title: dialog.memoryView === "confirm" ? qsTr("Really delete data?") : qsTr("Memory level")

            Row {
                visible: dialog.memoryView === "normal"
                spacing: dp(4)
                Slider {
                    width: dp(120)
                    readOnly: true
                    from: 0
                    to: 100
                    value: dialog.device ? Number(dialog.device.MemoryLevel) : 0
                }
                Label {
                    text: (dialog.device ? dialog.device.MemoryLevel : 0) + "%"
                    anchors.verticalCenter: parent.verticalCenter
                }
                IconButton {
                    objectName: "deleteMemoryButton"
                    iconName: "action/delete"
                    onClicked: dialog.confirmDeletion()
                }
            }

            Button {
                objectName: "confirmDeleteButton"
                visible: dialog.memoryView === "confirm"
                text: qsTr("Yes")
                onClicked: dialog.deleteRecordings()
            }

            Column {
                visible: dialog.memoryView === "deleting"
                width: dp(200)
                spacing: dp(4)
                Label { text: qsTr("Deleting data. Please wait...") }
                ProgressBar {
                    id: deletionProgress
                    width: parent.width
                    NumberAnimation on value {
                        id: deletionAnimation
                        running: false
                        from: 0
                        to: 1
                        duration: dialog.deletionDuration
                        onFinished: dialog.memoryView = "normal"
                    }
                }
            }
        }

        SettingsTile {
            title: qsTr("Calibration")
            Row {
                width: parent.width
                spacing: dp(8)
                Label {
                    width: parent.width - calibrateButton.width - parent.spacing
                    wrapMode: Text.Wrap
                    text: dialog.device ? qsTr("Calibrated: ") + (commonScripts.getFormattedDate(dialog.device.LastCalib) || qsTr("(never)")) : ""
                    anchors.verticalCenter: parent.verticalCenter
                }
                Button {
                    id: calibrateButton
                    objectName: "calibrateButton"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Calibrate")
                    onClicked: {
                        dialog.close()
                        dialog.calibrate(String(dialog.device.DeviceLabel), dialog.serial)
                    }
                }
            }
        }
    }
}
