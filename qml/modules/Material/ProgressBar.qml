import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A horizontal progress bar from 0 to 1 (or from minimumValue to maximumValue).
QQC2.ProgressBar {
    property alias minimumValue: bar.from
    property alias maximumValue: bar.to
    property color color: Theme.accentColor

    id: bar
    Material.accent: color
}
