import QtQuick 2.15
import Material 0.3

// The titles of a dashboard chart's left and right axes, over the plot: where the chart is too
// narrow to give a title a column beside its axis as well (it would squeeze the axis's labels
// until the chart cuts them short), each title stands on its side here and wraps.
Item {
    id: titles

    property string leftTitle: ""
    property string rightTitle: ""

    implicitHeight: Math.max(leftLabel.implicitHeight, rightLabel.implicitHeight)

    Label {
        id: leftLabel
        objectName: "leftAxisTitle"
        width: parent.width / 2 - dp(4)
        text: titles.leftTitle
        style: "caption"
        font.weight: Font.Medium
        wrapMode: Text.Wrap
    }
    Label {
        id: rightLabel
        objectName: "rightAxisTitle"
        x: parent.width - width
        width: parent.width / 2 - dp(4)
        text: titles.rightTitle
        style: "caption"
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignRight
        wrapMode: Text.Wrap
    }
}
