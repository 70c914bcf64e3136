import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import Material 0.3

// A one-line list row with a text; highlighted while selected.
QQC2.ItemDelegate {
    property bool selected: false

    width: parent ? parent.width : implicitWidth
    height: dp(48)
    highlighted: selected
    leftPadding: dp(16)
    font.pixelSize: dp(14)
}
