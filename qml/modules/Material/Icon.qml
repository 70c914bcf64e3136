import QtQuick 2.15
import QtQuick.Controls.impl 2.15 as QQC2Impl

// An icon of the program's icon set, named "group/name", drawn in one colour.
Item {
    id: icon

    property string name
    property color color: Theme.light.iconColor
    property real size: dp(24)

    // Where an icon name lives in the compiled-in icon set.
    function iconUrl(iconName) {
        return iconName.length > 0 ? "qrc:/icons/" + iconName + ".svg" : ""
    }

    implicitWidth: size
    implicitHeight: size

    QQC2Impl.IconImage {
        anchors.fill: parent
        source: icon.iconUrl(icon.name)
        sourceSize: Qt.size(icon.size, icon.size)
        color: icon.color
        fillMode: Image.PreserveAspectFit
    }
}
