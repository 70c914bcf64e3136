import QtQuick 2.15
import QtQuick.Controls 2.15 as QQC2
import QtQuick.Controls.Material 2.15

// A drop-down choice among texts (model: a list of texts). selectedIndex is the chosen entry,
// -1 for none; itemSelected(index) tells of a choice the user made.
QQC2.ComboBox {
    id: menu

    property alias selectedIndex: menu.currentIndex
    readonly property string selectedText: currentIndex >= 0 ? displayText : ""

    signal itemSelected(int index)

    Material.accent: Theme.accentColor
    font.pixelSize: dp(14)
    implicitWidth: dp(200)
    onActivated: itemSelected(index)
}
