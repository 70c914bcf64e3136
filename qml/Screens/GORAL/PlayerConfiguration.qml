import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import DecaKitEnum 1.0
import DecaKitAttributeEnum 1.0

// A player's name, number, team, age, height, weight and shin sensors. A new player is created
// on opening with an empty name for the form to ask for, and deleted again when the dialog is
// cancelled. Both shin sensors identify themselves while the dialog is open.
Dialog {
    id: dialog
    objectName: "playerConfiguration"

    property string kitId
    // The player was made by this opening of the dialog: Cancel takes it away again.
    property bool newPlayer: false
    readonly property color leftColor: "dodgerblue"
    readonly property color rightColor: "orange"
    readonly property var colours: ({ "left": 0x001F8FFF, "right": 0x00FFA600, "released": 0x00FFFFFF })
    property string leftSerial
    property string rightSerial

    // A stored text; one never written (a player from an older file) reads as empty.
    function storedText(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function attribute(a) {
        return kitModel ? storedText(kitModel.getKitAttributeQML(kitId, a)) : ""
    }

    function storedName() {
        return kitModel ? storedText(kitModel.getDataByID(kitId, DecaKitRole.KitNameRole)) : ""
    }

    // Opens the dialog for the player with that id, or for a new player.
    function openFor(id) {
        newPlayer = !(id && id.length > 0)
        kitId = newPlayer ? (kitModel ? kitModel.createKitQML() : "") : id
        nameField.text = storedName()
        numberField.text = attribute(DecaKitAttribute.ATTR_PLAYER_NUMBER)
        var team = attribute(DecaKitAttribute.ATTR_TEAM)
        teamA.checked = team === "1"
        teamB.checked = team === "2"
        ageField.text = attribute(DecaKitAttribute.ATTR_AGE)
        heightField.text = attribute(DecaKitAttribute.ATTR_HEIGHT)
        weightField.text = attribute(DecaKitAttribute.ATTR_WEIGHT)
        readShins()
        identifyShins(true)
        show()
    }

    function readShins() {
        leftSerial = kitModel ? storedText(kitModel.getDataByID(kitId, DecaKitRole.KitShinLeftSerial)) : ""
        rightSerial = kitModel ? storedText(kitModel.getDataByID(kitId, DecaKitRole.KitShinRightSerial)) : ""
    }

    function identifyShins(on) {
        if (!setupController)
            return
        if (leftSerial.length > 0)
            setupController.setIdentifyDevice(leftSerial, on)
        if (rightSerial.length > 0)
            setupController.setIdentifyDevice(rightSerial, on)
    }

    function assign(side, serial) {
        if (!kitModel)
            return
        kitModel.setDataByID(kitId, serial, side === "left" ? DecaKitRole.KitShinLeftSerial : DecaKitRole.KitShinRightSerial)
        if (setupController) {
            setupController.setDeviceColor(serial, colours[side])
            setupController.setIdentifyDevice(serial, true)
        }
        readShins()
    }

    function release(side) {
        var serial = side === "left" ? leftSerial : rightSerial
        if (serial.length === 0 || !kitModel)
            return
        if (setupController) {
            setupController.setDeviceColor(serial, colours["released"])
            setupController.setIdentifyDevice(serial, false)
        }
        kitModel.setDataByID(kitId, "", side === "left" ? DecaKitRole.KitShinLeftSerial : DecaKitRole.KitShinRightSerial)
        if (devUnassignedModel)
            devUnassignedModel.updateFilter()
        readShins()
    }

    // A player saved with neither team chosen plays for team B ("2").
    function teamText() {
        return teamA.checked ? "1" : "2"
    }

    function save() {
        if (!kitModel)
            return
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_TEAM, teamText())
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_AGE, ageField.text)
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_HEIGHT, heightField.text)
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_WEIGHT, weightField.text)
        kitModel.setKitAttributeQML(kitId, DecaKitAttribute.ATTR_PLAYER_NUMBER, numberField.text)
        kitModel.setDataByID(kitId, nameField.text, DecaKitRole.KitNameRole)
    }

    title: qsTr("Player Configuration")
    minimumWidth: dp(400)
    dismissOnTap: false
    positiveButton.enabled: nameField.text.length > 0
    onAccepted: {
        identifyShins(false)
        save()
        newPlayer = false
    }
    onRejected: {
        identifyShins(false)
        if (kitModel && (newPlayer || storedName().length === 0))
            kitModel.deleteKitByIdQML(kitId)
        newPlayer = false
    }

    component NumberField: TextField {
        property int minimum: 1
        property int maximum: 100
        validator: IntValidator { bottom: minimum; top: maximum }
        implicitWidth: dp(120)
    }

    component ShinRow: RowLayout {
        property string side
        readonly property string serial: side === "left" ? dialog.leftSerial : dialog.rightSerial
        Icon {
            name: "image/orvani"
            color: serial.length > 0 ? (side === "left" ? dialog.leftColor : dialog.rightColor) : "lightgray"
        }
        Label { text: serial.length > 0 ? serial : qsTr("(not assigned)"); Layout.fillWidth: true }
        Button {
            objectName: "shinButton_" + side
            text: serial.length > 0 ? qsTr("Release") : qsTr("Select")
            onClicked: {
                if (serial.length > 0) {
                    dialog.release(side)
                } else {
                    selection.side = side
                    selection.show()
                }
            }
        }
    }

    GridLayout {
        width: parent.width
        columns: 2

        Label { text: qsTr("Player name") }
        TextField { id: nameField; objectName: "playerName"; placeholderText: qsTr("Please enter a Player name"); Layout.fillWidth: true }
        Label { text: qsTr("Player number") }
        NumberField { id: numberField; objectName: "playerNumber"; minimum: 0; maximum: 99; placeholderText: qsTr("Please enter a Player number") }
        Label { text: qsTr("Team") }
        Row {
            RadioButton { id: teamA; objectName: "teamA"; text: qsTr("Team A") }
            RadioButton { id: teamB; objectName: "teamB"; text: qsTr("Team B") }
        }
        Label { text: qsTr("Age in years") }
        NumberField { id: ageField; objectName: "playerAge"; maximum: 120; placeholderText: qsTr("age") }
        Label { text: qsTr("Height in cm") }
        NumberField { id: heightField; objectName: "playerHeight"; maximum: 250; placeholderText: qsTr("height") }
        Label { text: qsTr("Weight in kg") }
        NumberField { id: weightField; objectName: "playerWeight"; maximum: 200; placeholderText: qsTr("weight") }

        Label { text: qsTr("Shin Left") }
        ShinRow { side: "left" }
        Label { text: qsTr("Shin Right") }
        ShinRow { side: "right" }
    }

    DeviceSelection {
        id: selection
        property string side
        onDeviceChosen: dialog.assign(side, serial)
    }
}
