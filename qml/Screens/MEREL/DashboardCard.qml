import QtQuick 2.15
import Material 0.3

// One card of the dashboard: a title (with an optional info button) over its content.
Card {
    id: card

    property alias title: titleLabel.text
    property bool infoVisible: false
    default property alias content: body.data

    signal infoClicked()

    height: dp(330)

    Label {
        id: titleLabel
        objectName: "cardTitle"
        anchors { left: parent.left; top: parent.top; margins: dp(10) }
        style: "title"
        color: Theme.accentColor
    }

    IconButton {
        objectName: "cardInfoButton"
        visible: card.infoVisible
        anchors { right: parent.right; top: parent.top; margins: dp(2) }
        iconName: "action/info_outline"
        onClicked: card.infoClicked()
    }

    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: titleLabel.bottom; bottom: parent.bottom; margins: dp(10) }
    }
}
