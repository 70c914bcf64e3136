import QtQuick 2.15
import Material 0.3

// Product, build and revision of the program and the machine's network addresses.
Dialog {
    id: versionInfo

    minimumWidth: dp(300)
    hasActions: false

    Image {
        anchors.horizontalCenter: parent.horizontalCenter
        source: "qrc:/qml/images/Orvani.png"
        width: dp(250)
        fillMode: Image.PreserveAspectFit
    }

    Repeater {
        id: facts
        model: [
            { heading: qsTr("Product"), lines: [helper.nameHostSoftware()] },
            { heading: qsTr("Version"), lines: [helper.buildDateHostSoftware()] },
            { heading: qsTr("Revision"), lines: [helper.revisionHostSoftware()] },
            { heading: qsTr("IP Address"), lines: versionInfo.visible ? helper.getIpAddresses() : [] }
        ]
        delegate: Column {
            width: parent.width
            Label {
                text: modelData.heading
                style: "body2"
                color: Theme.accentColor
            }
            Repeater {
                model: modelData.lines
                delegate: Label {
                    text: modelData
                    wrapMode: Text.WrapAnywhere
                    width: parent.width
                }
            }
        }
    }
}
