import QtQuick 2.15

// A command shown as an icon button in an action bar, or as an entry of its overflow menu.
QtObject {
    property string iconName
    property string name
    property bool visible: true
    property bool enabled: true
    // Grow the icon a little while the pointer is over it.
    property bool hoverAnimation: false

    signal triggered(var source)

    function trigger(source) {
        if (enabled)
            triggered(source === undefined ? this : source)
    }
}
