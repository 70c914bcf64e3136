import QtQuick 2.15
import QtCharts 2.3
import Material 0.3

// The base of every line chart: a bare chart (no legend, margins or animation) with a time and
// a sample-number X axis (each hidden until a series uses it), a red cursor line in the middle
// of the plot area and the annotation labels. The mouse zooms and scrolls (wheel, right click,
// drag rectangle), on mobile devices one finger drags and two fingers zoom; the page follows
// through zoomX, moveX and setCenterSampleNumber.
ChartView {
    id: zoomable

    property alias timeAxis: timeAxis
    property alias sampleAxis: sampleAxis
    property var annotationsModel: []
    property QtObject measurementObj: null
    property string deviceSerial: ""
    // The page, told when an annotation is deleted.
    property var plotterController: null
    readonly property bool mobile: typeof runningPlatform !== "undefined" && runningPlatform === 3
    // Centre and width of the sample axis at the start of a touch gesture.
    property real touchStartCenter: 0
    property real touchStartWidth: 0
    property real touchStartX: 0
    property real touchStartDistance: 0

    signal zoomX(real from, real to)
    signal moveX(bool forward)
    signal repositionAnnotations()
    signal setCenterSampleNumber(real sample)

    // One tick per `pixelsPerTick` of width, odd so that one stands in the middle, and at least
    // the two ends: an axis ignores a smaller count and keeps its five, too many for the date
    // labels of a narrow chart, which it then cuts to a few characters.
    function axisTickCount(width, pixelsPerTick) {
        var count = Math.max(1, Math.floor(width / pixelsPerTick))
        return Math.max(2, count % 2 === 0 ? count - 1 : count)
    }

    // A drag of one finger: the new centre, the width in samples kept.
    function dragCenter(startCenter, startWidth, plotWidth, startX, currentX) {
        return startCenter + (startWidth / plotWidth) * (startX - currentX)
    }

    // A pinch: the new range around the start centre, by start distance / current distance.
    function pinchRange(startCenter, startWidth, startDistance, currentDistance) {
        var factor = currentDistance > 0 ? startDistance / currentDistance : 1
        return [startCenter - factor * startWidth / 2, startCenter + factor * startWidth / 2]
    }

    function initAxis() {
        zoomReset()
    }

    function applyAxisScale(minSample, maxSample, startTime, endTime) {
        sampleAxis.min = minSample
        sampleAxis.max = maxSample
        if (startTime && endTime) {
            timeAxis.min = startTime
            timeAxis.max = endTime
        }
        repositionAnnotations()
    }

    legend.visible: false
    margins { top: 0; bottom: 0; left: 0; right: 0 }
    animationOptions: ChartView.NoAnimation
    backgroundColor: "transparent"
    antialiasing: true

    DateTimeAxis {
        id: timeAxis
        visible: false
        format: helper.getDateTimeFormat()
        tickCount: zoomable.axisTickCount(zoomable.width, 200)
    }

    ValueAxis {
        id: sampleAxis
        visible: false
        labelFormat: "%d"
        tickCount: zoomable.axisTickCount(zoomable.width, 150)
    }

    ValueAxis {
        id: annotationAxis
        visible: false
    }

    // Carries the annotation positions over the sample axis; never drawn.
    ScatterSeries {
        id: annotationPositions
        visible: false
        axisX: sampleAxis
        axisY: annotationAxis
    }

    Rectangle {
        objectName: "cursorLine"
        color: "red"
        opacity: 0.5
        width: dp(2)
        x: zoomable.plotArea.x + zoomable.plotArea.width / 2 - width / 2
        y: zoomable.plotArea.y
        height: zoomable.plotArea.height
    }

    Repeater {
        model: zoomable.annotationsModel
        delegate: PlotLabel {
            objectName: "plotLabel"
            plotter: zoomable
            annotationSeries: annotationPositions
            text: modelData.text !== undefined ? modelData.text : ""
            xValue: modelData.sampleNumber
            measurementObj: zoomable.measurementObj
            deviceSerial: zoomable.deviceSerial
            onDeleted: {
                if (zoomable.plotterController)
                    zoomable.plotterController.loadAnnotations()
            }
        }
    }

    Rectangle {
        id: zoomRect
        objectName: "zoomRectangle"
        visible: false
        color: "black"
        opacity: 0.4
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: !zoomable.mobile
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // A drag draws the zoom rectangle; the page's scrolling area must not take it over.
        preventStealing: true
        property point start
        property bool fullHeight: false

        onWheel: {
            if (wheel.modifiers & Qt.ControlModifier) {
                var widen = wheel.angleDelta.y < 0 ? 100 : -100
                zoomable.zoomX(sampleAxis.min - widen, sampleAxis.max + widen)
            } else if (wheel.modifiers & Qt.ShiftModifier) {
                if (wheel.angleDelta.y > 0)
                    zoomable.scrollUp(2)
                else
                    zoomable.scrollDown(2)
            } else {
                zoomable.moveX(wheel.angleDelta.y > 0)
            }
        }
        onPressed: {
            if (mouse.button === Qt.RightButton) {
                zoomable.initAxis()
                return
            }
            start = Qt.point(mouse.x, mouse.y)
            fullHeight = (mouse.modifiers & Qt.ControlModifier) !== 0
            zoomRect.x = mouse.x
            zoomRect.y = fullHeight ? zoomable.plotArea.y : mouse.y
            zoomRect.width = 0
            zoomRect.height = fullHeight ? zoomable.plotArea.height : 0
            zoomRect.visible = true
        }
        onPositionChanged: {
            if (!zoomRect.visible)
                return
            zoomRect.x = Math.min(start.x, mouse.x)
            zoomRect.width = Math.abs(mouse.x - start.x)
            if (!fullHeight) {
                zoomRect.y = Math.min(start.y, mouse.y)
                zoomRect.height = Math.abs(mouse.y - start.y)
            }
        }
        onReleased: {
            if (!zoomRect.visible)
                return
            zoomRect.visible = false
            if (zoomRect.width > 2 && zoomRect.height > 2)
                zoomable.zoomIn(Qt.rect(zoomRect.x, zoomRect.y, zoomRect.width, zoomRect.height))
            zoomable.repositionAnnotations()
        }
    }

    MultiPointTouchArea {
        anchors.fill: parent
        enabled: zoomable.mobile
        minimumTouchPoints: 1
        maximumTouchPoints: 2
        touchPoints: [ TouchPoint { id: finger1 }, TouchPoint { id: finger2 } ]
        property real lastEvaluation: 0

        function distance() {
            return Math.sqrt(Math.pow(finger1.x - finger2.x, 2) + Math.pow(finger1.y - finger2.y, 2))
        }

        onPressed: {
            zoomable.touchStartCenter = (sampleAxis.min + sampleAxis.max) / 2
            zoomable.touchStartWidth = sampleAxis.max - sampleAxis.min
            zoomable.touchStartX = finger1.x
            zoomable.touchStartDistance = finger2.pressed ? distance() : 0
        }
        onUpdated: {
            var now = Date.now()
            if (now - lastEvaluation < 50)
                return
            lastEvaluation = now
            if (finger2.pressed && zoomable.touchStartDistance > 0) {
                var range = zoomable.pinchRange(zoomable.touchStartCenter, zoomable.touchStartWidth,
                                               zoomable.touchStartDistance, distance())
                zoomable.zoomX(range[0], range[1])
            } else if (!finger2.pressed) {
                zoomable.setCenterSampleNumber(zoomable.dragCenter(zoomable.touchStartCenter, zoomable.touchStartWidth,
                                                                 zoomable.plotArea.width, zoomable.touchStartX, finger1.x))
            }
        }
    }
}
