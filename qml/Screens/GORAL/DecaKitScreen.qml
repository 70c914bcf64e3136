import QtQuick 2.15
import Material 0.3

// The page of one place: its anchors and dimensions; actions delete the place or change its
// dimensions.
Page {
    id: page
    objectName: "placePage"

    property string placeID
    readonly property alias view: placeView
    readonly property alias dimensionsDialog: dimensions

    title: placeView.place ? String(placeView.place.PlaceName) : ""

    actions: [
        Action {
            name: qsTr("Delete")
            iconName: "content/delete_sweep"
            onTriggered: confirmDelete.show()
        },
        Action {
            name: qsTr("Delete")
            iconName: "editor/mode_edit"
            onTriggered: page.editDimensions()
        }
    ]

    function editDimensions() {
        dimensions.place = placeView.place
        dimensions.show()
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: placeView.height + dp(32)
        clip: true

        DecaKitView {
            id: placeView
            x: dp(16)
            y: dp(16)
            width: flick.width - dp(32)
            height: implicitHeight
            placeID: page.placeID
            showPlaceSize: true
        }
    }

    PlaceDimensions {
        id: dimensions
    }

    Dialog {
        id: confirmDelete
        objectName: "deletePlaceDialog"
        title: qsTr("Delete Location")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: {
            var id = page.placeID
            page.placeID = ""
            if (kitModel)
                kitModel.deletePlaceQML(id)
            page.goBack()
        }
        Label { text: qsTr("Are you sure to delete the following location configuration?"); wrapMode: Text.Wrap; width: parent.width }
        Label { text: page.title; style: "body2" }
    }
}
