import QtQuick 2.15
import Material 0.3

// One tile of a settings dialog: a caption over its controls.
Rectangle {
    id: tile

    property string title
    default property alias tileContent: body.data

    width: dp(230)
    height: dp(90)
    radius: dp(2)
    color: Theme.backgroundColor

    Label {
        id: caption
        anchors { left: parent.left; top: parent.top; margins: dp(8) }
        text: tile.title
        style: "caption"
        color: Theme.light.subTextColor
    }

    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: caption.bottom; bottom: parent.bottom; margins: dp(8) }
    }
}
