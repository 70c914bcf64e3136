import QtQuick 2.15
import Material 0.3

// The legend of a dashboard chart: each series' colour and name, on as many lines as the width
// needs. A chart's own legend keeps to one line and cuts the names short where it has no room.
Flow {
    id: legend

    // The chart's series, in the legend's order.
    property var series: []

    spacing: dp(12)

    Repeater {
        model: legend.series
        delegate: Row {
            objectName: "legendEntry"
            spacing: dp(6)

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: dp(12)
                height: dp(12)
                color: modelData.color
            }
            Label {
                width: Math.min(implicitWidth, legend.width - dp(18))
                text: modelData.name
                style: "caption"
                wrapMode: Text.Wrap
            }
        }
    }
}
