import QtQuick 2.15
import Material 0.3
import "../Components"

// The sensors the program knows: those online and those offline, each in a section that can
// be folded away. Tab of the editions' "Devices"; embedded in a measurement by DeviceList.qml.
Item {
    id: deviceList

    property bool isEmbedded: false
    property bool kitInMeasurement: false
    property bool showOnlineDevices: true
    property bool showOfflineDevices: true
    property bool onlineExpandable: true
    property bool offlineExpandable: true
    property string onlineCaption: qsTr("Online Devices")
    property string offlineCaption: qsTr("Offline Devices")
    property var onlineDevicesModel: devOnlineModel
    property var offlineDevicesModel: devOfflineModel
    readonly property real sideMargin: isEmbedded ? 0 : (typeof dynamicMargin !== "undefined" ? dynamicMargin : 0)
    readonly property alias onlineList: onlineView
    readonly property alias offlineList: offlineView
    readonly property alias calibrationDialog: calibration

    signal openPlotter(string device, bool liveMode)

    function openCalibration(deviceName, deviceSerial) {
        return calibration.show({ "deviceName": deviceName, "deviceSerial": deviceSerial })
    }

    implicitHeight: card.height + (isEmbedded ? 0 : dp(32))

    OptionalDialog {
        id: calibration
        source: "qrc:/qml/Dialogs/DialogCalibration.qml"
        parentItem: deviceList
    }

    Card {
        id: card
        x: deviceList.sideMargin + (deviceList.isEmbedded ? 0 : dp(16))
        y: deviceList.isEmbedded ? 0 : dp(16)
        width: deviceList.width - 2 * x
        height: sections.height + dp(16)

        Column {
            id: sections
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16)
            spacing: dp(8)

            MenuCollapser {
                objectName: "onlineSection"
                width: parent.width
                visible: deviceList.showOnlineDevices
                title: deviceList.onlineCaption
                showExpandButton: deviceList.onlineExpandable

                Column {
                    width: parent.width

                    NoDevicesHint {
                        visible: onlineView.count === 0
                        width: parent.width
                        devicesModel: deviceList.onlineDevicesModel
                    }

                    DeviceRows {
                        id: onlineView
                        objectName: "onlineDevices"
                        width: parent.width
                        model: deviceList.onlineDevicesModel
                        inMeasurement: deviceList.kitInMeasurement
                        onOpenPlotter: deviceList.openPlotter(device, liveMode)
                        onCalibrate: deviceList.openCalibration(deviceName, deviceSerial)
                    }
                }
            }

            MenuCollapser {
                objectName: "offlineSection"
                width: parent.width
                visible: deviceList.showOfflineDevices
                title: deviceList.offlineCaption
                showExpandButton: deviceList.offlineExpandable

                DeviceRows {
                    id: offlineView
                    objectName: "offlineDevices"
                    width: parent.width
                    model: deviceList.offlineDevicesModel
                    inMeasurement: deviceList.kitInMeasurement
                    onOpenPlotter: deviceList.openPlotter(device, liveMode)
                    onCalibrate: deviceList.openCalibration(deviceName, deviceSerial)
                }
            }
        }
    }
}
