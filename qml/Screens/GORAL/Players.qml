import QtQuick 2.15
import QtQuick.Dialogs 1.3 as QD
import Material 0.3

// The players of the session: the editable list, import and export of the player definitions,
// and the add button for a new player.
Item {
    id: screen
    objectName: "playersScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property alias configuration: configuration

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
            width: parent.width - dp(16)
            spacing: dp(8)

            Row {
                spacing: dp(8)
                Button {
                    text: qsTr("Import Kits")
                    onClicked: importChooser.open()
                }
                Button {
                    text: qsTr("Export Kits")
                    onClicked: exportChooser.open()
                }
            }
            Label {
                visible: players.count === 0
                text: qsTr("No players yet")
            }
            PlayerList {
                id: players
                width: parent.width
                onConfigure: configuration.openFor(kitId)
            }
        }

        ActionButton {
            objectName: "addPlayerButton"
            anchors { right: parent.right; top: parent.top; margins: dp(8) }
            iconName: "content/add"
            onClicked: configuration.openFor("")
        }
    }

    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.visible
        onActivated: configuration.openFor("")
    }

    PlayerConfiguration {
        id: configuration
    }

    // The system's file choosers, made when the user asks for them.
    Loader {
        id: importChooser
        active: false
        function open() { active = true }
        sourceComponent: QD.FileDialog {
            title: qsTr("Choose Kit definition file")
            nameFilters: [qsTr("Orvani kit definition (*.zip)"), qsTr("All files (*)")]
            Component.onCompleted: open()
            onAccepted: {
                var path = helper.localFileFromUrl(String(fileUrl))
                if (kitModel && kitModel.importKitsFrom(String(fileUrl)))
                    snackbar.open(qsTr("Kits imported from file: ") + path)
                else
                    snackbar.open(qsTr("Kits could not be imported from file: ") + path)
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
                var path = helper.localFileFromUrl(String(folder))
                if (kitModel && kitModel.exportKitsTo(String(folder)))
                    snackbar.open(qsTr("Kits exported to: ") + path)
                else
                    snackbar.open(qsTr("Kits could not be exported to: ") + path)
                exportChooser.active = false
            }
            onRejected: exportChooser.active = false
        }
    }
}
