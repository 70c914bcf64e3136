pragma Singleton
import QtQuick 2.15

// Colours of the whole program. The application window sets primary, accent and tab highlight
// colours from its own theme; everything else reads them here.
QtObject {
    property color primaryColor: "#2196F3"
    property color accentColor: "#E91E63"
    property color backgroundColor: "#F5F5F5"
    property color tabHighlightColor: accentColor

    // Text and icon colours on light surfaces...
    readonly property QtObject light: QtObject {
        readonly property color textColor: Qt.rgba(0, 0, 0, 0.87)
        readonly property color subTextColor: Qt.rgba(0, 0, 0, 0.54)
        readonly property color iconColor: Qt.rgba(0, 0, 0, 0.54)
        readonly property color dividerColor: Qt.rgba(0, 0, 0, 0.12)
    }

    // ... and on dark ones, such as the action bar.
    readonly property QtObject dark: QtObject {
        readonly property color textColor: "white"
        readonly property color subTextColor: Qt.rgba(1, 1, 1, 0.7)
        readonly property color iconColor: "white"
        readonly property color dividerColor: Qt.rgba(1, 1, 1, 0.12)
    }

    function isDarkColor(background) {
        var c = Qt.darker(background, 1.0)
        return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b < 0.6
    }

    function lightDark(background, lightColor, darkColor) {
        return isDarkColor(background) ? darkColor : lightColor
    }
}
