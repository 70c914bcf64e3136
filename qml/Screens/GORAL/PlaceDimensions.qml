import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3

// The width and height of a place in metres. A field left empty keeps its value. A pitch has
// an area: 0 is refused (at least 1 m each way), as is anything above 200 m.
Dialog {
    id: dialog
    objectName: "placeDimensionsDialog"

    property var place: null
    readonly property real currentWidth: place && place.PlaceSize ? place.PlaceSize.width : 0
    readonly property real currentHeight: place && place.PlaceSize ? place.PlaceSize.height : 0
    readonly property bool inputAcceptable: (widthField.text.length === 0 || widthField.acceptableInput)
                                            && (heightField.text.length === 0 || heightField.acceptableInput)

    // The size to store: each field's number, or the current value for an empty field.
    function chosenSize() {
        var w = widthField.text.length > 0 ? Number(widthField.text) : currentWidth
        var h = heightField.text.length > 0 ? Number(heightField.text) : currentHeight
        return Qt.size(w, h)
    }

    title: qsTr("Set up place dimensions")
    onOpened: {
        widthField.text = ""
        heightField.text = ""
    }
    positiveButton.enabled: inputAcceptable
    onAccepted: {
        if (place && inputAcceptable)
            place.PlaceSize = chosenSize()
    }

    component MetreField: TextField {
        maximumLength: 5
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        validator: DoubleValidator { bottom: 1; top: 200; decimals: 1; notation: DoubleValidator.StandardNotation; locale: "C" }
        implicitWidth: dp(120)
    }

    GridLayout {
        columns: 3
        Label { text: qsTr("Place width: ") }
        MetreField { id: widthField; objectName: "placeWidthField"; placeholderText: String(dialog.currentWidth) }
        Label { text: qsTr("Width in meters"); style: "caption" }
        Label { text: qsTr("Place height: ") }
        MetreField { id: heightField; objectName: "placeHeightField"; placeholderText: String(dialog.currentHeight) }
        Label { text: qsTr("Height in meters"); style: "caption" }
    }
}
