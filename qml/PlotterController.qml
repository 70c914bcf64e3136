import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Window 2.15
import Material 0.3
import AppEnum 1.0
import DeviceRoleEnum 1.0
import TrackEnum 1.0
import PlotterTypes 1.0
import "Models"
import "Dialogs"
import "Components"
import "Screens/Plotters"

// The plot page: the tracks of one measurement as charts. It opens chart items from its
// catalogue (plotterModel), keeps registers of the series they must fill and asks the chart feed
// to fill them for the visible sample range around the cursor, scales their Y axes, moves the
// cursor with its bottom bar (playback, live following) and remembers per device which charts
// the user opened, so that the next visit shows them again.
Page {
    id: plotterController

    property QtObject measurementObj: null
    property string deviceSerial: ""
    property bool liveMode: false
    property var zoomLevels: [50000, 10000, 4000, 2000, 1000, 750, 500, 250, 100]
    readonly property int defaultRangeLength: zoomLevels[Math.floor(zoomLevels.length / 2)]
    property int detailRangeLeft: 0
    property int detailRangeLength: defaultRangeLength
    readonly property int detailRangeRight: detailRangeLeft + detailRangeLength
    property real centerSampleNumber: 0
    property real minSampleNumber: 0
    property real maxSampleNumber: 0
    property bool autoscaleY: true
    property bool autoscaleYGlobal: false
    property bool xAxisRelative: false
    property string selectedKitID: ""
    property string annotationsDevice: ""
    property bool isClosing: false

    // Registers: charts, line series, 3-D series, pie series and bar sets (see register*()).
    property var plotterCharts: []
    property var lineSeriesEntries: []
    property var xyzSeriesEntries: []
    property var pieSeriesEntries: []
    property var barSetEntries: []
    // The charts opened per device: {serial: {"0": entry, "1": entry, ...}}.
    property var plotterTree: ({})
    property var annotations: []
    // Set while the measurement's data is being loaded for startSetupPlotter().
    property bool setupPending: false

    property alias plotterModel: catalogue
    property alias plotterBar: bottomBar
    property alias plotterChooser: chooser
    property alias contentArea: content
    property alias chartColumn: chartColumn
    property alias chartRow3D: chartRow3D
    property alias sidebar: sidebar
    property alias sidebarTitle: sidebarTitle
    property alias sidebarKitName: sidebarKitName
    property alias kitName: kitNameLabel.text
    property alias sidebarDeviceLabel: sidebarDeviceLabel
    property alias sidebarTrackLegends: sidebarTrackLegends
    property alias sidebarAnnotations: sidebarAnnotations
    property alias sidebarZoomControls: sidebarZoomControls
    property alias sidebarTagger: sidebarTagger

    signal newAccOrientation(var quaternion, var sensorValues, var earthValues)
    signal newMagOrientation(var quaternion, var sensorValues, var earthValues)
    signal newQuat6Orientation(var q)
    signal newQuat9Orientation(var q)
    signal playerPosition(real seconds)
    signal keyPress(var event)

    function notify(text) {
        if (typeof snackbar !== "undefined" && snackbar)
            snackbar.open(text)
    }

    function samplingRate() {
        if (!measurementObj)
            return 1
        var rate = measurementObj.getSamplingRateQml(deviceSerial)
        return rate > 0 ? rate : 1
    }

    // The name under which the opened charts of this page's device are stored.
    function settingsName() {
        return measurementObj ? measurementObj.generateFileName() + "PlotterSettings" + deviceSerial : ""
    }

    // --- Set-up ---

    function startSetupPlotter(measurement, device) {
        if (!measurement) {
            console.log("FAIL: called startSetupPlotter() without measurement onject set")
            return
        }
        deviceSerial = device
        measurementObj = measurement
        if (liveMode) {
            continueSetup()
        } else {
            setupPending = true
            measurement.loadMeasurementDataFromDisk()
        }
    }

    // Opens the stored charts of the device (the chooser when there are none) once the
    // measurement's data is there.
    function continueSetup() {
        setupPending = false
        plotterModel.updateFlags(measurementObj, deviceSerial)
        var stored = helper.loadJsObject(settingsName())
        var entries = storedEntries(stored)
        // The tree is rebuilt from what is opened, so that keys stay dense and nothing is
        // stored twice.
        plotterTree = ({})
        for (var i = 0; i < entries.length; ++i)
            addPlotterItem(entries[i], false)
        if (plotterCharts.length === 0 && selectedApp === OrvaniApp.VANTU)
            chooser.show()
        plotterBar.measurementObj = measurementObj
    }

    // The entries of a stored tree, device by device, each in the order of its keys.
    function storedEntries(tree) {
        var out = []
        if (!tree)
            return out
        for (var serial in tree) {
            var byKey = tree[serial]
            var keys = Object.keys(byKey).map(Number).filter(function(k) { return !isNaN(k) })
            keys.sort(function(a, b) { return a - b })
            for (var i = 0; i < keys.length; ++i)
                out.push(byKey[String(keys[i])])
        }
        return out
    }

    function setMinMaxSampleNumber(min, max) {
        minSampleNumber = min
        maxSampleNumber = max
        plotterBar.setMinMaxSampleNumber(min, max)
        rescaleAll()
    }

    function setupLiveStream(on) {
        if (on === liveMode)
            return
        notify(qsTr("Livestream for measurement") + " " + (measurementObj ? measurementObj.LabelText : "") + ": " + on)
        liveMode = on
        plotterBar.liveStreamMode = on
        if (typeof liveController === "undefined" || !liveController)
            return
        if (on)
            liveController.startDeviceLiveStream(measurementObj, deviceSerial)
        else
            liveController.stopLiveStream(deviceSerial)
    }

    // Leaving the page: nothing more is stored while the charts are torn down.
    function leave() {
        if (isClosing)
            return
        isClosing = true
        plotterBar.stopPlayback()
        setupLiveStream(false)
    }

    // --- Cursor, zoom and range ---

    function setCenterSampleNumber(sample, updateVideo) {
        if (!liveMode && sample > maxSampleNumber)
            sample = maxSampleNumber
        if (updateVideo)
            playerPosition(sample / samplingRate())
        centerSampleNumber = sample
        var half = Math.floor(detailRangeLength / 2)
        detailRangeLeft = sample - half
        var left = detailRangeLeft
        var right = sample + half
        if (measurementObj && typeof plotterBackend !== "undefined" && plotterBackend)
            plotterBackend.updateExternalPlottersQml(measurementObj.MeasurementIdString, Math.max(right, 0))
        for (var i = 0; i < plotterCharts.length; ++i) {
            var chart = plotterCharts[i].chart
            if (plotterCharts[i].type === PlotterTypes.KLineSeriesType && chart.plotter && measurementObj)
                chart.plotter.applyAxisScale(left, right, measurementObj.getSampleDateTime(left, false, deviceSerial),
                                             measurementObj.getSampleDateTime(right, false, deviceSerial))
        }
        updateSeries()
        if (autoscaleY || autoscaleYGlobal)
            rescaleAll()
        readOrientation(liveMode ? sample + half - 1 : sample)
        plotterBar.setDetailLength(detailRangeLength)
        plotterBar.setSampleNumberExternal(sample)
        for (var c = 0; c < plotterCharts.length; ++c)
            plotterCharts[c].chart.sampleNumber = sample
        repositionAnnotations()
    }

    // The zoom level after length when zooming in (narrower) or out (wider); a length that is
    // not a level goes to the first level when zooming in and stays when zooming out.
    function nextZoomLength(levels, length, zoomIn) {
        var index = levels.indexOf(length)
        if (index < 0)
            return zoomIn ? levels[0] : length
        if (zoomIn)
            return index + 1 < levels.length ? levels[index + 1] : length
        return index > 0 ? levels[index - 1] : length
    }

    function changeZoom(zoomIn) {
        detailRangeLength = nextZoomLength(zoomLevels, detailRangeLength, zoomIn)
        setCenterSampleNumber(centerSampleNumber, false)
    }

    function zoomX(from, to) {
        if (to <= from)
            return
        detailRangeLength = Math.round(to - from)
        setCenterSampleNumber(Math.round(from + detailRangeLength / 2), false)
    }

    function moveX(forward) {
        var sample = centerSampleNumber + (forward ? 100 : -100)
        setCenterSampleNumber(Math.min(Math.max(sample, minSampleNumber), maxSampleNumber), false)
    }

    // Glides from the cursor to sample in nine ticks.
    function smoothTransitionToSampleNumber(sample) {
        glide.from = centerSampleNumber
        glide.to = sample
        glide.step = 0
        glide.restart()
    }

    function setTime(ms) {
        setCenterSampleNumber(ms / 1000 * samplingRate(), false)
    }

    function initPlotters() {
        detailRangeLength = defaultRangeLength
        for (var i = 0; i < plotterCharts.length; ++i) {
            if (plotterCharts[i].chart.plotter)
                plotterCharts[i].chart.plotter.initAxis()
        }
        setCenterSampleNumber(centerSampleNumber, false)
    }

    // The activity-monitoring plot window: no player, no autoscaling, replots on request.
    function initMerel(window) {
        plotterBar.usePlayerControls = false
        autoscaleY = false
        sidebarKitName.visible = true
        if (window && window.requestReplot)
            window.requestReplot.connect(updateSeries)
    }

    Timer {
        id: glide
        property real from: 0
        property real to: 0
        property int step: 0
        readonly property var factors: [0.0, 0.05, 0.1, 0.2, 0.5, 0.8, 0.9, 0.95, 1.0]
        interval: 20
        repeat: true
        onTriggered: {
            plotterController.setCenterSampleNumber(Math.round(from + (to - from) * factors[step]), false)
            step += 1
            if (step >= factors.length)
                stop()
        }
    }

    // --- Charts ---

    function isSideBySide(type) {
        return type === PlotterTypes.K3DScene || type === PlotterTypes.KScatter3DType
    }

    // The device an entry was opened for: its serial at selectedDevice, else the page's device.
    function entrySerial(entry) {
        var serials = entry.deviceSerials
        if (serials && serials.length > 0) {
            var index = entry.selectedDevice !== undefined ? entry.selectedDevice : 0
            if (index >= 0 && index < serials.length)
                return String(serials[index])
            return String(serials[0])
        }
        return deviceSerial
    }

    // The next free key under a device: one past the largest key in use, so that a key freed in
    // the middle never makes a new chart overwrite a stored one.
    function nextTreeKey(byKey) {
        var next = 0
        for (var key in byKey) {
            var number = Number(key)
            if (!isNaN(number) && number >= next)
                next = number + 1
        }
        return String(next)
    }

    function addToTree(serial, entry) {
        var tree = plotterTree
        if (!tree[serial])
            tree[serial] = {}
        var key = nextTreeKey(tree[serial])
        tree[serial][key] = entry
        plotterTree = tree
        return key
    }

    function removeFromTree(serial, key) {
        var tree = plotterTree
        if (!tree[serial] || tree[serial][key] === undefined)
            return
        delete tree[serial][key]
        if (Object.keys(tree[serial]).length === 0)
            delete tree[serial]
        plotterTree = tree
    }

    function storeTree() {
        if (measurementObj && !isClosing)
            helper.saveJsObject(settingsName(), plotterTree)
    }

    // A plain copy of an entry, as it is stored.
    function copyEntry(entry) {
        var out = {}
        for (var key in entry) {
            var value = entry[key]
            if (value !== null && typeof value === "object" && value.length !== undefined) {
                var list = []
                for (var i = 0; i < value.length; ++i)
                    list.push(value[i])
                value = list
            }
            out[key] = value
        }
        return out
    }

    // Opens a chart for a catalogue entry; null when its file fails.
    function addPlotterItem(entry, save) {
        var stored = copyEntry(entry)
        var component = Qt.createComponent("Screens/Plotters/" + stored.qmlFileName)
        if (component.status !== Component.Ready) {
            console.log("Error creating plotter component: " + component.errorString())
            return null
        }
        var parentItem = isSideBySide(stored.plotterType) ? chartRow3D : chartColumn
        var chart = component.createObject(parentItem, {
            measurementObject: measurementObj,
            modelEntry: stored,
            plotterController: plotterController
        })
        if (!chart) {
            console.log("Error creating plotter component: " + component.errorString())
            return null
        }
        // A chart placed side by side keeps its own width, but never more than the page has.
        if (parentItem === chartRow3D) {
            var ownWidth = chart.width
            chart.width = Qt.binding(function() { return Math.min(ownWidth, chartRow3D.width) })
        }
        var serial = entrySerial(stored)
        registerPlotter(chart, stored.plotId, stored.plotterType, stored.deviceSerials)
        var record = chartRecord(chart)
        record.treeSerial = serial
        record.treeKey = addToTree(serial, stored)
        setCenterSampleNumber(centerSampleNumber, false)
        loadAnnotations()
        if (save)
            storeTree()
        return chart
    }

    function chartRecord(chart) {
        for (var i = 0; i < plotterCharts.length; ++i) {
            if (plotterCharts[i].chart === chart)
                return plotterCharts[i]
        }
        return null
    }

    function registerPlotter(chart, plotId, type, serials) {
        var record = { chart: chart, plotId: plotId, type: type, deviceSerials: serials, treeSerial: "", treeKey: "" }
        if (chart.showChartTitle !== undefined)
            chart.showChartTitle = false
        if (type === PlotterTypes.KLineSeriesType && chart.plotter) {
            chart.plotter.zoomX.connect(zoomX)
            chart.plotter.moveX.connect(moveX)
            chart.plotter.setCenterSampleNumber.connect(centerFromChart)
        }
        plotterModel.setInUse(plotId, true)
        var charts = plotterCharts
        charts.push(record)
        plotterCharts = charts
    }

    function centerFromChart(sample) {
        setCenterSampleNumber(sample, true)
    }

    function withoutChart(list, chart) {
        return list.filter(function(entry) { return entry.chart !== chart })
    }

    function unRegisterPlotter(chart) {
        var record = chartRecord(chart)
        if (!record)
            return
        if (record.type === PlotterTypes.KLineSeriesType && chart.plotter) {
            chart.plotter.zoomX.disconnect(zoomX)
            chart.plotter.moveX.disconnect(moveX)
            chart.plotter.setCenterSampleNumber.disconnect(centerFromChart)
        }
        lineSeriesEntries = withoutChart(lineSeriesEntries, chart)
        xyzSeriesEntries = withoutChart(xyzSeriesEntries, chart)
        pieSeriesEntries = withoutChart(pieSeriesEntries, chart)
        barSetEntries = withoutChart(barSetEntries, chart)
        plotterModel.setInUse(record.plotId, false)
        // Under the device it was added under, whichever device the chart shows first.
        removeFromTree(record.treeSerial, record.treeKey)
        plotterCharts = withoutChart(plotterCharts, chart)
        storeTree()
    }

    function unregisterAllPlotters() {
        var charts = plotterCharts.slice()
        for (var i = 0; i < charts.length; ++i)
            unRegisterPlotter(charts[i].chart)
    }

    function registerXYseries(chart, seriesList, serial, trackId, timeAxis, gapAfterSecs, gapValue, downsampling) {
        var series = []
        for (var i = 0; i < seriesList.length; ++i) {
            var axis = timeAxis ? chart.plotter.timeAxis : chart.plotter.sampleAxis
            seriesList[i].axisX = axis
            axis.visible = true
            series.push(seriesList[i])
        }
        var entries = lineSeriesEntries
        entries.push({ trackId: trackId, series: series, timeAxis: timeAxis, chart: chart,
                       gapAfterSecs: gapAfterSecs, gapValue: gapValue,
                       downsampling: downsampling, serial: String(serial) })
        lineSeriesEntries = entries
    }

    function registerXYZseries(chart, series, xId, yId, zId) {
        var entries = xyzSeriesEntries
        entries.push({ xId: xId, yId: yId, zId: zId, series: series, chart: chart })
        xyzSeriesEntries = entries
    }

    function registerPieSeries(chart, series, serial, trackId) {
        var entries = pieSeriesEntries
        entries.push({ trackId: trackId, series: series, chart: chart, serial: String(serial) })
        pieSeriesEntries = entries
    }

    function registerBarSet(series, serial, trackId, chart) {
        var entries = barSetEntries
        entries.push({ trackId: trackId, barSet: series, serial: String(serial), chart: chart })
        barSetEntries = entries
    }

    // --- Filling and scaling ---

    function updateSeries() {
        if (!measurementObj || typeof plotterBackend === "undefined" || !plotterBackend)
            return
        var id = measurementObj.MeasurementIdString
        var left = detailRangeLeft
        var right = centerSampleNumber + Math.floor(detailRangeLength / 2)
        for (var i = 0; i < lineSeriesEntries.length; ++i) {
            var line = lineSeriesEntries[i]
            var params = plotterBackend.getParams()
            params.series2D = line.series
            params.MeasurementIdStr = id
            params.DeviceIdStr = line.serial
            params.trackId = line.trackId
            params.xAxisTimeFormat = line.timeAxis
            params.rangeLeft = left
            params.rangeRight = right
            params.xAxisRelative = xAxisRelative
            params.correctGapsAfterSecs = line.gapAfterSecs
            params.gapCorrectionValue = line.gapValue
            params.downsamplingFactor = line.downsampling
            plotterBackend.updateXY(params)
        }
        for (var j = 0; j < xyzSeriesEntries.length; ++j) {
            var xyz = xyzSeriesEntries[j]
            var request = plotterBackend.getParams()
            request.series3D = xyz.series
            request.MeasurementIdStr = id
            request.DeviceIdStr = deviceSerial
            request.trackXId = xyz.xId
            request.trackYId = xyz.yId
            request.trackZId = xyz.zId
            request.rangeLeft = left
            request.rangeRight = right
            request.xAxisRelative = xAxisRelative
            plotterBackend.updateXYZ(request)
        }
        for (var b = 0; b < barSetEntries.length; ++b)
            plotterBackend.updateBarSet(barSetEntries[b].barSet, id, barSetEntries[b].serial, barSetEntries[b].trackId)
        for (var p = 0; p < pieSeriesEntries.length; ++p) {
            var pie = pieSeriesEntries[p]
            var pieRequest = plotterBackend.getParams()
            pieRequest.seriesPie = pie.series
            pieRequest.MeasurementIdStr = id
            pieRequest.DeviceIdStr = pie.serial
            pieRequest.trackId = pie.trackId
            plotterBackend.updatePieSeries(pieRequest)
        }
    }

    // The bounds of an axis from the (found) extremes of its tracks, with 5 % of the span on
    // both sides, or 1 around a flat track; null when nothing was found.
    function axisRange(extremes) {
        var min = Infinity
        var max = -Infinity
        for (var i = 0; i < extremes.length; ++i) {
            if (extremes[i].minFound)
                min = Math.min(min, extremes[i].min)
            if (extremes[i].maxFound)
                max = Math.max(max, extremes[i].max)
        }
        if (min === Infinity || max === -Infinity)
            return null
        var span = max - min
        var margin = span > 0 ? span * 0.05 : 1
        return { min: min - margin, max: max + margin }
    }

    // Scales each Y axis of the chart to the tracks shown on it: over the whole measurement with
    // autoscaleYGlobal, else over the visible range with autoscaleY.
    function rescaleChart(chart) {
        if (!measurementObj || !chart.plotter || (!autoscaleY && !autoscaleYGlobal))
            return
        var from = Math.max(autoscaleYGlobal ? minSampleNumber : detailRangeLeft, 0)
        var to = autoscaleYGlobal ? maxSampleNumber : centerSampleNumber + Math.floor(detailRangeLength / 2)
        var axes = []
        var extremesByAxis = []
        for (var i = 0; i < lineSeriesEntries.length; ++i) {
            var entry = lineSeriesEntries[i]
            if (entry.chart !== chart || !measurementObj.hasDeviceTrack(entry.serial, entry.trackId))
                continue
            for (var s = 0; s < entry.series.length; ++s) {
                var series = entry.series[s]
                if (!series.visible)
                    continue
                var axis = series.axisY ? series.axisY : (series.axisYRight ? series.axisYRight : chart.plotter.axisY(series))
                if (!axis)
                    continue
                var minValue = measurementObj.getMinSampleValue(entry.serial, entry.trackId, from, to)
                var maxValue = measurementObj.getMaxSampleValue(entry.serial, entry.trackId, from, to)
                var index = axes.indexOf(axis)
                if (index < 0) {
                    axes.push(axis)
                    extremesByAxis.push([])
                    index = axes.length - 1
                }
                extremesByAxis[index].push({ min: minValue.value, minFound: minValue.found,
                                             max: maxValue.value, maxFound: maxValue.found })
            }
        }
        for (var a = 0; a < axes.length; ++a) {
            var range = axisRange(extremesByAxis[a])
            if (range) {
                axes[a].min = range.min
                axes[a].max = range.max
            }
        }
    }

    function rescaleAll() {
        for (var i = 0; i < plotterCharts.length; ++i)
            rescaleChart(plotterCharts[i].chart)
    }

    // --- Orientation ---

    function vectorAt(track, sample) {
        var v = sample === undefined ? measurementObj.getVectorSampleQML(deviceSerial, track)
                                     : measurementObj.getVectorSampleQML(deviceSerial, track, sample)
        return v.length >= 4 ? Qt.quaternion(v[0], v[1], v[2], v[3]) : Qt.quaternion(1, 0, 0, 0)
    }

    function scalarsAt(tracks, sample) {
        var out = []
        for (var i = 0; i < tracks.length; ++i)
            out.push(sample === undefined ? measurementObj.getScalarSampleQML(deviceSerial, tracks[i])
                                          : measurementObj.getScalarSampleQML(deviceSerial, tracks[i], sample))
        return out
    }

    function readOrientation(sample) {
        if (!measurementObj || deviceSerial.length === 0)
            return
        sample = Math.max(0, Math.round(sample))
        var q6 = vectorAt(TrackIDs.MPU9250_FUS_Q_DMP, sample)
        var q9 = vectorAt(TrackIDs.MPU9250_FUS_Q_FUS, sample)
        var acc = scalarsAt([TrackIDs.MPU9250_ACC_X_RAW, TrackIDs.MPU9250_ACC_Y_RAW, TrackIDs.MPU9250_ACC_Z_RAW], sample)
        var mag = scalarsAt([TrackIDs.MAG_X_COMP, TrackIDs.MAG_Y_COMP, TrackIDs.MAG_Z_COMP], sample)
        var accEarth = scalarsAt([TrackIDs.ACC_X_EARTH_REF, TrackIDs.ACC_Y_EARTH_REF, TrackIDs.ACC_Z_EARTH_REF], sample)
        var magEarth = scalarsAt([TrackIDs.MAG_X_EARTH_REF, TrackIDs.MAG_Y_EARTH_REF, TrackIDs.MAG_Z_EARTH_REF], sample)
        var display = Qt.quaternion(q6.scalar, q6.x, -q6.z, q6.y)
        newAccOrientation(display, Qt.vector3d(-acc[0], -acc[2], acc[1]),
                          Qt.vector3d(accEarth[0], accEarth[1], accEarth[2]))
        newMagOrientation(display, Qt.vector3d(-mag[1], mag[2], mag[0]),
                          Qt.vector3d(magEarth[0], magEarth[1], magEarth[2]))
        newQuat6Orientation(q6)
        newQuat9Orientation(q9)
    }

    // --- Annotations and overview ---

    function loadAnnotations() {
        if (!measurementObj)
            return
        var key = annotationsDevice.length > 0 ? annotationsDevice : deviceSerial
        annotations = measurementObj.getAnnotationsQml(key, TrackIDs.USER_TAG_ONE)
        for (var i = 0; i < plotterCharts.length; ++i) {
            if (plotterCharts[i].chart.plotter)
                plotterCharts[i].chart.plotter.annotationsModel = annotations
        }
    }

    function repositionAnnotations() {
        for (var i = 0; i < plotterCharts.length; ++i) {
            if (plotterCharts[i].chart.plotter)
                plotterCharts[i].chart.plotter.repositionAnnotations()
        }
    }

    // Fills one overview series of the bottom bar; without arguments the bar loads all of its
    // overview tracks.
    function loadPreviewSeries(series, device, trackId, left, right, gapAfterSecs, gapValue, downsampling) {
        if (series === undefined) {
            plotterBar.loadPreviewSeries()
            return
        }
        plotterBar.fillPreviewSeries(series, device, trackId, left, right, gapAfterSecs, gapValue, downsampling)
    }

    title: (typeof helper !== "undefined" ? helper.getAppCodeName() : "") + " " + qsTr("Plotter (")
           + (liveMode ? qsTr("Live ") : qsTr("Offline ")) + qsTr("Mode)")
    actionBar.maxActionCount: width < dp(500) ? 1 : 7

    QQC2.StackView.onDeactivating: leave()
    QQC2.StackView.onRemoved: leave()
    Component.onDestruction: isClosing = true
    onMeasurementObjChanged: {
        plotterModel.resetEntries()
        plotterModel.updateFlags(measurementObj, deviceSerial)
        for (var i = 0; i < plotterCharts.length; ++i)
            plotterModel.setInUse(plotterCharts[i].plotId, true)
    }
    Keys.onPressed: keyPress(event)

    Connections {
        target: plotterController.setupPending ? plotterController.measurementObj : null
        function onLoadedMeasurementDataFromDisk() {
            if (plotterController.setupPending)
                plotterController.continueSetup()
        }
    }

    PlotterModel {
        id: catalogue
    }

    PlotterChooser {
        id: chooser
        plotterModel: catalogue
        measurementObj: plotterController.measurementObj
        defaultDeviceSerial: plotterController.deviceSerial
        onAddPlotter: plotterController.addPlotterItem(entry, true)
    }

    Flickable {
        id: content
        objectName: "plotterContent"
        anchors { left: parent.left; top: parent.top; right: sidebar.left; bottom: addButtonStrip.top }
        contentHeight: charts.height
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        QQC2.ScrollBar.vertical: QQC2.ScrollBar {}

        Column {
            id: charts
            width: content.width
            spacing: dp(8)

            // The 3-D charts side by side, on further lines where the page is too narrow for
            // them: a row wider than the page would run under the sidebar.
            Flow {
                id: chartRow3D
                objectName: "chartRow3D"
                visible: children.length > 0
                width: parent.width
                spacing: dp(8)
            }

            Column {
                id: chartColumn
                objectName: "chartColumn"
                width: parent.width
                spacing: dp(8)
            }
        }
    }

    PlotterBottomBar {
        id: bottomBar
        objectName: "plotterBottomBar"
        anchors { left: parent.left; right: sidebar.left; bottom: parent.bottom }
        measurementObj: plotterController.measurementObj
        rateKey: plotterController.deviceSerial
        detailRangeLength: plotterController.detailRangeLength
        onNewSampleNumber: plotterController.setCenterSampleNumber(sample, true)
        onZoomChanged: plotterController.changeZoom(zoomIn)
    }

    // The add button has a strip of its own between the charts and the bar: floating over the
    // charts it covered their axes.
    Item {
        id: addButtonStrip
        objectName: "addButtonStrip"
        // Only the general-recording edition adds charts. The strip decides, not the button: a
        // strip bound to its own child's visibility would stay hidden once hidden.
        visible: selectedApp === OrvaniApp.VANTU
        anchors { left: parent.left; right: sidebar.left; bottom: bottomBar.top }
        height: visible ? addPlotterButton.height + dp(8) : 0

        ActionButton {
            id: addPlotterButton
            objectName: "addPlotterButton"
            anchors { right: parent.right; rightMargin: dp(16); verticalCenter: parent.verticalCenter }
            iconName: "content/add"
            onClicked: chooser.show()
        }
    }

    Shortcut {
        sequence: "Ctrl+N"
        enabled: selectedApp === OrvaniApp.VANTU
        onActivated: chooser.show()
    }

    Rectangle {
        id: sidebar
        objectName: "plotterSidebar"
        // Folded at first in a narrow window, where it would cover most of the charts; the
        // chevron decides once the user has used it.
        readonly property bool wideWindow: (Window.window ? Window.window.width : plotterController.width) >= dp(700)
        property var chosenExpanded: undefined
        readonly property bool expanded: chosenExpanded !== undefined ? chosenExpanded : wideWindow
        anchors { top: parent.top; bottom: parent.bottom; right: parent.right }
        width: expanded ? dp(250) : dp(32)
        color: "white"
        border.color: Theme.light.dividerColor

        IconButton {
            objectName: "sidebarToggle"
            anchors { left: parent.left; top: parent.top; margins: dp(4) }
            iconName: sidebar.expanded ? "navigation/chevron_right" : "navigation/chevron_left"
            onClicked: sidebar.chosenExpanded = !sidebar.expanded
        }

        Flickable {
            anchors { fill: parent; topMargin: dp(32); leftMargin: dp(8); rightMargin: dp(8) }
            visible: sidebar.expanded
            contentHeight: sideColumn.height
            clip: true

            Column {
                id: sideColumn
                width: parent.width
                spacing: dp(8)

                Column {
                    id: sidebarTitle
                    width: parent.width
                    Label { text: qsTr("Measurement"); style: "subheading"; color: Theme.accentColor }
                    Label {
                        objectName: "measurementLabel"
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: plotterController.measurementObj ? plotterController.measurementObj.LabelText
                                                               : qsTr("Error: measurement not set")
                    }
                }

                Column {
                    id: sidebarKitName
                    width: parent.width
                    visible: false
                    Label { text: qsTr("Kit"); style: "subheading"; color: Theme.accentColor }
                    Label { id: kitNameLabel; width: parent.width; wrapMode: Text.Wrap }
                }

                Column {
                    id: sidebarDeviceLabel
                    width: parent.width
                    visible: selectedApp === OrvaniApp.VANTU
                    Label { text: qsTr("Device"); style: "subheading"; color: Theme.accentColor }
                    Label {
                        objectName: "deviceLabel"
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: typeof devModel !== "undefined" && devModel && plotterController.deviceSerial.length > 0
                              ? devModel.getDataBySerial(plotterController.deviceSerial, DeviceRoles.DeviceLabel) : plotterController.deviceSerial
                    }
                }

                Column {
                    id: sidebarTrackLegends
                    objectName: "sidebarTrackLegends"
                    width: parent.width
                    Label { text: qsTr("Legends"); style: "subheading"; color: Theme.accentColor }
                    Repeater {
                        objectName: "legendRepeater"
                        model: plotterController.measurementObj
                               ? plotterController.lineSeriesEntries.filter(function(entry) {
                                   return plotterController.measurementObj.hasDeviceTrack(entry.serial, entry.trackId)
                               }).reverse() : []
                        delegate: CheckBox {
                            objectName: "legendBox"
                            checked: modelData.series.length > 0 && modelData.series[0].visible
                            text: modelData.series.length > 0 ? modelData.series[0].name : ""
                            contentItem: Label {
                                leftPadding: parent.indicator.width + parent.spacing
                                text: parent.text
                                color: modelData.series.length > 0 ? modelData.series[0].color : Theme.light.textColor
                                verticalAlignment: Text.AlignVCenter
                            }
                            onToggled: {
                                for (var i = 0; i < modelData.series.length; ++i)
                                    modelData.series[i].visible = checked
                                plotterController.rescaleChart(modelData.chart)
                            }
                        }
                    }
                }

                Column {
                    id: sidebarAnnotations
                    property alias model: annotationRepeater.model
                    property alias delegate: annotationRepeater.delegate
                    property alias title: annotationTitle.text
                    width: parent.width
                    visible: false
                    Label { id: annotationTitle; text: qsTr("Annotations"); style: "subheading"; color: Theme.accentColor }
                    Repeater { id: annotationRepeater }
                }

                Column {
                    id: sidebarZoomControls
                    width: parent.width
                    Label { text: qsTr("Zoom"); style: "subheading"; color: Theme.accentColor }
                    CheckBox {
                        objectName: "autoscaleBox"
                        text: qsTr("Autoscale Y Axis")
                        checked: plotterController.autoscaleY
                        onToggled: {
                            plotterController.autoscaleY = checked
                            plotterController.rescaleAll()
                        }
                    }
                    Button {
                        objectName: "resetZoomButton"
                        text: qsTr("Reset Zoom")
                        onClicked: plotterController.initPlotters()
                    }
                }

                Column {
                    id: sidebarTagger
                    width: parent.width
                    visible: false
                    Label { text: qsTr("Tagging"); style: "subheading"; color: Theme.accentColor }
                }
            }
        }
    }
}
