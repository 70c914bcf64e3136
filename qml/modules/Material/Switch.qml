import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// An on/off switch in the accent colour.
QQC2.Switch {
    Material.accent: Theme.accentColor
    font.pixelSize: dp(14)
}
