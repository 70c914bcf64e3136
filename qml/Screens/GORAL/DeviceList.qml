import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DecaRoleEnum 1.0
import "../../Dialogs"

// The online radio sensors with their roles: identify, link, Wi-Fi quality, ping, battery,
// state, role icon, radio address, and the settings dialog in which a sensor becomes an anchor
// (or the time master) or a tag.
Column {
    id: list
    objectName: "roleDeviceList"

    property var devicesModel: devOnlineModel
    readonly property alias count: rows.count
    readonly property alias rows: rows

    function linkIcon(online, usb, bluetooth) {
        if (!online)
            return "device/usb_unconnected"
        if (usb)
            return "device/usb"
        if (!bluetooth)
            return "device/network_wifi"
        return "device/bluetooth"
    }

    function roleIcon(role) {
        if (role === DecaRole.ROLE_TIMEMASTER)
            return "action/schedule"
        if (role === DecaRole.ROLE_ANCHOR)
            return "device/antenna"
        return "account/account"
    }

    spacing: dp(4)

    Label {
        visible: rows.count === 0
        text: qsTr("No connected devices")
    }

    Repeater {
        id: rows
        model: list.devicesModel
        delegate: Item {
            id: row
            objectName: "roleRow_" + serial

            readonly property string serial: String(Name)
            readonly property var device: model
            property var settingsDialog: null

            function openSettings() {
                if (!settingsDialog)
                    settingsDialog = settingsComponent.createObject(row)
                settingsDialog.show()
            }

            // Each text as wide as it needs (the states' texts differ in length); where the
            // row is narrower than its parts, the state, role and address take a second line.
            readonly property bool twoLines: linkParts.implicitWidth + roleParts.implicitWidth
                                             + settingsButton.implicitWidth + 2 * parts.columnSpacing > width
            width: list.width
            height: Math.max(dp(48), parts.implicitHeight)

            MouseArea {
                anchors.fill: parent
                onPressAndHold: row.openSettings()
            }

            GridLayout {
                id: parts
                objectName: "roleRowParts"
                anchors.fill: parent
                columnSpacing: dp(12)
                rowSpacing: 0

                RowLayout {
                    id: linkParts
                    Layout.row: 0
                    Layout.column: 0
                    Layout.fillWidth: row.twoLines
                    spacing: parts.columnSpacing

                    IconButton {
                        objectName: "identifyButton"
                        iconName: "image/orvani"
                        color: "red"
                        onClicked: if (setupController) setupController.setTimedIdentifyDevice(row.serial)
                    }
                    Icon {
                        objectName: "linkIcon"
                        name: list.linkIcon(Online, UsbConnected, BtConnected)
                    }
                    Label {
                        objectName: "wifiQuality"
                        text: Number(WifiQuality) + "%"
                        Layout.preferredWidth: Math.max(dp(40), implicitWidth)
                    }
                    Label {
                        objectName: "pingTime"
                        text: Math.round(Number(PingTime)) + "ms"
                        Layout.preferredWidth: Math.max(dp(50), implicitWidth)
                    }
                    Icon {
                        objectName: "batteryIcon"
                        name: commonScripts.getBatteryLevelIcon(BatteryVoltage, IsCharging)
                        color: commonScripts.getBatteryLevelColor(BatteryVoltage)
                    }
                }
                RowLayout {
                    id: roleParts
                    Layout.row: row.twoLines ? 1 : 0
                    Layout.column: row.twoLines ? 0 : 1
                    Layout.columnSpan: row.twoLines ? 2 : 1
                    Layout.fillWidth: true
                    Layout.bottomMargin: row.twoLines ? dp(8) : 0
                    spacing: parts.columnSpacing

                    Label {
                        objectName: "stateLabel"
                        text: String(DevStateString)
                        color: Theme.accentColor
                        Layout.preferredWidth: Math.max(dp(90), implicitWidth)
                    }
                    Icon {
                        objectName: "roleIcon"
                        name: list.roleIcon(DeviceRole)
                    }
                    Label {
                        objectName: "decaAddress"
                        text: qsTr("Address:") + " " + String(DecaAddress)
                        Layout.fillWidth: true
                    }
                }
                IconButton {
                    id: settingsButton
                    objectName: "settingsButton"
                    Layout.row: 0
                    Layout.column: row.twoLines ? 1 : 2
                    iconName: "action/settings"
                    onClicked: row.openSettings()
                }
            }

            Component {
                id: settingsComponent
                Dialog {
                    id: settings
                    objectName: "roleSettingsDialog"
                    title: qsTr("Device Settings")
                    // As wide as the settings need on one line each; in a narrow window each
                    // caption stands over its setting, whose texts wrap. The need is summed from
                    // the captions and settings themselves: the grid's own implicit width follows
                    // the width it is given, which follows this.
                    readonly property bool narrowWindow: parent ? parent.width < dp(500) : false
                    readonly property real captionsWidth: Math.max(serialCaption.implicitWidth, bluetoothCaption.implicitWidth,
                                                                   firmwareCaption.implicitWidth, batteryCaption.implicitWidth,
                                                                   memoryCaption.implicitWidth, configurationCaption.implicitWidth)
                    readonly property real settingsWidth: Math.max(
                        serialText.implicitWidth,
                        bluetoothSwitch.implicitWidth + bluetoothSetting.spacing + bluetoothText.implicitWidth,
                        firmwareText.implicitWidth, batteryText.implicitWidth,
                        memorySlider.Layout.preferredWidth + memoryText.implicitWidth + deleteDataButton.implicitWidth + 2 * memorySetting.spacing,
                        configurationChoice.implicitWidth)
                    minimumWidth: narrowWindow ? dp(280)
                                               : Math.max(dp(400), captionsWidth + settingsGrid.columnSpacing + settingsWidth + leftPadding + rightPadding)
                    positiveButtonText: qsTr("Save")
                    negativeButtonText: qsTr("Abort")
                    onOpened: {
                        anchorChoice.checked = DeviceRole === DecaRole.ROLE_ANCHOR || DeviceRole === DecaRole.ROLE_TIMEMASTER
                        tagChoice.checked = !anchorChoice.checked
                    }
                    onAccepted: if (setupController) setupController.setDecaRole(row.serial, anchorChoice.checked)

                    GridLayout {
                        id: settingsGrid
                        objectName: "roleSettingsGrid"
                        width: parent.width
                        columns: settings.narrowWindow ? 1 : 2
                        Label { id: serialCaption; text: qsTr("Serial number"); style: "body2" }
                        Label { id: serialText; text: row.serial; Layout.fillWidth: true; wrapMode: Text.WrapAnywhere }
                        Label { id: bluetoothCaption; text: qsTr("Bluetooth"); style: "body2" }
                        // The switch's own text would not wrap: a label beside it does.
                        RowLayout {
                            id: bluetoothSetting
                            objectName: "bluetoothSetting"
                            Layout.fillWidth: true
                            Switch {
                                id: bluetoothSwitch
                                objectName: "bluetoothSwitch"
                                checked: BluetoothEnabled === true
                                onToggled: if (setupController) setupController.setBluetoothEnabled(row.serial, checked)
                            }
                            Label {
                                id: bluetoothText
                                text: qsTr("Bluetooth Module Enabled")
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                        Label { id: firmwareCaption; text: qsTr("Firmware revision"); style: "body2" }
                        Label { id: firmwareText; text: String(Firmware); Layout.fillWidth: true; wrapMode: Text.WrapAnywhere }
                        Label { id: batteryCaption; text: qsTr("Battery voltage"); style: "body2" }
                        Label { id: batteryText; text: Number(BatteryVoltage).toFixed(2) + "V" }
                        Label { id: memoryCaption; text: qsTr("Memory level"); style: "body2" }
                        RowLayout {
                            id: memorySetting
                            objectName: "memorySetting"
                            Layout.fillWidth: true
                            Slider {
                                id: memorySlider
                                readOnly: true
                                from: 0
                                to: 100
                                value: Number(MemoryLevel)
                                Layout.fillWidth: true
                                Layout.preferredWidth: dp(150)
                                Layout.minimumWidth: dp(60)
                            }
                            Label { id: memoryText; text: Number(MemoryLevel) + "%" }
                            IconButton {
                                id: deleteDataButton
                                objectName: "deleteDataButton"
                                iconName: "action/delete"
                                onClicked: {
                                    deletion.deviceSerial = row.serial
                                    deletion.show()
                                }
                            }
                        }
                        Label { id: configurationCaption; text: qsTr("Device Configuration"); style: "body2" }
                        Column {
                            id: configurationChoice
                            RadioButton {
                                id: anchorChoice
                                objectName: "anchorChoice"
                                text: qsTr("Anchor / Timemaster")
                            }
                            RadioButton {
                                id: tagChoice
                                objectName: "tagChoice"
                                text: qsTr("Tag")
                            }
                        }
                    }

                    DialogDeleteMeasurements {
                        id: deletion
                    }
                }
            }
        }
    }
}
