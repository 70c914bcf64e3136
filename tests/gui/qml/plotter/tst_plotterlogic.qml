import QtQuick 2.15
import QtTest 1.2
import Material 0.3
import TrackEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0
import "qrc:/qml"
import "qrc:/qml/Screens/Plotters"

// The plot page's arithmetic: zoom levels, the cursor and its range, the Y ranges of the charts
// and of the overview, the bottom bar's time and playback, and the annotation markers.
Item {
    id: root
    width: 1200
    height: 900

    Snackbar {
        id: snackbar
    }

    PlotterController {
        id: page
        anchors.fill: parent
    }

    PlotLabel {
        id: marker
    }

    TestCase {
        name: "PlotterLogic"
        when: windowShown

        // What the row set going on the worker threads runs before the next row starts.
        function cleanup() {
            testSupport.drainWorkers()
        }

        function init() {
            page.liveMode = false
            page.detailRangeLength = page.defaultRangeLength
            page.minSampleNumber = 0
            page.maxSampleNumber = 5000
            page.plotterBar.minSampleNumber = 0
            page.plotterBar.maxSampleNumber = 5000
            page.setCenterSampleNumber(2500, false)
        }

        function test_defaultRange() {
            compare(page.defaultRangeLength, 1000)
            compare(page.detailRangeLength, 1000)
        }

        function test_zoomLevels_data() {
            return [
                { tag: "in from 1000", length: 1000, zoomIn: true, expected: 750 },
                { tag: "in from 750", length: 750, zoomIn: true, expected: 500 },
                { tag: "in from 250", length: 250, zoomIn: true, expected: 100 },
                { tag: "in stops at 100", length: 100, zoomIn: true, expected: 100 },
                { tag: "out from 1000", length: 1000, zoomIn: false, expected: 2000 },
                { tag: "out stops at 50000", length: 50000, zoomIn: false, expected: 50000 },
                { tag: "in from no level", length: 333, zoomIn: true, expected: 50000 },
                { tag: "out from no level", length: 333, zoomIn: false, expected: 333 }
            ]
        }

        function test_zoomLevels(data) {
            page.detailRangeLength = data.length
            page.changeZoom(data.zoomIn)
            compare(page.detailRangeLength, data.expected)
            // The centre stays where it was.
            compare(page.centerSampleNumber, 2500)
            compare(page.detailRangeLeft, 2500 - Math.floor(data.expected / 2))
        }

        function test_zoomInWalksDownTheLevels() {
            var lengths = []
            for (var i = 0; i < 6; ++i) {
                page.changeZoom(true)
                lengths.push(page.detailRangeLength)
            }
            compare(lengths, [750, 500, 250, 100, 100, 100])
        }

        // Offline the cursor never passes the last sample; in live mode it may.
        function test_cursor_data() {
            return [
                { tag: "inside", live: false, sample: 3000, center: 3000, left: 2500, right: 3500 },
                { tag: "beyond the end offline", live: false, sample: 6000, center: 5000, left: 4500, right: 5500 },
                { tag: "beyond the end live", live: true, sample: 6000, center: 6000, left: 5500, right: 6500 }
            ]
        }

        function test_cursor(data) {
            page.liveMode = data.live
            page.setCenterSampleNumber(data.sample, false)
            compare(page.centerSampleNumber, data.center)
            compare(page.detailRangeLeft, data.left)
            compare(page.detailRangeRight, data.right)
            compare(page.plotterBar.detailRangeLength, 1000)
        }

        function test_moveAndZoomFromCharts_data() {
            return [
                { tag: "forward", start: 2500, forward: true, center: 2600 },
                { tag: "back", start: 2500, forward: false, center: 2400 },
                { tag: "back at the start", start: 50, forward: false, center: 0 },
                { tag: "forward at the end", start: 4950, forward: true, center: 5000 }
            ]
        }

        function test_moveAndZoomFromCharts(data) {
            page.setCenterSampleNumber(data.start, false)
            page.moveX(data.forward)
            compare(page.centerSampleNumber, data.center)
        }

        function test_zoomIntoARange() {
            page.zoomX(1000, 1400)
            compare(page.detailRangeLength, 400)
            compare(page.centerSampleNumber, 1200)
            // An empty or reversed range changes nothing.
            page.zoomX(1400, 1400)
            page.zoomX(1400, 1000)
            compare(page.detailRangeLength, 400)
            compare(page.centerSampleNumber, 1200)
        }

        function test_smoothTransition() {
            var seen = []
            var record = function() { seen.push(page.centerSampleNumber) }
            page.centerSampleNumberChanged.connect(record)
            page.smoothTransitionToSampleNumber(3000)
            tryVerify(function() { return seen.length >= 8 }, 5000)
            wait(100)
            page.centerSampleNumberChanged.disconnect(record)
            // 0, 5, 10, 20, 50, 80, 90, 95 and 100 % of the way (the first tick stays put).
            compare(seen, [2525, 2550, 2600, 2750, 2900, 2950, 2975, 3000])
        }

        // Each Y axis spans the found extremes of its tracks with 5 % of the span beyond each
        // end; a flat track gets 1 on each side.
        function test_axisRange_data() {
            return [
                { tag: "one track", extremes: [{ min: 0, minFound: true, max: 10, maxFound: true }], expected: { min: -0.5, max: 10.5 } },
                { tag: "two tracks", extremes: [{ min: 2, minFound: true, max: 4, maxFound: true }, { min: -6, minFound: true, max: 0, maxFound: true }], expected: { min: -6.5, max: 4.5 } },
                { tag: "flat", extremes: [{ min: 21.5, minFound: true, max: 21.5, maxFound: true }], expected: { min: 20.5, max: 22.5 } },
                { tag: "only found values count", extremes: [{ min: 0, minFound: false, max: 0, maxFound: false }, { min: 5, minFound: true, max: 15, maxFound: true }], expected: { min: 4.5, max: 15.5 } },
                { tag: "nothing found", extremes: [{ min: 0, minFound: false, max: 0, maxFound: false }], expected: null }
            ]
        }

        function test_axisRange(data) {
            var range = page.axisRange(data.extremes)
            if (data.expected === null) {
                compare(range, null)
                return
            }
            fuzzyCompare(range.min, data.expected.min, 1e-9)
            fuzzyCompare(range.max, data.expected.max, 1e-9)
        }

        // The overview's common range holds every track whole, also one that lies entirely above
        // or below zero, with a tenth of the track's span beyond each end.
        function test_overviewRange_data() {
            return [
                { tag: "positive track", tracks: [[5, 10]], min: 4.5, max: 10.5 },
                { tag: "negative track", tracks: [[-10, -5]], min: -10.5, max: -4.5 },
                { tag: "around zero", tracks: [[-2, 8]], min: -3, max: 9 },
                { tag: "flat", tracks: [[3, 3]], min: 2, max: 4 },
                { tag: "two tracks", tracks: [[5, 10], [-10, -5]], min: -10.5, max: 10.5 }
            ]
        }

        function test_overviewRange(data) {
            var bar = page.plotterBar
            bar.unloadPreviewSeries()
            for (var i = 0; i < data.tracks.length; ++i)
                bar.widenPreviewRange(data.tracks[i][0], data.tracks[i][1])
            fuzzyCompare(bar.previewYMin, data.min, 1e-9)
            fuzzyCompare(bar.previewYMax, data.max, 1e-9)
            for (var t = 0; t < data.tracks.length; ++t) {
                verify(bar.previewYMin < data.tracks[t][0])
                verify(bar.previewYMax > data.tracks[t][1])
            }
        }

        function test_barTakesOnlySamplesInItsRange() {
            var bar = page.plotterBar
            bar.setSampleNumberExternal(1200)
            compare(bar.currentSampleNumber, 1200)
            bar.setSampleNumberExternal(6000)
            compare(bar.currentSampleNumber, 1200)
            bar.setSampleNumberExternal(-1)
            compare(bar.currentSampleNumber, 1200)
            // Without a measurement the rate is 1 Hz and the label the bare sample number.
            compare(bar.currentTimeMs, 1200000)
            compare(bar.cursorText, "1200")
        }

        function test_playback() {
            var bar = page.plotterBar
            var samples = []
            var record = function(sample) { samples.push(sample) }
            bar.newSampleNumber.connect(record)
            // Each tick adds 25 ms; at 1 Hz that is sample ceil(time / 1000).
            bar.setSampleNumberExternal(4999)
            bar.playbackTick()
            compare(samples, [5000])
            // Beyond the end the cursor goes to the end and playback stops.
            bar.playTimer.start()
            bar.currentTimeMs = 5000 * 1000
            bar.playbackTick()
            compare(samples[samples.length - 1], 5000)
            verify(!bar.playTimer.running)
            // Starting at the end starts again from the first sample.
            bar.setSampleNumberExternal(5000)
            bar.startPlayback()
            compare(samples[samples.length - 1], 0)
            bar.stopPlayback()
            bar.newSampleNumber.disconnect(record)
        }

        function test_markerColours_data() {
            return [
                { tag: "correct", text: "Pass Correct", color: "#008000", acronym: "PC" },
                { tag: "false", text: "Shot False", color: "#ff0000", acronym: "SF" },
                { tag: "plain", text: "note", color: "#000000", acronym: "" }
            ]
        }

        function test_markerColours(data) {
            marker.text = data.text
            compare(String(marker.markerColor), data.color)
            compare(marker.acronym(data.text), data.acronym)
        }

        function test_tickCounts_data() {
            return [
                { tag: "odd stays", width: 600, per: 200, expected: 3 },
                { tag: "even drops one", width: 800, per: 200, expected: 3 },
                { tag: "narrow gives both ends", width: 50, per: 150, expected: 2 },
                { tag: "two gives both ends", width: 300, per: 150, expected: 2 },
                { tag: "four gives three", width: 600, per: 150, expected: 3 }
            ]
        }

        function test_tickCounts(data) {
            var chart = createTemporaryObject(plotterComponent, root)
            compare(chart.axisTickCount(data.width, data.per), data.expected)
        }

        function test_touchGestures() {
            var chart = createTemporaryObject(plotterComponent, root)
            // A drag of 100 px to the left over 500 px showing 1000 samples moves 200 forward.
            compare(chart.dragCenter(2000, 1000, 500, 300, 200), 2200)
            // Fingers twice as far apart as at the start halve the width around the start centre.
            compare(chart.pinchRange(2000, 1000, 100, 200), [1750, 2250])
        }
    }

    Component {
        id: plotterComponent
        ZoomablePlotter {
            width: 400
            height: 200
        }
    }
}
