import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Window 2.15
import QtTest 1.2
import Material 0.3
import TrackEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0
import "qrc:/qml"

// The plot page over a measurement written to disk by the test: opening, closing and restoring
// charts, the catalogue offered by the chooser, the stored layout per device, and the series the
// chart feed fills.
Item {
    id: root
    width: 1400
    height: 1000

    Snackbar {
        id: snackbar
    }

    QQC2.StackView {
        id: stack
        anchors.fill: parent
    }

    Component {
        id: pageComponent
        PlotterController {
            anchors.fill: parent
        }
    }

    // The page alone in a window of its own width, for the layouts that follow the window.
    Component {
        id: windowComponent
        Window {
            property alias page: windowPage
            height: 800
            visible: true
            PlotterController {
                id: windowPage
                anchors.fill: parent
            }
        }
    }

    TestCase {
        name: "PlotterPage"
        when: windowShown

        // What the row set going on the worker threads runs before the next row starts.
        function cleanup() {
            testSupport.drainWorkers()
        }

        property var page: null
        property QtObject measurement: null

        // The entry the chooser hands the page for a catalogue row, for device index `device`
        // of the measurement's two devices.
        function entryFor(fileName, plotId, type, device) {
            return { name: fileName, plotId: plotId, plotterType: type, processorIds: [], qmlFileName: fileName,
                     deviceSerials: ["a1", "b2"], selectedDevice: device, deviceLabel: "" }
        }

        function accEntry(device) { return entryFor("AccelerometerLineSeries.qml", AvailablePlotters.KxyzAccLineSeries, PlotterTypes.KLineSeriesType, device) }
        function gyrEntry(device) { return entryFor("GyroLineSeries.qml", AvailablePlotters.KxyzGyrLineSeries, PlotterTypes.KLineSeriesType, device) }
        function magEntry(device) { return entryFor("MagnetometerLineSeries.qml", AvailablePlotters.KxyzMagLineSeries, PlotterTypes.KLineSeriesType, device) }
        function tempEntry(device) { return entryFor("TemperatureLineSeries.qml", AvailablePlotters.KTemperature, PlotterTypes.KLineSeriesType, device) }

        function openPage(measurementObject, device) {
            var made = createTemporaryObject(pageComponent, root)
            made.startSetupPlotter(measurementObject, device)
            tryVerify(function() { return !made.setupPending }, 20000)
            made.setMinMaxSampleNumber(measurementObject.MinSample, measurementObject.MaxSample)
            made.plotterChooser.close()
            tryCompare(made.plotterChooser, "visible", false)
            return made
        }

        // The stored tree of the page's device: {serial: [file names in key order]}.
        function storedCharts(pageItem) {
            var tree = helper.loadJsObject(pageItem.settingsName())
            var out = {}
            for (var serial in tree) {
                var keys = Object.keys(tree[serial]).map(Number).sort(function(a, b) { return a - b })
                out[serial] = keys.map(function(k) { return tree[serial][String(k)].qmlFileName })
            }
            return out
        }

        function openCharts(pageItem) {
            return pageItem.plotterCharts.map(function(record) { return record.chart.modelEntry.qmlFileName })
        }

        function init() {
            // Each test its own measurement, so no stored layout carries over.
            measurement = measurementsModel.getByIdString(testSupport.makePlotMeasurement(3000))
            verify(measurement)
            page = openPage(measurement, "a1")
        }

        function test_emptyLayoutOffersTheChooser() {
            var fresh = createTemporaryObject(pageComponent, root)
            fresh.startSetupPlotter(measurement, "a1")
            tryCompare(fresh.plotterChooser, "opened", true)
            compare(fresh.title.indexOf("Plotter (Offline Mode)") > 0, true)
            fresh.plotterChooser.close()
        }

        // What the chooser offers follows the device's tracks and the open charts.
        function test_catalogueOffersWhatTheTracksAllow() {
            var model = page.plotterModel
            var offered = function() { return model.offeredIndices().map(function(i) { return model.get(i).name }) }
            // The fixture has acceleration, rotation, field, temperature and the 6-axis
            // quaternion; no pressure, Madgwick or 9-axis tracks.
            compare(offered(), ["VideoPlotter", "Accelerometer Line Series ", "Gyroscope Line Series ", "Magnetometer Line Series ",
                                "Temperature Line Series ", "Orientation 3D 6Axis DMP", "Magnetometer Calibration",
                                "OrientationProjection"])
            var chart = page.addPlotterItem(accEntry(0), true)
            verify(chart)
            verify(offered().indexOf("Accelerometer Line Series ") < 0)
            chart.destroy()
            tryVerify(function() { return offered().indexOf("Accelerometer Line Series ") >= 0 })
            // Icons by kind.
            compare(model.get(model.offeredIndices()[0]).iconName, "av/videocam")
            compare(model.get(model.offeredIndices()[1]).iconName, "action/timeline")
            // The magnetometer calibration waits for its processor's tracks.
            for (var i = 0; i < model.count; ++i) {
                if (model.get(i).name === "Magnetometer Calibration") {
                    verify(model.get(i).allNeeedTracksAvailable)
                    verify(!model.get(i).processed)
                }
            }
        }

        // A card of the chooser opens its chart for the page's device (the measurement has no kit
        // whose devices the menu could offer) and withdraws its card.
        function test_chooserOpensACard() {
            var chooser = page.plotterChooser
            chooser.show()
            tryCompare(chooser, "opened", true)
            var cards = findChild(chooser.contentItem, "plotterCards")
            var before = chooser.offered.length
            var card = null
            for (var i = 0; i < cards.children.length; ++i) {
                if (cards.children[i].name === "Gyroscope Line Series ")
                    card = cards.children[i]
            }
            verify(card)
            waitForItemPolished(cards)
            mouseClick(card)
            tryVerify(function() { return page.plotterCharts.length === 1 })
            var chart = page.plotterCharts[0].chart
            compare(chart.modelEntry.qmlFileName, "GyroLineSeries.qml")
            compare(chart.seriesSerial, "a1")
            compare(chooser.offered.length, before - 1)
            compare(storedCharts(page), { "a1": ["GyroLineSeries.qml"] })
            chooser.close()
        }

        // Ctrl and the wheel over a chart widen its range by 100 samples on each side; the plain
        // wheel moves the cursor by 100.
        function test_wheelOverAChart() {
            var acc = page.addPlotterItem(accEntry(0), false)
            page.setCenterSampleNumber(1000, false)
            var plotter = acc.plotter
            waitForItemPolished(page.chartColumn)
            mouseWheel(plotter, plotter.width / 2, plotter.height / 2, 0, -120, Qt.NoButton, Qt.ControlModifier)
            compare(page.detailRangeLength, 1200)
            compare(page.centerSampleNumber, 1000)
            mouseWheel(plotter, plotter.width / 2, plotter.height / 2, 0, 120)
            compare(page.centerSampleNumber, 1100)
        }

        // In live mode the bar follows the newest sample, half a range behind it.
        function test_liveModeFollowsTheNewestSample() {
            page.addPlotterItem(accEntry(0), false)
            page.setupLiveStream(true)
            compare(snackbar.text, "Livestream for measurement " + measurement.LabelText + ": true")
            verify(page.plotterBar.liveStreamMode)
            verify(findChild(page.plotterBar, "liveView").visible)
            tryCompare(page, "centerSampleNumber", 2999 - 500, 5000)
            page.setupLiveStream(false)
            verify(!page.plotterBar.followTimer.running)
        }

        // A chart opened for the second device and closed again leaves nothing stored under
        // either device.
        function test_chartIsRemovedUnderItsOwnDevice() {
            var chart = page.addPlotterItem(accEntry(1), true)
            compare(storedCharts(page), { "b2": ["AccelerometerLineSeries.qml"] })
            chart.closeClicked()
            tryVerify(function() { return page.plotterCharts.length === 0 })
            compare(storedCharts(page), {})
            compare(page.plotterTree, {})
        }

        // A key freed in the middle of a device's charts never makes a new chart overwrite a
        // stored one.
        function test_storedChartsNeverOverwriteEachOther() {
            var acc = page.addPlotterItem(accEntry(0), true)
            page.addPlotterItem(gyrEntry(0), true)
            page.addPlotterItem(magEntry(0), true)
            acc.destroy()
            tryVerify(function() { return page.plotterCharts.length === 2 })
            page.addPlotterItem(tempEntry(0), true)
            compare(storedCharts(page), { "a1": ["GyroLineSeries.qml", "MagnetometerLineSeries.qml", "TemperatureLineSeries.qml"] })
        }

        // Reopening the page for the same device shows the charts that were open; leaving the
        // page does not forget them.
        function test_layoutIsRestored() {
            page.addPlotterItem(gyrEntry(0), true)
            page.addPlotterItem(accEntry(1), true)
            page.leave()
            page.destroy()
            wait(0)
            var again = openPage(measurement, "a1")
            compare(openCharts(again).sort(), ["AccelerometerLineSeries.qml", "GyroLineSeries.qml"])
            compare(storedCharts(again), { "a1": ["GyroLineSeries.qml"], "b2": ["AccelerometerLineSeries.qml"] })
            // The restored charts are not stored a second time with the next change.
            again.addPlotterItem(magEntry(0), true)
            compare(storedCharts(again), { "a1": ["GyroLineSeries.qml", "MagnetometerLineSeries.qml"],
                                           "b2": ["AccelerometerLineSeries.qml"] })
            // The accelerometer chart still shows the second device.
            var acc = again.plotterCharts.filter(function(r) { return r.plotId === AvailablePlotters.KxyzAccLineSeries })[0].chart
            compare(acc.deviceSerial, "b2")
            // Another device of the same measurement has a layout of its own.
            var other = openPage(measurement, "b2")
            compare(other.plotterCharts.length, 0)
        }

        // The page as a screen pushes it: leaving it (popped from the stack) keeps the stored
        // charts, though its charts go with it.
        function test_leavingThePageKeepsItsLayout() {
            var pushed = stack.push("qrc:/qml/PlotterController.qml")
            verify(pushed)
            pushed.startSetupPlotter(measurement, "b2")
            tryVerify(function() { return !pushed.setupPending }, 20000)
            pushed.plotterChooser.close()
            pushed.addPlotterItem(accEntry(1), true)
            pushed.addPlotterItem(gyrEntry(1), true)
            var name = pushed.settingsName()
            var stored = function() { return Object.keys(helper.loadJsObject(name)["b2"] || {}).length }
            compare(stored(), 2)
            var destroyed = false
            pushed.Component.destruction.connect(function() { destroyed = true })
            stack.pop(null, QQC2.StackView.Immediate)
            stack.clear(QQC2.StackView.Immediate)
            tryVerify(function() { return destroyed }, 5000)
            wait(50)
            compare(stored(), 2)
        }

        // The accelerometer chart follows the chosen device, the gyroscope the first one.
        function test_chartsReadTheirDevice() {
            var acc = page.addPlotterItem(accEntry(1), false)
            var gyr = page.addPlotterItem(gyrEntry(1), false)
            compare(acc.seriesSerial, "b2")
            compare(gyr.seriesSerial, "a1")
            compare(acc.plotter.title, "")
            compare(acc.title, "Accelerometer Line series")
        }

        // The visible range of every registered track arrives in its series: one point per
        // sample of the range, the values as stored.
        function test_seriesHoldTheVisibleSamples() {
            var acc = page.addPlotterItem(accEntry(0), false)
            page.setCenterSampleNumber(1000, false)
            var accX = acc.lines[0]
            var accY = acc.lines[1]
            // Samples 500 to 1500 (an earlier request of the chart fills it first).
            // Samples 500 to 1500 and the one beyond each end, so the lines reach the edges (an
            // earlier request of the chart fills it first).
            tryVerify(function() { return accX.count === 1003 && accX.at(0).x === 499 }, 20000)
            compare(accX.at(accX.count - 1).x, 1501)
            var low = Infinity, high = -Infinity
            for (var i = 0; i < accX.count; ++i) {
                var p = accX.at(i)
                fuzzyCompare(p.y, 1.5 + Math.sin(p.x * 0.01), 1e-5)
                low = Math.min(low, p.y)
                high = Math.max(high, p.y)
            }
            // sin reaches +1 at sample 785 and -1 at 1099, both inside.
            fuzzyCompare(high, 2.5, 1e-3)
            fuzzyCompare(low, 0.5, 1e-3)
            // The Y axis holds both tracks of the axis whole, with 5 % of the span to spare.
            var axis = acc.yAxis
            verify(axis.min < -3.5 && axis.min > -4.0, "min " + axis.min)
            verify(axis.max > 2.5 && axis.max < 3.0, "max " + axis.max)
            // The legend lists the registered tracks the device has, newest first.
            var legend = findChild(page, "legendRepeater")
            compare(legend.count, 3)
            compare(legend.itemAt(0).text, "Acc. Z")
        }

        // Unchecking a legend hides its series and scales the axis to what stays shown.
        function test_legendHidesATrack() {
            var acc = page.addPlotterItem(accEntry(0), false)
            page.setCenterSampleNumber(1000, false)
            verify(acc.yAxis.min < -3.5)
            var legend = findChild(page, "legendRepeater")
            var boxY = null
            for (var i = 0; i < legend.count; ++i) {
                if (legend.itemAt(i).text === "Acc. Y")
                    boxY = legend.itemAt(i)
            }
            verify(boxY)
            // The legend column places its new boxes when it is next polished.
            waitForItemPolished(findChild(page, "sidebarTrackLegends"))
            mouseClick(boxY)
            verify(!acc.lines[1].visible)
            // Acceleration X (0.5 to 2.5) and Z (-1 to 1) remain.
            verify(acc.yAxis.min > -1.5 && acc.yAxis.min < -1, "min " + acc.yAxis.min)
            mouseClick(boxY)
            verify(acc.lines[1].visible)
            verify(acc.yAxis.min < -3.5)
        }

        // A drag over a chart zooms it into the rectangle; a right click resets its zoom.
        function test_dragZoomsTheChart() {
            var acc = page.addPlotterItem(accEntry(0), false)
            page.setCenterSampleNumber(1000, false)
            var plotter = acc.plotter
            waitForItemPolished(page.chartColumn)
            var area = plotter.plotArea
            var before = plotter.sampleAxis.max - plotter.sampleAxis.min
            mouseDrag(plotter, area.x + area.width * 0.25, area.y + 10, area.width * 0.5, area.height - 20)
            tryVerify(function() { return plotter.sampleAxis.max - plotter.sampleAxis.min < before * 0.6 })
            verify(!findChild(plotter, "zoomRectangle").visible)
            mouseClick(plotter, area.x + area.width / 2, area.y + area.height / 2, Qt.RightButton)
            tryVerify(function() { return Math.abs(plotter.sampleAxis.max - plotter.sampleAxis.min - before) < 1 })
        }

        function test_flatTrackGetsOneEachSide() {
            var temp = page.addPlotterItem(tempEntry(0), false)
            page.setCenterSampleNumber(1000, false)
            fuzzyCompare(temp.yAxis.min, 20.5, 1e-9)
            fuzzyCompare(temp.yAxis.max, 22.5, 1e-9)
        }

        // The overview holds the whole of each chosen track, though one lies above zero and one
        // below.
        function test_overviewHoldsEveryTrack() {
            var bar = page.plotterBar
            // Acceleration X alone lies between 0.5 and 2.5.
            bar.previewTrackIDs = [TrackIDs.MPU9250_ACC_X_RAW]
            bar.previewTrackDevices = ["a1"]
            page.loadPreviewSeries()
            verify(bar.previewYMin < 0.5 && bar.previewYMin > 0, "min " + bar.previewYMin)
            verify(bar.previewYMax > 2.5 && bar.previewYMax < 3, "max " + bar.previewYMax)
            // With acceleration Y, between -3.5 and -2.5, too.
            bar.previewTrackIDs = [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW]
            bar.previewTrackDevices = ["a1", "a1"]
            bar.previewSeriesColors = ["#00bcd4", "#7b60ca"]
            page.loadPreviewSeries()
            compare(bar.previewChart.count, 2)
            verify(bar.previewYMin < -3.5, "min " + bar.previewYMin)
            verify(bar.previewYMax > 2.5, "max " + bar.previewYMax)
            var series = bar.previewChart.series(0)
            tryVerify(function() { return series.count > 0 }, 20000)
            compare(series.at(0).x, 0)
            // Down-sampled to about one point per pixel of the screen: the last point lies within
            // one step of the last sample.
            var step = Math.max(1, Math.floor(3000 / Math.max(Screen.width, Screen.height)))
            verify(series.at(series.count - 1).x > 2999 - step, series.at(series.count - 1).x)
            compare(String(series.color), "#00bcd4")
        }

        function test_cursorFromTheBar() {
            page.addPlotterItem(accEntry(0), false)
            page.plotterBar.newSampleNumber(2200)
            compare(page.centerSampleNumber, 2200)
            compare(page.plotterCharts[0].chart.sampleNumber, 2200)
            compare(page.plotterBar.currentSampleNumber, 2200)
            // The label shows the sample's time (100 Hz from 10:00:00).
            verify(page.plotterBar.cursorText.indexOf("10:00:22") >= 0, page.plotterBar.cursorText)
        }

        // An annotation of the device shows as a marker at its sample; deleting it takes it out of
        // the track and the chart.
        function test_annotationMarkers() {
            measurement.insertUserAnnotationQml("a1", TrackIDs.USER_TAG_ONE, 1200, { text: "Pass Correct" })
            var acc = page.addPlotterItem(accEntry(0), false)
            page.setCenterSampleNumber(1000, false)
            var plotter = acc.plotter
            compare(plotter.annotationsModel.length, 1)
            var label = findChild(plotter, "plotLabel")
            verify(label)
            compare(label.xValue, 1200)
            compare(label.text, "Pass Correct")
            compare(String(label.markerColor), "#008000")
            // 1200 lies at 70 % of the visible range 500 to 1500.
            var expected = plotter.plotArea.x + 0.7 * plotter.plotArea.width
            tryVerify(function() { return Math.abs(label.x + label.width / 2 - expected) < 2 }, 5000,
                      "marker at " + (label.x + label.width / 2) + ", expected " + expected)
            // Moving the cursor moves the marker with the range.
            page.setCenterSampleNumber(1200, false)
            expected = plotter.plotArea.x + 0.5 * plotter.plotArea.width
            tryVerify(function() { return Math.abs(label.x + label.width / 2 - expected) < 2 }, 5000)
            label.deleteAnnotation()
            compare(measurement.getAnnotationsQml("a1", TrackIDs.USER_TAG_ONE).length, 0)
            compare(page.annotations.length, 0)
            compare(plotter.annotationsModel.length, 0)
        }

        // A measurement without video shows the placeholder and never moves the cursor.
        function test_videoWithoutVideo() {
            var video = page.addPlotterItem(entryFor("VideoPlotter.qml", AvailablePlotters.KVideoPlotter, PlotterTypes.KVideoPlotterType, 0), false)
            verify(video)
            page.setCenterSampleNumber(1500, true)
            compare(findChild(video, "noVideoLabel").visible, true)
            video.positionReported(4000)
            compare(page.centerSampleNumber, 1500)
        }

        function test_videoTargets_data() {
            return [
                { tag: "inside", data: 2000, offset: 500, duration: 10000, position: 2500, pause: false },
                { tag: "before the start", data: 200, offset: -500, duration: 10000, position: 1, pause: true },
                { tag: "beyond the end", data: 9800, offset: 500, duration: 10000, position: 10000, pause: true }
            ]
        }

        function test_videoTargets(data) {
            var video = page.addPlotterItem(entryFor("VideoPlotter.qml", AvailablePlotters.KVideoPlotter, PlotterTypes.KVideoPlotterType, 0), false)
            compare(video.videoTarget(data.data, data.offset, data.duration), { position: data.position, pause: data.pause })
        }

        // The add button lies under the charts, never over them (it covered the last chart's
        // axis), also when the charts fill more than the page and are scrolled to their end.
        function test_addButtonClearOfTheCharts() {
            page.addPlotterItem(accEntry(0), false)
            page.addPlotterItem(gyrEntry(0), false)
            page.addPlotterItem(magEntry(0), false)
            var content = page.contentArea
            var button = findChild(page, "addPlotterButton")
            verify(button.visible)
            waitForItemPolished(page.chartColumn)
            content.contentY = Math.max(0, content.contentHeight - content.height)
            var contentBottom = content.mapToItem(page, 0, content.height).y
            var buttonTop = button.mapToItem(page, 0, 0).y
            verify(buttonTop >= contentBottom, "button top " + buttonTop + ", charts end " + contentBottom)
            var barTop = page.plotterBar.mapToItem(page, 0, 0).y
            verify(buttonTop + button.height <= barTop, "the button ends at " + (buttonTop + button.height) + ", the bar starts at " + barTop)
        }

        // The start and end of the range: date and time on one line in a wide window; in a narrow
        // one the time under the date. Either way each label shows whole inside the bar.
        function test_rangeLabelsFit_data() {
            return [
                { tag: "wide", width: 1400, lines: 1 },
                { tag: "narrow", width: 420, lines: 2 }
            ]
        }

        function test_rangeLabelsFit(data) {
            var shown = createTemporaryObject(windowComponent, root, { width: data.width })
            var windowPage = shown.page
            tryCompare(windowPage, "width", data.width)
            windowPage.startSetupPlotter(measurement, "a1")
            tryVerify(function() { return !windowPage.setupPending }, 20000)
            windowPage.setMinMaxSampleNumber(measurement.MinSample, measurement.MaxSample)
            windowPage.plotterChooser.close()
            windowPage.addPlotterItem(accEntry(0), false)
            windowPage.setCenterSampleNumber(1000, false)
            var bar = windowPage.plotterBar
            waitForItemPolished(findChild(bar, "offlineView"))
            var labels = [findChild(bar, "startLabel"), findChild(bar, "endLabel")]
            for (var i = 0; i < labels.length; ++i) {
                var label = labels[i]
                var lines = label.text.split("\n")
                compare(label.lineCount, data.lines, label.objectName + ": " + label.text)
                compare(lines.length, data.lines, label.text)
                // The time of day whole on its line (10:00:00 at the start of the fixture).
                verify(/\d\d:\d\d:\d\d$/.test(lines[lines.length - 1]), label.text)
                verify(label.contentWidth <= label.width + 0.5,
                       label.objectName + " " + label.contentWidth + " wide in " + label.width)
                var right = label.mapToItem(bar, label.width, 0).x
                verify(label.mapToItem(bar, 0, 0).x >= 0 && right <= bar.width + 0.5,
                       label.objectName + " ends at " + right + " of " + bar.width)
            }
            // Run under a display with a folder named, the page is kept as a picture.
            var dir = testSupport.screenshotDir()
            if (dir.length > 0) {
                wait(300)
                grabImage(shown.contentItem).save(dir + "/plot-page-" + data.tag + ".png")
            }
        }

        // The bar's controls, the range's ends and the overview between them stand apart inside
        // the bar, the overview wide enough to point into and the cursor's label on it; in a
        // narrow window the controls take a line of their own.
        function test_bottomBarFits_data() {
            return [
                { tag: "normal", width: 1061, ownLine: false },
                { tag: "narrow", width: 420, ownLine: true }
            ]
        }

        function test_bottomBarFits(data) {
            var shown = createTemporaryObject(windowComponent, root, { width: data.width })
            var windowPage = shown.page
            tryCompare(windowPage, "width", data.width)
            windowPage.startSetupPlotter(measurement, "a1")
            tryVerify(function() { return !windowPage.setupPending }, 20000)
            windowPage.setMinMaxSampleNumber(measurement.MinSample, measurement.MaxSample)
            windowPage.plotterChooser.close()
            windowPage.setCenterSampleNumber(1000, false)
            var bar = windowPage.plotterBar
            var names = ["player controls", "startLabel", "overviewArea", "endLabel"]
            var parts = [findChild(bar, "playPause").parent, findChild(bar, "startLabel"), findChild(bar, "overviewArea"),
                         findChild(bar, "endLabel")]
            for (var p = 0; p < parts.length; ++p) {
                verify(parts[p], names[p])
                waitForItemPolished(parts[p])
            }
            waitForItemPolished(parts[2].parent)
            var rects = parts.map(function(part, index) {
                var at = part.mapToItem(bar, 0, 0)
                return { name: names[index], left: at.x, top: at.y, right: at.x + part.width, bottom: at.y + part.height }
            })
            for (var i = 0; i < rects.length; ++i) {
                var r = rects[i]
                verify(r.left >= -0.5 && r.right <= bar.width + 0.5 && r.top >= -0.5 && r.bottom <= bar.height + 0.5,
                       r.name + " spans " + r.left + ".." + r.right + ", " + r.top + ".." + r.bottom + " of " + bar.width + " x " + bar.height)
                for (var j = i + 1; j < rects.length; ++j) {
                    var o = rects[j]
                    var across = Math.min(r.right, o.right) - Math.max(r.left, o.left)
                    var down = Math.min(r.bottom, o.bottom) - Math.max(r.top, o.top)
                    verify(across <= 0.5 || down <= 0.5, r.name + " overlaps " + o.name + " by " + across + " x " + down)
                }
            }
            var overview = parts[2]
            verify(overview.width >= bar.minOverviewWidth, "the overview is " + overview.width + " px wide")
            compare(bar.controlsOwnLine === true, data.ownLine)
            var label = findChild(bar, "cursorLabel")
            var labelLeft = label.parent.mapToItem(overview, 0, 0).x
            verify(labelLeft >= -0.5 && labelLeft + label.parent.width <= overview.width + 0.5,
                   "the cursor's label spans " + labelLeft + ".." + (labelLeft + label.parent.width) + " of the overview's " + overview.width)
            // The bar stays under the charts, inside the page.
            verify(bar.mapToItem(windowPage, 0, bar.height).y <= windowPage.height + 0.5)
            var dir = testSupport.screenshotDir()
            if (dir.length > 0) {
                wait(300)
                grabImage(shown.contentItem).save(dir + "/plot-page-bar-" + data.tag + ".png")
            }
        }

        // The sidebar starts folded in a narrow window, where it would cover most of the charts;
        // the chevron opens it all the same.
        function test_sidebarFoldsInANarrowWindow_data() {
            return [
                { tag: "wide", width: 1400, expanded: true },
                { tag: "narrow", width: 420, expanded: false }
            ]
        }

        function test_sidebarFoldsInANarrowWindow(data) {
            var shown = createTemporaryObject(windowComponent, root, { width: data.width })
            tryCompare(shown.page, "width", data.width)
            var sidebar = shown.page.sidebar
            compare(sidebar.expanded, data.expanded)
            var toggle = findChild(sidebar, "sidebarToggle")
            mouseClick(toggle)
            compare(sidebar.expanded, !data.expanded)
            mouseClick(toggle)
            compare(sidebar.expanded, data.expanded)
        }

        function test_badChartFileIsSkipped() {
            var chart = page.addPlotterItem(entryFor("NoSuchChart.qml", 99, PlotterTypes.KLineSeriesType, 0), true)
            compare(chart, null)
            compare(page.plotterCharts.length, 0)
        }
    }
}
