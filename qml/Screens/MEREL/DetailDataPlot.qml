import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0
import PlotterTypes 1.0
import "../.."
import "../Plotters"
import "DashboardLogic.js" as Logic

// The plot window's detailed data: activity classes, energy and heart rate of the kit's hip
// sensor over time in one chart, with the overview of the total energy below. The visible
// length is shared with the window (its zoom levels too).
PlotterController {
    id: detail
    objectName: "detailDataPlot"

    property var plotWindow: null
    readonly property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    readonly property alias activityChart: chart
    readonly property alias activitySeries: activities
    // The chart's series and their tracks; the expert rows only in expert mode.
    readonly property var seriesRows: {
        var list = [
            { series: activities, track: TrackIDs.DSP_MEREL_CLASS_60s, gap: 0 },
            { series: totalEnergy, track: TrackIDs.DSP_MEREL_TOTAL_EE, gap: 0 },
            { series: heartRate, track: TrackIDs.DSP_MEREL_HEARTRATE_AVG_2s, gap: 300 },
            { series: restingHeartRate, track: TrackIDs.DSP_MEREL_HEARTRATE_RESTING_HR, gap: 0 }
        ]
        if (expertMode) {
            list.push({ series: heartRateRaw, track: TrackIDs.BLE_HEARTRATE, gap: 10 },
                      { series: counts, track: TrackIDs.DSP_MEREL_COUNTS_RELEVANT, gap: 10 },
                      { series: speed, track: TrackIDs.DSP_MEREL_SPEED, gap: 10 })
        }
        return list
    }
    property bool seriesRegistered: false
    // The activity classes' names, by class.
    readonly property var classNames: [qsTr("Inactivity"), qsTr("Low Activity"), qsTr("Walking"),
        qsTr("March with Backpack"), qsTr("Material Handling"), qsTr("Moderate Activity"),
        qsTr("Running"), qsTr("Sport"), qsTr("Intense Activity")]
    // The chart gives its right axis about a fifth of its width and cuts a label that is wider
    // short. Where a name does not fit there on one line, the names take a smaller font and as
    // many lines as they need.
    readonly property real classRoom: plot.width * 0.2 - dp(10)
    readonly property bool classNamesWrapped:
        Logic.widest(classNames, function(name) { return axisFont.advanceWidth(name) }) > classRoom
    readonly property var classLabels: classNames.map(function(name) {
        return classNamesWrapped ? Logic.wrappedWords(name, classRoom, function(line) { return smallClassFont.advanceWidth(line) })
                                 : name
    })
    // What the class axis shows, by class: its labels are its categories' keys.
    property var shownClassLabels: classNames
    onClassLabelsChanged: {
        for (var i = 0; i < classLabels.length; ++i) {
            if (classLabels[i] !== shownClassLabels[i])
                classAxis.replace(shownClassLabels[i], classLabels[i])
        }
        shownClassLabels = classLabels
    }

    // The value axis keeps the chart's own labels font.
    FontMetrics {
        id: axisFont
        font: valueAxis.labelsFont
    }
    FontMetrics {
        id: smallClassFont
        font.family: valueAxis.labelsFont.family
        font.pixelSize: dp(10)
    }

    // Called by the window once it has given this page the measurement and the kit's hip serial.
    function merelSetup() {
        if (!measurementObj)
            return
        if (plotWindow)
            zoomLevels = plotWindow.zoomLevels
        if (!seriesRegistered) {
            registerPlotter(chart, 2, PlotterTypes.KLineSeriesType, [deviceSerial])
            for (var i = 0; i < seriesRows.length; ++i)
                registerXYseries(chart, [seriesRows[i].series], deviceSerial, seriesRows[i].track, true,
                                 seriesRows[i].gap, 0, 1)
            seriesRegistered = true
        }
        var min = measurementObj.MinSample
        var max = measurementObj.MaxSample
        setMinMaxSampleNumber(min, max)
        plotterBar.previewTrackIDs = [TrackIDs.DSP_MEREL_TOTAL_EE]
        plotterBar.previewTrackDevices = [deviceSerial]
        plotterBar.previewSeriesColors = ["#00bcd4"]
        plotterBar.loadPreviewSeries()
        detailRangeLength = Math.max(1, max - min)
        setCenterSampleNumber(Math.round((min + max) / 2), false)
    }

    actionBar.visible: false
    onDetailRangeLengthChanged: {
        if (plotWindow && plotWindow.plotterDetailLength !== detailRangeLength)
            plotWindow.plotterDetailLength = detailRangeLength
    }

    Component.onCompleted: {
        autoscaleY = false
        sidebarZoomControls.visible = false
        plotterBar.useMsPrecision = false
        plotterBar.useXZoomControls = true
        if (plotWindow)
            plotWindow.registerPlotterController(detail)
    }

    ResizablePlotterItem {
        id: chart
        objectName: "activityChart"
        parent: detail.chartColumn
        showHeader: false
        showCloseButton: false
        showExpandButton: false
        measurementObject: detail.measurementObj
        plotterController: detail
        property alias plotter: plot

        ZoomablePlotter {
            id: plot
            objectName: "zoomablePlotter"
            width: chart.width
            height: Math.max(dp(300), detail.contentArea.height - dp(16))
            measurementObj: detail.measurementObj
            deviceSerial: detail.deviceSerial
            plotterController: detail

            ValueAxis {
                id: valueAxis
                min: 0
                max: 225
                tickCount: 10
                minorTickCount: 1
                labelFormat: "%d"
                titleText: qsTr("Total Energy [kJ/min]") + ", " + qsTr("Heart Rate [bpm]")
            }

            CategoryAxis {
                id: classAxis
                objectName: "classAxis"
                min: -0.5
                max: 8.5
                gridVisible: false
                labelsPosition: CategoryAxis.AxisLabelsPositionOnValue
                labelsFont: detail.classNamesWrapped ? smallClassFont.font : valueAxis.labelsFont
                CategoryRange { label: detail.classNames[0]; endValue: 0 }
                CategoryRange { label: detail.classNames[1]; endValue: 1 }
                CategoryRange { label: detail.classNames[2]; endValue: 2 }
                CategoryRange { label: detail.classNames[3]; endValue: 3 }
                CategoryRange { label: detail.classNames[4]; endValue: 4 }
                CategoryRange { label: detail.classNames[5]; endValue: 5 }
                CategoryRange { label: detail.classNames[6]; endValue: 6 }
                CategoryRange { label: detail.classNames[7]; endValue: 7 }
                CategoryRange { label: detail.classNames[8]; endValue: 8 }
            }

            ScatterSeries {
                id: activities
                name: qsTr("Activities")
                axisX: plot.timeAxis
                axisYRight: classAxis
                markerShape: ScatterSeries.MarkerShapeRectangle
                markerSize: Logic.markerSize(plot.plotArea.width, detail.detailRangeLength,
                                             plot.plotArea.height / (classAxis.max - classAxis.min))
                borderWidth: 0
                borderColor: "transparent"
                color: "dodgerblue"
            }
            LineSeries { id: totalEnergy; name: qsTr("Total Energy"); axisX: plot.timeAxis; axisY: valueAxis; color: "#00bcd4" }
            LineSeries { id: heartRate; name: qsTr("Heart Rate"); axisX: plot.timeAxis; axisY: valueAxis; color: "crimson" }
            LineSeries { id: restingHeartRate; name: qsTr("Resting Heart Rate"); axisX: plot.timeAxis; axisY: valueAxis; color: "darkviolet" }
            LineSeries { id: heartRateRaw; name: qsTr("Heart Rate Raw"); axisX: plot.timeAxis; axisY: valueAxis; visible: detail.expertMode; color: "salmon" }
            LineSeries { id: counts; name: qsTr("Counts"); axisX: plot.timeAxis; axisY: valueAxis; visible: detail.expertMode; color: "gray" }
            LineSeries { id: speed; name: qsTr("Speed"); axisX: plot.timeAxis; axisY: valueAxis; visible: detail.expertMode; color: "olive" }
        }
    }
}
