import QtQuick 2.15
import Material 0.3

// A place seen from above: the pitch, optionally its dimensions, the seven anchor slots with the
// anchors standing there, and one marker per player of the open measurement. A click on the
// pitch switches between full width and the picture's own width.
Item {
    id: view
    objectName: "placeView"

    property string placeID
    property bool kitEditable: true
    property var place: null
    property bool showPlaceSize: false
    property bool kitInMeasurement: false
    property var anchorsModel: null
    property bool fullWidth: true
    // Raised when the anchors change, so that the slots look their device up again.
    property int anchorsRevision: 0
    readonly property real placeWidth: place && place.PlaceSize ? place.PlaceSize.width : 0
    readonly property real placeHeight: place && place.PlaceSize ? place.PlaceSize.height : 0
    readonly property alias picture: field
    readonly property alias markers: markers
    readonly property alias anchorSelection: anchorSelection
    // The slots keep their own size on a picture that has room for three rows and columns of
    // them, and shrink on a smaller one, so that they never cover each other.
    readonly property real slotMargin: dp(10)
    readonly property real slotWidth: Math.min(dp(140), (field.width - 4 * slotMargin) / 3)
    readonly property real slotHeight: Math.min(dp(80), (field.height - 4 * slotMargin) / 3)
    // The dimensions stand in the middle of the pitch while they fit between the top slots and
    // the time master; below the picture otherwise.
    readonly property bool placeSizeOnPitch: {
        var top = (field.height - placeSize.height) / 2
        return top >= slotMargin + slotHeight
            && top + placeSize.height <= field.height - 2 * (slotHeight + slotMargin)
    }

    function markerPosition(x, y, width, height, pictureWidth, pictureHeight) {
        return geometry.markerPosition(x, y, width, height, pictureWidth, pictureHeight)
    }

    // The anchor standing in the slot (1 to 7), or null.
    function deviceAtSlot(position, revision) {
        for (var i = 0; i < anchorItems.count; ++i) {
            var item = anchorItems.itemAt(i)
            if (item && item.position === position)
                return item
        }
        return null
    }

    // The slot's place in the picture, slotMargin inside its edges: 1-3 along the top, 4-6 along
    // the bottom (left, centre, right), 7 (the time master) one slot's height and margin above
    // the bottom centre.
    function slotPoint(position) {
        var column = (position - 1) % 3
        var x = column === 0 ? slotMargin : (column === 1 ? (field.width - slotWidth) / 2 : field.width - slotWidth - slotMargin)
        var y = position <= 3 ? slotMargin : field.height - slotHeight - slotMargin
        if (position === 7) {
            x = (field.width - slotWidth) / 2
            y = field.height - 2 * (slotHeight + slotMargin)
        }
        return Qt.point(x, y)
    }

    function lookUpPlace() {
        if (devDecaUnassignedAnchorsModel)
            devDecaUnassignedAnchorsModel.setDecaPlaceID(placeID)
        if (placeID.length === 0) {
            place = null
            anchorsModel = null
            if (kitInMeasurementModel)
                kitInMeasurementModel.clearKitsInMeasurementList()
            return
        }
        var places = kitInMeasurement ? (kitInMeasurementModel ? kitInMeasurementModel.Places : null)
                                      : (kitModel ? kitModel.Places : null)
        place = places ? places.selectPlace(placeID) : null
        if (place && kitInMeasurementModel && kitInMeasurementModel.updatePlaceDevices)
            kitInMeasurementModel.updatePlaceDevices(place)
        anchorsModel = place ? place.getAnchorsModel() : null
        anchorsRevision++
    }

    implicitWidth: field.width
    implicitHeight: field.height + (showPlaceSize && !placeSizeOnPitch ? placeSize.height + dp(8) : 0)

    onPlaceIDChanged: lookUpPlace()

    PlaceGeometry { id: geometry }
    Component.onCompleted: if (placeID.length > 0) lookUpPlace()

    Image {
        id: field
        objectName: "pitch"
        source: "qrc:/qml/Screens/GORAL/images/field.svg"
        opacity: 0.2
        // The picture's own size; an SVG drawn at another size would report that one instead.
        readonly property size naturalSize: Qt.size(1050, 680)
        sourceSize: naturalSize
        width: view.fullWidth ? view.width : naturalSize.width
        height: width * naturalSize.height / naturalSize.width
        Behavior on width { NumberAnimation { duration: 200 } }
        MouseArea {
            anchors.fill: parent
            onClicked: view.fullWidth = !view.fullWidth
        }
    }

    Rectangle {
        id: placeSize
        objectName: "placeDimensions"
        visible: view.showPlaceSize
        x: (field.width - width) / 2
        y: view.placeSizeOnPitch ? (field.height - height) / 2 : field.height + dp(8)
        width: dimensions.implicitWidth + dp(16)
        height: dimensions.implicitHeight + dp(8)
        color: "white"
        border.color: "lightgray"
        Column {
            id: dimensions
            anchors.centerIn: parent
            Label { text: qsTr("Place dimensions"); style: "caption" }
            Label {
                objectName: "placeDimensionsText"
                text: view.placeWidth + " x " + view.placeHeight + "m"
                style: "body2"
            }
        }
    }

    Repeater {
        id: anchorItems
        model: view.anchorsModel
        onCountChanged: view.anchorsRevision++
        delegate: Item {
            readonly property int position: Number(DevicePosition)
            readonly property string serial: String(Name)
            readonly property bool online: Online === true
            readonly property bool wifiConnected: WifiConnected === true
            readonly property bool usbConnected: UsbConnected === true
            readonly property var wifiQuality: WifiQuality
            readonly property var pingTime: PingTime
            readonly property var batteryVoltage: BatteryVoltage
            readonly property var isCharging: IsCharging
        }
    }

    Repeater {
        model: 7
        delegate: DecaAnchor {
            objectName: "anchorSlot_" + position
            position: index + 1
            editable: view.kitEditable
            device: view.deviceAtSlot(position, view.anchorsRevision)
            width: view.slotWidth
            height: view.slotHeight
            x: view.slotPoint(position).x
            y: view.slotPoint(position).y
            onAddRequested: {
                anchorSelection.slot = position
                anchorSelection.show()
            }
            onRemoveRequested: {
                removeAnchor.slot = position
                removeAnchor.serial = serial
                removeAnchor.show()
            }
        }
    }

    Repeater {
        id: markers
        model: view.placeID.length > 0 ? kitInMeasurementModel : null
        delegate: DecaTag {
            objectName: "playerMarker_" + index
            readonly property point spot: view.markerPosition(location.x, location.y, view.placeWidth, view.placeHeight,
                                                              field.width, field.height)
            x: spot.x - width / 2
            y: spot.y - height / 2
            team: String(KitTeam)
            number: KitNumber !== undefined ? String(KitNumber) : ""
            name: String(KitName)
            ballPossession: Number(BallPossession) || 0
            location: Location !== undefined ? Location : Qt.vector3d(0, 0, 0)
        }
    }

    DeviceSelection {
        id: anchorSelection
        objectName: "anchorSelection"
        property int slot: 0
        readonly property var slotNames: [qsTr("top left"), qsTr("top centre"), qsTr("top right"),
            qsTr("bottom left"), qsTr("bottom centre"), qsTr("bottom right")]
        // The role of the sensor chosen for this slot.
        hint: slot === 7
              ? qsTr("Time master: the sensor that keeps the radio network's clock. It stands above the middle of the bottom line.")
              : slot >= 1 && slot <= 6
                ? qsTr("Anchor %1, at the %2 of the pitch: a fixed sensor the players' positions are measured from by radio.").arg(slot).arg(slotNames[slot - 1])
                : ""
        devicesModel: devDecaUnassignedAnchorsModel
        minimumWidth: dp(600)
        height: Math.max(implicitHeight, view.height / 2)
        clickAction: function(serial) {
            if (!setupController)
                return
            setupController.setDeviceColor(serial, 0x000000FF)
            setupController.setTimedIdentifyDevice(serial)
        }
        onDeviceChosen: {
            if (kitModel && kitModel.Places)
                kitModel.Places.addAnchorToPlace(view.placeID, serial, slot)
            view.lookUpPlace()
        }
    }

    Dialog {
        id: removeAnchor
        objectName: "removeAnchorDialog"
        property int slot: 0
        property string serial
        title: qsTr("Remove assignment")
        positiveButtonText: qsTr("Remove")
        negativeButtonText: qsTr("Cancel")
        onAccepted: {
            if (kitModel && kitModel.Places)
                kitModel.Places.removeAnchorFromPlace(view.placeID, serial)
            view.lookUpPlace()
        }
        Label { text: qsTr("Do you really want to remove the assigned anchor position?"); wrapMode: Text.Wrap; width: parent.width }
        Label { text: qsTr("Anchor ") + removeAnchor.slot; style: "body2" }
    }
}
