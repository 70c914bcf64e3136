import QtQuick 2.15
import Material 0.3

// Stand-in for the plot page's bottom bar until the plot page is merged: only the properties,
// signals and operations the edition screens use.
Card {
    id: bar
    property int currentSampleNumber: 0
    property int minSampleNumber: 0
    property int maxSampleNumber: 0
    property var measurementObj: null
    property int detailRangeLength: 0
    property bool usePlayerControls: true
    property bool useSampleRelativeTime: false
    property bool useMsPrecision: false
    property bool liveStreamMode: false
    property bool hideBottomBar: false

    signal newSampleNumber(int sample)
    signal zoomChanged(bool zoomIn)

    function setMinMaxSampleNumber(min, max) {
        minSampleNumber = min
        maxSampleNumber = max
    }
    function setDetailLength(length) { detailRangeLength = length }
    function setSampleNumberExternal(sample) { currentSampleNumber = sample }
    function stopPlayback() {}

    implicitHeight: dp(80)
}
