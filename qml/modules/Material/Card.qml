import QtQuick 2.15

// A white surface that groups a screen's content, set off by a thin edge.
Rectangle {
    color: "white"
    radius: dp(2)
    border.width: 1
    border.color: Theme.light.dividerColor
}
