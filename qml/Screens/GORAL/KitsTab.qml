import QtQuick 2.15
import Material 0.3
import DecaPlaceRoleEnum 1.0

// The places (locations) of the session as cards with their size; a card opens the place page,
// the add button a new place.
Item {
    id: screen
    objectName: "placesScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property var placesModel: kitModel ? kitModel.Places : null
    readonly property alias cards: cards
    readonly property alias placeDialog: placeDialog

    function openPlace(id) {
        return mainWindow.pageStack.push(Qt.resolvedUrl("DecaKitScreen.qml"), { "placeID": id })
    }

    implicitHeight: column.implicitHeight + dp(32)

    Column {
        id: column
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        spacing: dp(8)

        Label { text: qsTr("Select the location"); style: "title" }

        // What to do with an empty list: a place is where the anchors stand for a match.
        Label {
            objectName: "noPlacesHint"
            visible: cards.count === 0
            // Clear of the add button at the top right.
            width: parent.width - dp(72)
            wrapMode: Text.Wrap
            text: qsTr("No locations yet. Add one with the + button, give it its size in metres, then assign the anchors standing around the pitch to its slots.")
        }

        Grid {
            id: grid
            columns: screen.width > 700 ? 2 : 1
            spacing: dp(8)
            width: parent.width

            Repeater {
                id: cards
                model: screen.placesModel
                delegate: Card {
                    id: card
                    objectName: "placeCard_" + String(PlaceID)
                    width: (grid.width - (grid.columns - 1) * grid.spacing) / grid.columns
                    height: dp(200)
                    elevation: hover.containsMouse ? 3 : 1
                    color: hover.containsMouse ? "#f0f6ff" : "white"

                    Rectangle {
                        x: dp(16)
                        anchors.verticalCenter: parent.verticalCenter
                        width: dp(120)
                        height: width
                        color: "dodgerblue"
                    }
                    Column {
                        x: dp(152)
                        anchors.verticalCenter: parent.verticalCenter
                        Label { objectName: "placeName"; text: String(PlaceName); style: "title" }
                        Label {
                            objectName: "placeSize"
                            text: PlaceSize ? PlaceSize.width + "x" + PlaceSize.height + " " + qsTr("meters") : ""
                        }
                    }
                    MouseArea {
                        id: hover
                        anchors.fill: parent
                        hoverEnabled: true
                        onClicked: screen.openPlace(String(PlaceID))
                    }
                }
            }
        }
    }

    ActionButton {
        objectName: "addPlaceButton"
        anchors { right: parent.right; top: parent.top; margins: dp(16) }
        iconName: "content/add"
        onClicked: placeDialog.openNew()
    }

    Dialog {
        id: placeDialog
        objectName: "placeDialog"

        property string placeId

        function openNew() {
            placeId = kitModel ? kitModel.createPlaceQML("") : ""
            nameField.text = ""
            show()
        }

        title: qsTr("Kit Configuration")
        dismissOnTap: false
        positiveButton.enabled: nameField.text.length > 0
        onAccepted: if (screen.placesModel) screen.placesModel.setDataByID(placeId, nameField.text, DecaPlaceRole.PlaceNameRole)
        onRejected: if (kitModel) kitModel.deletePlaceQML(placeId)

        TextField {
            id: nameField
            objectName: "placeNameField"
            width: parent.width
            floatingLabel: true
            floatingText: qsTr("Place Name")
            placeholderText: qsTr("Please enter a Kit place name")
        }
    }
}
