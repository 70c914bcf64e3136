import QtQuick 2.15

// A raised white surface with rounded corners that holds one entry of a list.
Rectangle {
    property int elevation: 1

    radius: dp(2)
    color: "white"
    border.width: elevation > 0 ? 1 : 0
    border.color: Theme.light.dividerColor
}
