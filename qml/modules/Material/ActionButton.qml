import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// The round, raised button of a screen's main action, with one icon.
QQC2.RoundButton {
    id: button

    property string iconName
    property color color: Theme.accentColor
    property color iconColor: "white"

    implicitWidth: dp(56)
    implicitHeight: dp(56)
    highlighted: true
    Material.accent: color
    Material.elevation: 6

    // Drawn here: the style's own disc left the button a bare white icon on the screens.
    background: Rectangle {
        implicitWidth: dp(56)
        implicitHeight: dp(56)
        radius: width / 2
        color: button.down ? Qt.darker(button.color, 1.2) : button.color
        opacity: button.enabled ? 1 : 0.5
    }

    contentItem: Icon {
        name: button.iconName
        color: button.iconColor
        size: dp(24)
    }
}
