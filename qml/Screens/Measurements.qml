import QtQuick 2.15
import Material 0.3
import "../Components"

// The session's measurements, newest first: label, devices, duration, one icon per sensor
// group, start and stop; a click opens the measurement, the add button a new one.
Item {
    id: screen

    property var listModel: filteredMeasurementsModel
    readonly property alias list: view
    readonly property alias deleteDialog: confirmDelete
    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0

    // The details screen of this edition, pushed onto the window's page stack; without an id a
    // new measurement. Returns the page, or null when the edition has no details screen yet.
    function openMeasurement(measurementId) {
        var component = Qt.createComponent("qrc:/qml/Screens/" + helper.getAppCodeName() + "/MeasurementDetails.qml")
        if (component.status !== Component.Ready) {
            console.debug("No measurement details screen: " + component.errorString())
            return null
        }
        var properties = {}
        if (measurementId && measurementsModel) {
            var measurement = measurementsModel.getByIdString(measurementId)
            if (!measurement)
                return null
            properties.activeMeasurement = measurement
        }
        return mainWindow.pageStack.push(component, properties)
    }

    function askToDelete(measurementId, label) {
        confirmDelete.measurementId = measurementId
        confirmDelete.label = label
        confirmDelete.show()
    }

    implicitHeight: card.height + dp(32)

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: Math.max(column.height + dp(16), dp(100))

        Column {
            id: column
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16) - addButton.width - dp(8)

            Row {
                objectName: "noMeasurementsHint"
                visible: view.count === 0
                spacing: dp(8)
                Label {
                    text: qsTr("No measurements yet")
                    anchors.verticalCenter: parent.verticalCenter
                }
                IconButton {
                    objectName: "noMeasurementsInfo"
                    iconName: "action/info_outline"
                    onClicked: {
                        dialogExplanation.title = qsTr("No measurements yet")
                        dialogExplanation.explanationText = qsTr("This list will display all your measurements.")
                        dialogExplanation.show()
                    }
                }
            }

            Column {
                id: view
                objectName: "measurementList"

                property alias model: repeater.model
                readonly property alias count: repeater.count

                // The row of a measurement id, or null.
                function rowOf(measurementId) {
                    for (var i = 0; i < repeater.count; ++i) {
                        var item = repeater.itemAt(i)
                        if (item && item.measurementId === measurementId)
                            return item
                    }
                    return null
                }

                width: parent.width
                spacing: dp(10)
                model: screen.listModel

                Repeater {
                    id: repeater
                    delegate: MeasurementRow {
                        width: view.width
                        measurementId: String(MeasurementID)
                        label: String(LabelText)
                        numberOfDevices: NumberOfDevices
                        duration: Duration
                        trackIds: TrackIDs
                        startTime: StartTime
                        stopTime: StopTime
                        onOpened: screen.openMeasurement(measurementId)
                        onDeleteRequested: screen.askToDelete(measurementId, label)
                    }
                }
            }
        }

        ActionButton {
            id: addButton
            objectName: "addMeasurementButton"
            anchors { right: parent.right; top: parent.top; margins: dp(8) }
            iconName: "content/add"
            onClicked: screen.openMeasurement("")
        }
    }

    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.visible
        onActivated: screen.openMeasurement("")
    }

    Dialog {
        id: confirmDelete
        objectName: "deleteMeasurementDialog"

        property string measurementId
        property string label

        title: qsTr("Delete Measurement")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: {
            if (measurementsModel)
                measurementsModel.deleteMeasurement(measurementId)
        }

        Label {
            text: qsTr("Are you sure to delete the following measurement?")
            wrapMode: Text.Wrap
            width: parent.width
        }
        Label {
            objectName: "deleteLabel"
            text: confirmDelete.label
            style: "body2"
            wrapMode: Text.Wrap
            width: parent.width
        }
    }
}
