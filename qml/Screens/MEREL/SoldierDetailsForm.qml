import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import MerelKitAttributeEnum 1.0
import SoldierValueSourceEnum 1.0
import "MerelLogic.js" as Logic

// The person values of a kit in a measurement: gender, age, weight, size, resting and maximum
// heart rate. Each field starts empty with the current value as its placeholder and its source
// below; OK writes what was typed (an empty field keeps the stored value) and marks the kit for
// processing again when anything changed.
Dialog {
    id: dialog
    objectName: "soldierDetails"

    property string selectedKitID
    property QtObject activeMeasurement: null
    property string storedGender
    readonly property alias genderMale: male
    readonly property alias genderFemale: female
    readonly property var fields: [age, weight, size, restingHR, maxHR]
    // The inline component below reaches the script through these.
    readonly property var ranges: Logic.personRanges

    function sourceText(source) {
        return Logic.valueSourceText(source)
    }

    function currentValue(field) {
        if (!kitInMeasurementModel)
            return { value: "", source: -1 }
        var result = null
        switch (field) {
        case "age": result = kitInMeasurementModel.getAge(selectedKitID); break
        case "weight": result = kitInMeasurementModel.getWeight(selectedKitID); break
        case "size": result = kitInMeasurementModel.getHeight(selectedKitID); break
        case "restingHR": result = kitInMeasurementModel.getRestingHR(selectedKitID); break
        case "maxHR": result = kitInMeasurementModel.getMaxHR(selectedKitID); break
        }
        return result ? result : { value: "", source: -1 }
    }

    function load(field) {
        var current = currentValue(field.key)
        field.text = ""
        field.placeholderText = current.value !== undefined ? String(current.value) : ""
        field.source = current.source !== undefined ? Number(current.source) : -1
        field.helper = Logic.valueSourceText(field.source)
    }

    function openFor(kitId, measurement) {
        selectedKitID = kitId
        activeMeasurement = measurement
        storedGender = kitInMeasurementModel ? String(kitInMeasurementModel.getKitAttributeQML(kitId, MerelKitAttribute.ATTR_GENDER)) : ""
        male.checked = storedGender !== "female"
        female.checked = storedGender === "female"
        for (var i = 0; i < fields.length; ++i)
            load(fields[i])
        show()
    }

    // Writes what the user entered; true when anything was written.
    function save() {
        if (!kitInMeasurementModel)
            return false
        var written = false
        var gender = female.checked ? "female" : "male"
        // An empty gender counts as male.
        if (gender !== (storedGender === "female" ? "female" : "male")) {
            kitInMeasurementModel.setKitAttributeQML(selectedKitID, MerelKitAttribute.ATTR_GENDER, gender)
            written = true
        }
        for (var i = 0; i < fields.length; ++i) {
            var field = fields[i]
            if (field.text.length > 0 && field.acceptableInput) {
                kitInMeasurementModel.setKitAttributeQML(selectedKitID, field.attribute, field.text)
                written = true
            }
        }
        if (written)
            kitInMeasurementModel.resetKitProcessed(selectedKitID)
        return written
    }

    // The user value goes at once; the field shows what is stored then.
    function clearUserValue(field) {
        if (!kitInMeasurementModel)
            return
        kitInMeasurementModel.setKitAttributeQML(selectedKitID, field.attribute, "")
        kitInMeasurementModel.resetKitProcessed(selectedKitID)
        load(field)
    }

    title: qsTr("Soldier Details")
    minimumWidth: dp(400)
    dismissOnTap: false
    positiveButtonText: qsTr("Ok")
    // Nothing is written while a field holds a value outside its range.
    positiveButton.enabled: !(age.outOfRange || weight.outOfRange || size.outOfRange || restingHR.outOfRange || maxHR.outOfRange)
    negativeButtonText: qsTr("Cancel")
    onAccepted: save()

    component ValueField: RowLayout {
        id: valueRow
        property string key
        property int attribute
        property string unit
        property bool clearable: false
        property alias text: input.text
        property alias placeholderText: input.placeholderText
        property alias acceptableInput: input.acceptableInput
        property int source: -1
        property string helper
        readonly property var range: dialog.ranges[key] || [0, 0]
        // Typed, but not a value the field takes (a number outside its range can be typed
        // while it has no more digits than the largest): it would not be written.
        readonly property bool outOfRange: input.text.length > 0 && !input.acceptableInput
        Column {
            Layout.fillWidth: true
            TextField {
                id: input
                objectName: "field_" + valueRow.key
                width: parent.width
                validator: IntValidator { bottom: valueRow.range[0]; top: valueRow.range[1] }
                onTextEdited: valueRow.helper = dialog.sourceText(SoldierValueSource.VALUE_USER)
            }
            Label {
                objectName: "helper_" + valueRow.key
                text: valueRow.outOfRange ? qsTr("%1 to %2").arg(valueRow.range[0]).arg(valueRow.range[1]) + " " + valueRow.unit
                                          : valueRow.helper
                color: valueRow.outOfRange ? "red" : Theme.light.subTextColor
                style: "caption"
            }
        }
        Label { text: valueRow.unit }
        IconButton {
            objectName: "clear_" + valueRow.key
            visible: valueRow.clearable && valueRow.source === SoldierValueSource.VALUE_USER
            iconName: "navigation/close"
            onClicked: dialog.clearUserValue(valueRow)
        }
    }

    GridLayout {
        width: parent.width
        columns: 2

        Label { text: qsTr("Gender") }
        Row {
            RadioButton { id: male; objectName: "genderMale"; text: qsTr("Male"); autoExclusive: true }
            RadioButton { id: female; objectName: "genderFemale"; text: qsTr("Female"); autoExclusive: true }
        }
        Label { text: qsTr("Age") }
        ValueField { id: age; key: "age"; attribute: MerelKitAttribute.ATTR_AGE; unit: qsTr("years"); Layout.fillWidth: true }
        Label { text: qsTr("Weight") }
        ValueField { id: weight; key: "weight"; attribute: MerelKitAttribute.ATTR_WEIGHT; unit: qsTr("kg"); Layout.fillWidth: true }
        Label { text: qsTr("Size") }
        ValueField { id: size; key: "size"; attribute: MerelKitAttribute.ATTR_HEIGHT; unit: qsTr("cm"); Layout.fillWidth: true }
        Label { text: qsTr("Resting Heart Rate") }
        ValueField { id: restingHR; key: "restingHR"; attribute: MerelKitAttribute.ATTR_RESTING_HR_USER; unit: qsTr("bpm"); clearable: true; Layout.fillWidth: true }
        Label { text: qsTr("Maximum Heart Rate") }
        ValueField { id: maxHR; key: "maxHR"; attribute: MerelKitAttribute.ATTR_MAX_HEART_RATE_USER; unit: qsTr("bpm"); clearable: true; Layout.fillWidth: true }
    }
}
