import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A one-line text entry; placeholderText shows while it is empty.
QQC2.TextField {
    Material.accent: Theme.accentColor
    font.pixelSize: dp(14)
    selectByMouse: true
}
