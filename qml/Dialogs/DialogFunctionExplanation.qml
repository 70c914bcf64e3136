import QtQuick 2.15
import Material 0.3

// Explains a function of the screen; with customContent it shows the items given to it
// instead of explanationText.
Dialog {
    id: dialog

    property string explanationText
    property bool customContent: false
    default property alias customItems: custom.data

    minimumWidth: dp(400)
    positiveButtonText: qsTr("Close")
    negativeButtonText: ""

    Label {
        visible: !dialog.customContent
        width: parent.width
        text: dialog.explanationText
        wrapMode: Text.Wrap
        font.family: "Roboto"
        font.weight: Font.Light
        font.pixelSize: dp(14)
    }

    Column {
        id: custom
        visible: dialog.customContent
        width: parent.width
        spacing: dp(8)
    }
}
