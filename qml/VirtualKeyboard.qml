import QtQuick 2.15
import QtQuick.VirtualKeyboard 2.15

// The on-screen keyboard: at the bottom edge of the window while a text field wants input,
// out of sight above the top edge otherwise.
InputPanel {
    objectName: "virtualKeyboard"
    visible: String(helper.getSetting("Gui/GuiVirtualKeyboard")) === "true"
    width: parent ? parent.width : 0
    z: 1000
    y: Qt.inputMethod.visible ? (parent ? parent.height : 0) - height : -height
}
