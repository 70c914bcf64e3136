import QtQuick 2.15
import Material 0.3

// The plot page of one device of a measurement (only what opening it needs so far).
Page {
    id: plotter
    objectName: "plotterController"

    property QtObject measurementObj: null
    property string deviceSerial: ""
    property bool liveMode: false
    property real minSampleNumber: 0
    property real maxSampleNumber: 0
    property alias plotterBar: bar

    function startSetupPlotter(measurement, device) {
        deviceSerial = device
        measurementObj = measurement
    }

    function setupLiveStream(on) {
        liveMode = on
    }

    function setMinMaxSampleNumber(min, max) {
        minSampleNumber = min
        maxSampleNumber = max
    }

    title: helper.getAppCodeName() + " " + qsTr("Plotter (") + (liveMode ? qsTr("Live ") : qsTr("Offline ")) + qsTr("Mode)")

    QtObject {
        id: bar
        objectName: "plotterBottomBar"
        property var previewTrackIDs: []
        property var previewTrackDevices: []
        property var previewSeriesColors: []
        function loadPreviewSeries() {
        }
    }
}
