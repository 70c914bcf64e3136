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

    // On a narrow window the sensor's details wrap onto further lines beside the buttons
    // instead of running under them.
    implicitHeight: Math.max(dp(48), content.height + dp(8), buttons.height)

    MouseArea {
        anchors.fill: parent
        onPressAndHold: row.openSettings()
    }

    // A line of the details: what it holds, centred on the height of a button.
    component Cell: Item {
        default property alias cellContent: cellBox.data
        width: cellBox.childrenRect.width
        height: dp(40)
        Item {
            id: cellBox
            anchors.verticalCenter: parent.verticalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }

    Flow {
        id: content
        objectName: "deviceDetails"
        anchors { left: parent.left; right: buttons.left; rightMargin: dp(4); verticalCenter: parent.verticalCenter }
        spacing: dp(12)

        IconButton {
            objectName: "identifyButton"
            iconName: "image/orvani"
            color: "red"
            height: dp(40)
            onClicked: {
                if (setupController)
                    setupController.setTimedIdentifyDevice(row.serial)
            }
        }

        Cell {
            Icon {
                objectName: "linkIcon"
                name: row.device ? row.linkIcon(row.device.Online, row.device.UsbConnected, row.device.BtConnected) : ""
            }
        }

        Cell {
            Label {
                objectName: "deviceLabel"
                text: row.device ? String(row.device.DeviceLabel) : ""
                style: "body2"
                width: Math.min(dp(140), content.width)
                elide: Text.ElideRight
            }
        }

        Cell {
            Icon {
                objectName: "batteryIcon"
                name: row.device ? commonScripts.getBatteryLevelIcon(row.device.BatteryVoltage, row.device.IsCharging) : ""
                color: row.device ? commonScripts.getBatteryLevelColor(row.device.BatteryVoltage) : "black"
            }
        }

        Cell {
            visible: !row.inMeasurement
            Label {
                objectName: "calibrationLabel"
                text: row.device ? row.calibrationText(row.device.LastCalib) : ""
                style: "caption"
            }
        }

        Cell {
            Label {
                objectName: "stateLabel"
                text: row.device ? String(row.device.DevStateString) : ""
                color: Theme.accentColor
            }
        }
    }

    Row {
        id: buttons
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
