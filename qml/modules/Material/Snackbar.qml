import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2

// A short message at the bottom of the window that goes away by itself.
QQC2.Popup {
    id: snackbar

    property string text
    property int duration: 3000

    function open(message) {
        text = message
        timer.restart()
        if (!visible)
            visible = true
    }

    parent: QQC2.Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - dp(16) : 0
    width: parent ? Math.min(parent.width - dp(32), Math.max(dp(288), message.implicitWidth + leftPadding + rightPadding)) : dp(288)
    padding: dp(14)
    leftPadding: dp(24)
    rightPadding: dp(24)
    closePolicy: QQC2.Popup.NoAutoClose
    modal: false
    focus: false

    background: Rectangle {
        radius: dp(4)
        color: "#323232"
    }

    contentItem: Label {
        id: message
        text: snackbar.text
        color: "white"
        wrapMode: Text.Wrap
    }

    Timer {
        id: timer
        interval: snackbar.duration
        onTriggered: snackbar.close()
    }
}
