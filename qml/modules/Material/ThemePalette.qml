import QtQuick 2.15

// The colours an application window gives the program (its "theme" group).
QtObject {
    property color primaryColor: "#2196F3"
    property color accentColor: "#E91E63"
    property color backgroundColor: "#F5F5F5"
    property color tabHighlightColor: accentColor
}
