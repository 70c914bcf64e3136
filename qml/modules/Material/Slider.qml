import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A value between from and to; with readOnly the user cannot move it.
QQC2.Slider {
    property bool readOnly: false

    Material.accent: Theme.accentColor
    enabled: !readOnly
}
