import QtQuick 2.15
import QtQuick.Window 2.15
import QtQuick.Window 2.15 as QQW
import Qt3D.Render 2.15
import QtTest 1.2
import Material 0.3
import TrackEnum 1.0
import PlottersEnum 1.0
import PlotterTypes 1.0
import "qrc:/qml"

// The plot page drawn on a display: three line charts and the 3-D orientation view over a
// measurement written to disk by the test. The screenshots go to the folder the runner names.
Item {
    id: root
    width: 1500
    height: 1500

    Snackbar {
        id: snackbar
    }

    PlotterController {
        id: page
        anchors.fill: parent
    }

    // A second page, over a long recording, made only by the test that needs it.
    Component {
        id: longPage
        PlotterController {
            anchors.fill: parent
        }
    }

    // The page alone in a window of its own width, for the layouts that follow the window (the
    // 3-D module has a type of that name too).
    Component {
        id: windowComponent
        QQW.Window {
            property alias page: windowPage
            height: 900
            visible: true
            PlotterController {
                id: windowPage
                anchors.fill: parent
            }
        }
    }

    TestCase {
        name: "PlotterViews"
        when: windowShown

        // What a test made for itself goes after it, whether it passed or not: a page left
        // behind by a failed test would cover what the next test looks at.
        property var made: []

        function own(object) {
            made.push(object)
            return object
        }

        // The density unit a test changed, put back after it.
        property real unitsBefore: 0

        // What the row set going on the worker threads runs before the next row starts.
        function cleanup() {
            while (made.length > 0)
                made.pop().destroy()
            if (unitsBefore > 0) {
                Units.setMultiplier(unitsBefore)
                unitsBefore = 0
            }
            testSupport.drainWorkers()
        }

        property QtObject measurement: null

        function entryFor(fileName, plotId, type) {
            return { name: fileName, plotId: plotId, plotterType: type, processorIds: [], qmlFileName: fileName,
                     deviceSerials: ["a1", "b2"], selectedDevice: 0, deviceLabel: "" }
        }

        function save(name) {
            var dir = testSupport.screenshotDir()
            if (dir.length === 0)
                return
            var image = grabImage(root)
            image.save(dir + "/" + name + ".png")
        }

        // Lowest and highest y of a series, and its point count.
        function extremes(series) {
            var low = Infinity, high = -Infinity
            for (var i = 0; i < series.count; ++i) {
                low = Math.min(low, series.at(i).y)
                high = Math.max(high, series.at(i).y)
            }
            return { count: series.count, low: low, high: high }
        }

        function initTestCase() {
            // Frames the window puts on the screen: testSupport.framesSwapped().
            testSupport.countFrames(root.Window.window)
            measurement = measurementsModel.getByIdString(testSupport.makePlotMeasurement(3000))
            page.startSetupPlotter(measurement, "a1")
            tryVerify(function() { return !page.setupPending }, 20000)
            page.plotterChooser.close()
            page.setMinMaxSampleNumber(measurement.MinSample, measurement.MaxSample)
            var bar = page.plotterBar
            bar.previewTrackIDs = [TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW, TrackIDs.MPU9250_ACC_Z_RAW]
            bar.previewTrackDevices = ["a1", "a1", "a1"]
            bar.previewSeriesColors = ["#00bcd4", "#7b60ca", "#1b60aa"]
            page.loadPreviewSeries()
        }

        function test_chartsShowTheTracks() {
            var acc = page.addPlotterItem(entryFor("AccelerometerLineSeries.qml", AvailablePlotters.KxyzAccLineSeries, PlotterTypes.KLineSeriesType), true)
            var gyr = page.addPlotterItem(entryFor("GyroLineSeries.qml", AvailablePlotters.KxyzGyrLineSeries, PlotterTypes.KLineSeriesType), true)
            var mag = page.addPlotterItem(entryFor("MagnetometerLineSeries.qml", AvailablePlotters.KxyzMagLineSeries, PlotterTypes.KLineSeriesType), true)
            var orientation = page.addPlotterItem(entryFor("OrientationOrvanitePlot3D.qml", AvailablePlotters.KorientationOrvanit6axis, PlotterTypes.K3DScene), true)
            verify(acc && gyr && mag && orientation)
            page.setCenterSampleNumber(1000, true)
            tryVerify(function() { return acc.lines[0].count === 1003 && gyr.lines[0].count === 1003 && mag.lines[2].count === 1003 }, 20000)
            wait(500)

            // Samples 499 to 1501 of each track (the range and one sample beyond each end), with the
            // fixture's extremes over them.
            var accX = extremes(acc.lines[0])
            compare(accX.count, 1003)
            fuzzyCompare(accX.low, 0.5, 1e-3)
            fuzzyCompare(accX.high, 2.5, 1e-3)
            var gyrX = extremes(gyr.lines[0])
            compare(gyrX.count, 1003)
            // 200 sin(i / 200) over 2.495 to 7.505 rad: -200 at 3/2 pi (sample 942), highest at
            // the end.
            fuzzyCompare(gyrX.high, 200 * Math.sin(1501 * 0.005), 1e-3)
            fuzzyCompare(gyrX.low, -200, 1e-2)
            var magZ = extremes(mag.lines[2])
            compare(magZ.count, 1003)
            compare(magZ.low, 10)
            compare(magZ.high, 16)
            // The 3-D view turned by the quaternion at the cursor: 0.0015 * 1000 rad half angle
            // about y, a yaw of 171.89 degrees.
            verify(orientation.angleTexts[1].indexOf("yaw ") === 0)
            fuzzyCompare(Math.abs(Number(orientation.angleTexts[1].substring(4))), 171.89, 0.02)
            // The sensor's model is drawn from its mesh file: the middle of the scene, where it
            // sits, differs from the scene's empty corner once the scene has rendered it.
            tryCompare(orientation.sensorModel, "meshStatus", Mesh.Ready, 20000)
            var scene = findChild(orientation, "orientationScene")
            var middle = scene.mapToItem(root, scene.width / 2, scene.height / 2)
            var corner = scene.mapToItem(root, 4, 4)
            tryVerify(function() {
                var image = grabImage(root)
                return String(image.pixel(middle.x, middle.y)) !== String(image.pixel(corner.x, corner.y))
            }, 20000, "the scene shows nothing in its middle")
            save("plotter-page")
            page.setCenterSampleNumber(2400, true)
            wait(500)
            save("plotter-page-later")
        }

        // The calibration view's raw points are the samples of the three raw axes, as many as the
        // graph is given at most; the measurement has no ideal or compensated tracks.
        function test_calibrationScatter() {
            var view = own(page.addPlotterItem(entryFor("MagnetoCalibration.qml", AvailablePlotters.KxyzMagScatter3D, PlotterTypes.KScatter3DType), false))
            verify(view)
            page.setCenterSampleNumber(1000, false)
            tryCompare(view.rawSeries.dataProxy, "itemCount", Math.min(3000, testSupport.maxScatterPoints()), 20000)
            compare(view.idealSeries.dataProxy.itemCount, 0)
            // The empty series say what fills them.
            var hint = findChild(view, "calibrationHint")
            verify(hint && hint.visible)
            verify(hint.text.indexOf("Magnetometer Calibration") >= 0, hint.text)
            save("plotter-calibration")
        }

        // Whether the graph draws the series: one of its series list.
        function inGraph(graph, series) {
            for (var i = 0; i < graph.seriesList.length; ++i) {
                if (graph.seriesList[i] === series)
                    return true
            }
            return false
        }

        function test_calibrationBoxesShowTheirSeries_data() {
            return [
                { tag: "Raw", box: "rawBox", series: "rawSeries" },
                { tag: "Ideal", box: "idealBox", series: "idealSeries" },
                { tag: "Calibrated", box: "calibratedBox", series: "calibratedSeries" }
            ]
        }

        // A click on a box takes its series out of the graph, the next puts it back; the other
        // series stay. A hidden series stays hidden while the chart is fed anew.
        function test_calibrationBoxesShowTheirSeries(data) {
            var view = own(page.addPlotterItem(entryFor("MagnetoCalibration.qml", AvailablePlotters.KxyzMagScatter3D, PlotterTypes.KScatter3DType), false))
            verify(view)
            var points = Math.min(3000, testSupport.maxScatterPoints())
            page.setCenterSampleNumber(1000, false)
            tryCompare(view.rawSeries.dataProxy, "itemCount", points, 20000)
            var all = [view.rawSeries, view.idealSeries, view.calibratedSeries]
            var series = view[data.series]
            var box = findChild(view, data.box)
            verify(box)
            compare(view.graph.seriesList.length, 3)
            // The chart chooser closed at the start leaves with a transition; until it has, its
            // overlay takes the clicks.
            tryCompare(page.plotterChooser, "visible", false, 10000)

            mouseClick(box)
            compare(box.checked, false)
            verify(!inGraph(view.graph, series), data.tag + " still drawn")
            for (var i = 0; i < all.length; ++i) {
                if (all[i] !== series)
                    verify(inGraph(view.graph, all[i]), all[i].name + " no longer drawn")
            }
            page.setCenterSampleNumber(2000, false)
            tryVerify(function() { return view.rawSeries.dataProxy.itemCount === points }, 20000)
            verify(!inGraph(view.graph, series), data.tag + " drawn again by the new data")

            mouseClick(box)
            compare(box.checked, true)
            verify(inGraph(view.graph, series), data.tag + " not drawn again")
            compare(view.graph.seriesList.length, 3)
        }

        // Colours of a grid of points over the middle of an item (where the 3-D views draw their
        // model, away from the texts over their corner), as drawn in the window now; 4 pixels
        // apart, so that a small dot moving shows.
        function pixelsOf(item) {
            var image = grabImage(root)
            var out = []
            for (var x = item.width / 4; x < item.width * 3 / 4; x += 4) {
                for (var y = item.height / 4; y < item.height * 3 / 4; y += 4) {
                    var p = item.mapToItem(root, x, y)
                    out.push(String(image.pixel(p.x, p.y)))
                }
            }
            return out.join(",")
        }

        // Frames the window has put on the screen so far.
        function framesSoFar() {
            return testSupport.framesSwapped()
        }

        // Whether the window puts no frame on the screen while the event loop runs for `ms`, and
        // is not drawing one at the end: one slow frame leaves the window without a new frame for
        // longer than `ms` while it is drawn.
        function quietFor(ms) {
            var before = framesSoFar()
            wait(ms)
            return framesSoFar() === before && !testSupport.drawing()
        }

        // Waits, within a bound, for the 3-D views to sleep and the window to stop drawing. The
        // bound is generous: a frame of a 3-D view on a software renderer, under a memory checker
        // on a busy machine, can take seconds, and a view draws some before it sleeps. Quiet
        // alone is not enough: a view asks for frames of its own until it sleeps.
        function settle(what, views) {
            tryVerify(function() { return views.every(function(view) { return view.sleeper.asleep }) },
                      240000, what + ": a 3-D view never slept")
            // Asleep, they leave at most the frames already asked for. The bound is real time: in
            // tryVerify it counts only the pauses between the checks, not the checks' own waits.
            var until = Date.now() + 60000
            while (!quietFor(500) && Date.now() < until) {}
            verify(quietFor(500), what + " keeps the window drawing")
        }

        // The 3-D views draw while what they show changes and leave the window alone in between:
        // once drawn, an idle view draws no frame; a change is drawn (frames, then a different
        // picture); hidden, the view draws nothing, even when what it shows changes; shown again,
        // it draws what changed meanwhile.
        function test_sceneDrawsOnChange_data() {
            return [
                { tag: "orientation", file: "OrientationOrvanitePlot3D.qml", plotId: AvailablePlotters.KorientationOrvanit6axis,
                  change: function(view, step) { view.orientation = Qt.quaternion(Math.cos(0.4 * step), Math.sin(0.4 * step), 0, 0) } },
                // Its dots are spheres that Qt 3-D makes after the scene's first frame.
                { tag: "projection", file: "OrientationProjection.qml", plotId: AvailablePlotters.KOrientationProjection,
                  change: function(view, step) { view.heading = Qt.vector3d(10 * Math.cos(0.8 * step), 0, 10 * Math.sin(0.8 * step)) } }
            ]
        }

        function test_sceneDrawsOnChange(data) {
            var view = own(page.addPlotterItem(entryFor(data.file, data.plotId, PlotterTypes.K3DScene), false))
            verify(view)
            var scene = view.scene
            waitForItemPolished(page.chartRow3D)
            var drawn = framesSoFar()
            tryVerify(function() { return framesSoFar() > drawn }, 20000, "the view was never drawn")
            settle("the idle view", [view])
            verify(quietFor(1000), "the idle view drew again")

            // What it shows from the start, before anything changes, not only its background.
            var before = pixelsOf(scene)
            verify(before.split(",").some(function(pixel, i, all) { return pixel !== all[0] }),
                   "the view shows nothing")
            settle("grabbing the window", [view])
            drawn = framesSoFar()
            data.change(view, 1)
            tryVerify(function() { return framesSoFar() > drawn }, 20000, "the change brought no frame")
            settle("the changed view", [view])
            verify(pixelsOf(scene) !== before, "the change was not drawn")

            before = pixelsOf(scene)
            view.visible = false
            settle("the hidden view", [view])
            // The texts over the scene may take a frame to change; the scene takes none.
            data.change(view, 2)
            settle("the hidden view's change", [view])
            verify(quietFor(1000), "the hidden view drew")
            view.visible = true
            settle("the view shown again", [view])
            verify(pixelsOf(scene) !== before, "the change made while hidden was not drawn")
        }

        // The calibration view of a long recording, beside the orientation view as on the page,
        // shows a bounded number of points; the page goes quiet, and a click into the graph is
        // answered within a frame or two, after which the page is quiet again.
        function test_longCalibrationScatterIsBounded() {
            var other = own(longPage.createObject(root))
            var longOne = measurementsModel.getByIdString(testSupport.makePlotMeasurement(40000))
            other.startSetupPlotter(longOne, "a1")
            tryVerify(function() { return !other.setupPending }, 20000)
            other.plotterChooser.close()
            other.setMinMaxSampleNumber(longOne.MinSample, longOne.MaxSample)
            var orientation = other.addPlotterItem(entryFor("OrientationOrvanitePlot3D.qml", AvailablePlotters.KorientationOrvanit6axis, PlotterTypes.K3DScene), false)
            var view = other.addPlotterItem(entryFor("MagnetoCalibration.qml", AvailablePlotters.KxyzMagScatter3D, PlotterTypes.KScatter3DType), false)
            verify(orientation && view)
            other.setCenterSampleNumber(20000, false)
            tryVerify(function() { return view.rawSeries.dataProxy.itemCount > 0 }, 20000)
            verify(view.rawSeries.dataProxy.itemCount <= testSupport.maxScatterPoints(),
                   "the scatter holds " + view.rawSeries.dataProxy.itemCount + " points")
            settle("the page of the scatter", [orientation])

            var graph = view.graph
            var clicked = framesSoFar()
            mouseClick(graph, graph.width / 2, graph.height / 2)
            tryVerify(function() { return framesSoFar() > clicked }, 20000, "the click was not answered")
            settle("the page after the click", [orientation])
            verify(framesSoFar() - clicked <= 4, "the click cost " + (framesSoFar() - clicked) + " frames")
        }

        // Two 3-D views side by side stay left of the sidebar with their fold and close buttons,
        // on a line each where the page is too narrow for both.
        // The program's density unit on a 96-dpi desktop screen is 96 / 25.4 / 3.705.
        function test_sideBySideViewsClearOfTheSidebar_data() {
            return [
                { tag: "normal", width: 1061, units: 1.02 },
                { tag: "narrow", width: 420, units: 1.02 }
            ]
        }

        function test_sideBySideViewsClearOfTheSidebar(data) {
            unitsBefore = Units.multiplier
            Units.setMultiplier(data.units)
            var shown = own(windowComponent.createObject(root, { width: data.width }))
            var windowPage = shown.page
            tryCompare(windowPage, "width", data.width)
            windowPage.startSetupPlotter(measurement, "a1")
            tryVerify(function() { return !windowPage.setupPending }, 20000)
            windowPage.plotterChooser.close()
            windowPage.setMinMaxSampleNumber(measurement.MinSample, measurement.MaxSample)
            var views = [
                windowPage.addPlotterItem(entryFor("OrientationOrvanitePlot3D.qml", AvailablePlotters.KorientationOrvanit6axis, PlotterTypes.K3DScene), false),
                windowPage.addPlotterItem(entryFor("OrientationProjection.qml", AvailablePlotters.KOrientationProjection, PlotterTypes.K3DScene), false)
            ]
            verify(views[0] && views[1])
            waitForItemPolished(windowPage.chartRow3D)
            var sidebarLeft = windowPage.sidebar.mapToItem(windowPage, 0, 0).x
            for (var v = 0; v < views.length; ++v) {
                var parts = [views[v], findChild(views[v], "expandButton"), findChild(views[v], "closeButton")]
                for (var p = 0; p < parts.length; ++p) {
                    var left = parts[p].mapToItem(windowPage, 0, 0).x
                    var right = left + parts[p].width
                    verify(left >= -0.5 && right <= sidebarLeft + 0.5,
                           views[v].title + ": " + (parts[p].objectName || "the view") + " spans " + left + ".." + right
                           + ", the sidebar starts at " + sidebarLeft)
                }
            }
            var dir = testSupport.screenshotDir()
            if (dir.length > 0)
                grabImage(shown.contentItem).save(dir + "/plot-page-3d-" + data.tag + ".png")
        }

        // The angle texts name the angles as the vector helpers compute them: x pitch, y yaw,
        // z roll.
        function test_eulerLabels_data() {
            var half = function(deg) { return deg * Math.PI / 360 }
            return [
                { tag: "about x", q: Qt.quaternion(Math.cos(half(20)), Math.sin(half(20)), 0, 0), texts: ["pitch 20.00", "yaw 0.00", "roll 0.00"] },
                { tag: "about y", q: Qt.quaternion(Math.cos(half(30)), 0, Math.sin(half(30)), 0), texts: ["pitch 0.00", "yaw 30.00", "roll 0.00"] },
                { tag: "about z", q: Qt.quaternion(Math.cos(half(10)), 0, 0, Math.sin(half(10))), texts: ["pitch 0.00", "yaw 0.00", "roll 10.00"] }
            ]
        }

        function test_eulerLabels(data) {
            var view = page.plotterCharts.filter(function(r) { return r.plotId === AvailablePlotters.KorientationOrvanit6axis })[0].chart
            var texts = view.eulerTexts(data.q).map(function(t) { return t.replace("-0.00", "0.00") })
            compare(texts, data.texts)
        }
    }
}
