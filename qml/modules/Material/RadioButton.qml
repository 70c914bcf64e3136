import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// One of several exclusive choices (group them with a ButtonGroup or a common parent).
QQC2.RadioButton {
    Material.accent: Theme.accentColor
    font.pixelSize: dp(14)
}
