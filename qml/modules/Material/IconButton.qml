import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2

// A round, flat button that shows one icon. With an Action (materialAction) it takes icon, tool
// tip, visibility and enabled state from the action and triggers it when clicked.
QQC2.ToolButton {
    id: button

    property QtObject materialAction: null
    property string iconName: materialAction ? materialAction.iconName : ""
    property color color: Theme.light.iconColor
    property real size: dp(24)

    visible: materialAction ? materialAction.visible : true
    enabled: materialAction ? materialAction.enabled : true
    hoverEnabled: true
    padding: dp(8)
    implicitWidth: size + 2 * padding
    implicitHeight: size + 2 * padding

    QQC2.ToolTip.visible: materialAction !== null && materialAction.name.length > 0 && hovered
    QQC2.ToolTip.text: materialAction ? materialAction.name : ""
    QQC2.ToolTip.delay: 700

    contentItem: Icon {
        name: button.iconName
        size: button.size
        color: button.color
        opacity: button.enabled ? 1.0 : 0.4
        scale: button.materialAction && button.materialAction.hoverAnimation && button.hovered ? 1.15 : 1.0
        Behavior on scale { NumberAnimation { duration: 150 } }
    }

    onClicked: {
        if (materialAction)
            materialAction.trigger(button)
    }
}
