import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A one-line text input; with floatingLabel its placeholder stays above the text as a caption.
QQC2.TextField {
    id: field

    property bool floatingLabel: false

    Material.accent: Theme.accentColor
    font.pixelSize: dp(14)
    implicitWidth: dp(200)
    selectByMouse: true
    topPadding: floatingLabel ? dp(20) : dp(8)
    placeholderText: ""
    // The label of a floating field is drawn here so that it never covers the text.
    property string floatingText: ""

    QQC2.Label {
        visible: field.floatingLabel
        anchors { left: parent.left; leftMargin: field.leftPadding; top: parent.top }
        text: field.floatingText
        font.pixelSize: dp(12)
        color: field.activeFocus ? Theme.accentColor : Theme.light.subTextColor
    }
}
