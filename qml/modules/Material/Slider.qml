import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A horizontal slider in the accent colour. With numericValueLabel the knob carries its value
// (followed by valueSuffix); with tickmarksEnabled each step gets a mark under the groove.
QQC2.Slider {
    id: slider

    property bool numericValueLabel: false
    property string valueSuffix: ""
    property bool tickmarksEnabled: false
    // With readOnly the user cannot move it.
    property bool readOnly: false

    Material.accent: Theme.accentColor
    snapMode: QQC2.Slider.SnapAlways
    enabled: !readOnly
    implicitWidth: dp(200)

    Repeater {
        model: slider.tickmarksEnabled && slider.stepSize > 0
               ? Math.floor((slider.to - slider.from) / slider.stepSize) + 1 : 0
        delegate: Rectangle {
            x: slider.leftPadding + index / Math.max(1, (slider.to - slider.from) / slider.stepSize)
               * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 + dp(6)
            width: dp(2)
            height: dp(4)
            color: Theme.light.dividerColor
        }
    }

    Rectangle {
        visible: slider.numericValueLabel
        x: slider.handle ? slider.handle.x + (slider.handle.width - width) / 2 : 0
        y: slider.handle ? slider.handle.y - height - dp(4) : 0
        width: Math.max(dp(32), valueText.implicitWidth + dp(8))
        height: dp(24)
        radius: dp(12)
        color: Theme.accentColor

        Text {
            id: valueText
            anchors.centerIn: parent
            color: "white"
            font.pixelSize: dp(12)
            text: Math.round(slider.value) + slider.valueSuffix
        }
    }
}
