import QtQuick 2.15
import Material 0.3
import TrackEnum 1.0

// An annotation of a chart: a vertical marker line at its sample (green for a text with
// "Correct", red for "False", black otherwise) and a white box above it with the text (or its
// capitals) and an optional delete button; optionally the text again, turned upright, in the
// middle of the plot.
Item {
    id: label

    property var plotter: null
    // An invisible series over the chart's sample axis, through which the sample maps to x.
    property var annotationSeries: null
    property string text
    property real xValue: 0
    property bool showAcronym: false
    property bool showDeleteButton: false
    property bool showRotatedText: false
    property QtObject measurementObj: null
    property string deviceSerial: ""
    property int tagTrackId: TrackIDs.USER_TAG_ONE
    readonly property color markerColor: markerColorFor(text)

    signal deleted()

    function markerColorFor(text) {
        if (text.indexOf("Correct") >= 0)
            return "green"
        if (text.indexOf("False") >= 0)
            return "red"
        return "black"
    }

    // The capital letters of the text.
    function acronym(text) {
        var out = ""
        for (var i = 0; i < text.length; ++i) {
            var c = text.charAt(i)
            if (c >= "A" && c <= "Z")
                out += c
        }
        return out
    }

    function reposition() {
        if (!plotter)
            return
        var point = plotter.mapToPosition(Qt.point(xValue, 0), annotationSeries)
        x = point.x - width / 2
    }

    // Deletes the annotation from its track; the chart has the page reload its annotations.
    function deleteAnnotation() {
        if (measurementObj)
            measurementObj.deleteUserAnnotationQml(deviceSerial, tagTrackId, xValue)
        deleted()
    }

    width: Math.max(box.width, dp(2))
    y: plotter ? plotter.plotArea.y : 0
    height: plotter ? plotter.plotArea.height : 0
    visible: plotter ? x + width / 2 >= plotter.plotArea.x && x + width / 2 <= plotter.plotArea.x + plotter.plotArea.width : false

    Component.onCompleted: reposition()
    onXValueChanged: reposition()

    Connections {
        target: label.plotter
        function onRepositionAnnotations() { label.reposition() }
        function onPlotAreaChanged() { label.reposition() }
    }

    Rectangle {
        objectName: "markerLine"
        anchors.horizontalCenter: parent.horizontalCenter
        width: dp(2)
        height: parent.height
        opacity: 0.7
        color: label.markerColor
    }

    Rectangle {
        id: box
        anchors.horizontalCenter: parent.horizontalCenter
        y: -height
        width: boxRow.width + dp(8)
        height: boxRow.height + dp(4)
        color: "white"
        opacity: 0.7
        border.color: "black"

        Row {
            id: boxRow
            anchors.centerIn: parent
            spacing: dp(2)
            IconButton {
                visible: label.showDeleteButton
                iconName: "navigation/close"
                size: dp(14)
                onClicked: label.deleteAnnotation()
            }
            Label {
                text: label.showAcronym ? label.acronym(label.text) : label.text
            }
        }
    }

    Label {
        visible: label.showRotatedText
        anchors.centerIn: parent
        rotation: -90
        text: label.text
    }
}
