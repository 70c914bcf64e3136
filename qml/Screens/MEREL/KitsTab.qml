import QtQuick 2.15
import QtQuick.Dialogs 1.3 as QD
import Material 0.3

// The session's person kits: the editable list, import and export of the kit definitions, and
// the add button for a new kit.
Item {
    id: screen
    objectName: "merelKitsScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property alias kits: kitsList

    implicitHeight: card.height + dp(32)

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: column.implicitHeight + dp(16)

        Column {
            id: column
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16) - addButton.width - dp(8)
            spacing: dp(8)

            KitsList {
                id: kitsList
                width: parent.width
                model: kitModel
                kitEditable: true
            }
            Row {
                spacing: dp(8)
                Button {
                    objectName: "importKits"
                    text: qsTr("Import Kits")
                    onClicked: importChooser.open()
                }
                Button {
                    objectName: "exportKits"
                    text: qsTr("Export Kits")
                    onClicked: exportChooser.open()
                }
            }
        }

        ActionButton {
            id: addButton
            objectName: "addKitButton"
            anchors { right: parent.right; top: parent.top; margins: dp(8) }
            iconName: "content/add"
            onClicked: kitsList.configuration.openFor("")
        }
    }

    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.visible
        onActivated: kitsList.configuration.openFor("")
    }

    // The system's file choosers, made when the user asks for them.
    Loader {
        id: importChooser
        active: false
        function open() { active = true }
        sourceComponent: QD.FileDialog {
            title: qsTr("Choose Kit definition file")
            folder: shortcuts.home
            nameFilters: [qsTr("Orvani kit definition (*.zip)"), qsTr("All files (*)")]
            Component.onCompleted: open()
            onAccepted: {
                if (kitModel && kitModel.importKitsFrom(String(fileUrl)))
                    snackbar.open(qsTr("Kits imported from file: ") + String(fileUrl))
                else
                    snackbar.open(qsTr("Kits could not be imported from file: ") + String(fileUrl))
                importChooser.active = false
            }
            onRejected: importChooser.active = false
        }
    }

    Loader {
        id: exportChooser
        active: false
        function open() { active = true }
        sourceComponent: QD.FileDialog {
            title: qsTr("Choose where to store Kit definition")
            selectFolder: true
            Component.onCompleted: open()
            onAccepted: {
                if (kitModel && kitModel.exportKitsTo(String(folder)))
                    snackbar.open(qsTr("Kits exported to: ") + String(folder))
                else
                    snackbar.open(qsTr("Kits could not be exported to: ") + String(folder))
                exportChooser.active = false
            }
            onRejected: exportChooser.active = false
        }
    }
}
