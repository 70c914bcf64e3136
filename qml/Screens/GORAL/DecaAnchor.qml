import QtQuick 2.15
import Material 0.3

// One anchor slot of a place: its icon (time master or antenna) in green when a sensor stands
// there, its number, and for that sensor the link, battery, Wi-Fi quality and ping. In an
// editable view an assigned slot can be cleared and an empty one opens the anchor selection.
Rectangle {
    id: slot

    property int position: 1
    // The anchor standing in this slot (an item with the device's values), or null.
    property var device: null
    property bool editable: true
    readonly property bool timeMaster: position === 7
    readonly property bool assigned: device !== null
    // A slot made smaller than its own size (on a small pitch) packs its header tighter.
    readonly property bool compact: width < dp(130)

    signal addRequested(int position)
    signal removeRequested(int position, string serial)

    function linkIcon(dev) {
        if (dev.wifiConnected)
            return "device/network_wifi"
        if (dev.usbConnected)
            return "device/usb"
        return "device/usb_unconnected"
    }

    width: dp(140)
    height: dp(80)
    radius: dp(4)
    color: "white"
    opacity: 0.9
    border.color: assigned ? "yellowgreen" : "lightgray"

    MouseArea {
        anchors.fill: parent
        onClicked: if (slot.assigned && setupController) setupController.setTimedIdentifyDevice(slot.device.serial)
    }

    Row {
        objectName: "slotHeader"
        visible: slot.assigned || !slot.editable
        anchors { left: parent.left; top: parent.top; margins: dp(4) }
        spacing: slot.compact ? dp(2) : dp(4)
        Icon {
            objectName: "slotIcon"
            size: slot.compact ? dp(18) : dp(24)
            name: slot.timeMaster ? "device/timemaster" : "device/antenna"
            color: slot.assigned ? "yellowgreen" : "lightgray"
        }
        Label { text: String(slot.position); style: "body2"; anchors.verticalCenter: parent.verticalCenter }
        Icon {
            visible: slot.assigned
            name: slot.assigned ? slot.linkIcon(slot.device) : ""
            size: dp(18)
            anchors.verticalCenter: parent.verticalCenter
        }
        Icon {
            visible: slot.assigned && slot.device.online
            name: slot.assigned ? commonScripts.getBatteryLevelIcon(slot.device.batteryVoltage, slot.device.isCharging) : ""
            size: dp(18)
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // The serial and the link's values shrink to the slot's width rather than run past it.
    Column {
        visible: slot.assigned
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: dp(4) }
        Label {
            objectName: "slotSerial"
            width: parent.width
            text: slot.assigned ? slot.device.serial : ""
            style: "caption"
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: dp(7)
            elide: Text.ElideRight
        }
        Label {
            objectName: "slotLink"
            width: parent.width
            visible: slot.assigned && slot.device.wifiConnected
            text: slot.assigned ? qsTr("Power: ") + Number(slot.device.wifiQuality) + "%" + "  " + qsTr("Ping: ") + Math.round(Number(slot.device.pingTime)) + "ms" : ""
            style: "caption"
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: dp(7)
            elide: Text.ElideRight
        }
    }

    IconButton {
        objectName: "removeAnchor"
        visible: slot.assigned && slot.editable
        anchors { right: parent.right; top: parent.top }
        iconName: "action/delete"
        size: dp(18)
        padding: slot.compact ? dp(4) : dp(8)
        onClicked: slot.removeRequested(slot.position, slot.device.serial)
    }

    IconButton {
        objectName: "addAnchor"
        visible: !slot.assigned && slot.editable
        anchors.fill: parent
        iconName: "content/add_circle"
        onClicked: slot.addRequested(slot.position)
    }
}
