import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import MerelKitEnum 1.0

// A person kit's label, hip and backpack sensors and heart-rate belt. Opened without a kit id it
// creates an empty kit; left by Cancel with the label still empty, that kit goes again. The
// kit's sensors identify themselves while the dialog is open.
Dialog {
    id: dialog
    objectName: "kitConfiguration"

    property string kitId
    property string hipSerial
    property string backpackSerial
    property string beltName
    property string beltAddress
    readonly property var colours: ({ "hip": 0x001F8FFF, "backpack": 0x00FFA600, "none": 0x00FFFFFF })
    readonly property alias labelField: labelInput
    readonly property alias deviceSelection: devices
    readonly property alias beltSelection: belts
    // True while a selection dialog stands in for this one.
    property bool selecting: false

    function roleOf(position) {
        return position === "hip" ? MerelKitRole.HipDeviceRole : MerelKitRole.BackpackDeviceRole
    }

    function read() {
        if (!kitModel)
            return
        hipSerial = String(kitModel.getDataByID(kitId, MerelKitRole.HipDeviceRole))
        backpackSerial = String(kitModel.getDataByID(kitId, MerelKitRole.BackpackDeviceRole))
        beltName = String(kitModel.getDataByID(kitId, MerelKitRole.HrNameRole))
        beltAddress = String(kitModel.getDataByID(kitId, MerelKitRole.HrAddressRole))
    }

    function identifySensors(on) {
        if (!setupController)
            return
        if (hipSerial.length > 0)
            setupController.setIdentifyDevice(hipSerial, on)
        if (backpackSerial.length > 0)
            setupController.setIdentifyDevice(backpackSerial, on)
    }

    // Opens the dialog for the kit with that id, or for a new, empty kit.
    function openFor(id) {
        if (!kitModel)
            return
        kitId = id && id.length > 0 ? id : String(kitModel.createKitQML("", "", "", "", "", ""))
        labelInput.text = String(kitModel.getDataByID(kitId, MerelKitRole.KitNameRole))
        read()
        identifySensors(true)
        show()
    }

    function refreshFilters() {
        if (devUnassignedModel)
            devUnassignedModel.updateFilter()
        if (hrUnassignedModel)
            hrUnassignedModel.updateFilter()
    }

    function assignSensor(position, serial) {
        if (!kitModel || serial.length === 0)
            return
        kitModel.setDataByID(kitId, serial, roleOf(position))
        if (setupController) {
            setupController.setDeviceColor(serial, colours[position])
            setupController.setIdentifyDevice(serial, true)
        }
        read()
        refreshFilters()
    }

    function assignBelt(address, name, type) {
        if (!kitModel || address.length === 0)
            return
        kitModel.setDataByID(kitId, address, MerelKitRole.HrAddressRole)
        kitModel.setDataByID(kitId, name, MerelKitRole.HrNameRole)
        kitModel.setDataByID(kitId, type, MerelKitRole.HrTypeRole)
        read()
        refreshFilters()
    }

    function release(position) {
        if (!kitModel)
            return
        if (position === "belt") {
            kitModel.setDataByID(kitId, "", MerelKitRole.HrAddressRole)
            kitModel.setDataByID(kitId, "", MerelKitRole.HrNameRole)
            kitModel.setDataByID(kitId, "", MerelKitRole.HrTypeRole)
        } else {
            var serial = position === "hip" ? hipSerial : backpackSerial
            if (serial.length > 0 && setupController) {
                setupController.setDeviceColor(serial, colours["none"])
                setupController.setIdentifyDevice(serial, false)
            }
            kitModel.setDataByID(kitId, "", roleOf(position))
        }
        read()
        refreshFilters()
    }

    // The selection replaces this dialog until it closes.
    function select(position) {
        selecting = true
        close()
        if (position === "belt") {
            belts.show()
        } else {
            devices.position = position
            devices.show()
        }
    }

    function selectionClosed() {
        selecting = false
        show()
    }

    title: qsTr("Kit Configuration")
    minimumWidth: dp(400)
    dismissOnTap: false
    positiveButton.enabled: labelInput.text.length > 0
    onAccepted: identifySensors(false)
    onRejected: {
        identifySensors(false)
        if (kitModel && String(kitModel.getDataByID(kitId, MerelKitRole.KitNameRole)).length === 0)
            kitModel.deleteKitByIdQML(kitId)
    }

    component AssignmentRow: RowLayout {
        property string position
        property string iconName
        property color tint
        property string assigned
        property string shown
        width: parent ? parent.width : dp(300)
        Icon {
            name: parent.iconName
            color: parent.assigned.length > 0 ? parent.tint : Theme.backgroundColor
        }
        Label {
            objectName: "assigned_" + parent.position
            text: parent.assigned.length > 0 ? parent.shown : qsTr("(not assigned)")
            Layout.fillWidth: true
        }
        Button {
            objectName: "assignButton_" + parent.position
            text: parent.assigned.length > 0 ? qsTr("Release") : qsTr("Select")
            onClicked: {
                if (parent.assigned.length > 0)
                    dialog.release(parent.position)
                else
                    dialog.select(parent.position)
            }
        }
    }

    Label { text: qsTr("Kit Label"); style: "subheading" }
    TextField {
        id: labelInput
        objectName: "kitLabel"
        width: parent.width
        placeholderText: qsTr("Please enter a Kit label")
        onTextChanged: {
            if (dialog.kitId.length > 0 && kitModel && dialog.visible)
                kitModel.setDataByID(dialog.kitId, text, MerelKitRole.KitNameRole)
        }
    }
    Label { text: qsTr("Hip Sensor"); style: "subheading" }
    AssignmentRow { position: "hip"; iconName: "action/accessibility"; tint: "dodgerblue"; assigned: dialog.hipSerial; shown: dialog.hipSerial }
    Label { text: qsTr("Backpack Sensor"); style: "subheading" }
    AssignmentRow { position: "backpack"; iconName: "action/backpack"; tint: "orange"; assigned: dialog.backpackSerial; shown: dialog.backpackSerial }
    Label { text: qsTr("Heartrate Belt"); style: "subheading" }
    AssignmentRow { position: "belt"; iconName: "device/heart_pulse"; tint: "red"; assigned: dialog.beltAddress; shown: dialog.beltName.length > 0 ? dialog.beltName : dialog.beltAddress }

    MerelDeviceSelection {
        id: devices
        property string position
        onDeviceChosen: dialog.assignSensor(position, serial)
        onClosed: dialog.selectionClosed()
    }

    BeltSelection {
        id: belts
        onBeltChosen: dialog.assignBelt(address, name, type)
        onClosed: dialog.selectionClosed()
    }
}
