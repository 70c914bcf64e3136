import QtQuick 2.15
import Material 0.3

// The athletes of the session and the add button for a new one.
Item {
    id: screen
    objectName: "athletesScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property alias configuration: configuration

    implicitHeight: card.height + dp(32)

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: Math.max(column.implicitHeight + dp(16), dp(80))

        Column {
            id: column
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16) - dp(64)
            Label { visible: athletes.count === 0; text: qsTr("No athletes yet") }
            AthletesList {
                id: athletes
                width: parent.width
                onConfigure: configuration.openFor(kitId)
            }
        }

        ActionButton {
            objectName: "addAthleteButton"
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

    AthleteConfiguration { id: configuration }
}
