import QtQuick 2.15

// A circular progress indicator: an arc from 0 to value (0 to 1), or a turning arc while
// indeterminate. Child items (a percentage label) are centred inside.
Item {
    id: circle

    property bool indeterminate: true
    property real value: 0
    property color color: Theme.accentColor
    property real dashThickness: dp(4)
    default property alias content: inner.data

    implicitWidth: dp(48)
    implicitHeight: dp(48)

    Canvas {
        id: canvas
        anchors.fill: parent
        property real startAngle: 0
        property real sweep: circle.indeterminate ? Math.PI * 1.5
                                                  : 2 * Math.PI * Math.max(0, Math.min(1, circle.value))

        onSweepChanged: requestPaint()
        onStartAngleChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()

        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var r = (Math.min(width, height) - circle.dashThickness) / 2
            ctx.lineWidth = circle.dashThickness
            ctx.lineCap = "butt"
            ctx.strokeStyle = Qt.rgba(circle.color.r, circle.color.g, circle.color.b, 0.2)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            if (sweep <= 0)
                return
            ctx.strokeStyle = circle.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, startAngle - Math.PI / 2, startAngle - Math.PI / 2 + sweep)
            ctx.stroke()
        }

        NumberAnimation on startAngle {
            running: circle.indeterminate && circle.visible
            from: 0
            to: 2 * Math.PI
            duration: 1200
            loops: Animation.Infinite
        }

        Connections {
            target: circle
            function onColorChanged() { canvas.requestPaint() }
            function onIndeterminateChanged() { canvas.startAngle = 0 }
        }
    }

    Item {
        id: inner
        anchors.centerIn: parent
        width: childrenRect.width
        height: childrenRect.height
    }
}
