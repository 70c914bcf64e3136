import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3
import DeviceStateEnum 1.0

// One sensor in a device list, from its model row (roles of the devices model): identify, link,
// label, battery, calibration date, state, Bluetooth connection, live view and settings.
Item {
    id: row

    // The row's model values (the delegate's "model").
    property var device
    property bool inMeasurement: false
    readonly property string serial: device ? String(device.Name) : ""
    readonly property bool running: device ? device.DevState === DeviceState.STATE_RUNNING : false
    // Made on first use.
    property var settingsDialog: null
    property int pulseDuration: 1000

    signal openPlotter(string device, bool liveMode)
    signal calibrate(string deviceName, string deviceSerial)

    function linkIcon(online, usb, bluetooth) {
        if (!online)
            return "device/usb_unconnected"
        if (usb)
            return "device/usb"
        if (bluetooth)
            return "device/bluetooth"
        return "device/network_wifi"
    }

    function calibrationText(lastCalibration) {
        var date = commonScripts.getFormattedDate(lastCalibration)
        return qsTr("Calibrated: ") + (date.length > 0 ? date : qsTr("(never)"))
    }

    function openSettings() {
        if (!settingsDialog)
            settingsDialog = settingsComponent.createObject(row)
        settingsDialog.show()
    }

    implicitHeight: dp(48)

    MouseArea {
        anchors.fill: parent
        onPressAndHold: row.openSettings()
    }

    Row {
        id: content
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        spacing: dp(12)

        IconButton {
            objectName: "identifyButton"
            iconName: "image/orvani"
            color: "red"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: {
                if (setupController)
                    setupController.setTimedIdentifyDevice(row.serial)
            }
        }

        Icon {
            objectName: "linkIcon"
            name: row.device ? row.linkIcon(row.device.Online, row.device.UsbConnected, row.device.BtConnected) : ""
            anchors.verticalCenter: parent.verticalCenter
        }

        Label {
            objectName: "deviceLabel"
            text: row.device ? String(row.device.DeviceLabel) : ""
            style: "body2"
            width: dp(140)
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }

        Icon {
            objectName: "batteryIcon"
            name: row.device ? commonScripts.getBatteryLevelIcon(row.device.BatteryVoltage, row.device.IsCharging) : ""
            color: row.device ? commonScripts.getBatteryLevelColor(row.device.BatteryVoltage) : "black"
            anchors.verticalCenter: parent.verticalCenter
        }

        Label {
            objectName: "calibrationLabel"
            visible: !row.inMeasurement
            text: row.device ? row.calibrationText(row.device.LastCalib) : ""
            style: "caption"
            anchors.verticalCenter: parent.verticalCenter
        }

        Label {
            objectName: "stateLabel"
            text: row.device ? String(row.device.DevStateString) : ""
            color: Theme.accentColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Row {
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        spacing: dp(4)

        Button {
            objectName: "bluetoothButton"
            anchors.verticalCenter: parent.verticalCenter
            text: row.device && row.device.BtConnected ? qsTr("Disconnect Bt") : qsTr("Connect Bt")
            onClicked: {
                if (!devManager)
                    return
                if (row.device.BtConnected)
                    devManager.disconnectDeviceQml(row.serial)
                else
                    devManager.tryConnectToDevice(row.serial)
            }
        }

        IconButton {
            id: eye
            objectName: "plotButton"
            visible: row.inMeasurement
            iconName: "action/visibility"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: row.openPlotter(row.serial, row.running)

            SequentialAnimation on color {
                running: row.running && eye.visible
                loops: Animation.Infinite
                alwaysRunToEnd: false
                ColorAnimation { to: "dodgerblue"; duration: row.pulseDuration }
                ColorAnimation { to: Theme.light.iconColor; duration: row.pulseDuration }
                onRunningChanged: {
                    if (!running)
                        eye.color = Theme.light.iconColor
                }
            }
        }

        IconButton {
            objectName: "settingsButton"
            iconName: "action/settings"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: row.openSettings()
        }
    }

    Component {
        id: settingsComponent
        DeviceSettingsDialog {
            device: row.device
            onCalibrate: row.calibrate(deviceName, deviceSerial)
        }
    }
}
