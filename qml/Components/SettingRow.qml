import QtQuick 2.15
import Material 0.3

// One row of a settings dialog: the caption with its subtitle on the left, the control (the
// row's child) on the right.
Item {
    id: row

    property alias caption: label.text
    property alias subtitle: label.subText
    default property alias control: holder.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + holder.childrenRect.width + dp(16)
    implicitHeight: Math.max(label.implicitHeight, holder.childrenRect.height) + dp(8)
    height: visible ? implicitHeight : 0

    LabelSubtitled {
        id: label
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        width: parent.width - holder.width - dp(16)
    }

    Item {
        id: holder
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        width: childrenRect.width
        height: childrenRect.height
    }
}
