import QtQuick 2.15
import Material 0.3
import "../../Components"

// The feature flags of every online sensor: a column of the 32 flag names and, beside it, one
// column of check boxes per sensor showing its reported flags. A click changes that flag on
// that sensor, stores its settings and asks for its state again; the box then follows what the
// sensor reports. Without a sensor the place of the columns says why there is none.
Row {
    id: view
    objectName: "deviceFeaturesView"

    property var devicesModel: devOnlineModel
    readonly property int flagCount: 32
    readonly property alias deviceColumns: columns

    // "3: NAME" for flag 3 named "FEATURE_NAME".
    function flagLabel(index) {
        var name = helper ? String(helper.featureIndexToString(index)) : ""
        if (name.indexOf("FEATURE_") === 0)
            name = name.substring(8)
        return index + ": " + name
    }

    function isFlagSet(features, index) {
        return ((Number(features) >>> index) & 1) === 1
    }

    spacing: dp(8)

    Column {
        objectName: "featureNames"
        Label { text: " "; height: dp(32) }
        Repeater {
            model: view.flagCount
            delegate: Label {
                height: dp(32)
                verticalAlignment: Text.AlignVCenter
                text: view.flagLabel(index)
            }
        }
    }

    NoDevicesHint {
        visible: columns.count === 0
        width: dp(320)
        devicesModel: view.devicesModel
        partPrefix: "featureToolNoDevices"
    }

    Repeater {
        id: columns
        model: view.devicesModel
        delegate: Column {
            id: deviceColumn
            objectName: "featureColumn_" + serial

            readonly property string serial: String(Name)
            readonly property var features: DeviceFeatures
            readonly property alias boxes: boxes

            Label { text: deviceColumn.serial; height: dp(32); verticalAlignment: Text.AlignVCenter }
            Repeater {
                id: boxes
                model: view.flagCount
                delegate: CheckBox {
                    height: dp(32)
                    checked: view.isFlagSet(deviceColumn.features, index)
                    onClicked: {
                        var wanted = checked
                        // The box shows the sensor's mask again until it reports the change.
                        checked = Qt.binding(function() { return view.isFlagSet(deviceColumn.features, index) })
                        if (!setupController)
                            return
                        setupController.setDeviceFeature(deviceColumn.serial, index, wanted)
                        setupController.storeSettings(deviceColumn.serial)
                        setupController.requestDeviceStateQml(deviceColumn.serial)
                    }
                }
            }
        }
    }
}
