import QtQuick 2.15
import QtQuick.Window 2.15
import QtCharts 2.3
import Material 0.3

// The bar under the charts. Offline it plays the recording back and shows an overview of the
// whole measurement (chosen tracks, the visible range unveiled, the cursor and its time); the
// mouse over the overview moves the cursor. In live mode it follows the newest sample at the
// chosen update rate. The page listens to newSampleNumber and zoomChanged.
Card {
    id: bar

    property real currentSampleNumber: 0
    property real minSampleNumber: 0
    property real maxSampleNumber: 0
    property QtObject measurementObj: null
    // The device (hex serial) or kit whose samples the bar counts; their times follow its own
    // rate (a match's devices record at rates of their own). Empty: the measurement's rate.
    property string rateKey: ""
    property real detailRangeLength: 1000
    // The range's ends as date and time on one line while the overview keeps room beside them;
    // narrower, the time goes under its date. Where even then the controls leave the overview
    // too little room, the controls take a line of their own under the overview.
    readonly property real minOverviewWidth: dp(120)
    readonly property real oneLineLabelWidth: Math.ceil(Math.max(startOneLine.advanceWidth, endOneLine.advanceWidth))
    readonly property real stackedLabelWidth: Math.ceil(Math.max(startDateMetrics.advanceWidth, startTimeMetrics.advanceWidth,
                                                                 endDateMetrics.advanceWidth, endTimeMetrics.advanceWidth))
    readonly property bool controlsOwnLine: controlsWidth > 0 && usePreviewBar
                                            && overviewRoom(offlineView.width - controlsWidth, stackedLabelWidth) < minOverviewWidth
    readonly property bool stackRangeLabels: overviewRoom(overviewLine.width, oneLineLabelWidth) < minOverviewWidth
    readonly property real rangeLabelWidth: stackRangeLabels ? stackedLabelWidth : oneLineLabelWidth
    property bool usePlayerControls: true
    property bool useXZoomControls: false
    property bool usePreviewBar: true
    property bool useSampleTime: true
    property bool useSampleRelativeTime: false
    property bool useMsPrecision: false
    property bool liveStreamMode: false
    property bool hideBottomBar: false
    property string timeFormat: {
        var format = typeof helper !== "undefined" ? helper.getTimeFormat() : "hh:mm:ss"
        return useMsPrecision ? format.replace(":ss", ":ss.zzz") : format
    }
    readonly property string dateFormat: typeof helper !== "undefined" ? helper.getDateFormat() : "dd.MM.yy"
    property var previewTrackIDs: []
    property var previewTrackDevices: []
    property var previewSeriesColors: []
    property real previewYMin: 2000000000
    property real previewYMax: -2000000000
    // Playback position in ms from sample 0.
    property real currentTimeMs: 0
    // Overview lines loaded.
    property int previewSeriesCount: 0
    property string cursorText: ""
    // The range's ends: the date (or the sample number) and the time of day.
    property string startDate: ""
    property string startTime: ""
    property string endDate: ""
    property string endTime: ""
    readonly property string startText: rangeText(startDate, startTime, stackRangeLabels)
    readonly property string endText: rangeText(endDate, endTime, stackRangeLabels)
    readonly property alias previewChart: overview
    readonly property alias playTimer: playTimer
    readonly property alias followTimer: followTimer

    signal newSampleNumber(real sample)
    signal zoomChanged(bool zoomIn)

    function samplingRate() {
        if (!measurementObj)
            return 1
        var rate = rateKey !== "" ? measurementObj.getSamplingRateQml(rateKey) : measurementObj.SamplingRate
        return rate > 0 ? rate : 1
    }

    function sampleText(sample, relative) {
        if (!measurementObj || !useSampleTime)
            return String(Math.round(sample))
        if (relative)
            return spanText(1000 * sample / samplingRate())
        return Qt.formatDateTime(measurementObj.getSampleDateTime(sample, false, rateKey), timeFormat)
    }

    // A time since the start as hours, minutes and seconds (with milliseconds when useMsPrecision),
    // never as a clock time: that would add the local time zone's offset, and read a time before
    // the start as the evening before.
    function spanText(ms) {
        var rest = Math.round(Math.abs(ms))
        var pad = function(value, digits) {
            var text = String(value)
            while (text.length < digits)
                text = "0" + text
            return text
        }
        var text = (ms < 0 && rest > 0 ? "-" : "") + pad(Math.floor(rest / 3600000), 2) + ":"
            + pad(Math.floor(rest / 60000) % 60, 2) + ":" + pad(Math.floor(rest / 1000) % 60, 2)
        return useMsPrecision ? text + "." + pad(rest % 1000, 3) : text
    }

    // The date (the program's format, as every other date of the screens) and the time of a
    // sample; the bare sample number without times.
    function dateAndTime(sample) {
        if (!measurementObj || !useSampleTime)
            return { date: String(Math.round(sample)), time: "" }
        var time = measurementObj.getSampleDateTime(sample, false, rateKey)
        return { date: Qt.formatDateTime(time, dateFormat), time: Qt.formatDateTime(time, timeFormat) }
    }

    function rangeText(date, time, stacked) {
        if (time === "")
            return date
        return date + (stacked ? "\n" : " ") + time
    }

    // What a line of lineWidth leaves the overview beside two range labels of labelWidth.
    function overviewRoom(lineWidth, labelWidth) {
        return lineWidth - 2 * labelWidth - dp(20) - 2 * overviewLine.spacing
    }

    function setMinMaxSampleNumber(min, max) {
        minSampleNumber = min
        maxSampleNumber = max
        currentSampleNumber = min
        currentTimeMs = 1000 * min / samplingRate()
        var start = dateAndTime(min)
        var end = dateAndTime(max)
        startDate = start.date
        startTime = start.time
        endDate = end.date
        endTime = end.time
        cursorText = sampleText(min, useSampleRelativeTime)
    }

    function setDetailLength(length) {
        detailRangeLength = length
    }

    // Only samples inside the range are taken.
    function setSampleNumberExternal(sample) {
        if (sample < minSampleNumber || sample > maxSampleNumber)
            return
        currentSampleNumber = sample
        currentTimeMs = 1000 * sample / samplingRate()
        cursorText = sampleText(sample, useSampleRelativeTime)
    }

    // The sample of a playback time (ms), rounded up.
    function sampleForTime(ms) {
        return Math.ceil(ms * samplingRate() / 1000)
    }

    function moveTo(sample) {
        newSampleNumber(Math.min(Math.max(sample, minSampleNumber), maxSampleNumber))
    }

    function playbackTick() {
        currentTimeMs += 25
        var sample = sampleForTime(currentTimeMs)
        if (sample > maxSampleNumber) {
            sample = maxSampleNumber
            stopPlayback()
        }
        newSampleNumber(sample)
    }

    function startPlayback() {
        if (currentSampleNumber >= maxSampleNumber) {
            currentTimeMs = 1000 * minSampleNumber / samplingRate()
            newSampleNumber(minSampleNumber)
        }
        playTimer.start()
    }

    function stopPlayback() {
        playTimer.stop()
    }

    function togglePlayback() {
        if (playTimer.running)
            stopPlayback()
        else
            startPlayback()
    }

    // The common Y range of the overview widened to hold a track from trackMin to trackMax, with
    // a tenth of the track's span (1 for a flat track) beyond each end.
    function widenPreviewRange(trackMin, trackMax) {
        var span = trackMax - trackMin
        var margin = span > 0 ? span * 0.1 : 1
        previewYMin = Math.min(previewYMin, trackMin - margin)
        previewYMax = Math.max(previewYMax, trackMax + margin)
        previewAxisY.min = previewYMin
        previewAxisY.max = previewYMax
    }

    // Fills one overview series over a range with the sample X axis.
    function fillPreviewSeries(series, device, trackId, left, right, gapAfterSecs, gapValue, downsampling) {
        if (!measurementObj || typeof plotterBackend === "undefined" || !plotterBackend)
            return
        var params = plotterBackend.getParams()
        params.series2D = [series]
        params.MeasurementIdStr = measurementObj.MeasurementIdString
        params.DeviceIdStr = device
        params.trackId = trackId
        params.xAxisTimeFormat = false
        params.rangeLeft = left
        params.rangeRight = right
        params.correctGapsAfterSecs = gapAfterSecs
        params.gapCorrectionValue = gapValue
        params.downsamplingFactor = downsampling
        plotterBackend.updateXY(params)
    }

    // One overview line per preview track, down-sampled to about one point per screen pixel.
    function loadPreviewSeries() {
        unloadPreviewSeries()
        if (!measurementObj)
            return
        previewAxisX.min = minSampleNumber
        previewAxisX.max = Math.max(maxSampleNumber, minSampleNumber + 1)
        var pixels = Math.max(Screen.width, Screen.height, 1)
        for (var i = 0; i < previewTrackIDs.length; ++i) {
            var device = String(previewTrackDevices[i])
            var track = previewTrackIDs[i]
            var series = overview.createSeries(ChartView.SeriesTypeLine, "preview" + i, previewAxisX, previewAxisY)
            if (i < previewSeriesColors.length)
                series.color = previewSeriesColors[i]
            var factor = Math.max(1, Math.floor(measurementObj.getNumberOfSamplesQML(device, track) / pixels))
            fillPreviewSeries(series, device, track, minSampleNumber, maxSampleNumber, 0, 0, factor)
            var low = measurementObj.getMinSampleValue(device, track, Math.max(minSampleNumber, 0), maxSampleNumber)
            var high = measurementObj.getMaxSampleValue(device, track, Math.max(minSampleNumber, 0), maxSampleNumber)
            if (low.found && high.found)
                widenPreviewRange(low.value, high.value)
        }
        previewSeriesCount = overview.count
    }

    function unloadPreviewSeries() {
        overview.removeAllSeries()
        previewSeriesCount = 0
        previewYMin = 2000000000
        previewYMax = -2000000000
    }

    // The sample under x of the overview (through its chart's plot area once it has series),
    // clamped to the range.
    function sampleAtOverviewX(x) {
        var sample
        if (previewSeriesCount > 0 && overview.plotArea.width > 0) {
            sample = previewAxisX.min + (x - overview.plotArea.x) / overview.plotArea.width * (previewAxisX.max - previewAxisX.min)
        } else {
            var width = overviewArea.width > 0 ? overviewArea.width : 1
            sample = minSampleNumber + (x / width) * (maxSampleNumber - minSampleNumber)
        }
        return Math.round(Math.min(Math.max(sample, minSampleNumber), maxSampleNumber))
    }

    // The x of a sample in the overview.
    function overviewX(sample) {
        if (previewSeriesCount > 0 && previewAxisX.max > previewAxisX.min)
            return overview.plotArea.x + (sample - previewAxisX.min) / (previewAxisX.max - previewAxisX.min) * overview.plotArea.width
        var span = maxSampleNumber - minSampleNumber
        return span > 0 ? (sample - minSampleNumber) / span * overviewArea.width : 0
    }

    // The controls' width with the gap after them, 0 without controls.
    readonly property real controlsWidth: controlsRow.width > 0 ? controlsRow.width + overviewLine.spacing : 0

    visible: !hideBottomBar
    height: hideBottomBar ? 0 : dp(80) + (controlsOwnLine && !liveStreamMode ? controlsRow.height + overviewLine.spacing : 0)
    focus: true

    Keys.onLeftPressed: moveTo(currentSampleNumber - 1)
    Keys.onRightPressed: moveTo(currentSampleNumber + 1)
    Keys.onSpacePressed: togglePlayback()

    Timer {
        id: playTimer
        interval: 25
        repeat: true
        onTriggered: bar.playbackTick()
    }

    // Follows the newest sample of a live stream.
    Timer {
        id: followTimer
        interval: 33
        repeat: true
        running: bar.liveStreamMode && bar.measurementObj !== null
        onTriggered: bar.newSampleNumber(bar.measurementObj.getMaxSample() - bar.detailRangeLength / 2)
    }

    TextMetrics { id: startOneLine; font: startLabel.font; text: bar.rangeText(bar.startDate, bar.startTime, false) }
    TextMetrics { id: endOneLine; font: startLabel.font; text: bar.rangeText(bar.endDate, bar.endTime, false) }
    TextMetrics { id: startDateMetrics; font: startLabel.font; text: bar.startDate }
    TextMetrics { id: startTimeMetrics; font: startLabel.font; text: bar.startTime }
    TextMetrics { id: endDateMetrics; font: startLabel.font; text: bar.endDate }
    TextMetrics { id: endTimeMetrics; font: startLabel.font; text: bar.endTime }

    Item {
        id: offlineView
        objectName: "offlineView"
        visible: !bar.liveStreamMode
        anchors { fill: parent; margins: dp(4) }

        Row {
            id: controlsRow
            objectName: "barControls"
            spacing: overviewLine.spacing
            x: bar.controlsOwnLine ? (parent.width - width) / 2 : 0
            y: bar.controlsOwnLine ? parent.height - height : (parent.height - height) / 2

            Row {
                id: playerControls
                visible: bar.usePlayerControls
                anchors.verticalCenter: parent.verticalCenter
                IconButton {
                    objectName: "skipToStart"
                    iconName: "av/skip_previous"
                    enabled: bar.currentSampleNumber > 1
                    onClicked: bar.moveTo(bar.minSampleNumber)
                }
                IconButton {
                    objectName: "stepBack"
                    iconName: "navigation/chevron_left"
                    onClicked: bar.moveTo(bar.currentSampleNumber - 1)
                }
                IconButton {
                    objectName: "playPause"
                    iconName: playTimer.running ? "av/pause" : "av/play_arrow"
                    onClicked: bar.togglePlayback()
                }
                IconButton {
                    objectName: "stepForward"
                    iconName: "navigation/chevron_right"
                    onClicked: bar.moveTo(bar.currentSampleNumber + 1)
                }
                IconButton {
                    objectName: "skipToEnd"
                    iconName: "av/skip_next"
                    onClicked: bar.moveTo(bar.maxSampleNumber)
                }
            }

            Column {
                id: zoomControls
                visible: bar.useXZoomControls
                anchors.verticalCenter: parent.verticalCenter
                Label { text: qsTr("Zoom X") }
                Row {
                    Button { text: "+"; onClicked: bar.zoomChanged(true) }
                    Button { text: "\u2212"; onClicked: bar.zoomChanged(false) }
                }
            }
        }

        // The overview between the range's ends: beside the controls, or over them on a line of
        // its own.
        Row {
            id: overviewLine
            objectName: "overviewLine"
            x: bar.controlsOwnLine ? 0 : bar.controlsWidth
            width: parent.width - x
            height: bar.controlsOwnLine ? parent.height - controlsRow.height - spacing : parent.height
            spacing: dp(4)

            Label {
                id: startLabel
                objectName: "startLabel"
                visible: bar.usePreviewBar
                anchors.verticalCenter: parent.verticalCenter
                width: bar.rangeLabelWidth
                text: bar.startText
            }

            Rectangle {
                id: overviewArea
                objectName: "overviewArea"
                visible: bar.usePreviewBar
                color: "#333333"
                height: parent.height
                // What both range labels and the gaps between them leave of the line.
                width: bar.overviewRoom(parent.width, bar.rangeLabelWidth)

                ChartView {
                    id: overview
                    anchors.fill: parent
                    legend.visible: false
                    backgroundColor: "transparent"
                    margins { top: 0; bottom: 0; left: 0; right: 0 }
                    animationOptions: ChartView.NoAnimation
                    antialiasing: true

                    ValueAxis { id: previewAxisX; visible: false }
                    ValueAxis { id: previewAxisY; visible: false; min: -1; max: 1 }
                }

                // The parts outside the visible range, veiled.
                Rectangle {
                    color: "#88FFFFFF"
                    x: 0
                    height: parent.height
                    width: Math.max(0, Math.min(parent.width, bar.overviewX(bar.currentSampleNumber - bar.detailRangeLength / 2)))
                }
                Rectangle {
                    readonly property real start: Math.max(0, bar.overviewX(bar.currentSampleNumber + bar.detailRangeLength / 2))
                    color: "#88FFFFFF"
                    x: Math.min(start, parent.width)
                    height: parent.height
                    width: Math.max(0, parent.width - x)
                }

                Rectangle {
                    objectName: "overviewCursor"
                    color: "red"
                    width: dp(2)
                    height: parent.height
                    x: bar.overviewX(bar.currentSampleNumber) - width / 2
                }

                Rectangle {
                    color: "white"
                    border.color: "black"
                    width: cursorLabel.width + dp(8)
                    height: cursorLabel.height + dp(4)
                    x: Math.min(Math.max(bar.overviewX(bar.currentSampleNumber) - width / 2, 0), parent.width - width)
                    y: 0
                    Label {
                        id: cursorLabel
                        objectName: "cursorLabel"
                        anchors.centerIn: parent
                        text: bar.cursorText
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onPositionChanged: bar.newSampleNumber(bar.sampleAtOverviewX(mouse.x))
                    onWheel: {
                        if (wheel.modifiers & Qt.ControlModifier)
                            bar.zoomChanged(wheel.angleDelta.y > 0)
                        else
                            bar.moveTo(bar.currentSampleNumber + (wheel.angleDelta.y > 0 ? 100 : -100))
                    }
                }
            }

            Label {
                objectName: "endLabel"
                visible: bar.usePreviewBar
                anchors.verticalCenter: parent.verticalCenter
                width: bar.rangeLabelWidth
                text: bar.endText
            }
        }
    }

    Row {
        objectName: "liveView"
        visible: bar.liveStreamMode
        anchors { left: parent.left; leftMargin: dp(16); verticalCenter: parent.verticalCenter }
        spacing: dp(16)

        Label {
            id: liveLabel
            text: qsTr("Live Mode")
            style: "title"
            anchors.verticalCenter: parent.verticalCenter
            SequentialAnimation on color {
                running: bar.liveStreamMode
                loops: Animation.Infinite
                ColorAnimation { to: "dodgerblue"; duration: 1000 }
                ColorAnimation { to: Theme.light.iconColor; duration: 1000 }
            }
        }
        Label {
            text: qsTr("Update Rate:")
            anchors.verticalCenter: parent.verticalCenter
        }
        MenuField {
            objectName: "updateRateMenu"
            model: [qsTr("Fast (60fps)"), qsTr("Medium (30 fps)"), qsTr("Slow (15fps)")]
            // The follow timer starts at 33 ms, the medium rate.
            currentIndex: 1
            onItemSelected: followTimer.interval = 1000 / [60, 30, 15][index]
        }
    }
}
