import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import PlotterTypes 1.0

// A line chart of one device's tracks on the sample axis: one line per row of seriesTable
// ({name, track}), all on one Y axis, registered with the page when the chart is made. The
// chart kinds set the titles and the table.
ResizablePlotterItem {
    id: chart

    // The device whose tracks are drawn.
    property string seriesSerial: deviceSerial
    property string chartTitle
    property string yAxisTitle
    property var seriesTable: []
    property bool showChartTitle: true
    property alias plotter: plot
    property alias yAxis: yAxis
    // The line series made from seriesTable, in its order.
    property var lines: []

    ZoomablePlotter {
        id: plot
        objectName: "zoomablePlotter"
        width: chart.width
        height: dp(300)
        title: chart.showChartTitle ? chart.chartTitle : ""
        measurementObj: chart.measurementObject
        deviceSerial: chart.seriesSerial
        plotterController: chart.plotterController

        ValueAxis {
            id: yAxis
            titleText: chart.yAxisTitle
        }
    }

    Component.onCompleted: {
        var made = []
        for (var i = 0; i < seriesTable.length; ++i) {
            var series = plot.createSeries(ChartView.SeriesTypeLine, seriesTable[i].name, plot.sampleAxis, yAxis)
            series.useOpenGL = true
            made.push(series)
            if (plotterController)
                plotterController.registerXYseries(chart, [series], seriesSerial, seriesTable[i].track, false, 0, 0, 1)
        }
        lines = made
    }
}
