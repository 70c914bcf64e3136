import QtQuick 2.15
import Material 0.3

// Stand-in for the plot page until it is merged: only the properties and operations the edition
// screens use.
Item {
    id: plotter
    property var measurementObj: null
    property string deviceSerial
    property bool liveMode: false
    property var zoomLevels: [50000, 10000, 4000, 2000, 1000, 750, 500, 250, 100]
    property bool autoscaleY: true
    property bool autoscaleYGlobal: false
    property string annotationsDevice
    property int centerSampleNumber: 0
    property int minSampleNumber: 0
    property int maxSampleNumber: 0
    property bool isClosing: false
    property Item sidebarAnnotations: Item {
        property var model: null
        property Component delegate: null
        property string title
    }
    property Item sidebarZoomControls: Item {}
    property Item sidebarTitle: Item {}
    property Item plotterBar: Item { property bool usePlayerControls: true }

    function startSetupPlotter(measurement, device) { measurementObj = measurement }
    function setMinMaxSampleNumber(min, max) { minSampleNumber = min; maxSampleNumber = max }
    function smoothTransitionToSampleNumber(sample) { centerSampleNumber = sample }
    function setCenterSampleNumber(sample, updateVideo) { centerSampleNumber = sample }
    function addPlotterItem(entry, save) {}
    function unregisterAllPlotters() {}
    function loadPreviewSeries(series, device, trackId, left, right, gapAfterSecs, gapValue, downsampling) {}
    function loadAnnotations() {}

    implicitHeight: dp(300)
}
