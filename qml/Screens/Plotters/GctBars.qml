import QtQuick 2.15
import QtCharts 2.3
import Material 0.3
import TrackEnum 1.0

// Ground contact times of both feet over time, with the stride rate and the flight time; in
// expert mode also the unfiltered values and the vertical acceleration and rotation of each foot.
// The entry's devices are [kit, left sensor, right sensor].
ResizablePlotterItem {
    id: chart

    property bool expertMode: String(helper.getSetting("ExpertMode")) === "true"
    readonly property string kitSerial: deviceSerials.length > 0 ? String(deviceSerials[0]) : ""
    readonly property string leftSerial: deviceSerials.length > 1 ? String(deviceSerials[1]) : ""
    readonly property string rightSerial: deviceSerials.length > 2 ? String(deviceSerials[2]) : ""
    property bool showChartTitle: true
    property alias plotter: plot
    // At most one tick every 50 pixels of plot height.
    readonly property int tickCount: Math.max(2, Math.floor(plot.plotArea.height / 50) + 1)

    // Ticks at round values (1, 2 or 5 times a power of ten apart) and labels with just the
    // decimals that step has: the page scales each axis to its tracks' extremes, whose own
    // fractions would make long labels that the chart cuts ("1.3...") and neighbours that read
    // the same.
    function roundTicks(axis) {
        var span = axis.max - axis.min
        if (!(span > 0) || !isFinite(span))
            return
        var raw = span / Math.max(1, tickCount - 1)
        var power = Math.pow(10, Math.floor(Math.log(raw) / Math.LN10))
        var step = power * 10
        var factors = [1, 2, 5]
        for (var i = 0; i < factors.length; ++i) {
            if (factors[i] * power >= raw * (1 - 1e-9)) {
                step = factors[i] * power
                break
            }
        }
        var decimals = Math.max(0, -Math.floor(Math.log(step) / Math.LN10 + 1e-9))
        axis.tickAnchor = 0
        axis.tickInterval = step
        axis.labelFormat = "%." + decimals + "f"
        axis.tickType = ValueAxis.TicksDynamic
    }

    title: qsTr("Ground Contact Time")
    showCloseButton: false
    showExpandButton: false

    ZoomablePlotter {
        id: plot
        objectName: "gctPlotter"
        width: chart.width
        height: dp(350)
        measurementObj: chart.measurementObject
        // The page's legend section names each entry once, in full; the chart's own would name
        // the two series of each foot twice and cut the names.
        legend.visible: false

        ValueAxis { id: gctAxis; titleText: qsTr("GCT [ms]"); min: 70; max: 200 }
        ValueAxis {
            id: strideAxis; titleText: qsTr("Stride Rate [steps/s]"); min: 2; max: 8
            visible: chart.scaledAxes > 1
        }
        ValueAxis {
            id: flightAxis; titleText: qsTr("Flight Time [ms]"); min: 70; max: 200
            visible: chart.scaledAxes > 2
        }
        ValueAxis {
            id: accAxis; titleText: qsTr("Acceleration [g]"); min: -16; max: 16
            visible: chart.expertMode && chart.scaledAxes > 3
        }
        ValueAxis {
            id: gyrAxis; titleText: qsTr("Rotation [deg/s]"); min: -2000; max: 2000
            visible: chart.expertMode && chart.scaledAxes > 4
        }

        ScatterSeries {
            id: gctLeftPoints
            name: qsTr("GCT Left [ms]")
            axisX: plot.timeAxis
            axisY: gctAxis
            color: "#00bcd4"
            markerShape: ScatterSeries.MarkerShapeRectangle
            markerSize: dp(10)
            pointLabelsVisible: true
            pointLabelsFormat: "@yPoint"
        }
        LineSeries { id: gctLeftLine; name: qsTr("GCT Left [ms]"); axisX: plot.timeAxis; axisY: gctAxis; color: "#00bcd4"; width: dp(3) }
        ScatterSeries {
            id: gctRightPoints
            name: qsTr("GCT Right [ms]")
            axisX: plot.timeAxis
            axisY: gctAxis
            color: "#7b60ca"
            markerShape: ScatterSeries.MarkerShapeCircle
            markerSize: dp(10)
            pointLabelsVisible: true
            pointLabelsFormat: "@yPoint"
        }
        LineSeries { id: gctRightLine; name: qsTr("GCT Right [ms]"); axisX: plot.timeAxis; axisY: gctAxis; color: "#7b60ca"; width: dp(3) }
        SplineSeries { id: strideRaw; name: qsTr("Stride Rate Raw [steps/s]"); axisX: plot.timeAxis; axisYRight: strideAxis; color: "orange"; width: dp(3); visible: chart.expertMode }
        SplineSeries { id: stride; name: qsTr("Stride Rate [steps/s]"); axisX: plot.timeAxis; axisYRight: strideAxis; color: "red"; width: dp(3) }
        SplineSeries { id: flightRaw; name: qsTr("Flight Time Raw [ms]"); axisX: plot.timeAxis; axisYRight: flightAxis; color: "blue"; width: dp(3); visible: chart.expertMode }
        SplineSeries { id: flight; name: qsTr("Flight Time [ms]"); axisX: plot.timeAxis; axisYRight: flightAxis; color: "green"; width: dp(3) }
        LineSeries { id: accLeft; name: qsTr("Acc. Z Left"); axisX: plot.timeAxis; axisY: accAxis; visible: chart.expertMode }
        LineSeries { id: accRight; name: qsTr("Acc. Z Right"); axisX: plot.timeAxis; axisY: accAxis; visible: chart.expertMode }
        LineSeries { id: gyrLeft; name: qsTr("Gyr. Y Left"); axisX: plot.timeAxis; axisYRight: gyrAxis; visible: chart.expertMode }
        LineSeries { id: gyrRight; name: qsTr("Gyr. Y Right"); axisX: plot.timeAxis; axisYRight: gyrAxis; visible: chart.expertMode }
    }

    readonly property var valueAxes: [gctAxis, strideAxis, flightAxis, accAxis, gyrAxis]

    // The chart gives its shown value axes together at most two fifths of its width, shared
    // out evenly. Only as many axes as have room there for their labels and title are shown, by
    // rank: contact time, stride rate, flight time, then the expert's acceleration and rotation;
    // the others' series stay drawn, without a scale rather than with labels cut short.
    TextMetrics { id: widestLabel; font: gctAxis.labelsFont; text: "-0000" }
    TextMetrics { id: titleLine; font: gctAxis.titleFont; text: "Mg" }
    readonly property real axisNeed: widestLabel.advanceWidth + titleLine.height + dp(8)
    readonly property int scaledAxes: Math.max(1, Math.floor(0.4 * plot.width / axisNeed))
    function roundAllTicks() {
        for (var i = 0; i < valueAxes.length; ++i)
            roundTicks(valueAxes[i])
    }
    onTickCountChanged: roundAllTicks()
    Connections { target: gctAxis; function onRangeChanged() { chart.roundTicks(gctAxis) } }
    Connections { target: strideAxis; function onRangeChanged() { chart.roundTicks(strideAxis) } }
    Connections { target: flightAxis; function onRangeChanged() { chart.roundTicks(flightAxis) } }
    Connections { target: accAxis; function onRangeChanged() { chart.roundTicks(accAxis) } }
    Connections { target: gyrAxis; function onRangeChanged() { chart.roundTicks(gyrAxis) } }

    Component.onCompleted: {
        roundAllTicks()
        if (!plotterController)
            return
        var rows = [
            [[gctLeftPoints, gctLeftLine], kitSerial, TrackIDs.DSP_GROUND_CONTACT_TIME_LEFT],
            [[gctRightPoints, gctRightLine], kitSerial, TrackIDs.DSP_GROUND_CONTACT_TIME_RIGHT],
            [[strideRaw], kitSerial, TrackIDs.DSP_STRIDE_RATE],
            [[stride], kitSerial, TrackIDs.DSP_STRIDE_RATE_FILTERED],
            [[flightRaw], kitSerial, TrackIDs.DSP_FLIGHT_TIME],
            [[flight], kitSerial, TrackIDs.DSP_FLIGHT_TIME_FILTERED],
            [[accLeft], leftSerial, TrackIDs.MPU9250_ACC_Z_RAW],
            [[accRight], rightSerial, TrackIDs.MPU9250_ACC_Z_RAW],
            [[gyrLeft], leftSerial, TrackIDs.MPU9250_GYR_Y_RAW],
            [[gyrRight], rightSerial, TrackIDs.MPU9250_GYR_Y_RAW]
        ]
        for (var i = 0; i < rows.length; ++i)
            plotterController.registerXYseries(chart, rows[i][0], rows[i][1], rows[i][2], true, 0, 0, 1)
    }
}
