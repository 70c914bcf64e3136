import QtQuick 2.15
import QtQuick.Window 2.15
import Material 0.3

// Functions the screens share; instantiated as commonScripts by the main window.
Item {
    // The splash image of the edition, when the user wants it.
    function createSplashScreen(window) {
        if (String(helper.getSetting("Gui/GuiShowSplashScreen")) !== "true")
            return null
        var component = Qt.createComponent("Dialogs/SplashScreen.qml")
        if (component.status !== Component.Ready) {
            console.debug("Error creating splash screen: " + component.errorString())
            return null
        }
        return component.createObject(window)
    }

    // The on-screen keyboard for touch screens, when the user switched it on.
    function createVirtualKeyboard(window) {
        if (String(helper.getSetting("Gui/GuiVirtualKeyboard")) !== "true")
            return null
        var component = Qt.createComponent("VirtualKeyboard.qml")
        if (component.status !== Component.Ready) {
            console.debug("Error creating keyboard component: " + component.errorString())
            return null
        }
        return component.createObject(window)
    }

    // Interface scale of this screen: its pixel density against the density the layouts were
    // drawn for, weighted by how far away such a device is held.
    function getDeviceDpiMul() {
        var factors = { "phone": 0.3, "phablet": 0.4, "tablet": 0.7, "desktop": 1.0, "tv": 1.2 }
        var factor = factors[Device.formFactor] !== undefined ? factors[Device.formFactor] : 1.0
        return Screen.pixelDensity / 3.705 * factor
    }

    function toFormattedKilobytesString(kBps) {
        var mBps = kBps / 1024
        if (mBps > 1.0)
            return mBps.toFixed(2) + " MB/s"
        return Math.round(kBps) + " kB/s"
    }
}
