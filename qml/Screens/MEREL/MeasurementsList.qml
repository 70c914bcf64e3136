import QtQuick 2.15
import QtQuick.Layouts 1.15
import Material 0.3
import "MerelLogic.js" as Logic

// One list of measurements (active, pending or finished) under a coloured header with its
// count; rows in the same colour. An active row shows the distances of start and stop to now.
Column {
    id: list

    property string title
    property color tint: "white"
    property var model: null
    property string emptyText
    property string emptyExplanation
    property bool deletable: false
    // Active rows: the subjects and the start and stop with their distance to now.
    property bool fullEntry: false
    property real now: Date.now()
    readonly property alias count: rows.count
    readonly property alias rows: rows

    signal opened(string measurementId)
    signal deleteRequested(string measurementId, string label)

    function rowOf(measurementId) {
        for (var i = 0; i < rows.count; ++i) {
            var item = rows.itemAt(i)
            if (item && item.measurementId === measurementId)
                return item
        }
        return null
    }

    function dateTimeText(time) {
        return commonScripts.getFormattedDate(time) + " " + commonScripts.getFormattedTime(time)
    }

    function distanceText(time, futureWord) {
        var seconds = Math.abs(Logic.secondsBetween(time, list.now))
        return commonScripts.secsToDHMString(seconds, 2) + " " + Logic.distanceWord(time, list.now, futureWord)
    }

    spacing: dp(2)

    Rectangle {
        objectName: "listHeader"
        width: list.width
        height: dp(32)
        color: list.tint
        Label {
            objectName: "listTitle"
            anchors { left: parent.left; leftMargin: dp(8); verticalCenter: parent.verticalCenter }
            text: list.title + " (" + rows.count + ")"
            style: "subheading"
        }
    }

    Row {
        objectName: "emptyHint"
        visible: rows.count === 0
        spacing: dp(8)
        leftPadding: dp(8)
        Label {
            text: list.emptyText
            anchors.verticalCenter: parent.verticalCenter
        }
        IconButton {
            objectName: "emptyInfo"
            iconName: "action/info_outline"
            onClicked: {
                dialogExplanation.title = list.emptyText
                dialogExplanation.explanationText = list.emptyExplanation
                dialogExplanation.show()
            }
        }
    }

    Repeater {
        id: rows
        model: list.model
        delegate: Rectangle {
            id: row
            objectName: "measurementRow_" + measurementId

            readonly property string measurementId: String(MeasurementID)
            readonly property string label: String(LabelText)

            width: list.width
            // Taller where the texts need further lines in a narrow list.
            height: Math.max(list.fullEntry ? dp(170) : dp(80), rowTexts.height + dp(16))
            color: list.tint

            MouseArea {
                anchors.fill: parent
                onClicked: list.opened(row.measurementId)
            }

            Column {
                id: rowTexts
                anchors { left: parent.left; right: deleteButton.left; top: parent.top; margins: dp(8) }
                spacing: dp(4)

                Label {
                    objectName: "measurementLabel"
                    width: parent.width
                    text: row.label
                    color: Theme.accentColor
                    font.pixelSize: dp(15)
                    elide: Text.ElideRight
                }

                GridLayout {
                    visible: list.fullEntry
                    width: parent.width
                    columns: 2
                    columnSpacing: dp(16)
                    Label { text: qsTr("Subjects:"); style: "body2" }
                    Label { objectName: "subjectsText"; text: String(NumberOfKits); Layout.fillWidth: true }
                    Label { text: qsTr("Start:"); style: "body2"; Layout.alignment: Qt.AlignTop }
                    Label {
                        objectName: "startText"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: list.dateTimeText(StartTime) + "  " + list.distanceText(StartTime, qsTr("until start"))
                    }
                    Label { text: qsTr("Stop:"); style: "body2"; Layout.alignment: Qt.AlignTop }
                    Label {
                        objectName: "stopText"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: list.dateTimeText(StopTime) + "  " + list.distanceText(StopTime, qsTr("until finished"))
                    }
                }

                Flow {
                    visible: !list.fullEntry
                    width: parent.width
                    spacing: dp(16)
                    Label { objectName: "subjectsText"; text: NumberOfKits + " " + qsTr("Subjects") }
                    Label { objectName: "durationText"; text: commonScripts.secsToDHMString(Duration, 2) }
                }
                // Start and stop each whole on a line where both do not fit on one.
                Flow {
                    visible: !list.fullEntry
                    width: parent.width
                    spacing: dp(4)
                    Label {
                        objectName: "rangeText"
                        style: "caption"
                        text: list.dateTimeText(StartTime) + " " + qsTr("to")
                    }
                    Label {
                        objectName: "rangeStopText"
                        style: "caption"
                        text: list.dateTimeText(StopTime)
                    }
                }
            }

            IconButton {
                id: deleteButton
                objectName: "deleteButton"
                visible: list.deletable
                width: visible ? implicitWidth : 0
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                iconName: "action/delete"
                onClicked: list.deleteRequested(row.measurementId, row.label)
            }
        }
    }
}
