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

    contentItem: Icon {
        name: button.iconName
        color: button.iconColor
        size: dp(24)
    }
}
