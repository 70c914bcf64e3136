import QtQuick 2.15
import Material 0.3

// A section of the export dialog that can be opened: "All", "None" and a check box per entry;
// each box shows whether its entry is in the chosen list.
Column {
    id: selection

    property string title
    property var entries: []
    property var chosen: []
    // "tracks" (ids as decimal text) or "devices" (serials as hexadecimal text).
    property string kind: "tracks"
    property bool expanded: false

    function labelOf(entry) {
        return kind === "tracks" ? helper.trackLabelFromID(parseInt(entry, 10))
                                 : helper.getDeviceLabelBySerialString(entry)
    }

    signal entryChosen(string entry, bool checked)
    signal allChosen(bool checked)

    width: parent ? parent.width : implicitWidth
    spacing: dp(4)

    Row {
        spacing: dp(8)
        IconButton {
            anchors.verticalCenter: parent.verticalCenter
            iconName: selection.expanded ? "navigation/expand_less" : "navigation/expand_more"
            onClicked: selection.expanded = !selection.expanded
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: selection.title
            style: "body2"
        }
    }

    Column {
        visible: selection.expanded
        width: parent.width
        leftPadding: dp(16)

        Row {
            spacing: dp(8)
            Button {
                objectName: "chooseAll"
                text: qsTr("All")
                onClicked: selection.allChosen(true)
            }
            Button {
                objectName: "chooseNone"
                text: qsTr("None")
                onClicked: selection.allChosen(false)
            }
        }

        Repeater {
            model: selection.entries
            delegate: CheckBox {
                id: box
                readonly property bool isChosen: selection.chosen.indexOf(modelData) >= 0
                text: selection.labelOf(modelData)
                checked: isChosen
                onClicked: {
                    selection.entryChosen(modelData, checked)
                    // A click sets the box by itself; from here on it follows the list again.
                    checked = Qt.binding(function() { return box.isChosen })
                }
            }
        }
    }
}
