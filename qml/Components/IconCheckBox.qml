import QtQuick 2.15
import Material 0.3

// A check box with the icon of what it switches in front of it.
Row {
    id: choice

    property alias text: box.text
    property alias checked: box.checked
    property string iconName

    spacing: dp(4)

    Icon {
        name: choice.iconName
        anchors.verticalCenter: parent.verticalCenter
    }
    CheckBox {
        id: box
        objectName: choice.objectName + "Check"
    }
}
