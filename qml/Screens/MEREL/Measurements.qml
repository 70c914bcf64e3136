import QtQuick 2.15
import Material 0.3

// The activity-monitoring measurements: the active one across the top, the pending and the
// finished ones below side by side; a row opens its measurement screen, the add button a new
// measurement. The measurements' status is brought up to date every second.
Item {
    id: screen
    objectName: "merelMeasurementsScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    property real now: Date.now()
    readonly property alias activeList: active
    readonly property alias pendingList: pending
    readonly property alias finishedList: finished
    readonly property alias deleteDialog: confirmDelete

    // Pushes the measurement screen; without an id for a new measurement. The page, or null.
    function openMeasurement(measurementId) {
        var properties = {}
        if (measurementId && measurementId.length > 0) {
            var measurement = measurementsModel ? measurementsModel.getByIdString(measurementId) : null
            if (!measurement)
                return null
            properties.activeMeasurement = measurement
        }
        return mainWindow.pageStack.push("qrc:/qml/Screens/MEREL/MeasurementDetails.qml", properties)
    }

    function askToDelete(measurementId, label) {
        confirmDelete.measurementId = measurementId
        confirmDelete.label = label
        confirmDelete.show()
    }

    implicitHeight: card.height + dp(32)

    Timer {
        objectName: "statusTimer"
        interval: 1000
        repeat: true
        running: true
        triggeredOnStart: true
        onTriggered: {
            if (measurementsModel)
                measurementsModel.updateMeasurementsStatus()
            screen.now = Date.now()
        }
    }

    Card {
        id: card
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: column.height + dp(16)

        Column {
            id: column
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16) - addButton.width - dp(8)
            spacing: dp(16)

            MeasurementsList {
                id: active
                objectName: "activeMeasurements"
                width: parent.width
                fullEntry: true
                title: qsTr("Active")
                tint: "#fff1a7"
                model: filteredMeasurementsActiveModel
                emptyText: qsTr("No active measurements.")
                emptyExplanation: qsTr("The currently active measurement will show up here.")
                now: screen.now
                onOpened: screen.openMeasurement(measurementId)
            }

            // Side by side where both have room, else the finished list under the pending one.
            Grid {
                objectName: "pendingAndFinished"
                readonly property bool stacked: parent.width < dp(640)
                width: parent.width
                columns: stacked ? 1 : 2
                spacing: dp(16)

                MeasurementsList {
                    id: pending
                    objectName: "pendingMeasurements"
                    width: parent.stacked ? parent.width : (parent.width - parent.spacing) / 2
                    title: qsTr("Pending")
                    tint: "#ccf5ff"
                    model: filteredMeasurementsPendingModel
                    emptyText: qsTr("No pending measurements.")
                    emptyExplanation: qsTr("Set a new measurement to show up here.")
                    deletable: true
                    now: screen.now
                    onOpened: screen.openMeasurement(measurementId)
                    onDeleteRequested: screen.askToDelete(measurementId, label)
                }

                MeasurementsList {
                    id: finished
                    objectName: "finishedMeasurements"
                    width: parent.stacked ? parent.width : (parent.width - parent.spacing) / 2
                    title: qsTr("Finished")
                    tint: "#DAFFC7"
                    model: filteredMeasurementsFinishedModel
                    emptyText: qsTr("No finished measurements.")
                    emptyExplanation: qsTr("Completed measurements will show up here.")
                    deletable: true
                    now: screen.now
                    onOpened: screen.openMeasurement(measurementId)
                    onDeleteRequested: screen.askToDelete(measurementId, label)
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
