import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "../../Dialogs"

// The runs, newest first: athlete, run time, run number, description and start; a click opens
// the run, the add button a new one, the header's settings button the filter.
Item {
    id: screen
    objectName: "runsScreen"

    readonly property real sideMargin: typeof dynamicMargin !== "undefined" ? dynamicMargin : 0
    readonly property alias list: rows
    readonly property alias deleteDialog: confirmDelete

    function openRun(measurementId) {
        var properties = {}
        if (measurementId && measurementsModel) {
            var measurement = measurementsModel.getByIdString(measurementId)
            if (!measurement)
                return null
            properties.activeMeasurement = measurement
            // Titled for the loading: the title of the last task (an upload) would stay.
            dialogIO.title = qsTr("Loading")
            dialogIO.show()
        }
        return mainWindow.pageStack.push(Qt.resolvedUrl("MeasurementDetails.qml"), properties)
    }

    implicitHeight: card.height + dp(32)

    RunMarks { id: marks }

    Card {
        id: card
        objectName: "runsCard"
        x: screen.sideMargin + dp(16)
        y: dp(16)
        width: screen.width - 2 * x
        height: column.implicitHeight + dp(16)

        Column {
            id: column
            x: dp(8)
            y: dp(8)
            width: parent.width - dp(16) - dp(64)
            spacing: dp(8)
            // The athlete and date columns give way in a narrow window, so that the run's
            // column keeps room and the buttons stay inside the card.
            readonly property real athleteWidth: Math.min(dp(180), width / 4)
            readonly property real dateWidth: Math.min(dp(150), width / 4)

            RowLayout {
                objectName: "runsHeader"
                width: parent.width
                Label { text: qsTr("Athlete"); style: "body2"; Layout.preferredWidth: column.athleteWidth; elide: Text.ElideRight }
                Label { text: qsTr("Run Info"); style: "body2"; Layout.fillWidth: true; elide: Text.ElideRight }
                Label { text: qsTr("Date"); style: "body2"; Layout.preferredWidth: column.dateWidth; elide: Text.ElideRight }
                IconButton {
                    objectName: "filterButton"
                    iconName: "action/settings"
                    onClicked: filter.show()
                }
            }

            Row {
                objectName: "noRunsHint"
                visible: rows.count === 0
                spacing: dp(8)
                Label { text: qsTr("No Runs yet"); anchors.verticalCenter: parent.verticalCenter }
                IconButton {
                    iconName: "action/info_outline"
                    onClicked: {
                        dialogExplanation.title = qsTr("No Runs yet")
                        dialogExplanation.explanationText = qsTr("This list will display all your Runs.")
                        dialogExplanation.show()
                    }
                }
            }

            Repeater {
                id: rows
                model: filteredMeasurementsModel
                delegate: Item {
                    id: row
                    objectName: "runRow_" + measurementId
                    readonly property string measurementId: String(MeasurementID)
                    readonly property string runTime: marks.runTimeText(RunStartTime, RunStopTime, StartTime, StopTime)
                    width: column.width
                    height: dp(56)

                    MouseArea {
                        anchors.fill: parent
                        onClicked: screen.openRun(row.measurementId)
                    }

                    RowLayout {
                        objectName: "runColumns"
                        anchors.fill: parent
                        Label {
                            objectName: "athleteName"
                            text: String(LabelText)
                            color: Theme.accentColor
                            font.pixelSize: dp(16)
                            Layout.preferredWidth: column.athleteWidth
                            elide: Text.ElideRight
                        }
                        Column {
                            Layout.fillWidth: true
                            Row {
                                spacing: dp(8)
                                Label { objectName: "runTime"; text: row.runTime; style: "body2" }
                                Rectangle {
                                    width: runNumber.implicitWidth + dp(8)
                                    height: runNumber.implicitHeight
                                    border.color: Theme.light.dividerColor
                                    Label { id: runNumber; anchors.centerIn: parent; text: String(RunNumber); style: "caption" }
                                }
                            }
                            Label { text: RunDescription !== undefined ? String(RunDescription) : ""; style: "caption" }
                        }
                        Label {
                            text: commonScripts.getFormattedDate(marks.isTime(RunStartTime) ? RunStartTime : StartTime) + " "
                                  + commonScripts.getFormattedTime(marks.isTime(RunStartTime) ? RunStartTime : StartTime)
                            Layout.preferredWidth: column.dateWidth
                            // In a narrow column the time goes below the date.
                            wrapMode: Text.WordWrap
                        }
                        IconButton {
                            objectName: "deleteRun"
                            iconName: "action/delete"
                            onClicked: {
                                confirmDelete.measurementId = row.measurementId
                                confirmDelete.label = String(LabelText)
                                confirmDelete.show()
                            }
                        }
                    }
                }
            }
        }

        ActionButton {
            objectName: "addRunButton"
            anchors { right: parent.right; top: parent.top; margins: dp(8) }
            iconName: "content/add"
            onClicked: screen.openRun("")
        }
    }

    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.visible
        onActivated: screen.openRun("")
    }

    DialogFilterMeasurements { id: filter }

    Dialog {
        id: confirmDelete
        objectName: "deleteRunDialog"
        property string measurementId
        property string label
        title: qsTr("Delete Run")
        positiveButtonText: qsTr("Delete")
        negativeButtonText: qsTr("Cancel")
        onAccepted: if (measurementsModel) measurementsModel.deleteMeasurement(measurementId)
        Label { text: qsTr("Are you sure to delete the following Run?"); wrapMode: Text.Wrap; width: parent.width }
        Label { text: confirmDelete.label; style: "body2" }
    }
}
