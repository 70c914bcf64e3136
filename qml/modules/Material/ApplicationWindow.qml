import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// The program's window: a page stack that starts with initialPage, and the theme colours that
// every component takes from Theme.
QQC2.ApplicationWindow {
    id: window

    // primaryColor, accentColor, backgroundColor and tabHighlightColor of the program.
    property alias theme: windowTheme
    property alias pageStack: stack
    property Item initialPage

    color: Theme.backgroundColor
    Material.primary: Theme.primaryColor
    Material.accent: Theme.accentColor

    ThemePalette {
        id: windowTheme
    }

    Binding { target: Theme; property: "primaryColor"; value: windowTheme.primaryColor }
    Binding { target: Theme; property: "accentColor"; value: windowTheme.accentColor }
    Binding { target: Theme; property: "backgroundColor"; value: windowTheme.backgroundColor }
    Binding { target: Theme; property: "tabHighlightColor"; value: windowTheme.tabHighlightColor }

    QQC2.StackView {
        id: stack
        anchors.fill: parent
        initialItem: window.initialPage
    }
}
