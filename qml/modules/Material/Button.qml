import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A text button; flat unless it is raised by an elevation above 0.
QQC2.Button {
    property int elevation: 0
    property color textColor: Theme.accentColor

    flat: elevation === 0
    Material.foreground: textColor
    font.pixelSize: dp(14)
}
