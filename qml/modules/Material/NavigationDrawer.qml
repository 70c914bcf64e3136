import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2

// A panel that slides in from the left edge. While it is enabled the action bar of its page
// shows a button that opens it; while it is disabled it cannot be opened.
QQC2.Drawer {
    id: drawer

    edge: Qt.LeftEdge
    width: Math.min(dp(300), (parent ? parent.width : dp(300)) * 0.85)
    height: parent ? parent.height : 0
    interactive: enabled
    onEnabledChanged: {
        if (!enabled)
            close()
    }

    background: Rectangle { color: "white" }
}
