import QtQuick 2.15
import Material 0.3

// A section with a header that folds its content away: the title, an expand button and, when
// wanted, a close button; the content below. The height follows expanded, animated.
Item {
    id: collapser

    property string title
    property bool expanded: true
    property bool showHeader: true
    property bool showCloseButton: false
    property bool showExpandButton: true
    property bool animated: true
    property real collapsedHeight: header.height
    property real expandedHeight: content.childrenRect.height + header.height
    property alias headerItems: extraHeaderItems.data
    default property alias contentItems: content.data
    property int animationDuration: 200

    signal closeClicked()

    clip: true
    implicitHeight: expanded ? expandedHeight : collapsedHeight
    height: implicitHeight

    Behavior on height {
        enabled: collapser.animated
        NumberAnimation { duration: collapser.animationDuration; easing.type: Easing.InOutQuad }
    }

    Item {
        id: header
        width: parent.width
        height: collapser.showHeader ? dp(30) : 0
        visible: collapser.showHeader

        Label {
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            text: collapser.title
            style: "subheading"
            color: Theme.accentColor
        }

        Row {
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }

            Row {
                id: extraHeaderItems
                anchors.verticalCenter: parent.verticalCenter
            }

            IconButton {
                objectName: "expandButton"
                visible: collapser.showExpandButton
                iconName: collapser.expanded ? "navigation/expand_less" : "navigation/expand_more"
                size: dp(20)
                onClicked: collapser.expanded = !collapser.expanded
            }

            IconButton {
                objectName: "closeButton"
                visible: collapser.showCloseButton
                iconName: "navigation/close"
                size: dp(20)
                onClicked: collapser.closeClicked()
            }
        }
    }

    Item {
        id: content
        anchors { top: header.bottom; left: parent.left; right: parent.right }
        height: childrenRect.height
    }
}
