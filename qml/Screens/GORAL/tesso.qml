import QtQuick 2.15
import Material 0.3

// The online sensors with their radio roles (anchor, time master or tag).
Item {
    id: screen
    objectName: "rolesScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0

    implicitHeight: card.height + dp(32)

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: devices.implicitHeight + dp(16)

        DeviceList {
            id: devices
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16)
        }
    }
}
